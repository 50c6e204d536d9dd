#' Find the constant columns of a matrix or data frame
#'
#' `find_constants()` tells, for each column of a matrix or data frame,
#' whether all its elements are equal, or with `by`, whether they are equal
#' within each group of rows.
#'
#' Elements are compared as in [is_constant()]: numbers with the rule of
#' `==`, strings as `==` compares them, complex numbers by both parts,
#' factors by their codes, dates and times by the numbers they store
#' (`POSIXlt` columns as the times they hold), and `integer64` columns as
#' 64-bit integers. A list column is constant when all its elements are
#' [identical()], an element that is a single missing value counting as a
#' missing value. By default a column with a missing value (`NA` or `NaN`)
#' among two or more elements is not constant. With `na.rm = TRUE` missing
#' values are left out first, so a column of only missing values is
#' constant. The scan
#' of each column stops at its first element that differs.
#'
#' Columns with a single row are constant, whatever their value; columns with
#' no rows are not. (This differs from [is_constant()], which calls an empty
#' vector constant.)
#'
#' Data frames, tibbles and data.tables are read column by column, where the
#' columns lie: nothing is copied. Sparse matrices of the Matrix package
#' (`dgCMatrix`, `lgCMatrix`, `ngCMatrix`) are read as they are stored,
#' in time proportional to their non-zero entries and columns, with the
#' rules of dense matrices (stored zeros are zeros); other Matrix classes are
#' first converted to one of those.
#'
#' @section Groups:
#' With `by`, a column is constant when it is constant within every group
#' of rows, under the same rules, `na.rm` included: "which variables are
#' time-invariant within each person?" in panel data. The groups are the
#' distinct values of `by` (compared as the columns are, so `-0` and `0` are
#' one group), or with a list of vectors, their distinct combinations. `NA`
#' and `NaN` in `by` are two groups, as in collapse, data.table, vctrs and
#' dplyr (within the columns scanned the rule of `==` stays: a missing value
#' equals nothing). A group of one row is constant. A factor with no more
#' levels than rows serves by its codes; any other `by` is numbered once per
#' call, however many columns there are, into one integer vector, so unused
#' levels cost nothing. A factor with a code outside its levels, or without
#' levels, is an error. The scan of a column stops at the first group that varies.
#' `by` is not taken with sparse matrices.
#'
#' @param x A matrix of any atomic type, a data frame whose columns are
#'   atomic vectors (numbers, logicals, strings, complex numbers, factors,
#'   dates and times) or lists, or a sparse matrix of the Matrix package.
#'   Matrix columns and data frame columns of a data frame are refused.
#' @param na.rm `TRUE` to leave missing values out before comparing.
#' @param by `NULL`, or the groups of rows: an atomic vector (factor,
#'   integer, double, character, logical, `Date`, ...) with one element per
#'   row of `x`, or a list (or data frame) of such vectors.
#' @return A logical vector with one element per column of `x`, `TRUE` for
#'   the constant columns, named by the column names of `x` where it has
#'   them.
#' @seealso [is_constant()] for a single vector, [remove_constants()] to drop
#'   the constant columns.
#' @export
#' @examples
#' m <- cbind(a = c(1, 1, 1), b = c(1, 2, 1))
#' find_constants(m)
#'
#' # A missing value breaks constancy, unless it is left out.
#' find_constants(cbind(c(NA, NA), c(3, NA)))
#' find_constants(cbind(c(NA, NA), c(3, NA)), na.rm = TRUE)
#'
#' # The columns of a data frame that are the same in every row.
#' manual_fours <- mtcars[mtcars$cyl == 4 & mtcars$am == 1, ]
#' names(which(find_constants(manual_fours)))
#' find_constants(iris[iris$Species == "setosa", ])
#'
#' # Within groups: which variables of each chick never change?
#' find_constants(ChickWeight, by = ChickWeight$Chick)
#' # Which are the same for every engine shape and gearbox?
#' find_constants(mtcars, by = mtcars[c("vs", "am")])
find_constants <- function(x, na.rm = FALSE, by = NULL) {
  # The common call first, with as few R calls as can be: a numeric matrix
  # whose columns stop early costs about as much as one.
  if (is.null(by) && is.matrix(x) && (is.double(x) || is.integer(x) || is.logical(x)) &&
        is.logical(na.rm) && length(na.rm) == 1L && !is.na(na.rm) && !na.rm) {
    constant <- .Call(`_kerum_find_constants`, x)
    names(constant) <- dimnames(x)[[2L]]
    return(constant)
  }
  constant_columns_of(x, na.rm, by, sys.call())
}

# find_constants() for it and for remove_constants(), whose errors carry
# the user's `call`.
constant_columns_of <- function(x, na.rm, by, call) {
  if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) stop_not_flag(na.rm, "na.rm", call)
  if (is.data.frame(x)) {
    rows <- .row_names_info(x, 2L)
    groups <- if (!is.null(by)) group_codes(by, rows, "row", call)
    # Every column is settled in C++, POSIXlt and list columns included;
    # one that no scan takes comes back NA, and is refused here.
    constant <- scan_columns(x, na.rm, groups)
    if (anyNA(constant)) stop_bad_column(x, which(is.na(constant))[[1L]], call)
    names(constant) <- names(x)
    return(constant)
  }
  if (isS4(x) && inherits(x, "Matrix")) {
    if (!is.null(by)) {
      abort_kerum("`by` must be `NULL` when `x` is a sparse matrix.", "type", call)
    }
    return(sparse_constant_columns(x, na.rm))
  }
  if (!is.matrix(x) || !is.atomic(x)) stop_input_type(x, "a matrix or a data frame", "x", call)
  constant <- if (!is.null(by)) {
    scan_columns(x, na.rm, group_codes(by, nrow(x), "row", call))
  } else if (!na.rm && (is.double(x) || is.integer(x) || is.logical(x))) {
    .Call(`_kerum_find_constants`, x)
  } else {
    scan_columns(x, na.rm, NULL)
  }
  names(constant) <- dimnames(x)[[2L]]
  constant
}

# The scans of the columns of `x` (a matrix or a list of vectors), within
# the groups that group_codes() made, or whole where `groups` is NULL.
scan_columns <- function(x, na.rm, groups) {
  if (is.null(groups)) {
    .Call(`_kerum_constant_columns`, x, na.rm)
  } else {
    .Call(`_kerum_constant_groups`, x, groups$codes, groups$first, groups$groups, na.rm)
  }
}

# Matrix's sparse matrices, read as column pointers and stored values;
# other Matrix classes are converted to one that is.
sparse_constant_columns <- function(x, na.rm) {
  if (!inherits(x, c("dgCMatrix", "lgCMatrix", "ngCMatrix"))) {
    x <- methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix")
  }
  values <- if (inherits(x, "ngCMatrix")) NULL else x@x
  constant <- .Call(`_kerum_sparse_columns`, x@p, values, x@Dim[[1L]], na.rm)
  if (length(constant) > 0L) names(constant) <- x@Dimnames[[2L]]
  constant
}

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
#' The groups may also be columns of a data frame `x`: named by a one-sided
#' formula (`by = ~ g` or `by = ~ g1 + g2`, as collapse takes them) or by a
#' character vector of column names (`by = c("g1", "g2")`), or the groups of
#' a grouped data frame (dplyr's `grouped_df`, whose `groups` attribute is
#' read as it is, without dplyr), which then takes no `by`. The grouping
#' columns are then not scanned and are left out of the answer, as
#' `collapse::varying()` leaves them out on a grouped data frame and with
#' `by = ~ g`; [remove_constants()] keeps them. Groups given as vectors
#' (`by = x$g`, or `by = x[c("g1", "g2")]`) are not columns of `x` to
#' kerum: every column is scanned and reported, even one that `by` repeats
#' (which is constant within its own groups, unless it holds missing values).
#'
#' A character vector with one element per row of `x` is read as the labels
#' of the rows' groups, as any other vector is; of any other length, as
#' column names. Where it could be either, having one element per row and
#' every element the name of a column (in a frame of a few rows), it is
#' refused: write `~ a + b` for the columns or `list(by)` for the labels.
#'
#' @param x A matrix of any atomic type, a data frame whose columns are
#'   atomic vectors (numbers, logicals, strings, complex numbers, factors,
#'   dates and times) or lists, or a sparse matrix of the Matrix package.
#'   Matrix columns and data frame columns of a data frame are refused.
#' @param na.rm `TRUE` to leave missing values out before comparing.
#' @param by `NULL`, or the groups of rows: an atomic vector (factor,
#'   integer, double, character, logical, `Date`, ...) with one element per
#'   row of `x`, or a list (or data frame) of such vectors; where `x` is a
#'   data frame, also a one-sided formula of its columns (`~ g1 + g2`) or a
#'   character vector of their names (see "Groups"). `NULL` for a grouped
#'   data frame, which is grouped by its own groups.
#' @return A logical vector with one element per column of `x` (but for the
#'   columns that hold the groups, where `by` names them or `x` is a grouped
#'   data frame), `TRUE` for the constant columns, named by the column names
#'   of `x` where it has them.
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
#' # Which are the same for every engine shape and gearbox? Named as
#' # columns, the groups are left out of the answer.
#' find_constants(mtcars, by = mtcars[c("vs", "am")])
#' find_constants(mtcars, by = ~ vs + am)
#' find_constants(mtcars, by = c("vs", "am"))
find_constants <- function(x, na.rm = FALSE, by = NULL) {
  # The common call first, with as few R calls as can be: a numeric matrix
  # whose columns stop early costs about as much as one.
  if (is.null(by) && is.matrix(x) && (is.double(x) || is.integer(x) || is.logical(x)) &&
        is.logical(na.rm) && length(na.rm) == 1L && !is.na(na.rm) && !na.rm) {
    constant <- .Call(`_kerum_matrix_constants`, x)
    names(constant) <- dimnames(x)[[2L]]
    return(constant)
  }
  constant <- constant_columns_of(x, na.rm, by, sys.call())
  # The columns that hold the groups are not reported, as in collapse.
  if (anyNA(constant)) constant[!is.na(constant)] else constant
}

# find_constants() for it and for remove_constants(), whose errors carry
# the user's `call`: one element per column of `x`, NA for the columns of a
# data frame that hold its groups, which are not scanned.
constant_columns_of <- function(x, na.rm, by, call) {
  if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) stop_not_flag(na.rm, "na.rm", call)
  if (is.data.frame(x)) {
    grouping <- frame_grouping(x, by, call)
    rows <- .row_names_info(x, 2L)
    scanned <- seq_along(x)
    columns <- x
    if (length(grouping$columns) > 0L) {
      scanned <- scanned[-grouping$columns]
      columns <- .subset(x, scanned)
    }
    # Every column is settled in C++, POSIXlt and list columns included;
    # one that no scan takes comes back NA, and is refused here.
    constant <- scan_within(columns, na.rm, grouping$by, rows, "row", call)
    if (anyNA(constant)) stop_bad_column(x, scanned[[which(is.na(constant))[[1L]]]], call)
    if (length(grouping$columns) > 0L) constant <- replace(rep(NA, length(x)), scanned, constant)
    names(constant) <- names(x)
    return(constant)
  }
  if (isS4(x) && inherits(x, "Matrix")) {
    if (!is.null(by)) stop_sparse_by(call)
    return(sparse_constant_columns(x, na.rm))
  }
  if (!is.matrix(x) || !is.atomic(x)) stop_input_type(x, "a matrix or a data frame", "x", call)
  if (inherits(by, "formula")) {
    abort_kerum("`by` can name columns (`~ g`) only where `x` is a data frame.", "type", call)
  }
  constant <- scan_within(x, na.rm, by, nrow(x), "row", call)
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
  x <- as_column_sparse(x)
  values <- if (inherits(x, "ngCMatrix")) NULL else x@x
  constant <- .Call(`_kerum_sparse_columns`, x@p, values, x@Dim[[1L]], na.rm)
  if (length(constant) > 0L) names(constant) <- x@Dimnames[[2L]]
  constant
}

# A Matrix as one of the classes whose slots the scans read.
as_column_sparse <- function(x) {
  if (inherits(x, c("dgCMatrix", "lgCMatrix", "ngCMatrix"))) {
    return(x)
  }
  methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix")
}

# is_constant() of a Matrix: all its elements, as for a dense matrix. The
# elements not stored are zeros, and one zero stands for them all.
sparse_is_constant <- function(x, na.rm) {
  x <- as_column_sparse(x)
  elements <- prod(as.double(x@Dim))
  if (elements < 2) {
    return(TRUE)
  }
  if (inherits(x, "ngCMatrix")) {
    return(length(x@i) == 0L || length(x@i) == elements)
  }
  values <- x@x
  if (length(values) < elements) values <- c(if (is.logical(values)) FALSE else 0, values)
  scan_columns(list(values), na.rm, NULL)
}

stop_sparse_by <- function(call) {
  abort_kerum("`by` must be `NULL` when `x` is a sparse matrix.", "type", call)
}

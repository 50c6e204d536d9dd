#' Find the constant columns of a matrix or data frame
#'
#' `find_constants()` tells, for each column of a matrix or data frame,
#' whether all its elements are equal.
#'
#' Elements are compared as in [is_constant()]: numbers with the rule of
#' `==`, strings as `==` compares them, complex numbers by both parts,
#' factors by their codes, dates and times by the numbers they store, and
#' `integer64` columns as 64-bit integers. By default a column with a
#' missing value (`NA` or `NaN`) among two or more elements is not constant.
#' With `na.rm = TRUE` missing values are left out first, so a column of only
#' missing values is constant. The scan of each column stops at its first
#' element that differs.
#'
#' Columns with a single row are constant, whatever their value; columns with
#' no rows are not. (This differs from [is_constant()], which calls an empty
#' vector constant.)
#'
#' Data frames, tibbles and data.tables are read column by column, where the
#' columns lie: nothing is copied.
#'
#' @param x A matrix of any atomic type, or a data frame whose columns are
#'   atomic vectors (numbers, logicals, strings, complex numbers, factors,
#'   dates and times). List columns, matrix columns and `POSIXlt` columns are
#'   refused.
#' @param na.rm `TRUE` to leave missing values out before comparing.
#' @return A logical vector with one element per column of `x`, `TRUE` for
#'   the constant columns, named by the column names of `x` where it has
#'   them.
#' @seealso [is_constant()] for a single vector.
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
find_constants <- function(x, na.rm = FALSE) {
  if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) stop_not_flag(na.rm, "na.rm")
  if (is.data.frame(x)) {
    constant <- .Call(`_kerum_constant_columns`, x, na.rm)
    if (anyNA(constant)) stop_bad_column(x, constant)
    names(constant) <- names(x)
    return(constant)
  }
  if (!is.matrix(x) || !is.atomic(x)) stop_input_type(x, "a matrix or a data frame", "x")
  constant <- if (!na.rm && (is.double(x) || is.integer(x) || is.logical(x))) {
    .Call(`_kerum_find_constants`, x)
  } else {
    .Call(`_kerum_constant_columns`, x, na.rm)
  }
  names(constant) <- dimnames(x)[[2L]]
  constant
}

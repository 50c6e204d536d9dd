#' Test whether a vector is constant
#'
#' `is_constant()` tells whether all elements of a numeric or logical vector
#' are equal to each other.
#'
#' Elements are compared as doubles with IEEE equality, the rule of `==`:
#' `-0` equals `0`, `Inf` equals `Inf`, and a missing value (`NA` or `NaN`)
#' equals nothing, not even itself. So any missing value among two or more
#' elements makes the answer `FALSE`; unlike `==`, the answer is never `NA`.
#' The scan stops at the first element that differs from the first one.
#'
#' @param x A numeric or logical vector. Integers and logicals are compared
#'   as doubles; a matrix or array is read as the sequence of its elements.
#' @return `TRUE` if all elements of `x` are equal, otherwise `FALSE`. A
#'   vector with fewer than two elements is constant, even `NA`.
#' @seealso [find_constants()] for the columns of a matrix.
#' @export
#' @examples
#' is_constant(c(2, 2, 2))
#' is_constant(c(2, 2, 3))
#' is_constant(c(0, -0))
#'
#' # Missing values never equal anything ...
#' is_constant(c(NA, NA))
#' # ... but a single value has nothing to differ from.
#' is_constant(NA)
#'
#' is_constant(rep(1L, 10))
#' is_constant(mtcars$vs)
is_constant <- function(x) {
  if (!is.numeric(x) && !is.logical(x)) stop_not_numeric(x, "x")
  .Call(`_kerum_is_constant`, x)
}

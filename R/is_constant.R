#' Test whether a vector is constant
#'
#' `is_constant()` tells whether all elements of an atomic vector are equal
#' to each other.
#'
#' Numbers are compared with the rule of `==`: `-0` equals `0`, `Inf` equals
#' `Inf`, and integers and logicals are compared as the numbers they are.
#' Strings are compared as `==` compares them, complex numbers by both
#' parts, factors by their codes, and dates and times (`Date`, `POSIXct`,
#' `difftime`) by the numbers they store. 64-bit integers of class
#' `integer64` (from the bit64 package) are compared as such, not as the
#' doubles that hold them.
#'
#' A missing value (`NA`, or `NaN`) equals nothing, not even itself. So by
#' default any missing value among two or more elements makes the answer
#' `FALSE`; unlike `==`, the answer is never `NA`. With `na.rm = TRUE` the
#' missing values are left out first: the vector is constant when the values
#' that remain are all equal, so a vector of only missing values is constant.
#'
#' With `by`, the vector is constant when it is constant within each group
#' of its elements, the groups being the distinct values of `by` (or of the
#' combinations of a list of vectors), as in [find_constants()].
#'
#' The scan stops at the first element that differs. Elements are read where
#' they lie, without a copy, and vectors that R does not hold in memory (such
#' as `1:1e10`) are read a piece at a time without being expanded.
#'
#' @param x An atomic vector: logical, integer, double, complex, character
#'   or raw, with any class that keeps that storage (factors, dates). A
#'   matrix or array is read as the sequence of its elements, and so is a
#'   matrix of the Matrix package: a sparse one is read as it is stored,
#'   its entries that are not stored being zeros, without densifying it
#'   (`by` is then not taken). `POSIXlt` times are compared as the times
#'   they hold.
#' @param na.rm `TRUE` to leave missing values out before comparing.
#' @param by `NULL`, or the groups of the elements: an atomic vector of the
#'   same length as `x`, or a list of them; see [find_constants()].
#' @return `TRUE` if all elements of `x` are equal, otherwise `FALSE`. A
#'   vector with fewer than two elements is constant, even `NA`.
#' @seealso [find_constants()] for the columns of a matrix or data frame.
#' @export
#' @examples
#' is_constant(c(2, 2, 2))
#' is_constant(c(2, 2, 3))
#' is_constant(c(0, -0))
#' is_constant(c("a", "a"))
#'
#' # Missing values never equal anything ...
#' is_constant(c(NA, NA))
#' # ... but a single value has nothing to differ from.
#' is_constant(NA)
#' # Leave them out to compare the values that are there.
#' is_constant(c(3, NA, 3), na.rm = TRUE)
#'
#' is_constant(mtcars$vs)
#' is_constant(iris$Species[1:50])
#'
#' # Within groups: is each car's number of cylinders the same for its
#' # engine shape and gearbox?
#' is_constant(mtcars$cyl, by = list(mtcars$vs, mtcars$am))
#' is_constant(iris$Species, by = iris$Species)
#'
#' # All the elements of a sparse matrix, the zeros that are not stored too.
#' if (requireNamespace("Matrix", quietly = TRUE)) {
#'   is_constant(Matrix::Matrix(1, 2, 2, sparse = TRUE))
#'   is_constant(Matrix::Diagonal(3))
#' }
#'
#' # The first two elements settle it; nothing is expanded.
#' is_constant(1:1e10)
is_constant <- function(x, na.rm = FALSE, by = NULL) {
  # The common call first, in one routine call, which answers for a numeric
  # vector without na.rm or by (1: constant, 2: not) and gives 3 for every
  # other call, checked and dispatched below: each R call costs about as
  # much as a whole scan that stops early. switch() takes the code as it
  # comes, without the local variable that a test of an answer would need
  # (its binding costs a tenth of such a call).
  switch(.Call(`_kerum_vector_constant`, x, na.rm, by),
    TRUE,
    FALSE,
    {
      if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) stop_not_flag(na.rm, "na.rm")
      if (isS4(x) && inherits(x, "Matrix")) {
        if (!is.null(by)) stop_sparse_by(sys.call())
        return(sparse_is_constant(x, na.rm))
      }
      # POSIXlt times are compared, in C++, as the POSIXct times they hold.
      if ((!is.atomic(x) || is.null(x)) && !inherits(x, "POSIXlt")) {
        stop_input_type(x, "an atomic vector", "x")
      }
      if (is.null(by)) return(length(x) < 2L || scan_columns(list(x), na.rm, NULL))
      # `by` is checked whatever the length of `x`.
      constant <- scan_within(list(x), na.rm, by, length(x), "element", sys.call())
      length(x) < 2L || constant
    }
  )
}

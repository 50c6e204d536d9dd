#' kerum: fast constancy scans and bandwidth grids
#'
#' kerum finds constant vectors and columns, and builds bandwidth grids,
#' with small C++ kernels that read R's data where it lies.
#'
#' @section Functions:
#' * [is_constant()]: are all elements of a vector equal (within groups,
#'   with `by`)?
#' * [find_constants()]: which columns of a matrix, data frame or sparse
#'   matrix are constant (within groups, with `by`)?
#' * [remove_constants()]: the matrix or data frame without its constant
#'   columns, of the same class.
#' * [get_bandwidths()]: the matrix `scales[j] / values[i]^exponents[j]` of
#'   rule-of-thumb bandwidths for several sample sizes and rules at once.
#'
#' @section Demonstration:
#' `demo("kerum", package = "kerum")` walks through the functions on R's
#' data sets and draws the bandwidths of four rules against the sample size.
#'
#' @section Speed:
#' The scans compare whole registers of elements at once (with AVX2 or SSE2
#' where the processor has them, chosen when the package is loaded, and in
#' portable C++ elsewhere), stop at the first element that differs, and
#' copy nothing: vectors that R does not hold in memory (ALTREP, such as
#' `1:1e10`) are read a piece at a time. Bandwidths cost one logarithm per
#' value and a short exponential per element, rounded once from extra
#' precision, with the same bits on every platform. Every routine can be
#' interrupted. The README gives timings against the streaming floor of the
#' machine and against the packages users would otherwise reach for
#' (collapse, matrixStats, data.table).
#'
#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib kerum, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL

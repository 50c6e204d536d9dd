#' Build a matrix of bandwidths
#'
#' `get_bandwidths()` returns the matrix whose element `[i, j]` is
#' `scales[j] / values[i]^exponents[j]`: one row per value (typically a
#' sample size) and one column per pair of scale and exponent, as in
#' rule-of-thumb bandwidths such as `0.9 * s / n^(1/5)`.
#'
#' Elements follow C's `pow()` and IEEE division, so the usual
#' floating-point rules apply and no warning is given: an exponent of zero,
#' or a value of exactly one, gives the scale itself (even when the other
#' operand is `NA`); otherwise a missing value in any operand gives a missing
#' element, and the kind (`NA` or `NaN`) passes through; a zero value gives
#' an infinite element for a positive exponent; a negative value with a
#' non-integer exponent gives `NaN`. Unlike R's `^`, `pow()` keeps the sign
#' of zero: `(-0)^1` is `-0`, so its bandwidth is `-Inf`.
#'
#' The exponents 0, 1, 2, -1 and 0.5 take exact, cheaper operations. Other
#' finite exponents, with a positive normal value and a scale of moderate
#' size, take `scale * 2^(-exponent * log2(value))` in extra precision,
#' rounded once: within about half a unit in the last place of the exact
#' value (closer than `pow()` followed by a division), with the same bits on
#' every platform. Elements where that power or the result would overflow,
#' underflow or be subnormal, and every other value or scale, are
#' `scale / pow(value, exponent)`, as in C.
#'
#' @param values A numeric vector: the rows of the result.
#' @param scales A numeric vector: the columns of the result.
#' @param exponents A numeric vector with at least as many elements as
#'   `scales`; element `j` is the exponent of column `j`. Any further
#'   elements are ignored.
#' @return A double matrix with `length(values)` rows and `length(scales)`
#'   columns, without dimnames.
#' @export
#' @examples
#' # Silverman's rule of thumb, 0.9 * min(sd, IQR / 1.34) / n^(1/5), for
#' # samples of several sizes with the spread of the Old Faithful eruptions.
#' x <- faithful$eruptions
#' spread <- 0.9 * min(sd(x), IQR(x) / 1.34)
#' sizes <- c(10, 100, 1000, 10000)
#' get_bandwidths(sizes, spread, 1 / 5)
#'
#' # At the sample's own size, this is bw.nrd0().
#' all.equal(drop(get_bandwidths(length(x), spread, 1 / 5)), bw.nrd0(x))
#'
#' # One column per rule: n^(-1/5) for densities, n^(-1/3) for histograms.
#' get_bandwidths(sizes, c(spread, 3.49 * sd(x)), c(1 / 5, 1 / 3))
get_bandwidths <- function(values, scales, exponents) {
  if (!is.numeric(values) && !is.logical(values)) stop_not_numeric(values, "values")
  if (!is.numeric(scales) && !is.logical(scales)) stop_not_numeric(scales, "scales")
  if (!is.numeric(exponents) && !is.logical(exponents)) stop_not_numeric(exponents, "exponents")
  if (length(exponents) < length(scales)) {
    stop_bad_argument(
      "`exponents` must have at least as many elements as `scales`.",
      sys.call()
    )
  }
  .Call(`_kerum_get_bandwidths`, values, scales, exponents)
}

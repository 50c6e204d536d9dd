#' Build a matrix of bandwidths
#'
#' `get_bandwidths()` returns the matrix whose element `[i, j]` is
#' `scales[j] / values[i]^exponents[j]`: one row per value (typically a
#' sample size) and one column per pair of scale and exponent, as in
#' rule-of-thumb bandwidths such as `0.9 * s / n^(1/5)`.
#'
#' Elements follow C's `pow()` and IEEE division, so the usual
#' floating-point rules apply and no warning is given: a zero value gives an
#' infinite element for a positive exponent, and a negative value with a
#' non-integer exponent gives `NaN`.
#'
#' Missing values follow one rule, which gives the same element, to the bit,
#' on every platform: a missing scale makes its whole column missing, of its
#' own kind (`NA` or `NaN`); otherwise an exponent of zero, or a value of
#' exactly one, gives the scale itself; otherwise a missing value, or else a
#' missing exponent, passes its own kind on; and an element that comes out
#' undefined with no missing operand (`0 / 0`, a negative value to a
#' non-integer power) is `NaN`.
#'
#' Every element whose result and `values[i]^exponents[j]` are normal
#' doubles is rounded once from the exact value, or from within about 2^-60
#' of it: within half a unit in the last place and a little (0.504 is the
#' most measured), where `pow()` followed by a division is up to 1.5 units
#' off. The exponent 1 takes `scale / value`, -1 takes `scale * value`, 2
#' and 0.5 take `scale / value^2` and `scale / sqrt(value)` in exact
#' two-double arithmetic, and other finite exponents take
#' `scale * 2^(-exponent * log2(value))` in extra precision; each has the
#' same bits on every platform. Elements where the power or the result
#' would overflow or be subnormal, and zero, negative, subnormal, infinite
#' or missing values, are `scale / pow(value, exponent)`, as in C (for 2 and
#' 0.5, `scale / (value * value)` and `scale / sqrt(value)`). So are all
#' exponents but 0, 1 and -1 where kerum was compiled with `-ffast-math`,
#' which would reorder the extra precision away.
#'
#' `pow()` follows the C standard where R's `^` has rules of its own, so a
#' few elements differ from `scales[j] / values[i]^exponents[j]` in R:
#'
#' | call | `get_bandwidths()` | R's `^` |
#' |---|---|---|
#' | `get_bandwidths(-0, 1, 1)` | `-Inf` (`pow()` keeps the sign of zero) | `Inf` |
#' | `get_bandwidths(-Inf, 1, 0.5)` | `0` | `NaN` |
#' | `get_bandwidths(-2, 1, Inf)` | `0` | `NaN` |
#' | `get_bandwidths(-1, 1, Inf)` | `1` | `NaN` |
#' | `get_bandwidths(-Inf, 1, -1)` | `-Inf` | `Inf` |
#'
#' and where the value is `NaN` and the exponent `NA` (or the other way
#' round), the element takes the value's kind of missing value, where R's
#' `^` may give either.
#'
#' @param values A numeric vector: the rows of the result. A matrix is read
#'   as the vector of its elements. bit64's `integer64` vectors, here and in
#'   the other arguments, are taken by value, as their `as.double()` gives
#'   them: rounded to the nearest double beyond 2^53.
#' @param scales A numeric vector: the columns of the result.
#' @param exponents A numeric vector with one exponent per scale, or a single
#'   exponent for all of them; element `j` is the exponent of column `j`.
#'   Any further elements are ignored.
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
  numeric <- "a numeric or logical vector"
  if (!is.numeric(values) && !is.logical(values)) stop_input_type(values, numeric, "values")
  if (!is.numeric(scales) && !is.logical(scales)) stop_input_type(scales, numeric, "scales")
  if (!is.numeric(exponents) && !is.logical(exponents)) stop_input_type(exponents, numeric, "exponents")
  if (length(exponents) != 1L && length(exponents) < length(scales)) {
    abort_kerum(
      "`exponents` must have at least as many elements as `scales`, or exactly one.",
      "length", sys.call()
    )
  }
  # A single exponent serves every scale in the routine, without a copy.
  .Call(`_kerum_bandwidth_grid`, values, scales, exponents)
}

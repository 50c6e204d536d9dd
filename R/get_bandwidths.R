#' Build a matrix of bandwidths
#'
#' @description
#' `get_bandwidths()` returns the matrix whose element `[i, j]` is
#' `scales[j] / values[i]^exponents[j]`: one row per value (typically a
#' sample size) and one column per pair of scale and exponent (a single
#' scale or exponent serves every column), as in rule-of-thumb bandwidths
#' such as `0.9 * s / n^(1/5)`.
#'
#' Its entries are not all [identical()] to those R's `^` gives, as in
#' `scales[j] / outer(values, exponents, "^")[, j]`: about a quarter of the
#' ordinary entries (whose operands, power and result are normal doubles)
#' differ from those by one unit in the last place, and no more (with
#' glibc's `pow()`, which R's `^` calls on Linux), and kerum's entry is then
#' the nearer to the exact value, in all but about one in a thousand of
#' them, where both are within 0.504 units of it. Compare them with
#' [all.equal()]. A few special operands give other signs or missing values
#' too, by the rules under "Details".
#'
#' @details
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
#' doubles is rounded once from the exact value, or from within 2^-61.5
#' of it: within half a unit in the last place and a little (0.5028 at
#' most, 0.5008 the most measured), where `pow()` followed by a division is up to 1.5 units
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
#' `pow()` follows the C standard (its Annex F) where R's `^` has rules of
#' its own, so beyond the last bit, a few elements differ from
#' `scales[j] / values[i]^exponents[j]` computed in R in sign, or in being
#' missing. They fall under three rules:
#'
#' - Signed zeros: under an odd integral exponent, `pow()` keeps the sign of
#'   a negative zero (`pow(-0, 3)` is `-0`, `pow(-0, -1)` is `-Inf`), and
#'   the negative powers of `-Inf` are `-0`, where R's `^` gives a positive
#'   `0` or `Inf`. The element then has the other sign.
#' - A negative value with a non-integral exponent: both give `NaN`, except
#'   for `-Inf`, whose power `pow()` takes as that of `Inf` (`Inf` for a
#'   positive exponent, `0` for a negative one).
#' - An infinite exponent of a negative value: `pow()` compares the size of
#'   the value with one (`pow(-1, Inf)` is 1, `pow(-2, Inf)` is `Inf`,
#'   `pow(-0.5, Inf)` is 0, and the other way round for `-Inf`), where R's
#'   `^` gives `NaN`.
#'
#' An example of each, with the element of `get_bandwidths(v, 1, e)` and
#' that of `1 / v^e`:
#'
#' | rule | `v` | `e` | `get_bandwidths()` | R's `^` |
#' |---|---|---|---|---|
#' | signed zero | `-0` | `1` | `-Inf` | `Inf` |
#' | | `-0` | `3` | `-Inf` | `Inf` |
#' | | `-0` | `-1` | `-0` | `0` |
#' | | `-Inf` | `-1` | `-Inf` | `Inf` |
#' | negative value, non-integral exponent | `-Inf` | `0.5` | `0` | `NaN` |
#' | | `-Inf` | `1 / 3` | `0` | `NaN` |
#' | | `-Inf` | `-0.5` | `Inf` | `NaN` |
#' | negative value, infinite exponent | `-2` | `Inf` | `0` | `NaN` |
#' | | `-1` | `Inf` | `1` | `NaN` |
#' | | `-0.5` | `Inf` | `Inf` | `NaN` |
#' | | `-2` | `-Inf` | `Inf` | `NaN` |
#' | | `-Inf` | `Inf` | `0` | `NaN` |
#'
#' Where the value is `NaN` and the exponent `NA` (or the other way round),
#' the element takes the value's kind of missing value, where R's `^` may
#' give either.
#'
#' @section Names:
#' As with [outer()], the rows are named by `names(values)` and the columns
#' by `names(scales)`, or else by `names(exponents)`. Only an argument with
#' one element per column names the columns: a single scale or exponent
#' recycled over several columns lends them no name. Where neither side has
#' names, the result has no dimnames; where only one has, the other side's
#' element of the dimnames is `NULL`.
#'
#' @param values A numeric vector: the rows of the result. A matrix is read
#'   as the vector of its elements. bit64's `integer64` vectors, here and in
#'   the other arguments, are taken by value, as their `as.double()` gives
#'   them: rounded to the nearest double beyond 2^53.
#' @param scales A numeric vector with one scale per column, or a single
#'   scale for every column.
#' @param exponents A numeric vector with one exponent per column, or a
#'   single exponent for every column. `scales` and `exponents` have the
#'   same length, or one of them has one element, which is recycled to the
#'   other's length (to none where the other is empty).
#' @return A double matrix with `length(values)` rows and one column per
#'   pair of scale and exponent after recycling (none where either is
#'   empty), named as described under "Names".
#' @export
#' @examples
#' # Silverman's rule of thumb, 0.9 * min(sd, IQR / 1.34) / n^(1/5), for
#' # samples of several sizes with the spread of the Old Faithful eruptions.
#' x <- faithful$eruptions
#' spread <- 0.9 * min(sd(x), IQR(x) / 1.34)
#' sizes <- c(10, 100, 1000, 10000)
#' get_bandwidths(sizes, spread, 1 / 5)
#'
#' # At the sample's own size, this equals bw.nrd0() to rounding.
#' all.equal(drop(get_bandwidths(length(x), spread, 1 / 5)), bw.nrd0(x))
#'
#' # One named column per rule: n^(-1/5) for densities, n^(-1/3) for
#' # histograms; the rows take the names of the sizes.
#' names(sizes) <- paste0("n=", sizes)
#' get_bandwidths(sizes, c(Silverman = spread, Scott = 3.49 * sd(x)), c(1 / 5, 1 / 3))
#'
#' # A single scale serves every exponent.
#' get_bandwidths(sizes, spread, c("n^-1/5" = 1 / 5, "n^-1/3" = 1 / 3))
get_bandwidths <- function(values, scales, exponents) {
  numeric <- "a numeric or logical vector"
  if (!is.numeric(values) && !is.logical(values)) stop_input_type(values, numeric, "values")
  if (!is.numeric(scales) && !is.logical(scales)) stop_input_type(scales, numeric, "scales")
  if (!is.numeric(exponents) && !is.logical(exponents)) stop_input_type(exponents, numeric, "exponents")
  columns <- length(scales)
  if (length(exponents) != columns) {
    if (columns == 1L) {
      columns <- length(exponents)
    } else if (length(exponents) != 1L) {
      abort_kerum(
        "`scales` and `exponents` must have the same length, or one of them a single element.",
        "length", sys.call()
      )
    }
  }
  # The routine recycles a single scale or exponent itself, without a copy.
  bandwidths <- .Call(`_kerum_bandwidth_grid`, values, scales, exponents)
  # Only an argument with an element per column names the columns.
  column_names <- if (length(scales) == columns) names(scales)
  if (is.null(column_names) && length(exponents) == columns) column_names <- names(exponents)
  row_names <- names(values)
  # Zero-length names name nothing; dimnames(x) <- list(NULL, NULL) would
  # still set the attribute.
  if (length(row_names) || length(column_names)) {
    # Set on the fresh result, which nothing else references: no copy.
    dimnames(bandwidths) <- list(row_names, column_names)
  }
  bandwidths
}

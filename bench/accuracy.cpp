// Error of bandwidths against a long double reference, for bench/accuracy.R.
// The reference is (long double) s / powl(v, e); with x86-64's 64-bit
// significand it is within about 2^-62 of the exact value, a thousandth of a
// unit in the last place of a double, which is the measurement's noise.
#include <Rcpp.h>
#include <cfloat>
#include <cmath>
#include <limits>

// Today's route for general exponents, compiled as R compiles packages.
// [[Rcpp::export]]
Rcpp::NumericMatrix pow_bandwidths(Rcpp::NumericVector values, Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents) {
  const int n = values.size(), m = scales.size();
  Rcpp::NumericMatrix out(n, m);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      out[i + static_cast<R_xlen_t>(j) * n] = scales[j] / std::pow(values[i], exponents[j]);
    }
  }
  return out;
}

// The spacing of doubles at the double nearest x (finite): the unit in the
// last place of the correctly rounded result, 2^-1074 for subnormals.
static long double ulp_at(double x) {
  if (x == 0) return std::ldexp(1.0L, -1074);
  int e;
  std::frexp(x, &e);  // |x| in [2^(e-1), 2^e)
  return std::ldexp(1.0L, std::max(e - 1 - 52, -1074));
}

// For each entry of `got`: the reference, and the error in units in the last
// place of the correctly rounded result. Entries whose correctly rounded
// result is not finite (NaN, or beyond the largest double) are not
// measured; they are counted as matching when `got` is the same kind
// (NaN, or the same infinity).
// [[Rcpp::export]]
Rcpp::NumericVector ulp_summary(Rcpp::NumericMatrix got, Rcpp::NumericVector values,
                                Rcpp::NumericVector scales, Rcpp::NumericVector exponents) {
  if (std::numeric_limits<long double>::digits < 64) {
    Rcpp::stop("the reference needs a long double with a 64-bit significand");
  }
  const int n = values.size(), m = scales.size();
  double max_err = 0, above_half = 0, measured = 0, special = 0, special_mismatch = 0;
  double max_normal = 0, above_half_normal = 0, measured_normal = 0;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      const double g = got[i + static_cast<R_xlen_t>(j) * n];
      const long double power = powl(static_cast<long double>(values[i]), exponents[j]);
      const long double ref = static_cast<long double>(scales[j]) / power;
      const double rounded = static_cast<double>(ref);
      if (!std::isfinite(rounded)) {
        ++special;
        const bool same = std::isnan(rounded) ? std::isnan(g) : g == rounded;
        if (!same) ++special_mismatch;
        continue;
      }
      ++measured;
      const long double err = std::isfinite(g) ? std::fabs(static_cast<long double>(g) - ref) / ulp_at(rounded)
                                                : std::numeric_limits<long double>::infinity();
      if (err > 0.5L) ++above_half;
      if (err > max_err) max_err = static_cast<double>(err);
      // Entries where pow(v, e) and the result are both normal doubles:
      // elsewhere pow's own overflow or underflow, or a subnormal result,
      // makes today's route lose accuracy, and the fast path leaves those
      // entries to it.
      const long double size = std::fabs(power);
      if (size >= DBL_MIN && size <= DBL_MAX && std::fabs(rounded) >= DBL_MIN) {
        ++measured_normal;
        if (err > 0.5L) ++above_half_normal;
        if (err > max_normal) max_normal = static_cast<double>(err);
      }
    }
  }
  return Rcpp::NumericVector::create(Rcpp::_["measured"] = measured, Rcpp::_["max_ulp"] = max_err,
                                     Rcpp::_["above_half"] = above_half,
                                     Rcpp::_["measured_normal"] = measured_normal,
                                     Rcpp::_["max_ulp_normal"] = max_normal,
                                     Rcpp::_["above_half_normal"] = above_half_normal,
                                     Rcpp::_["special"] = special,
                                     Rcpp::_["special_mismatch"] = special_mismatch);
}

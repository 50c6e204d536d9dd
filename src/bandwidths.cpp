#include <cmath>
#include <limits>

#include "kernels.h"

namespace {

// pow(v, 0.5) through the cheaper square root, keeping pow's special values
// where sqrt has others: pow(-0, 0.5) is +0 and pow(-Inf, 0.5) is +Inf.
// Adding +0 turns sqrt(-0) = -0 into +0 and leaves every other result,
// NaN payloads included, as it is.
inline double pow_half(double v) {
  if (v == -std::numeric_limits<double>::infinity()) {
    return std::numeric_limits<double>::infinity();
  }
  return std::sqrt(v) + 0.0;
}

// Fills one column with scale / pow(values[i], exponent). The exponents
// below have an exact, cheaper operation whose result matches pow up to the
// last-place rounding, with the same infinities, zeros and NaN payloads.
void fill_column(double* column, const double* values, int n, double scale,
                 double exponent) {
  if (exponent == 0.0) {
    // pow(v, +-0) is 1 for every v, NaN included (R's NA too, which is a
    // signalling NaN that pow itself need not treat so).
    const double entry = scale / 1.0;
    for (int i = 0; i < n; ++i) column[i] = entry;
  } else if (exponent == 1.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / values[i];
  } else if (exponent == 2.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / (values[i] * values[i]);
  } else if (exponent == -1.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / (1.0 / values[i]);
  } else if (exponent == 0.5) {
    for (int i = 0; i < n; ++i) column[i] = scale / pow_half(values[i]);
  } else if (std::isnan(exponent)) {
    // pow(1, y) is 1 for every y, but the C library may return NaN for a
    // signalling NaN y, and R's NA is one.
    for (int i = 0; i < n; ++i) {
      column[i] = values[i] == 1.0 ? scale / 1.0 : scale / std::pow(values[i], exponent);
    }
  } else {
    for (int i = 0; i < n; ++i) column[i] = scale / std::pow(values[i], exponent);
  }
}

}  // namespace

Rcpp::NumericMatrix get_bandwidths(Rcpp::NumericVector values,
                                   Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents) {
  const R_xlen_t n_values = values.size();
  const R_xlen_t n_scales = scales.size();
  // The result's dimensions are R integers.
  if (n_values > std::numeric_limits<int>::max() ||
      n_scales > std::numeric_limits<int>::max()) {
    Rcpp::stop("`values` and `scales` must each have at most 2147483647 elements.");
  }
  if (exponents.size() < n_scales) {
    Rcpp::stop("`exponents` must have at least as many elements as `scales`.");
  }
  const int n = static_cast<int>(n_values);
  const int m = static_cast<int>(n_scales);

  // Every element is written below, so the matrix is not zero-filled first.
  Rcpp::NumericMatrix bandwidths(Rcpp::no_init(n, m));
  double* out = bandwidths.begin();
  const double* v = values.begin();
  for (int j = 0; j < m; ++j) {
    fill_column(out + column_offset(j, n), v, n, scales[j], exponents[j]);
  }
  return bandwidths;
}

// scale / pow(v, e), compiled as R compiles packages, for bench/accuracy.R
// to measure beside get_bandwidths().
#include <Rcpp.h>
#include <cmath>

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

// A high-precision reference for the bandwidth tests: (long double) s /
// powl(v, e), which with a 64-bit significand is within about 2^-62 of the
// exact value. Compiled by test-bandwidths-fast.R with Rcpp::sourceCpp().
#include <Rcpp.h>
#include <cmath>
#include <limits>

// The bits of long double's significand that its arithmetic really keeps:
// 64 on x86-64, but 53 under valgrind, which computes x87 operations in
// double precision.
// [[Rcpp::export]]
int ref_long_double_digits() {
  volatile long double one = 1.0L;
  volatile long double step = 1.0L;
  int digits = 0;
  while (one + step != one && digits < 200) {
    step = step / 2;
    ++digits;
  }
  return digits;
}

// The largest error of got[i, j], in units in the last place of the
// correctly rounded scales[j] / values[i]^exponents[j], over every entry;
// infinite if any entry is not finite.
// [[Rcpp::export]]
double ref_max_ulp(Rcpp::NumericMatrix got, Rcpp::NumericVector values,
                   Rcpp::NumericVector scales, Rcpp::NumericVector exponents) {
  const int n = values.size(), m = scales.size();
  long double worst = 0;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      const long double ref = static_cast<long double>(scales[j]) /
                              powl(static_cast<long double>(values[i]), exponents[j]);
      const double g = got[i + static_cast<R_xlen_t>(j) * n];
      const double rounded = static_cast<double>(ref);
      if (!std::isfinite(g) || !std::isfinite(rounded)) return R_PosInf;
      int e;
      std::frexp(rounded, &e);
      const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
      worst = std::max(worst, std::fabs(static_cast<long double>(g) - ref) / ulp);
    }
  }
  return static_cast<double>(worst);
}

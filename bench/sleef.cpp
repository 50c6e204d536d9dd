// scale / pow(v, e) over a grid with SLEEF's 1-ulp AVX2 pow, the fastest
// vectorised pow to compare get_bandwidths() with: down the columns, four
// rows at a time, or for grids of fewer than four rows across them, four
// columns at a time. Compiled by bench/bench.R where libsleef-dev is
// installed and the processor has AVX2; it is no dependency of kerum's.
#include <Rcpp.h>
#include <immintrin.h>
#include <sleef.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix sleef_bandwidths(Rcpp::NumericVector values, Rcpp::NumericVector scales,
                                     Rcpp::NumericVector exponents) {
  const int n = values.size(), m = scales.size();
  Rcpp::NumericMatrix result(Rcpp::no_init(n, m));
  double* out = result.begin();
  const double* v = values.begin();
  const double* s = scales.begin();
  const double* e = exponents.begin();
  double lanes[4];
  if (n >= 4) {
    for (int j = 0; j < m; ++j) {
      double* col = out + static_cast<R_xlen_t>(j) * n;
      const __m256d scale = _mm256_set1_pd(s[j]), exponent = _mm256_set1_pd(e[j]);
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        _mm256_storeu_pd(col + i, _mm256_div_pd(scale, Sleef_powd4_u10avx2(_mm256_loadu_pd(v + i), exponent)));
      }
      if (i < n) {  // the last four rows again, overlapping
        i = n - 4;
        _mm256_storeu_pd(col + i, _mm256_div_pd(scale, Sleef_powd4_u10avx2(_mm256_loadu_pd(v + i), exponent)));
      }
    }
    return result;
  }
  for (int j = 0; j < m; j += 4) {
    const int k = m - j < 4 ? m - j : 4;
    double sj[4], ej[4];
    for (int l = 0; l < 4; ++l) {
      sj[l] = s[j + (l < k ? l : 0)];
      ej[l] = e[j + (l < k ? l : 0)];
    }
    const __m256d scale = _mm256_loadu_pd(sj), exponent = _mm256_loadu_pd(ej);
    for (int i = 0; i < n; ++i) {
      _mm256_storeu_pd(lanes, _mm256_div_pd(scale, Sleef_powd4_u10avx2(_mm256_set1_pd(v[i]), exponent)));
      for (int l = 0; l < k; ++l) out[i + static_cast<R_xlen_t>(j + l) * n] = lanes[l];
    }
  }
  return result;
}

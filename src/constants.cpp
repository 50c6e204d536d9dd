#include "kernels.h"

namespace {

// A mismatch this close to the start is found before any block is read, so
// data that differ early cost no more than a handful of comparisons.
constexpr R_xlen_t kHead = 4;

// Within a block the comparisons fold into one flag, a loop of fixed length
// that the compiler vectorises; a mismatch ends the scan at the end of its
// block. Larger blocks gain little and make early exit dearer.
constexpr R_xlen_t kBlock = 32;

// Whether x[0], ..., x[n - 1] all equal `first`.
inline bool all_equal_to(const double* x, R_xlen_t n, double first) {
  R_xlen_t i = 0;
  for (; i < n && i < kHead; ++i) {
    if (!(x[i] == first)) return false;
  }
  for (; n - i >= kBlock; i += kBlock) {
    bool same = true;
    for (R_xlen_t k = 0; k < kBlock; ++k) same &= (x[i + k] == first);
    if (!same) return false;
  }
  for (; i < n; ++i) {
    if (!(x[i] == first)) return false;
  }
  return true;
}

}  // namespace

Rcpp::LogicalVector is_constant(Rcpp::NumericVector x) {
  const R_xlen_t n = x.size();
  const double* data = x.begin();
  const bool constant = n < 2 || all_equal_to(data + 1, n - 1, data[0]);
  return Rcpp::LogicalVector::create(constant);
}

Rcpp::LogicalVector find_constants(Rcpp::NumericMatrix x) {
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = x.nrow();
  const int cols = x.ncol();
  const double* data = x.begin();

  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  int* out = constant.begin();
  for (int c = 0; c < cols; ++c) {
    // A single value is constant without being compared, even NaN; an empty
    // column is not.
    if (rows < 2) {
      out[c] = rows == 1;
      continue;
    }
    const double* column = data + column_offset(c, rows);
    out[c] = all_equal_to(column + 1, rows - 1, column[0]);
  }
  return constant;
}

// Reference routines for the benchmark, compiled by bench.R with
// -O3 -march=native: how fast the machine reads and compares, or calls pow.
#include <Rcpp.h>
#include <cmath>
#include <cstdint>

// Streaming comparison of x[0..n) with `first`; the compiler vectorises the
// block loop, and a mismatch is acted on only between blocks of 1024.
template <class T>
static bool floor_all_equal(const T* x, R_xlen_t n, T first) {
  const R_xlen_t block = 1024;
  R_xlen_t i = 0;
  for (; n - i >= block; i += block) {
    unsigned differ = 0;
    for (R_xlen_t k = 0; k < block; ++k) differ |= (x[i + k] != first);
    if (differ) return false;
  }
  unsigned differ = 0;
  for (; i < n; ++i) differ |= (x[i] != first);
  return !differ;
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_scan(Rcpp::NumericVector x) {
  const R_xlen_t n = x.size();
  return Rcpp::LogicalVector::create(n < 2 || floor_all_equal(x.begin() + 1, n - 1, x[0]));
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_columns(Rcpp::NumericMatrix x) {
  const int rows = x.nrow(), cols = x.ncol();
  Rcpp::LogicalVector out(Rcpp::no_init(cols));
  for (int c = 0; c < cols; ++c) {
    const double* col = x.begin() + static_cast<R_xlen_t>(c) * rows;
    out[c] = rows == 1 || (rows > 1 && floor_all_equal(col + 1, rows - 1, col[0]));
  }
  return out;
}

// The same floors for integer and logical storage, read in place.
static const int* int_data(SEXP x) {
  return TYPEOF(x) == LGLSXP ? LOGICAL(x) : INTEGER(x);
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_scan_int(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  const int* data = int_data(x);
  return Rcpp::LogicalVector::create(n < 2 || floor_all_equal(data + 1, n - 1, data[0]));
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_columns_int(SEXP x) {
  const int rows = Rf_nrows(x), cols = Rf_ncols(x);
  const int* data = int_data(x);
  Rcpp::LogicalVector out(Rcpp::no_init(cols));
  for (int c = 0; c < cols; ++c) {
    const int* col = data + static_cast<R_xlen_t>(c) * rows;
    out[c] = rows == 1 || (rows > 1 && floor_all_equal(col + 1, rows - 1, col[0]));
  }
  return out;
}

// Floors of other element sizes, which compare bits: 64-bit integers in a
// double vector's storage (integer64), raw bytes, and complex numbers as
// pairs of 64-bit words. Differences are gathered in words of the
// elements' own width, which the compiler vectorises fully.
template <class T>
static bool floor_all_same_bits(const T* x, R_xlen_t n, T first) {
  const R_xlen_t block = 4096 / sizeof(T);
  R_xlen_t i = 0;
  for (; n - i >= block; i += block) {
    T differ = 0;
    for (R_xlen_t k = 0; k < block; ++k) differ |= x[i + k] ^ first;
    if (differ) return false;
  }
  T differ = 0;
  for (; i < n; ++i) differ |= x[i] ^ first;
  return !differ;
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_scan_int64(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  const std::uint64_t* data = reinterpret_cast<const std::uint64_t*>(REAL(x));
  return Rcpp::LogicalVector::create(n < 2 || floor_all_same_bits(data + 1, n - 1, data[0]));
}

// [[Rcpp::export]]
Rcpp::LogicalVector floor_scan_raw(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  const Rbyte* data = RAW(x);
  return Rcpp::LogicalVector::create(n < 2 || floor_all_same_bits(data + 1, n - 1, data[0]));
}

// The words alternate between the real and imaginary parts' bits.
// [[Rcpp::export]]
Rcpp::LogicalVector floor_scan_complex(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  if (n < 2) return Rcpp::LogicalVector::create(true);
  const std::uint64_t* words = reinterpret_cast<const std::uint64_t*>(COMPLEX(x));
  const std::uint64_t re = words[0], im = words[1];
  const R_xlen_t block = 256;
  R_xlen_t i = 1;
  for (; n - i >= block; i += block) {
    std::uint64_t differ = 0;
    for (R_xlen_t k = i; k < i + block; ++k) differ |= (words[2 * k] ^ re) | (words[2 * k + 1] ^ im);
    if (differ) return Rcpp::LogicalVector::create(false);
  }
  std::uint64_t differ = 0;
  for (; i < n; ++i) differ |= (words[2 * i] ^ re) | (words[2 * i + 1] ^ im);
  return Rcpp::LogicalVector::create(!differ);
}

// A plain loop per column that stops at the first mismatch.
// [[Rcpp::export]]
Rcpp::LogicalVector early_exit_columns(Rcpp::NumericMatrix x) {
  const int rows = x.nrow(), cols = x.ncol();
  Rcpp::LogicalVector out(Rcpp::no_init(cols));
  for (int c = 0; c < cols; ++c) {
    const double* col = x.begin() + static_cast<R_xlen_t>(c) * rows;
    int i = 1;
    if (rows >= 2) {
      while (i < rows && col[i] == col[0]) ++i;
    }
    out[c] = i == rows;
  }
  return out;
}

// Does nothing, inside the same random-number scope as every routine; its
// argument is not converted, so it costs the same for every type.
// [[Rcpp::export]]
Rcpp::LogicalVector noop(SEXP x) {
  return Rcpp::LogicalVector::create(true);
}

// n x m calls of pow, written into a matrix allocated beforehand.
// [[Rcpp::export]]
void floor_pow(Rcpp::NumericVector values, Rcpp::NumericVector scales,
               Rcpp::NumericVector exponents, Rcpp::NumericMatrix out) {
  const int n = values.size(), m = scales.size();
  double* o = out.begin();
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      o[i + static_cast<R_xlen_t>(j) * n] = scales[j] / std::pow(values[i], exponents[j]);
    }
  }
}

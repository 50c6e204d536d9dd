// The package's numeric kernels. The entry routines in init.cpp convert R's
// arguments to these parameter types, call the kernels and turn any
// exception they throw into an R error.
#ifndef KERUM_KERNELS_H
#define KERUM_KERNELS_H

#include <Rcpp.h>

// Offset of column `col` in a column-major matrix of `rows` rows. The counts
// are R integers, but their product can pass 2^31, so it is formed in R's
// 64-bit length type.
constexpr R_xlen_t column_offset(int col, int rows) {
  return static_cast<R_xlen_t>(col) * rows;
}
// Checked when compiled: the largest offset, which overflows int.
static_assert(sizeof(R_xlen_t) < 8 ||
                  column_offset(2147483647, 2147483647) == 4611686014132420609LL,
              "column offsets must be formed in 64 bits");

// The constancy kernels read double, integer and logical vectors where they
// lie: in place, or through R's region accessors for vectors whose data are
// not in memory (ALTREP), so nothing is copied or expanded.

// TRUE when all elements of `x`, a double, integer or logical vector, are
// equal: IEEE `==` for doubles (so any NaN or NA makes it FALSE), and for
// integers and logicals equality with NA equal to nothing. An empty or
// one-element vector is constant. integer64 vectors are compared as the
// 64-bit integers they hold.
Rcpp::LogicalVector is_constant(SEXP x);

// One logical per column of `x`, a double, integer or logical matrix of
// `rows` rows, TRUE when every element of the column equals its first one;
// a one-row matrix gives TRUE and a zero-row matrix FALSE for every column.
Rcpp::LogicalVector find_constants(SEXP x, int rows);

// One logical per column of `x`, which is a list of atomic vectors (each
// read whole), or an atomic matrix of any type (its columns). Strings are
// compared as R's `==` compares them, complex numbers by both parts. With
// `na_rm`, missing values are left out first, so a column of only missing
// values is constant. Columns with no elements are not constant. An element
// of the list that is not an atomic vector, or is a matrix column of a data
// frame, gives NA.
Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm);

// The n x m matrix scales[j] / pow(values[i], exponents[j]), for n values and
// m scales; `exponents` needs at least m elements, any more are ignored.
Rcpp::NumericMatrix get_bandwidths(Rcpp::NumericVector values,
                                   Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents);

// The instruction set the kernels use on this processor: "avx2", "sse2"
// or "portable".
const char* instruction_set();

// Whether this build uses the fast path for general exponents (it does not
// where the compiler may fuse or reorder floating-point operations).
bool fast_bandwidths();

#endif

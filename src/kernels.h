// The package's numeric kernels. The entry routines in init.cpp convert R's
// arguments to these handle types, call the kernels and turn any exception
// they throw into an R error.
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

// TRUE when all elements of `x` are equal under IEEE `==` (so any NaN or NA
// makes it FALSE); an empty or one-element vector is constant.
Rcpp::LogicalVector is_constant(Rcpp::NumericVector x);

// One logical per column of `x`, TRUE when every element of the column equals
// its first one; a one-row matrix gives TRUE and a zero-row matrix FALSE for
// every column.
Rcpp::LogicalVector find_constants(Rcpp::NumericMatrix x);

// The n x m matrix scales[j] / pow(values[i], exponents[j]), for n values and
// m scales; `exponents` needs at least m elements, any more are ignored.
Rcpp::NumericMatrix get_bandwidths(Rcpp::NumericVector values,
                                   Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents);

#endif

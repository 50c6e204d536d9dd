// What the entry routines in init.cpp call: the package's kernels. The
// routines convert R's arguments to these parameter types, call the
// kernels and turn any exception they throw into an R error.
#ifndef KERUM_KERNELS_H
#define KERUM_KERNELS_H

#include <Rcpp.h>

#include "r_data.h"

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

// The constancy kernels read vectors of every atomic type where they lie:
// in place, or through R's region accessors for vectors whose data are not
// in memory (ALTREP), so nothing is copied or expanded.

// TRUE when all elements of `x`, a double, integer or logical vector, are
// equal: IEEE `==` for doubles (so any NaN or NA makes it FALSE), and for
// integers and logicals equality with NA equal to nothing. An empty or
// one-element vector is constant. integer64 vectors are compared as the
// 64-bit integers they hold.
bool is_constant(SEXP x);

// One logical per column of `x`, a double, integer or logical matrix of
// `rows` rows, TRUE when every element of the column equals its first one;
// a one-row matrix gives TRUE and a zero-row matrix FALSE for every column.
Rcpp::LogicalVector find_constants(SEXP x, int rows);

// One logical per column of `x`, which is a list of columns (each read
// whole), or an atomic matrix of any type (its columns). Strings are
// compared as R's `==` compares them, complex numbers by both parts, the
// elements of list columns by identical(), POSIXlt columns as the POSIXct
// times they hold. With `na_rm`, missing values are left out first, so a
// column of only missing values is constant. Columns with no elements are
// not constant. A column that no scan takes (see column_of() in scan.h)
// gives NA, for the caller to refuse.
Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm);

// One logical per column of `x` (a list of atomic vectors or an atomic
// matrix, as for constant_columns()), TRUE when the column is constant
// within every group of rows: the group of row i is codes[i] - first, of
// `groups` in all, and an NA code a group of its own besides. A group of
// one row is constant; a column with no rows is not.
Rcpp::LogicalVector constant_groups(SEXP x, SEXP codes, int first, int groups, bool na_rm);

// Whether atomic vector `x` is constant within the groups of `strings`, a
// character vector of its length: constant_groups() of `x` with the codes
// that group_codes() would make of `strings`, in one pass and without them.
bool constant_by_strings(SEXP x, SEXP strings, bool na_rm);

// Numbers the rows of the vectors of list `vectors`, all of one length, by
// their combination of values: list(codes, first, groups, bad = 0), codes
// in first, ..., groups (an NA code where a factor's is; a factor alone
// with no more levels than rows is its own codes, otherwise every code is
// numbered in order of first appearance). Values compare as in the scans;
// NA and NaN are two values. A factor whose levels are not a character
// vector, or with a code outside them, gives list(bad = k, problem), k its
// place in `vectors`.
Rcpp::List group_codes(SEXP vectors);

// One logical per column of a sparse column matrix of `rows` rows, given by
// its column pointers `p` and stored `values` (double or logical; NULL for a
// pattern matrix, whose stored entries are ones): TRUE where the column is
// constant, stored zeros counting as zeros.
Rcpp::LogicalVector sparse_columns(SEXP p, SEXP values, int rows, bool na_rm);

// The n x m matrix scales[j] / pow(values[i], exponents[j]) for n values and
// m scales, both at most INT_MAX, and at least m exponents.
Rcpp::NumericMatrix get_bandwidths(const Numbers& values, const Numbers& scales,
                                   const Numbers& exponents);

// The instruction set the kernels use on this processor: "avx2", "sse2"
// or "portable".
const char* instruction_set();

// Whether this build uses the fast path for general exponents (it does not
// where the compiler may fuse or reorder floating-point operations).
bool fast_bandwidths();

#endif

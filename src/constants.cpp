#include "kernels.h"

// On x86-64 with GCC or clang, elements are compared in SIMD registers with
// SSE2 (part of every x86-64 processor) or, where the processor has it,
// AVX2, chosen at run time. Elsewhere plain loops serve (clang vectorises
// their blocks at -O2, gcc only at -O3).
// Defining KERUM_PORTABLE_SCAN, or KERUM_NO_AVX2, at compile time forces the
// plain loop, or SSE2, so that each path can be tested on one machine.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KERUM_PORTABLE_SCAN)
#define KERUM_X86_64_SCAN 1
#include <immintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KERUM_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KERUM_ALWAYS_INLINE inline
#endif

namespace {

// The first few elements are compared before any block is read, so data
// that differ early cost no more than a handful of comparisons.
constexpr R_xlen_t kHead = 4;

// Within a block the comparisons fold into one flag without branches; a
// mismatch ends the scan at the end of its block. Larger blocks gain little
// and make early exit dearer.
constexpr R_xlen_t kBlock = 32;

// Each instruction set compares a chunk of kWidth elements at a time, and a
// block of kBlock elements (a whole number of chunks) with one test at its
// end. Both tell whether all the elements equal `first`, with IEEE ==.
#ifdef KERUM_X86_64_SCAN
struct Sse2 {
  static constexpr R_xlen_t kWidth = 2;
  static KERUM_ALWAYS_INLINE bool chunk_equal(const double* x, double first) {
    return _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(x), _mm_set1_pd(first))) == 0x3;
  }
  static KERUM_ALWAYS_INLINE bool block_equal(const double* x, double first) {
    const __m128d target = _mm_set1_pd(first);
    __m128d same = _mm_cmpeq_pd(_mm_loadu_pd(x), target);
    for (R_xlen_t k = kWidth; k < kBlock; k += kWidth) {
      same = _mm_and_pd(same, _mm_cmpeq_pd(_mm_loadu_pd(x + k), target));
    }
    return _mm_movemask_pd(same) == 0x3;
  }
};

// Not forced inline: clang refuses that into the generic scan templates, but
// inlines these once the templates are inlined into an AVX2 function.
// _CMP_EQ_OQ is ordered, quiet equality: false for NaN, like ==.
struct Avx2 {
  static constexpr R_xlen_t kWidth = 4;
  __attribute__((target("avx2"))) static inline bool chunk_equal(const double* x, double first) {
    const __m256d same = _mm256_cmp_pd(_mm256_loadu_pd(x), _mm256_set1_pd(first), _CMP_EQ_OQ);
    return _mm256_movemask_pd(same) == 0xF;
  }
  __attribute__((target("avx2"))) static inline bool block_equal(const double* x, double first) {
    const __m256d target = _mm256_set1_pd(first);
    __m256d same = _mm256_cmp_pd(_mm256_loadu_pd(x), target, _CMP_EQ_OQ);
    for (R_xlen_t k = kWidth; k < kBlock; k += kWidth) {
      same = _mm256_and_pd(same, _mm256_cmp_pd(_mm256_loadu_pd(x + k), target, _CMP_EQ_OQ));
    }
    return _mm256_movemask_pd(same) == 0xF;
  }
};
#else
struct Portable {
  static constexpr R_xlen_t kWidth = 1;
  static KERUM_ALWAYS_INLINE bool chunk_equal(const double* x, double first) {
    return x[0] == first;
  }
  static KERUM_ALWAYS_INLINE bool block_equal(const double* x, double first) {
    bool same = true;
    for (R_xlen_t k = 0; k < kBlock; ++k) same &= (x[k] == first);
    return same;
  }
};
#endif

// Whether x[0], ..., x[n - 1] all equal `first`: chunks up to kHead, whole
// blocks, chunks, then single elements.
template <class Isa>
KERUM_ALWAYS_INLINE bool all_equal_to(const double* x, R_xlen_t n, double first) {
  constexpr R_xlen_t width = Isa::kWidth;
  R_xlen_t i = 0;
  for (; i < kHead && n - i >= width; i += width) {
    if (!Isa::chunk_equal(x + i, first)) return false;
  }
  for (; n - i >= kBlock; i += kBlock) {
    if (!Isa::block_equal(x + i, first)) return false;
  }
  for (; n - i >= width; i += width) {
    if (!Isa::chunk_equal(x + i, first)) return false;
  }
  for (; i < n; ++i) {
    if (!(x[i] == first)) return false;
  }
  return true;
}

// Whether each column of a rows x cols matrix is constant.
template <class Isa>
KERUM_ALWAYS_INLINE void constant_columns(const double* data, int rows, int cols, int* out) {
  for (int c = 0; c < cols; ++c) {
    // A single value is constant without being compared, even NaN; an empty
    // column is not.
    if (rows < 2) {
      out[c] = rows == 1;
      continue;
    }
    const double* column = data + column_offset(c, rows);
    out[c] = all_equal_to<Isa>(column + 1, rows - 1, column[0]);
  }
}

// Both scans compiled for one instruction set; chosen once per call, so the
// loop over columns calls no function through a pointer.
struct Scans {
  bool (*vector)(const double* x, R_xlen_t n, double first);
  void (*columns)(const double* data, int rows, int cols, int* out);
};

#ifdef KERUM_X86_64_SCAN
bool vector_sse2(const double* x, R_xlen_t n, double first) {
  return all_equal_to<Sse2>(x, n, first);
}
void columns_sse2(const double* data, int rows, int cols, int* out) {
  constant_columns<Sse2>(data, rows, cols, out);
}

#ifndef KERUM_NO_AVX2
__attribute__((target("avx2"))) bool vector_avx2(const double* x, R_xlen_t n, double first) {
  return all_equal_to<Avx2>(x, n, first);
}
__attribute__((target("avx2"))) void columns_avx2(const double* data, int rows, int cols,
                                                  int* out) {
  constant_columns<Avx2>(data, rows, cols, out);
}
#endif

Scans choose_scans() {
#ifndef KERUM_NO_AVX2
  if (__builtin_cpu_supports("avx2")) return {vector_avx2, columns_avx2};
#endif
  return {vector_sse2, columns_sse2};
}
#else
bool vector_portable(const double* x, R_xlen_t n, double first) {
  return all_equal_to<Portable>(x, n, first);
}
void columns_portable(const double* data, int rows, int cols, int* out) {
  constant_columns<Portable>(data, rows, cols, out);
}

Scans choose_scans() { return {vector_portable, columns_portable}; }
#endif

// The scans for this processor, chosen on first use.
const Scans& scans() {
  static const Scans chosen = choose_scans();
  return chosen;
}

}  // namespace

Rcpp::LogicalVector is_constant(Rcpp::NumericVector x) {
  const R_xlen_t n = x.size();
  const double* data = x.begin();
  const bool constant = n < 2 || scans().vector(data + 1, n - 1, data[0]);
  return Rcpp::LogicalVector::create(constant);
}

Rcpp::LogicalVector find_constants(Rcpp::NumericMatrix x) {
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = x.nrow();
  const int cols = x.ncol();
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  scans().columns(x.begin(), rows, cols, constant.begin());
  return constant;
}

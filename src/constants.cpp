#include <cstdint>
#include <cstring>

#include <R_ext/Memory.h>

#include "kernels.h"

// On x86-64 with GCC or clang, doubles and 32-bit integers are compared in
// SIMD registers with SSE2 (part of every x86-64 processor) or, where the
// processor has it, AVX2, chosen at run time. Elsewhere plain loops serve
// (clang vectorises their blocks at -O2, gcc only at -O3).
// Defining KERUM_PORTABLE_SCAN, or KERUM_NO_AVX2, at compile time forces the
// plain loop, or SSE2, so that each path can be tested on one machine.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KERUM_PORTABLE_SCAN)
#define KERUM_X86_64_SCAN 1
#include <immintrin.h>
#endif

namespace {

// The first few elements are compared before any block is read, so data
// that differ early cost no more than a handful of comparisons.
constexpr R_xlen_t kHead = 4;

// Within a block the comparisons fold into one flag without branches; a
// mismatch ends the scan at the end of its block. Larger blocks gain little
// and make early exit dearer.
constexpr R_xlen_t kBlockBytes = 256;

// Each instruction set compares a chunk (one register) of elements at a
// time, and a block of kBlockBytes (a whole number of chunks) with one test
// at its end. Both tell whether all the elements equal `first`: IEEE == for
// doubles, bitwise for integers.
#ifdef KERUM_X86_64_SCAN
struct Sse2 {
  static constexpr R_xlen_t kBytes = 16;
  static KERUM_ALWAYS_INLINE bool chunk_equal(const double* x, double first) {
    return _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(x), _mm_set1_pd(first))) == 0x3;
  }
  static KERUM_ALWAYS_INLINE bool block_equal(const double* x, double first) {
    const __m128d target = _mm_set1_pd(first);
    __m128d same = _mm_cmpeq_pd(_mm_loadu_pd(x), target);
    for (R_xlen_t k = 2; k < kBlockBytes / 8; k += 2) {
      same = _mm_and_pd(same, _mm_cmpeq_pd(_mm_loadu_pd(x + k), target));
    }
    return _mm_movemask_pd(same) == 0x3;
  }
  static KERUM_ALWAYS_INLINE __m128i load(const int* x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  }
  static KERUM_ALWAYS_INLINE bool chunk_equal(const int* x, int first) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(load(x), _mm_set1_epi32(first))) == 0xFFFF;
  }
  static KERUM_ALWAYS_INLINE bool block_equal(const int* x, int first) {
    const __m128i target = _mm_set1_epi32(first);
    __m128i same = _mm_cmpeq_epi32(load(x), target);
    for (R_xlen_t k = 4; k < kBlockBytes / 4; k += 4) {
      same = _mm_and_si128(same, _mm_cmpeq_epi32(load(x + k), target));
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
};

// Not forced inline: clang refuses that into the generic scan templates, but
// inlines these once the templates are inlined into an AVX2 function.
// _CMP_EQ_OQ is ordered, quiet equality: false for NaN, like ==.
struct Avx2 {
  static constexpr R_xlen_t kBytes = 32;
  __attribute__((target("avx2"))) static inline bool chunk_equal(const double* x, double first) {
    const __m256d same = _mm256_cmp_pd(_mm256_loadu_pd(x), _mm256_set1_pd(first), _CMP_EQ_OQ);
    return _mm256_movemask_pd(same) == 0xF;
  }
  __attribute__((target("avx2"))) static inline bool block_equal(const double* x, double first) {
    const __m256d target = _mm256_set1_pd(first);
    __m256d same = _mm256_cmp_pd(_mm256_loadu_pd(x), target, _CMP_EQ_OQ);
    for (R_xlen_t k = 4; k < kBlockBytes / 8; k += 4) {
      same = _mm256_and_pd(same, _mm256_cmp_pd(_mm256_loadu_pd(x + k), target, _CMP_EQ_OQ));
    }
    return _mm256_movemask_pd(same) == 0xF;
  }
  __attribute__((target("avx2"))) static inline __m256i load(const int* x) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  }
  __attribute__((target("avx2"))) static inline bool chunk_equal(const int* x, int first) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(load(x), _mm256_set1_epi32(first))) == -1;
  }
  __attribute__((target("avx2"))) static inline bool block_equal(const int* x, int first) {
    const __m256i target = _mm256_set1_epi32(first);
    __m256i same = _mm256_cmpeq_epi32(load(x), target);
    for (R_xlen_t k = 8; k < kBlockBytes / 4; k += 8) {
      same = _mm256_and_si256(same, _mm256_cmpeq_epi32(load(x + k), target));
    }
    return _mm256_movemask_epi8(same) == -1;
  }
};
#else
struct Portable {
  static constexpr R_xlen_t kBytes = 8;
  template <class T>
  static KERUM_ALWAYS_INLINE bool chunk_equal(const T* x, T first) {
    bool same = true;
    for (R_xlen_t k = 0; k < kBytes / R_xlen_t(sizeof(T)); ++k) same &= (x[k] == first);
    return same;
  }
  template <class T>
  static KERUM_ALWAYS_INLINE bool block_equal(const T* x, T first) {
    bool same = true;
    for (R_xlen_t k = 0; k < kBlockBytes / R_xlen_t(sizeof(T)); ++k) same &= (x[k] == first);
    return same;
  }
};
#endif

// The position of the first of x[0], ..., x[n - 1] that does not equal
// `first`, or n: chunks up to kHead, whole blocks, chunks, then single
// elements, which also pin down the mismatch inside a chunk or block.
template <class Isa, class T>
KERUM_ALWAYS_INLINE R_xlen_t first_mismatch(const T* x, R_xlen_t n, T first) {
  constexpr R_xlen_t width = Isa::kBytes / sizeof(T);
  constexpr R_xlen_t block = kBlockBytes / sizeof(T);
  R_xlen_t i = 0;
  while (i < kHead && n - i >= width && Isa::chunk_equal(x + i, first)) i += width;
  if (i >= kHead || n - i < width) {
    while (n - i >= block && Isa::block_equal(x + i, first)) i += block;
    while (n - i >= width && Isa::chunk_equal(x + i, first)) i += width;
  }
  for (; i < n; ++i) {
    if (!(x[i] == first)) return i;
  }
  return n;
}

// Elements as the scans see them. R's missing values equal nothing: the NaNs
// (NA_real_ among them) by IEEE ==, NA_integer_ and NA_logical (INT_MIN) and
// integer64's NA (INT64_MIN) by rule. Complex numbers are equal when both
// parts are (Rcpp's operator== for Rcomplex), and missing when either is.
bool is_missing(double x) { return x != x; }
bool is_missing(int x) { return x == NA_INTEGER; }
bool is_missing(std::int64_t x) { return x == INT64_MIN; }
bool is_missing(Rbyte) { return false; }
bool is_missing(const Rcomplex& x) { return is_missing(x.r) || is_missing(x.i); }

// An element of a character vector. R keeps one copy of each string per
// declared encoding, so the same pointer means the same string and, in the
// same encoding, another pointer another string. Strings in different
// encodings are compared as R's `==` does, after translation to UTF-8;
// "bytes" strings only equal strings that are "bytes" too.
struct String {
  SEXP chars;
};
cetype_t known_encoding(SEXP x) {
  const cetype_t encoding = Rf_getCharCE(x);
  return encoding == CE_UTF8 || encoding == CE_LATIN1 ? encoding : CE_NATIVE;
}
bool operator==(String a, String b) {
  if (a.chars == b.chars) return true;
  if (a.chars == NA_STRING || b.chars == NA_STRING) return false;
  if (known_encoding(a.chars) == known_encoding(b.chars)) return false;
  if (Rf_getCharCE(a.chars) == CE_BYTES || Rf_getCharCE(b.chars) == CE_BYTES) return false;
  const void* vmax = vmaxget();
  const bool same = std::strcmp(Rf_translateCharUTF8(a.chars), Rf_translateCharUTF8(b.chars)) == 0;
  vmaxset(vmax);
  return same;
}
bool is_missing(String x) { return x.chars == NA_STRING; }

// Doubles and 32-bit integers have SIMD scans; the rest go element by
// element.
template <class Isa>
R_xlen_t find_mismatch(const double* x, R_xlen_t n, double first) {
  return first_mismatch<Isa>(x, n, first);
}
template <class Isa>
R_xlen_t find_mismatch(const int* x, R_xlen_t n, int first) {
  return first_mismatch<Isa>(x, n, first);
}
template <class Isa, class T>
R_xlen_t find_mismatch(const T* x, R_xlen_t n, T first) {
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!(x[i] == first)) return i;
  }
  return n;
}

// The scan of one vector or column, fed its elements in one or more pieces.
// Without na_rm, the first element sets the value that all others must
// equal, and is itself compared (a missing one equals nothing). With na_rm,
// missing values are skipped wherever they are: the first value present sets
// the target, and a scan stops on a missing value only to step over it.
template <class Isa, class T>
class Scan {
 public:
  explicit Scan(bool na_rm) : na_rm_(na_rm) {}

  // False as soon as the elements so far are not all equal.
  bool feed(const T* x, R_xlen_t n) {
    R_xlen_t i = 0;
    if (!started_) {
      if (na_rm_) {
        while (i < n && is_missing(x[i])) ++i;
        if (i == n) return true;
      } else if (n > 0 && is_missing(x[0])) {
        return false;
      }
      if (i == n) return true;
      first_ = x[i++];
      started_ = true;
    }
    for (;;) {
      i += find_mismatch<Isa>(x + i, n - i, first_);
      if (i == n) return true;
      if (!na_rm_ || !is_missing(x[i])) return false;
      ++i;
    }
  }

 private:
  bool na_rm_;
  bool started_ = false;
  T first_{};
};

// How a vector's elements are reached: in place where R has them in memory,
// otherwise (ALTREP vectors such as 1:1e10) through R's region accessors, a
// buffer at a time, so that nothing is expanded.
constexpr R_xlen_t kBuffer = 512;

template <class T>
struct Access;
template <>
struct Access<double> {
  static const double* data(SEXP x) { return REAL_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, double* buf) { REAL_GET_REGION(x, i, n, buf); }
};
template <>
struct Access<int> {
  static const int* data(SEXP x) {
    return TYPEOF(x) == LGLSXP ? LOGICAL_OR_NULL(x) : INTEGER_OR_NULL(x);
  }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, int* buf) {
    if (TYPEOF(x) == LGLSXP) {
      LOGICAL_GET_REGION(x, i, n, buf);
    } else {
      INTEGER_GET_REGION(x, i, n, buf);
    }
  }
};
template <>
struct Access<Rcomplex> {
  static const Rcomplex* data(SEXP x) { return COMPLEX_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, Rcomplex* buf) {
    COMPLEX_GET_REGION(x, i, n, buf);
  }
};
template <>
struct Access<Rbyte> {
  static const Rbyte* data(SEXP x) { return RAW_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, Rbyte* buf) { RAW_GET_REGION(x, i, n, buf); }
};
// integer64 keeps 64-bit integers in the storage of a double vector; their
// bits are copied out rather than read through a pointer of another type.
template <>
struct Access<std::int64_t> {
  static const std::int64_t* data(SEXP) { return nullptr; }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, std::int64_t* buf) {
    const double* in_place = REAL_OR_NULL(x);
    if (in_place != nullptr) {
      std::memcpy(buf, in_place + i, n * sizeof(double));
    } else {
      double bits[kBuffer];
      REAL_GET_REGION(x, i, n, bits);
      std::memcpy(buf, bits, n * sizeof(double));
    }
  }
};
template <>
struct Access<String> {
  static const String* data(SEXP) { return nullptr; }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, String* buf) {
    for (R_xlen_t k = 0; k < n; ++k) buf[k].chars = STRING_ELT(x, i + k);
  }
};

// Whether the `n` elements of `x` from `start` on are all equal, under the
// rule of Scan. Fewer than two elements are settled by the callers.
template <class Isa, class T>
bool run_is_constant(SEXP x, R_xlen_t start, R_xlen_t n, bool na_rm) {
  Scan<Isa, T> scan(na_rm);
  const T* data = Access<T>::data(x);
  if (data != nullptr) return scan.feed(data + start, n);
  T buf[kBuffer];
  for (R_xlen_t done = 0; done < n; done += kBuffer) {
    const R_xlen_t piece = n - done < kBuffer ? n - done : kBuffer;
    Access<T>::region(x, start + done, piece, buf);
    if (!scan.feed(buf, piece)) return false;
  }
  return true;
}

// The storage types the scans read, with integer64 told apart from doubles.
enum class Kind { kDouble, kInteger, kInteger64, kComplex, kRaw, kString, kOther };

bool is_integer64(SEXP x) {
  static const char* integer64[] = {"integer64", ""};
  return OBJECT(x) && R_check_class_etc(x, integer64) >= 0;
}

Kind kind_of(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return is_integer64(x) ? Kind::kInteger64 : Kind::kDouble;
    case INTSXP:
    case LGLSXP:
      return Kind::kInteger;
    case CPLXSXP:
      return Kind::kComplex;
    case RAWSXP:
      return Kind::kRaw;
    case STRSXP:
      return Kind::kString;
    default:
      return Kind::kOther;
  }
}

// One column of any kind; a column with a single element is constant, an
// empty one is not.
template <class Isa>
bool column_is_constant(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, bool na_rm) {
  if (n < 2) return n == 1;
  switch (kind) {
    case Kind::kDouble:
      return run_is_constant<Isa, double>(x, start, n, na_rm);
    case Kind::kInteger:
      return run_is_constant<Isa, int>(x, start, n, na_rm);
    case Kind::kInteger64:
      return run_is_constant<Isa, std::int64_t>(x, start, n, na_rm);
    case Kind::kComplex:
      return run_is_constant<Isa, Rcomplex>(x, start, n, na_rm);
    case Kind::kRaw:
      return run_is_constant<Isa, Rbyte>(x, start, n, na_rm);
    case Kind::kString:
      return run_is_constant<Isa, String>(x, start, n, na_rm);
    case Kind::kOther:
      break;
  }
  return false;
}

// Each column of a rows x cols matrix, in place where its data are in
// memory; ALTREP matrices go through column_is_constant.
template <class Isa, class T>
KERUM_ALWAYS_INLINE void constant_columns_in_place(const T* data, int rows, int cols, int* out) {
  for (int c = 0; c < cols; ++c) {
    // A single value is constant without being compared, even NaN; an empty
    // column is not.
    if (rows < 2) {
      out[c] = rows == 1;
      continue;
    }
    const T* column = data + column_offset(c, rows);
    out[c] = !is_missing(column[0]) &&
             first_mismatch<Isa>(column + 1, rows - 1, column[0]) == rows - 1;
  }
}

template <class Isa>
void matrix_columns(SEXP x, int rows, int cols, bool na_rm, int* out) {
  const Kind kind = kind_of(x);
  if (!na_rm && kind == Kind::kDouble) {
    const double* data = Access<double>::data(x);
    if (data != nullptr) return constant_columns_in_place<Isa>(data, rows, cols, out);
  }
  if (!na_rm && kind == Kind::kInteger) {
    const int* data = Access<int>::data(x);
    if (data != nullptr) return constant_columns_in_place<Isa>(data, rows, cols, out);
  }
  for (int c = 0; c < cols; ++c) {
    out[c] = column_is_constant<Isa>(x, kind, column_offset(c, rows), rows, na_rm);
  }
}

// The elements of a data frame's columns must be atomic vectors, not
// matrices; other lists may hold any atomic vector, read whole.
template <class Isa>
void list_columns(SEXP x, bool na_rm, int* out) {
  const bool data_frame = Rf_inherits(x, "data.frame");
  const R_xlen_t cols = Rf_xlength(x);
  for (R_xlen_t c = 0; c < cols; ++c) {
    SEXP column = VECTOR_ELT(x, c);
    const Kind kind = kind_of(column);
    if (kind == Kind::kOther || (data_frame && Rf_length(Rf_getAttrib(column, R_DimSymbol)) >= 2)) {
      out[c] = NA_LOGICAL;
    } else {
      out[c] = column_is_constant<Isa>(column, kind, 0, Rf_xlength(column), na_rm);
    }
  }
}

// The scans compiled for one instruction set; chosen once per call, so the
// loop over columns calls no function through a pointer.
struct Scans {
  bool (*vector)(SEXP x, R_xlen_t n, bool na_rm);
  void (*matrix)(SEXP x, int rows, int cols, bool na_rm, int* out);
  void (*list)(SEXP x, bool na_rm, int* out);
};

template <class Isa>
bool vector_scan(SEXP x, R_xlen_t n, bool na_rm) {
  return n < 2 || column_is_constant<Isa>(x, kind_of(x), 0, n, na_rm);
}

#ifdef KERUM_X86_64_SCAN
#ifndef KERUM_NO_AVX2
__attribute__((target("avx2"))) bool vector_avx2(SEXP x, R_xlen_t n, bool na_rm) {
  return vector_scan<Avx2>(x, n, na_rm);
}
__attribute__((target("avx2"))) void matrix_avx2(SEXP x, int rows, int cols, bool na_rm,
                                                 int* out) {
  matrix_columns<Avx2>(x, rows, cols, na_rm, out);
}
__attribute__((target("avx2"))) void list_avx2(SEXP x, bool na_rm, int* out) {
  list_columns<Avx2>(x, na_rm, out);
}
#endif

Scans choose_scans() {
#ifndef KERUM_NO_AVX2
  if (__builtin_cpu_supports("avx2")) return {vector_avx2, matrix_avx2, list_avx2};
#endif
  return {vector_scan<Sse2>, matrix_columns<Sse2>, list_columns<Sse2>};
}
#else
Scans choose_scans() {
  return {vector_scan<Portable>, matrix_columns<Portable>, list_columns<Portable>};
}
#endif

// The scans for this processor, chosen on first use.
const Scans& scans() {
  static const Scans chosen = choose_scans();
  return chosen;
}

}  // namespace

Rcpp::LogicalVector is_constant(SEXP x) {
  return Rcpp::LogicalVector::create(scans().vector(x, Rf_xlength(x), false));
}

Rcpp::LogicalVector find_constants(SEXP x, int rows) {
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  scans().matrix(x, rows, cols, false, constant.begin());
  return constant;
}

Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm) {
  if (TYPEOF(x) == VECSXP) {
    Rcpp::LogicalVector constant(Rcpp::no_init(Rf_xlength(x)));
    scans().list(x, na_rm, constant.begin());
    return constant;
  }
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = Rf_nrows(x);
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  scans().matrix(x, rows, cols, na_rm, constant.begin());
  return constant;
}

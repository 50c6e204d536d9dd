// The instruction sets that the kernels are compiled for, how the best one
// is chosen, and the vector operations each offers. This is the only file
// that knows about processors: the kernels are written once, as templates
// over the structs below.
//
// - Avx2: x86-64's 32-byte registers, used where the processor has AVX2
//   and FMA, as every AVX2 processor of Intel's and AMD's has (decided at
//   run time, on first use).
// - Sse2: x86-64's 16-byte registers, which every x86-64 processor has.
// - Portable: 16-byte vectors in the vector extensions that gcc and clang
//   share, which compile to NEON on arm64, to SSE2 on x86-64 and to each
//   processor's own vectors elsewhere (or to pairs of scalars).
//
// x86-64 builds use Avx2 or Sse2; all others use Portable. Compiling with
// -DKERUM_PORTABLE gives Portable everywhere, and -DKERUM_NO_AVX2 stops at
// Sse2, so that each set can be tested on one machine.
//
// A kernel is a struct with a static member template run<Set>(...), forced
// inline like everything it calls on its way to these operations;
// dispatch<Kernel>(...) calls it through a function that carries the set's
// target attribute. So every instantiation is compiled whole for its set:
// no part of the AVX2 scan is left to SSE2 code or to an out-of-line call.
//
// The operations are exact: integer operations on bits, and IEEE additions,
// subtractions and multiplications that the callers write out one by one.
// None may be fused into a multiply-add, which would round differently on
// machines that have one, nor reordered or dropped as -ffast-math allows,
// so this header switches both off, for itself and for the kernels that
// include it (after Rcpp's headers).
#ifndef KERUM_SIMD_H
#define KERUM_SIMD_H

#if defined(__clang__)
// float_control came with clang 11 (Apple's clang 13).
#if __clang_major__ >= (defined(__apple_build_version__) ? 13 : 11)
#pragma float_control(precise, on)
#endif
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-fast-math")
#endif

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <utility>

#if !defined(__GNUC__) && !defined(__clang__)
#error "kerum needs the vector extensions of gcc or clang (or a compiler that has them)"
#endif

#define KERUM_ALWAYS_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && !defined(KERUM_PORTABLE)
#define KERUM_X86_64 1
#include <immintrin.h>
#if !defined(KERUM_NO_AVX2)
#define KERUM_AVX2 1
// Not forced inline: clang refuses a forced inline of an AVX2 function into
// the generic templates, but inlines these once the templates are inlined
// into a function compiled for AVX2.
#define KERUM_AVX2_INLINE __attribute__((target("avx2,fma"))) inline
#endif
#endif

namespace kerum_simd {

// Reinterprets the bits of one trivially copyable type as another of the
// same size, which compiles to nothing (or one register move).
template <class To, class From>
KERUM_ALWAYS_INLINE To bit_cast(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of the same size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// The sign bit of a double, and the bits of +Inf: a double is a NaN where
// its bits without the sign are above infinity's.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ULL;

// ---------------------------------------------------------------------------
// The operations, per set.
//
// For the scans: kBytes, the bytes of one register; Pattern, two 64-bit
// words of bits and two of mask repeated over a register, the words 0 and 1
// alternating; pattern(bits, mask), where bits has no bit outside mask;
// Diff, the bits that differed so far, zero() at first; diff(d, x, p), d
// with the bits of the register at x (any alignment) that differ from the
// pattern's bits added; and same(d, p), whether none of them is in the
// mask. Applying the mask once at the end is the same as applying it to
// each word, as the bits have none outside it.
//
// Scans that let some other lanes pass (missing values, a second pointer
// equal to the first) use Other, a 64-bit or 32-bit value repeated over a
// register (other64(v), other32(v)), and diff_unless64(d, x, p, o) and
// diff_unless32(d, x, p, o), which add the differing bits of the lanes at
// x but of those equal to o, or diff_unless_nan(d, x, p), but of the 64-bit
// lanes that hold the bits of a NaN.
//
// For the bandwidths: kWidth doubles per vector V, and as many 64-bit
// integers per vector I; load/store (any alignment), set (broadcast), bits
// and from (reinterpretation), shl/shr (logical shifts), sqrt, the
// operators + - * / on V and + - & | on I, lookup (four consecutive doubles per lane
// from a table, 32-byte aligned, transposed into four vectors; lookup2 two,
// 16-byte aligned), nan_unless_normal and outside (see Portable), and
// product_error(a, b, p), a * b - p exactly for p = fl(a * b): a fused
// multiply-add where the processor has one, Dekker's product elsewhere,
// which give the same bits (see dekker_error).
// ---------------------------------------------------------------------------

// a * b - p for p = fl(a * b), exactly, without a fused multiply-add:
// Veltkamp's split gives each operand as two halves of at most 26
// significant bits (x (2^27 + 1) - (x (2^27 + 1) - x), and the rest), so
// that all four products of halves are exact, and Dekker's sums of them are
// exact too: the same result as a fused a * b - p. Exact where no product
// of halves is subnormal and x (2^27 + 1) does not overflow (|x| < 2^996),
// which the callers ensure.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::V dekker_error(const typename Set::V& a, const typename Set::V& b,
                                                 const typename Set::V& p) {
  typedef typename Set::V V;
  const V split = Set::set(134217729.0);  // 2^27 + 1
  const V ga = a * split, gb = b * split;
  const V a_high = ga - (ga - a), b_high = gb - (gb - b);
  const V a_low = a - a_high, b_low = b - b_high;
  return ((a_high * b_high - p) + a_high * b_low + a_low * b_high) + a_low * b_low;
}

struct Portable {

  typedef std::uint64_t Words __attribute__((vector_size(16)));
  static constexpr int kBytes = 16;
  struct Pattern {
    Words bits, mask;
  };
  static KERUM_ALWAYS_INLINE Pattern pattern(const std::uint64_t (&bits)[2],
                                             const std::uint64_t (&mask)[2]) {
    return {Words{bits[0], bits[1]}, Words{mask[0], mask[1]}};
  }
  typedef Words Diff;
  static KERUM_ALWAYS_INLINE Diff zero() { return Diff{0, 0}; }
  static KERUM_ALWAYS_INLINE Diff diff(Diff d, const void* x, const Pattern& p) {
    Words w;
    std::memcpy(&w, x, sizeof w);
    return d | (w ^ p.bits);
  }
  static KERUM_ALWAYS_INLINE bool same(Diff d, const Pattern& p) {
    const Words counted = d & p.mask;
    return (counted[0] | counted[1]) == 0;
  }
  typedef Words Other;
  typedef std::uint32_t Halves __attribute__((vector_size(16)));
  static KERUM_ALWAYS_INLINE Other other64(std::uint64_t v) { return Other{v, v}; }
  static KERUM_ALWAYS_INLINE Other other32(std::uint32_t v) {
    return other64(v | std::uint64_t{v} << 32);
  }
  static KERUM_ALWAYS_INLINE Diff diff_unless64(Diff d, const void* x, const Pattern& p, Other o) {
    Words w;
    std::memcpy(&w, x, sizeof w);
    return d | ((w ^ p.bits) & bit_cast<Words>(w != o));
  }
  static KERUM_ALWAYS_INLINE Diff diff_unless32(Diff d, const void* x, const Pattern& p, Other o) {
    Words w;
    std::memcpy(&w, x, sizeof w);
    return d | ((w ^ p.bits) & bit_cast<Words>(bit_cast<Halves>(w) != bit_cast<Halves>(o)));
  }
  static KERUM_ALWAYS_INLINE Diff diff_unless_nan(Diff d, const void* x, const Pattern& p) {
    Words w;
    std::memcpy(&w, x, sizeof w);
    const Words magnitude = w & Words{~kSignBit, ~kSignBit};
    return d | ((w ^ p.bits) & bit_cast<Words>(magnitude <= Words{kInfinityBits, kInfinityBits}));
  }

  static constexpr int kWidth = 2;
  typedef double V __attribute__((vector_size(16)));
  typedef std::uint64_t I __attribute__((vector_size(16)));
  static KERUM_ALWAYS_INLINE V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static KERUM_ALWAYS_INLINE void store(double* p, V x) { std::memcpy(p, &x, sizeof x); }
  static KERUM_ALWAYS_INLINE V set(double x) { return V{x, x}; }
  static KERUM_ALWAYS_INLINE I iset(std::uint64_t x) { return I{x, x}; }
  static KERUM_ALWAYS_INLINE I bits(V x) { return bit_cast<I>(x); }
  static KERUM_ALWAYS_INLINE V from(I x) { return bit_cast<V>(x); }
  static KERUM_ALWAYS_INLINE I shl(I x, int k) { return x << k; }
  static KERUM_ALWAYS_INLINE I shr(I x, int k) { return x >> k; }
  static KERUM_ALWAYS_INLINE V sqrt(V x) { return V{__builtin_sqrt(x[0]), __builtin_sqrt(x[1])}; }
  static KERUM_ALWAYS_INLINE void lookup(const double* table, I index, V& a, V& b, V& c, V& d) {
    const double* e0 = table + index[0];
    const double* e1 = table + index[1];
    a = V{e0[0], e1[0]};
    b = V{e0[1], e1[1]};
    c = V{e0[2], e1[2]};
    d = V{e0[3], e1[3]};
  }
  static KERUM_ALWAYS_INLINE void lookup2(const double* table, I index, V& a, V& b) {
    const double* e0 = table + index[0];
    const double* e1 = table + index[1];
    a = V{e0[0], e1[0]};
    b = V{e0[1], e1[1]};
  }
  // Where the processor fuses (every arm64, x86-64 compiled with FMA),
  // __builtin_fma is its instruction; elsewhere it would be a library call.
#if defined(__FP_FAST_FMA) || defined(__ARM_FEATURE_FMA)
  static KERUM_ALWAYS_INLINE V product_error(V a, V b, V p) {
    return V{__builtin_fma(a[0], b[0], -p[0]), __builtin_fma(a[1], b[1], -p[1])};
  }
#else
  static KERUM_ALWAYS_INLINE V product_error(V a, V b, V p) { return dekker_error<Portable>(a, b, p); }
#endif
  // x where `value` is a positive normal double, a NaN elsewhere (the
  // callers' own NaN, which no entry keeps).
  static KERUM_ALWAYS_INLINE V nan_unless_normal(V value, V x) {
    const I normal = bit_cast<I>((value >= DBL_MIN) & (value <= DBL_MAX));
    return from(bits(x) | ~normal);
  }
  // The lanes where x is below `lowest`, above `highest` or NaN, as bits.
  static KERUM_ALWAYS_INLINE int outside(V x, V lowest, V highest) {
    const I inside = bit_cast<I>((x >= lowest) & (x <= highest));
    return static_cast<int>((inside[0] == 0) | ((inside[1] == 0) << 1));
  }
};

#ifdef KERUM_X86_64
struct Sse2 {

  static constexpr int kBytes = 16;
  struct Pattern {
    __m128i bits, mask;
  };
  static KERUM_ALWAYS_INLINE __m128i pair(const std::uint64_t (&w)[2]) {
    return _mm_set_epi64x(static_cast<long long>(w[1]), static_cast<long long>(w[0]));
  }
  static KERUM_ALWAYS_INLINE Pattern pattern(const std::uint64_t (&bits)[2],
                                             const std::uint64_t (&mask)[2]) {
    return {pair(bits), pair(mask)};
  }
  struct Diff {
    __m128i x;
  };
  static KERUM_ALWAYS_INLINE Diff zero() { return {_mm_setzero_si128()}; }
  static KERUM_ALWAYS_INLINE Diff diff(Diff d, const void* x, const Pattern& p) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(x));
    return {_mm_or_si128(d.x, _mm_xor_si128(w, p.bits))};
  }
  static KERUM_ALWAYS_INLINE bool same(Diff d, const Pattern& p) {
    const __m128i counted = _mm_and_si128(d.x, p.mask);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(counted, _mm_setzero_si128())) == 0xFFFF;
  }
  struct Other {
    __m128i x;
  };
  static KERUM_ALWAYS_INLINE Other other64(std::uint64_t v) {
    return {_mm_set1_epi64x(static_cast<long long>(v))};
  }
  static KERUM_ALWAYS_INLINE Other other32(std::uint32_t v) {
    return {_mm_set1_epi32(static_cast<int>(v))};
  }
  // The lanes where `passing` is all ones do not count.
  static KERUM_ALWAYS_INLINE Diff diff_except(Diff d, __m128i w, const Pattern& p, __m128i passing) {
    return {_mm_or_si128(d.x, _mm_andnot_si128(passing, _mm_xor_si128(w, p.bits)))};
  }
  // SSE2 compares 32-bit lanes: a 64-bit lane is equal where both halves are.
  static KERUM_ALWAYS_INLINE Diff diff_unless64(Diff d, const void* x, const Pattern& p, Other o) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(x));
    const __m128i halves = _mm_cmpeq_epi32(w, o.x);
    return diff_except(d, w, p, _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1)));
  }
  static KERUM_ALWAYS_INLINE Diff diff_unless32(Diff d, const void* x, const Pattern& p, Other o) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(x));
    return diff_except(d, w, p, _mm_cmpeq_epi32(w, o.x));
  }
  // A NaN's magnitude has a high half above infinity's, or equal to it
  // with a low half that is not zero. The high halves are below 2^31, so
  // the signed compare serves.
  static KERUM_ALWAYS_INLINE Diff diff_unless_nan(Diff d, const void* x, const Pattern& p) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(x));
    const __m128i magnitude = _mm_and_si128(w, _mm_set1_epi64x(static_cast<long long>(~kSignBit)));
    const __m128i infinity = _mm_set1_epi64x(static_cast<long long>(kInfinityBits));
    const __m128i above = _mm_cmpgt_epi32(magnitude, infinity);
    const __m128i equal = _mm_cmpeq_epi32(magnitude, infinity);
    // In each high half: above, or equal with the low half not zero.
    const __m128i low_equal = _mm_shuffle_epi32(equal, 0xA0);
    const __m128i nan_high = _mm_or_si128(above, _mm_andnot_si128(low_equal, equal));
    return diff_except(d, w, p, _mm_shuffle_epi32(nan_high, 0xF5));
  }

  static constexpr int kWidth = 2;
  struct V {
    __m128d x;
  };
  struct I {
    __m128i x;
  };
  static KERUM_ALWAYS_INLINE V load(const double* p) { return {_mm_loadu_pd(p)}; }
  static KERUM_ALWAYS_INLINE void store(double* p, V v) { _mm_storeu_pd(p, v.x); }
  static KERUM_ALWAYS_INLINE V set(double x) { return {_mm_set1_pd(x)}; }
  static KERUM_ALWAYS_INLINE I iset(std::uint64_t x) {
    return {_mm_set1_epi64x(static_cast<long long>(x))};
  }
  static KERUM_ALWAYS_INLINE I bits(V v) { return {_mm_castpd_si128(v.x)}; }
  static KERUM_ALWAYS_INLINE V from(I i) { return {_mm_castsi128_pd(i.x)}; }
  static KERUM_ALWAYS_INLINE I shl(I i, int k) { return {_mm_slli_epi64(i.x, k)}; }
  static KERUM_ALWAYS_INLINE I shr(I i, int k) { return {_mm_srli_epi64(i.x, k)}; }
  static KERUM_ALWAYS_INLINE V sqrt(V v) { return {_mm_sqrt_pd(v.x)}; }
  static KERUM_ALWAYS_INLINE void lookup(const double* table, I index, V& a, V& b, V& c, V& d) {
    const double* e0 = table + _mm_cvtsi128_si64(index.x);
    const double* e1 = table + _mm_cvtsi128_si64(_mm_unpackhi_epi64(index.x, index.x));
    const __m128d ab0 = _mm_load_pd(e0), cd0 = _mm_load_pd(e0 + 2);
    const __m128d ab1 = _mm_load_pd(e1), cd1 = _mm_load_pd(e1 + 2);
    a.x = _mm_unpacklo_pd(ab0, ab1);
    b.x = _mm_unpackhi_pd(ab0, ab1);
    c.x = _mm_unpacklo_pd(cd0, cd1);
    d.x = _mm_unpackhi_pd(cd0, cd1);
  }
  static KERUM_ALWAYS_INLINE void lookup2(const double* table, I index, V& a, V& b) {
    const __m128d ab0 = _mm_load_pd(table + _mm_cvtsi128_si64(index.x));
    const __m128d ab1 = _mm_load_pd(table + _mm_cvtsi128_si64(_mm_unpackhi_epi64(index.x, index.x)));
    a.x = _mm_unpacklo_pd(ab0, ab1);
    b.x = _mm_unpackhi_pd(ab0, ab1);
  }
  static KERUM_ALWAYS_INLINE V product_error(V a, V b, V p) { return dekker_error<Sse2>(a, b, p); }
  static KERUM_ALWAYS_INLINE V nan_unless_normal(V value, V v) {
    const __m128d normal = _mm_and_pd(_mm_cmpge_pd(value.x, _mm_set1_pd(DBL_MIN)),
                                      _mm_cmple_pd(value.x, _mm_set1_pd(DBL_MAX)));
    const __m128d ones = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    return {_mm_or_pd(v.x, _mm_andnot_pd(normal, ones))};
  }
  static KERUM_ALWAYS_INLINE int outside(V x, V lowest, V highest) {
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(x.x, lowest.x), _mm_cmple_pd(x.x, highest.x));
    return _mm_movemask_pd(inside) ^ 0x3;
  }
};

KERUM_ALWAYS_INLINE Sse2::V operator+(Sse2::V a, Sse2::V b) { return {_mm_add_pd(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::V operator-(Sse2::V a, Sse2::V b) { return {_mm_sub_pd(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::V operator*(Sse2::V a, Sse2::V b) { return {_mm_mul_pd(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::V operator/(Sse2::V a, Sse2::V b) { return {_mm_div_pd(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator+(Sse2::I a, Sse2::I b) { return {_mm_add_epi64(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator-(Sse2::I a, Sse2::I b) { return {_mm_sub_epi64(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator&(Sse2::I a, Sse2::I b) { return {_mm_and_si128(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator|(Sse2::I a, Sse2::I b) { return {_mm_or_si128(a.x, b.x)}; }
#endif  // KERUM_X86_64

#ifdef KERUM_AVX2
struct Avx2 {

  static constexpr int kBytes = 32;
  struct Pattern {
    __m256i bits, mask;
  };
  KERUM_AVX2_INLINE static __m256i pairs(const std::uint64_t (&w)[2]) {
    const long long w0 = static_cast<long long>(w[0]), w1 = static_cast<long long>(w[1]);
    return _mm256_set_epi64x(w1, w0, w1, w0);
  }
  KERUM_AVX2_INLINE static Pattern pattern(const std::uint64_t (&bits)[2],
                                           const std::uint64_t (&mask)[2]) {
    return {pairs(bits), pairs(mask)};
  }
  struct Diff {
    __m256i x;
  };
  KERUM_AVX2_INLINE static Diff zero() { return {_mm256_setzero_si256()}; }
  KERUM_AVX2_INLINE static Diff diff(Diff d, const void* x, const Pattern& p) {
    const __m256i w = _mm256_loadu_si256(static_cast<const __m256i*>(x));
    return {_mm256_or_si256(d.x, _mm256_xor_si256(w, p.bits))};
  }
  KERUM_AVX2_INLINE static bool same(Diff d, const Pattern& p) {
    return _mm256_testz_si256(d.x, p.mask);
  }
  struct Other {
    __m256i x;
  };
  KERUM_AVX2_INLINE static Other other64(std::uint64_t v) {
    return {_mm256_set1_epi64x(static_cast<long long>(v))};
  }
  KERUM_AVX2_INLINE static Other other32(std::uint32_t v) {
    return {_mm256_set1_epi32(static_cast<int>(v))};
  }
  KERUM_AVX2_INLINE static Diff diff_except(Diff d, __m256i w, const Pattern& p, __m256i passing) {
    return {_mm256_or_si256(d.x, _mm256_andnot_si256(passing, _mm256_xor_si256(w, p.bits)))};
  }
  KERUM_AVX2_INLINE static Diff diff_unless64(Diff d, const void* x, const Pattern& p, Other o) {
    const __m256i w = _mm256_loadu_si256(static_cast<const __m256i*>(x));
    return diff_except(d, w, p, _mm256_cmpeq_epi64(w, o.x));
  }
  KERUM_AVX2_INLINE static Diff diff_unless32(Diff d, const void* x, const Pattern& p, Other o) {
    const __m256i w = _mm256_loadu_si256(static_cast<const __m256i*>(x));
    return diff_except(d, w, p, _mm256_cmpeq_epi32(w, o.x));
  }
  // Magnitudes are below 2^63, so the signed compare serves.
  KERUM_AVX2_INLINE static Diff diff_unless_nan(Diff d, const void* x, const Pattern& p) {
    const __m256i w = _mm256_loadu_si256(static_cast<const __m256i*>(x));
    const __m256i magnitude =
        _mm256_and_si256(w, _mm256_set1_epi64x(static_cast<long long>(~kSignBit)));
    const __m256i infinity = _mm256_set1_epi64x(static_cast<long long>(kInfinityBits));
    return diff_except(d, w, p, _mm256_cmpgt_epi64(magnitude, infinity));
  }

  static constexpr int kWidth = 4;
  struct V {
    __m256d x;
  };
  struct I {
    __m256i x;
  };
  KERUM_AVX2_INLINE static V load(const double* p) { return {_mm256_loadu_pd(p)}; }
  KERUM_AVX2_INLINE static void store(double* p, V v) { _mm256_storeu_pd(p, v.x); }
  KERUM_AVX2_INLINE static V set(double x) { return {_mm256_set1_pd(x)}; }
  KERUM_AVX2_INLINE static I iset(std::uint64_t x) {
    return {_mm256_set1_epi64x(static_cast<long long>(x))};
  }
  KERUM_AVX2_INLINE static I bits(V v) { return {_mm256_castpd_si256(v.x)}; }
  KERUM_AVX2_INLINE static V from(I i) { return {_mm256_castsi256_pd(i.x)}; }
  KERUM_AVX2_INLINE static I shl(I i, int k) { return {_mm256_slli_epi64(i.x, k)}; }
  KERUM_AVX2_INLINE static I shr(I i, int k) { return {_mm256_srli_epi64(i.x, k)}; }
  KERUM_AVX2_INLINE static V sqrt(V v) { return {_mm256_sqrt_pd(v.x)}; }
  // The lanes' table offsets through memory, and the entries by 16-byte
  // loads into the halves of a register: four shuffles in all, against
  // eight for whole-entry loads and a transpose, and cheaper than gathers on
  // most processors.
  KERUM_AVX2_INLINE static __m256d halves(const double* low, const double* high) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(low)), _mm_load_pd(high), 1);
  }
  KERUM_AVX2_INLINE static void lookup(const double* table, I index, V& a, V& b, V& c, V& d) {
    alignas(32) std::int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index.x);
    const double *e0 = table + at[0], *e1 = table + at[1], *e2 = table + at[2], *e3 = table + at[3];
    const __m256d ab02 = halves(e0, e2), ab13 = halves(e1, e3);
    const __m256d cd02 = halves(e0 + 2, e2 + 2), cd13 = halves(e1 + 2, e3 + 2);
    a.x = _mm256_unpacklo_pd(ab02, ab13);
    b.x = _mm256_unpackhi_pd(ab02, ab13);
    c.x = _mm256_unpacklo_pd(cd02, cd13);
    d.x = _mm256_unpackhi_pd(cd02, cd13);
  }
  KERUM_AVX2_INLINE static void lookup2(const double* table, I index, V& a, V& b) {
    alignas(32) std::int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index.x);
    const __m256d ab02 = halves(table + at[0], table + at[2]);
    const __m256d ab13 = halves(table + at[1], table + at[3]);
    a.x = _mm256_unpacklo_pd(ab02, ab13);
    b.x = _mm256_unpackhi_pd(ab02, ab13);
  }
  // Every processor with AVX2 that kerum uses it on has FMA (best_isa()).
  KERUM_AVX2_INLINE static V product_error(V a, V b, V p) {
    return {_mm256_fmsub_pd(a.x, b.x, p.x)};
  }
  // _CMP_GE_OQ and _CMP_LE_OQ are ordered: false for NaN, like >= and <=.
  KERUM_AVX2_INLINE static V nan_unless_normal(V value, V v) {
    const __m256d normal =
        _mm256_and_pd(_mm256_cmp_pd(value.x, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ),
                      _mm256_cmp_pd(value.x, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
    const __m256d ones = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return {_mm256_or_pd(v.x, _mm256_andnot_pd(normal, ones))};
  }
  KERUM_AVX2_INLINE static int outside(V x, V lowest, V highest) {
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(x.x, lowest.x, _CMP_GE_OQ),
                                         _mm256_cmp_pd(x.x, highest.x, _CMP_LE_OQ));
    return _mm256_movemask_pd(inside) ^ 0xF;
  }
};

KERUM_AVX2_INLINE Avx2::V operator+(Avx2::V a, Avx2::V b) { return {_mm256_add_pd(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::V operator-(Avx2::V a, Avx2::V b) { return {_mm256_sub_pd(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::V operator*(Avx2::V a, Avx2::V b) { return {_mm256_mul_pd(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::V operator/(Avx2::V a, Avx2::V b) { return {_mm256_div_pd(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::I operator+(Avx2::I a, Avx2::I b) { return {_mm256_add_epi64(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::I operator-(Avx2::I a, Avx2::I b) { return {_mm256_sub_epi64(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::I operator&(Avx2::I a, Avx2::I b) { return {_mm256_and_si256(a.x, b.x)}; }
KERUM_AVX2_INLINE Avx2::I operator|(Avx2::I a, Avx2::I b) { return {_mm256_or_si256(a.x, b.x)}; }
#endif  // KERUM_AVX2

// ---------------------------------------------------------------------------
// Choosing the set.
// ---------------------------------------------------------------------------

enum class Isa { kPortable, kSse2, kAvx2 };

// The best set of this build on this processor, found on first use.
inline Isa best_isa() {
#if defined(KERUM_AVX2)
  static const Isa best = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                              ? Isa::kAvx2
                              : Isa::kSse2;
  return best;
#elif defined(KERUM_X86_64)
  return Isa::kSse2;
#else
  return Isa::kPortable;
#endif
}

inline const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:
      return "avx2";
    case Isa::kSse2:
      return "sse2";
    case Isa::kPortable:
      break;
  }
  return "portable";
}

// Kernel::run<Set>(args...), compiled for Set.
#ifdef KERUM_AVX2
template <class Kernel, class... Args>
__attribute__((target("avx2,fma"))) auto run_avx2(Args&&... args) {
  return Kernel::template run<Avx2>(std::forward<Args>(args)...);
}
#endif

// The kernel's instantiation for the best set.
template <class Kernel, class... Args>
KERUM_ALWAYS_INLINE auto dispatch(Args&&... args) {
#if defined(KERUM_X86_64)
#if defined(KERUM_AVX2)
  if (best_isa() == Isa::kAvx2) return run_avx2<Kernel>(std::forward<Args>(args)...);
#endif
  return Kernel::template run<Sse2>(std::forward<Args>(args)...);
#else
  return Kernel::template run<Portable>(std::forward<Args>(args)...);
#endif
}

}  // namespace kerum_simd

#endif

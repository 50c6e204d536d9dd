#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bandwidth_tables.h"
#include "kernels.h"

// General exponents take a fast path, scale * 2^(-e * log2 v), where every
// operand is in a range for which that path's error is bounded well below
// half a unit in the last place; everything else goes to pow as before.
//
// The fast path must give the same bits on every machine, so it is one
// algorithm written once over three instruction sets (AVX2 with four lanes,
// SSE2 with two, plain doubles with one), all doing the same IEEE operations
// in the same order: no fused multiply-add, table lookups by index, rounding
// to integers by adding a large constant and powers of two by adding to the
// exponent bits. On x86-64 with GCC or clang, AVX2 is used where the
// processor has it, chosen at run time, and SSE2 otherwise; elsewhere the
// plain doubles serve. Defining KERUM_PORTABLE_SCAN, or KERUM_NO_AVX2, at
// compile time forces the plain doubles, or SSE2, so that each path can be
// tested on one machine.
//
// A compiler that fused a * b + c would round differently on machines with
// fused multiply-add, so contraction is switched off in this file. Where
// doubles may be evaluated in extra precision (x87), the fast path is not
// built at all.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
#define KERUM_FAST_BANDWIDTHS 1
#endif

#if defined(KERUM_FAST_BANDWIDTHS) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(KERUM_PORTABLE_SCAN)
#define KERUM_X86_64_BANDWIDTHS 1
#include <immintrin.h>
#endif

namespace {

// pow(v, 0.5) through the cheaper square root, keeping pow's special values
// where sqrt has others: pow(-0, 0.5) is +0 and pow(-Inf, 0.5) is +Inf.
// Adding +0 turns sqrt(-0) = -0 into +0 and leaves every other result,
// NaN payloads included, as it is.
inline double pow_half(double v) {
  if (v == -std::numeric_limits<double>::infinity()) {
    return std::numeric_limits<double>::infinity();
  }
  return std::sqrt(v) + 0.0;
}

// Fills one column with scale / pow(values[i], exponent) where the exponent
// has an exact, cheaper operation whose result matches pow up to the
// last-place rounding, with the same infinities, zeros and NaN payloads, or
// needs pow's rules for NaN; returns false, writing nothing, for any other
// exponent.
bool fill_special_column(double* column, const double* values, int n, double scale,
                         double exponent) {
  if (exponent == 0.0) {
    // pow(v, +-0) is 1 for every v, NaN included (R's NA too, which is a
    // signalling NaN that pow itself need not treat so).
    const double entry = scale / 1.0;
    for (int i = 0; i < n; ++i) column[i] = entry;
  } else if (exponent == 1.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / values[i];
  } else if (exponent == 2.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / (values[i] * values[i]);
  } else if (exponent == -1.0) {
    for (int i = 0; i < n; ++i) column[i] = scale / (1.0 / values[i]);
  } else if (exponent == 0.5) {
    for (int i = 0; i < n; ++i) column[i] = scale / pow_half(values[i]);
  } else if (std::isnan(exponent)) {
    // pow(1, y) is 1 for every y, but the C library may return NaN for a
    // signalling NaN y, and R's NA is one.
    for (int i = 0; i < n; ++i) {
      column[i] = values[i] == 1.0 ? scale / 1.0 : scale / std::pow(values[i], exponent);
    }
  } else {
    return false;
  }
  return true;
}

// Any other exponent, through pow.
void fill_pow_column(double* column, const double* values, int n, double scale,
                     double exponent) {
  for (int i = 0; i < n; ++i) column[i] = scale / std::pow(values[i], exponent);
}

#ifdef KERUM_FAST_BANDWIDTHS

// ---------------------------------------------------------------------------
// The fast path. With log2 v = L (a double-double per row) and
// y = -e * L (a double-double per entry), the entry is s * 2^y:
//
//   y = K / 256 + r with K an integer and |r| <= 2^-9; K = 256 k + j;
//   s * 2^y = 2^k * s * 2^(j / 256) * 2^r
//
// 2^(j / 256) comes from a table as a double-double, 2^r - 1 from a
// polynomial, and s times the table's high part exactly as two doubles, so
// that the one rounding that matters is the last addition. Its result is
// then scaled by 2^k by adding k to its exponent bits.
//
// The exponents 0, 1, 2, -1, 0.5 and NaN keep their own routes. These
// entries go to scale / pow(v, e), as before:
// - rows whose value is not a positive normal double: zero, negative,
//   subnormal, infinite or NaN;
// - columns whose exponent is infinite, and columns whose scale is not
//   finite or has a magnitude below 2^-960 or at or above 2^1020 (zero
//   included);
// - entries whose result could be subnormal, overflow or come within a
//   factor of about two of either edge: those with e2 + K / 256 outside
//   [-1021, 1022], where e2 is the binary exponent of the scale;
// - entries whose pow(v, e) could overflow or be subnormal, where the old
//   route's result is zero, infinite or less accurate: |K / 256| > 1020,
//   which also covers every |e * log2 v| too large for the rounding trick
//   and every NaN that a row's value or an overflow brings.
// The first two are decided per row and per column, the last two per entry
// in the vector loop, as a mask; a pass over the masked lanes then redoes
// them with pow.
//
// Error of the fast path's entries before the final rounding: by the
// analysis of each step, below about 2^-60 of the result (1/128 of a unit in
// the last place); the largest seen by bench/accuracy.R is about 1/256.
// ---------------------------------------------------------------------------

constexpr int kTableSize = 1 << kerum_tables::kBits;

// Rows are taken in blocks: the logarithms of one block stay in the second
// level cache while every fast column is filled for it. Short blocks would
// write each column in many short runs, which costs far more than the
// cache misses they save (most of all in freshly allocated memory).
constexpr int kRows = 2048;

// A double's high half keeps its high 26 significant bits, and the low half
// (the exact difference) has at most 27. Products of two high halves, or of
// a high and a low half, are exact, and that of two low halves is within
// 2^-105 of the whole product, which is how a product of two doubles is
// split into its rounded value and its rounding error without a fused
// multiply-add (Dekker's product, with the split done on the bits).
constexpr std::uint64_t kHighBits = 0xFFFFFFFFF8000000ULL;

// Adding 1.5 * 2^44 rounds a double of magnitude below 2^43 to a multiple
// of 1/256, which lands in the last 8 bits of the sum's significand.
constexpr std::uint64_t kShiftBits = 0x42B8000000000000ULL;  // 1.5 * 2^44

// Adding the bits of 2^52 to an integer below 2^52 gives 2^52 plus it.
constexpr std::uint64_t kTwo52Bits = 0x4330000000000000ULL;

// Entries whose K / 256 plus the scale's binary exponent lies in this range
// are normal and finite, with a margin, whatever their rounding; and with
// |K / 256| at most kLargestPower, so is pow(v, e), which keeps the entries
// that pow's own overflow or underflow turns to zero or infinity on pow.
constexpr double kLowestSum = -1021.0;
constexpr double kHighestSum = 1022.0;
constexpr double kLargestPower = 1020.0;

double from_bits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

std::uint64_t to_bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double high_half(double x) { return from_bits(to_bits(x) & kHighBits); }

// Each table entry is four doubles, one cache line holding two entries.
struct Tables {
  // Per interval i of the mantissa: the reciprocal c, -log2(c) high, low, 0.
  alignas(64) double log2[4 * kTableSize];
  // Per j: 2^(j / 256) high, the high half of that, the rest, and the low
  // part divided by the high part.
  alignas(64) double exp2[4 * kTableSize];
};

Tables make_tables() {
  Tables t;
  for (int i = 0; i < kTableSize; ++i) {
    t.log2[4 * i] = from_bits(kerum_tables::kLogTable[i][0]);
    t.log2[4 * i + 1] = from_bits(kerum_tables::kLogTable[i][1]);
    t.log2[4 * i + 2] = from_bits(kerum_tables::kLogTable[i][2]);
    t.log2[4 * i + 3] = 0.0;
    const double hi = from_bits(kerum_tables::kExp2Table[i][0]);
    const double lo = from_bits(kerum_tables::kExp2Table[i][1]);
    t.exp2[4 * i] = hi;
    t.exp2[4 * i + 1] = high_half(hi);
    t.exp2[4 * i + 2] = hi - high_half(hi);
    t.exp2[4 * i + 3] = lo / hi;
  }
  return t;
}

const Tables& tables() {
  static const Tables built = make_tables();
  return built;
}

// What the fast path needs of one column: the negated exponent and the
// scale, each with its halves.
struct Column {
  double* out;
  double scale, exponent;
  double ne, ne_high, ne_low;
  double s_high, s_low;
  // The range of K / 256 that the column's entries may take.
  double lowest, highest;
};

// Whether a column can take the fast path: a finite general exponent and a
// scale whose products with 2^y stay clear of overflow and subnormals.
bool fast_column(double scale, double exponent) {
  const double size = std::fabs(scale);
  return std::isfinite(exponent) && size >= std::ldexp(1.0, -960) && size < std::ldexp(1.0, 1020);
}

Column make_column(double* out, double scale, double exponent) {
  Column c;
  c.out = out;
  c.scale = scale;
  c.exponent = exponent;
  c.ne = -exponent;
  c.ne_high = high_half(c.ne);
  c.ne_low = c.ne - c.ne_high;
  c.s_high = high_half(scale);
  c.s_low = scale - c.s_high;
  const double s_exponent =
      static_cast<double>(static_cast<int>((to_bits(scale) >> 52) & 0x7FF) - 1023);
  c.lowest = std::max(-kLargestPower, kLowestSum - s_exponent);
  c.highest = std::min(kLargestPower, kHighestSum - s_exponent);
  return c;
}

// One block of rows: their values, and log2 of each as a double-double with
// the high part also in halves; rows that are not positive normal doubles
// get NaN, which fails every entry of theirs over to pow. The arrays are
// parts of one allocation, as large as the block needs: a call for a few
// rows should not pay for clearing or touching a whole block.
struct RowLogs {
  double* values;
  double* hi;
  double* hi_high;
  double* hi_low;
  double* lo;
  // Per chunk of rows, the lanes that go to pow.
  unsigned char* fails;
};

// The instruction sets. Each has a vector of doubles V and of 64-bit
// integers I, with the same operations; the plain one uses double and
// std::uint64_t themselves.
#ifndef KERUM_X86_64_BANDWIDTHS
struct Portable {
  static constexpr int kWidth = 1;
  typedef double V;
  typedef std::uint64_t I;
  static KERUM_ALWAYS_INLINE V load(const double* p) { return *p; }
  static KERUM_ALWAYS_INLINE void store(double* p, V x) { *p = x; }
  static KERUM_ALWAYS_INLINE V set(double x) { return x; }
  static KERUM_ALWAYS_INLINE I iset(std::uint64_t x) { return x; }
  static KERUM_ALWAYS_INLINE I bits(V x) { return to_bits(x); }
  static KERUM_ALWAYS_INLINE V from(I x) { return from_bits(x); }
  static KERUM_ALWAYS_INLINE I shl(I x, int k) { return x << k; }
  static KERUM_ALWAYS_INLINE I shr(I x, int k) { return x >> k; }
  // The four doubles at table + index for each lane's index.
  static KERUM_ALWAYS_INLINE void lookup(const double* table, I index, V& a, V& b, V& c, V& d) {
    a = table[index];
    b = table[index + 1];
    c = table[index + 2];
    d = table[index + 3];
  }
  // x where the row's value is a positive normal double, NaN elsewhere.
  static KERUM_ALWAYS_INLINE V nan_unless_normal(V value, V x) {
    return value >= DBL_MIN && value <= DBL_MAX ? x : from_bits(~std::uint64_t{0});
  }
  // Lanes where x is outside [lowest, highest] or NaN, as bits.
  static KERUM_ALWAYS_INLINE int outside(V x, V lowest, V highest) {
    return !(x >= lowest && x <= highest);
  }
};
#else
struct Sse2 {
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
KERUM_ALWAYS_INLINE Sse2::I operator+(Sse2::I a, Sse2::I b) { return {_mm_add_epi64(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator-(Sse2::I a, Sse2::I b) { return {_mm_sub_epi64(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator&(Sse2::I a, Sse2::I b) { return {_mm_and_si128(a.x, b.x)}; }
KERUM_ALWAYS_INLINE Sse2::I operator|(Sse2::I a, Sse2::I b) { return {_mm_or_si128(a.x, b.x)}; }

#ifndef KERUM_NO_AVX2
// Not forced inline: clang refuses that into the generic templates, but
// inlines these once the templates are inlined into an AVX2 function.
#define KERUM_AVX2 __attribute__((target("avx2"))) inline
struct Avx2 {
  static constexpr int kWidth = 4;
  struct V {
    __m256d x;
  };
  struct I {
    __m256i x;
  };
  KERUM_AVX2 static V load(const double* p) { return {_mm256_loadu_pd(p)}; }
  KERUM_AVX2 static void store(double* p, V v) { _mm256_storeu_pd(p, v.x); }
  KERUM_AVX2 static V set(double x) { return {_mm256_set1_pd(x)}; }
  KERUM_AVX2 static I iset(std::uint64_t x) {
    return {_mm256_set1_epi64x(static_cast<long long>(x))};
  }
  KERUM_AVX2 static I bits(V v) { return {_mm256_castpd_si256(v.x)}; }
  KERUM_AVX2 static V from(I i) { return {_mm256_castsi256_pd(i.x)}; }
  KERUM_AVX2 static I shl(I i, int k) { return {_mm256_slli_epi64(i.x, k)}; }
  KERUM_AVX2 static I shr(I i, int k) { return {_mm256_srli_epi64(i.x, k)}; }
  // Four loads and a transpose: cheaper than four gathers on most
  // processors.
  KERUM_AVX2 static void lookup(const double* table, I index, V& a, V& b, V& c, V& d) {
    const __m128i low = _mm256_castsi256_si128(index.x);
    const __m128i high = _mm256_extracti128_si256(index.x, 1);
    const __m256d r0 = _mm256_load_pd(table + _mm_cvtsi128_si64(low));
    const __m256d r1 = _mm256_load_pd(table + _mm_extract_epi64(low, 1));
    const __m256d r2 = _mm256_load_pd(table + _mm_cvtsi128_si64(high));
    const __m256d r3 = _mm256_load_pd(table + _mm_extract_epi64(high, 1));
    const __m256d ac01 = _mm256_unpacklo_pd(r0, r1);
    const __m256d bd01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d ac23 = _mm256_unpacklo_pd(r2, r3);
    const __m256d bd23 = _mm256_unpackhi_pd(r2, r3);
    a.x = _mm256_permute2f128_pd(ac01, ac23, 0x20);
    b.x = _mm256_permute2f128_pd(bd01, bd23, 0x20);
    c.x = _mm256_permute2f128_pd(ac01, ac23, 0x31);
    d.x = _mm256_permute2f128_pd(bd01, bd23, 0x31);
  }
  KERUM_AVX2 static V nan_unless_normal(V value, V v) {
    const __m256d normal =
        _mm256_and_pd(_mm256_cmp_pd(value.x, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ),
                      _mm256_cmp_pd(value.x, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
    const __m256d ones = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return {_mm256_or_pd(v.x, _mm256_andnot_pd(normal, ones))};
  }
  KERUM_AVX2 static int outside(V x, V lowest, V highest) {
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(x.x, lowest.x, _CMP_GE_OQ),
                                         _mm256_cmp_pd(x.x, highest.x, _CMP_LE_OQ));
    return _mm256_movemask_pd(inside) ^ 0xF;
  }
};

KERUM_AVX2 Avx2::V operator+(Avx2::V a, Avx2::V b) { return {_mm256_add_pd(a.x, b.x)}; }
KERUM_AVX2 Avx2::V operator-(Avx2::V a, Avx2::V b) { return {_mm256_sub_pd(a.x, b.x)}; }
KERUM_AVX2 Avx2::V operator*(Avx2::V a, Avx2::V b) { return {_mm256_mul_pd(a.x, b.x)}; }
KERUM_AVX2 Avx2::I operator+(Avx2::I a, Avx2::I b) { return {_mm256_add_epi64(a.x, b.x)}; }
KERUM_AVX2 Avx2::I operator-(Avx2::I a, Avx2::I b) { return {_mm256_sub_epi64(a.x, b.x)}; }
KERUM_AVX2 Avx2::I operator&(Avx2::I a, Avx2::I b) { return {_mm256_and_si256(a.x, b.x)}; }
KERUM_AVX2 Avx2::I operator|(Avx2::I a, Avx2::I b) { return {_mm256_or_si256(a.x, b.x)}; }
#endif
#endif

// log2 of rows[0, count) into `logs`, count a multiple of the width. Below,
// v = 2^k z with z in [0.706, 1.412), and z lies in one of 256 intervals
// with a reciprocal c of at most 20 bits, so that z c - 1 = a + b exactly
// and |z c - 1| <= 2^-9:
//   log2 v = k - log2 c + log(1 + a + b) / ln 2.
// The interval around 1 has c = 1, so that values near 1 keep their
// relative accuracy. The error is below about 2^-70 of log2 v.
template <class A>
KERUM_ALWAYS_INLINE void row_logs(const double* rows, int count, const Tables& t, RowLogs& logs) {
  typedef typename A::V V;
  typedef typename A::I I;
  const I high_bits = A::iset(kHighBits);
  const V one = A::set(1.0);
  const V minus_half = A::set(-0.5);
  const V inv_ln2_hi = A::set(from_bits(kerum_tables::kInvLn2Hi));
  const V inv_ln2_hi_high = A::set(high_half(from_bits(kerum_tables::kInvLn2Hi)));
  const V inv_ln2_hi_low =
      A::set(from_bits(kerum_tables::kInvLn2Hi) - high_half(from_bits(kerum_tables::kInvLn2Hi)));
  const V inv_ln2_lo = A::set(from_bits(kerum_tables::kInvLn2Lo));
  const V c3 = A::set(from_bits(kerum_tables::kLogCoef3));
  const V c4 = A::set(from_bits(kerum_tables::kLogCoef4));
  const V c5 = A::set(from_bits(kerum_tables::kLogCoef5));
  const V c6 = A::set(from_bits(kerum_tables::kLogCoef6));
  const V c7 = A::set(from_bits(kerum_tables::kLogCoef7));
  const V c8 = A::set(from_bits(kerum_tables::kLogCoef8));
  const V exponent_bias = A::set(4503599627371520.0);  // 2^52 + 1024
  for (int i = 0; i < count; i += A::kWidth) {
    const V v = A::load(rows + i);
    const I ix = A::bits(v);
    // The value's bits less the table's start: the interval in bits 44-51,
    // k above them (negative k in two's complement).
    const I rel = ix - A::iset(kerum_tables::kLogOffset);
    const I index = A::shl(A::shr(rel, 44) & A::iset(kTableSize - 1), 2);
    const I k_bits = rel & A::iset(0xFFF0000000000000ULL);
    const I z_bits = ix - k_bits;
    const V k = A::from(A::shr(rel + A::iset(std::uint64_t{1} << 62), 52) | A::iset(kTwo52Bits)) -
                exponent_bias;
    const V z = A::from(z_bits);
    const V z_high = A::from(z_bits & high_bits);
    const V z_low = z - z_high;
    V c, table_hi, table_lo, unused;
    A::lookup(t.log2, index, c, table_hi, table_lo, unused);
    // z c - 1 as zh + zl: both products are exact, and so is the first
    // difference, by the bits of c.
    const V a = z_high * c - one;
    const V b = z_low * c;
    const V zh = a + b;
    const V zl = b - (zh - a);
    // log(1 + zh + zl) = zh - zh^2 / 2 + zl - zh zl + zh^3 P(zh), with
    // zh - zh^2 / 2 kept as two doubles.
    const V zh_high = A::from(A::bits(zh) & high_bits);
    const V zh_low = zh - zh_high;
    const V sq = zh * zh;
    const V sq_err = ((zh_high * zh_high - sq) + (zh_high + zh_high) * zh_low) + zh_low * zh_low;
    const V h2 = sq * minus_half;
    const V l2 = sq_err * minus_half - zh * zl;
    const V s = zh + h2;
    const V s_err = h2 - (s - zh);
    const V cube = (sq * zh) * (c3 + zh * (c4 + zh * (c5 + zh * (c6 + zh * (c7 + zh * c8)))));
    const V rest = ((s_err + zl) + l2) + cube;
    // Divided by ln 2: s / ln 2 exactly as two doubles, plus the rest.
    const V s_high = A::from(A::bits(s) & high_bits);
    const V s_low = s - s_high;
    const V bh = s * inv_ln2_hi;
    const V bl = (((s_high * inv_ln2_hi_high - bh) + s_high * inv_ln2_hi_low +
                   s_low * inv_ln2_hi_high) +
                  s_low * inv_ln2_hi_low) +
                 (s * inv_ln2_lo + rest * inv_ln2_hi);
    // k + table + bh + bl, with the rounding errors of the first two sums.
    const V h1 = k + table_hi;
    const V e1 = table_hi - (h1 - k);
    const V h2s = h1 + bh;
    const V back = h2s - h1;
    const V e2 = (h1 - (h2s - back)) + (bh - back);
    const V low = ((e1 + table_lo) + e2) + bl;
    const V hi = A::nan_unless_normal(v, h2s + low);
    const V lo = A::nan_unless_normal(v, low - (hi - h2s));
    const V hi_high = A::from(A::bits(hi) & high_bits);
    A::store(logs.hi + i, hi);
    A::store(logs.hi_high + i, hi_high);
    A::store(logs.hi_low + i, hi - hi_high);
    A::store(logs.lo + i, lo);
  }
}

// The terms of one column, in vectors.
template <class A>
struct ColumnTerms {
  typename A::V ne, ne_high, ne_low, s, s_high, s_low, lowest, highest;
};

// The entries of one chunk of rows, starting at row i, into `entry`;
// returns the lanes that must go to pow instead, as bits.
template <class A>
KERUM_ALWAYS_INLINE int entry_chunk(const RowLogs& logs, int i, const ColumnTerms<A>& col,
                                    const Tables& t, typename A::V& entry) {
  typedef typename A::V V;
  typedef typename A::I I;
  const V hi = A::load(logs.hi + i);
  const V hi_high = A::load(logs.hi_high + i);
  const V hi_low = A::load(logs.hi_low + i);
  const V lo = A::load(logs.lo + i);
  // y = -e log2 v as p + yl: p rounded, yl its rounding error plus the low
  // part's share.
  const V p = col.ne * hi;
  const V yl = (((col.ne_high * hi_high - p) + col.ne_high * hi_low + col.ne_low * hi_high) +
                col.ne_low * hi_low) +
               col.ne * lo;
  // p = K / 256 + r, with K in the last bits of p + shift and |r| <= 2^-9.
  const V shift = A::set(from_bits(kShiftBits));
  const V sum = p + shift;
  const I big_k = A::bits(sum) - A::iset(kShiftBits);
  const V kn = sum - shift;
  const int outside = A::outside(kn, col.lowest, col.highest);
  const V r = p - kn;
  const I index = A::shl(big_k & A::iset(kTableSize - 1), 2);
  V t_hi, t_high, t_low, t_rel;
  A::lookup(t.exp2, index, t_hi, t_high, t_low, t_rel);
  // 2^(j / 256 + r + yl) = t_hi (1 + q): 2^r - 1 by its Taylor polynomial
  // (Estrin's scheme, for a shorter chain of dependent operations), and
  // 2^yl = 1 + yl ln 2 to well below 2^-80, |yl| being below 2^-42.
  const V c1 = A::set(from_bits(kerum_tables::kExp2Coef1));
  const V r2 = r * r;
  const V poly = r * ((c1 + r * A::set(from_bits(kerum_tables::kExp2Coef2))) +
                      r2 * ((A::set(from_bits(kerum_tables::kExp2Coef3)) +
                             r * A::set(from_bits(kerum_tables::kExp2Coef4))) +
                            r2 * A::set(from_bits(kerum_tables::kExp2Coef5))));
  const V corr = t_rel + yl * c1;
  const V q = poly + corr * (A::set(1.0) + poly);
  // s t_hi exactly as ph + pl, then times 1 + q.
  const V ph = col.s * t_hi;
  const V pl = ((col.s_high * t_high - ph) + col.s_high * t_low + col.s_low * t_high) +
               col.s_low * t_low;
  const V scaled = ph + (pl + (ph * q + pl * q));
  // Times 2^k, k = K div 256, through the exponent bits.
  entry = A::from(A::bits(scaled) + A::shl(big_k & A::iset(~std::uint64_t{kTableSize - 1}), 44));
  return outside;
}

// One column's entries for a block of rows: out[0, rows) gets them, and
// fails[chunk] the lanes of each chunk that must go to pow instead.
// Returns whether any lane must. Two chunks at a time, which are
// independent, so that the processor can overlap their long chains.
template <class A>
KERUM_ALWAYS_INLINE int column_block(const RowLogs& logs, int rows, const Column& col,
                                     const Tables& t, double* out, unsigned char* fails) {
  typedef typename A::V V;
  constexpr int width = A::kWidth;
  ColumnTerms<A> terms;
  terms.ne = A::set(col.ne);
  terms.ne_high = A::set(col.ne_high);
  terms.ne_low = A::set(col.ne_low);
  terms.s = A::set(col.scale);
  terms.s_high = A::set(col.s_high);
  terms.s_low = A::set(col.s_low);
  terms.lowest = A::set(col.lowest);
  terms.highest = A::set(col.highest);
  int any = 0;
  int i = 0;
  for (; rows - i >= 2 * width; i += 2 * width) {
    V first, second;
    const int out1 = entry_chunk<A>(logs, i, terms, t, first);
    const int out2 = entry_chunk<A>(logs, i + width, terms, t, second);
    A::store(out + i, first);
    A::store(out + i + width, second);
    fails[i / width] = static_cast<unsigned char>(out1);
    fails[i / width + 1] = static_cast<unsigned char>(out2);
    any |= out1 | out2;
  }
  for (; i < rows; i += width) {
    V entry;
    const int outside = entry_chunk<A>(logs, i, terms, t, entry);
    if (rows - i >= width) {
      A::store(out + i, entry);
    } else {
      double lanes[width];
      A::store(lanes, entry);
      for (int l = 0; l < rows - i; ++l) out[i + l] = lanes[l];
    }
    fails[i / width] = static_cast<unsigned char>(outside);
    any |= outside;
  }
  return any;
}

// Every fast column for every row, a block of rows at a time; the lanes the
// fast path is not made for are then redone with pow.
template <class A>
KERUM_ALWAYS_INLINE void fill_fast(const double* values, int n, const Column* cols, int count) {
  constexpr int width = A::kWidth;
  const Tables& t = tables();
  // Rows of one block, rounded up to whole chunks; too large for the stack
  // of every platform's threads. new[] leaves the doubles uninitialised.
  const int capacity = (std::min(kRows, n) + width - 1) / width * width;
  std::unique_ptr<double[]> doubles(new double[5 * static_cast<std::size_t>(capacity)]);
  std::unique_ptr<unsigned char[]> fail_bytes(new unsigned char[capacity / width]);
  RowLogs logs;
  logs.values = doubles.get();
  logs.hi = logs.values + capacity;
  logs.hi_high = logs.hi + capacity;
  logs.hi_low = logs.hi_high + capacity;
  logs.lo = logs.hi_low + capacity;
  logs.fails = fail_bytes.get();
  double* block = logs.values;
  unsigned char* fails = logs.fails;
  for (int start = 0; start < n; start += kRows) {
    const int rows = std::min(kRows, n - start);
    const int padded = (rows + width - 1) / width * width;
    for (int i = 0; i < rows; ++i) block[i] = values[start + i];
    for (int i = rows; i < padded; ++i) block[i] = 1.0;
    row_logs<A>(block, padded, t, logs);
    for (int c = 0; c < count; ++c) {
      const Column& col = cols[c];
      double* out = col.out + start;
      if (!column_block<A>(logs, rows, col, t, out, fails)) continue;
      for (int chunk = 0; chunk * width < rows; ++chunk) {
        if (!fails[chunk]) continue;
        for (int l = 0; l < width; ++l) {
          const int i = chunk * width + l;
          if ((fails[chunk] >> l & 1) && i < rows) {
            out[i] = col.scale / std::pow(values[start + i], col.exponent);
          }
        }
      }
    }
  }
}

typedef void (*FastFill)(const double* values, int n, const Column* cols, int count);

#ifdef KERUM_X86_64_BANDWIDTHS
void fill_fast_sse2(const double* values, int n, const Column* cols, int count) {
  fill_fast<Sse2>(values, n, cols, count);
}
#ifndef KERUM_NO_AVX2
__attribute__((target("avx2"))) void fill_fast_avx2(const double* values, int n,
                                                    const Column* cols, int count) {
  fill_fast<Avx2>(values, n, cols, count);
}
#endif

FastFill choose_fast_fill() {
#ifndef KERUM_NO_AVX2
  if (__builtin_cpu_supports("avx2")) return fill_fast_avx2;
#endif
  return fill_fast_sse2;
}
#else
void fill_fast_portable(const double* values, int n, const Column* cols, int count) {
  fill_fast<Portable>(values, n, cols, count);
}

FastFill choose_fast_fill() { return fill_fast_portable; }
#endif

// The fast path for this processor, chosen on first use.
FastFill fast_fill() {
  static const FastFill chosen = choose_fast_fill();
  return chosen;
}

#endif  // KERUM_FAST_BANDWIDTHS

}  // namespace

Rcpp::NumericMatrix get_bandwidths(Rcpp::NumericVector values,
                                   Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents) {
  const R_xlen_t n_values = values.size();
  const R_xlen_t n_scales = scales.size();
  // The result's dimensions are R integers.
  if (n_values > std::numeric_limits<int>::max() ||
      n_scales > std::numeric_limits<int>::max()) {
    Rcpp::stop("`values` and `scales` must each have at most 2147483647 elements.");
  }
  if (exponents.size() < n_scales) {
    Rcpp::stop("`exponents` must have at least as many elements as `scales`.");
  }
  const int n = static_cast<int>(n_values);
  const int m = static_cast<int>(n_scales);

  // Every element is written below, so the matrix is not zero-filled first.
  Rcpp::NumericMatrix bandwidths(Rcpp::no_init(n, m));
  double* out = bandwidths.begin();
  const double* v = values.begin();
#ifdef KERUM_FAST_BANDWIDTHS
  std::vector<Column> fast;
  for (int j = 0; j < m; ++j) {
    double* column = out + column_offset(j, n);
    const double scale = scales[j];
    const double exponent = exponents[j];
    if (fill_special_column(column, v, n, scale, exponent)) continue;
    if (fast_column(scale, exponent)) {
      fast.push_back(make_column(column, scale, exponent));
    } else {
      fill_pow_column(column, v, n, scale, exponent);
    }
  }
  if (!fast.empty() && n > 0) {
    fast_fill()(v, n, fast.data(), static_cast<int>(fast.size()));
  }
#else
  for (int j = 0; j < m; ++j) {
    double* column = out + column_offset(j, n);
    if (!fill_special_column(column, v, n, scales[j], exponents[j])) {
      fill_pow_column(column, v, n, scales[j], exponents[j]);
    }
  }
#endif
  return bandwidths;
}

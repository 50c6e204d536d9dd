// The bandwidth kernel: the matrix scales[j] / pow(values[i], exponents[j]).
//
// Each column takes one route, by its scale and exponent:
// - a missing scale, an exponent of zero, a missing exponent: the rule for
//   missing values below decides every entry;
// - the exponents 1, -1, 2 and 0.5: exact operations, rounded once
//   (scale / v, scale * v, and scale / v^2 and scale / sqrt(v) through an
//   exact product or quotient as two doubles);
// - other finite exponents: the fast path, scale * 2^(-e * log2 v), where
//   every operand is in a range for which its error is bounded well below
//   half a unit in the last place;
// - everything else, and every entry that a route is not made for (zero,
//   negative, subnormal, infinite or missing values, results that would
//   overflow or be subnormal): scale / pow(v, e), whose special values are
//   C's.
//
// The grid is computed a block of columns and a block of rows at a time, so
// that the memory it needs beyond its result is the same for every shape.
//
// The vector routes must give the same bits on every machine, so each is one
// algorithm written once over the instruction sets of simd.h, all doing the
// same IEEE operations in the same order: no fused multiply-add, table
// lookups by index, rounding to integers by adding a large constant and
// scaling by powers of two by adding to the exponent bits.
//
// simd.h switches off the fusing of a * b + c, which would round
// differently on machines with fused multiply-add, and the reordering of
// IEEE operations. Where doubles may be evaluated in extra precision (x87),
// or where the compiler was told it may reorder or drop IEEE operations
// (-ffast-math, -fassociative-math, -ffinite-math-only), the fast path is
// not built at all, and where the arithmetic fuses all the same (clang
// under -ffp-contract=fast, which overrides the pragma), it is not used:
// those columns go to pow. The exact routes for 2 and 0.5 go with it to
// their plain forms, scale / (v * v) and scale / sqrt(v).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "bandwidth_tables.h"
#include "kernels.h"
#include "simd.h"

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0 && !defined(__FAST_MATH__) && \
    !(defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) &&                     \
    !(defined(__ASSOCIATIVE_MATH__) && __ASSOCIATIVE_MATH__)
#define KERUM_FAST_BANDWIDTHS 1
#endif

namespace {

using kerum_simd::bit_cast;

double from_bits(std::uint64_t b) { return bit_cast<double>(b); }
std::uint64_t to_bits(double d) { return bit_cast<std::uint64_t>(d); }

// ---------------------------------------------------------------------------
// Special values, tested on their bits so that no compiler option can
// change the answer, and the missing values of entries. Which NaN an entry
// takes is decided here, not left to the processor or the C library, which
// differ (when two operands are NaN, x86-64 and arm64 can pass on either;
// the NaN of 0 / 0 has its sign bit set on x86-64 and clear on arm64):
// - a NaN scale gives its own NaN to every entry of its column;
// - otherwise an exponent of zero, or a value of one, gives the scale;
// - otherwise a NaN value gives its NaN, and else a NaN exponent its NaN;
// - otherwise an entry that comes out NaN (a negative value with a
//   non-integral exponent, 0 / 0, Inf / Inf) is kNaN.
// A NaN passed on is made quiet, as IEEE arithmetic makes it, and keeps its
// payload: R's NA_real_ (payload 1954) stays NA, R's NaN stays NaN.
// ---------------------------------------------------------------------------

using kerum_simd::kInfinityBits;
using kerum_simd::kSignBit;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kOneBits = 0x3FF0000000000000ULL;
constexpr std::uint64_t kNaNBits = kInfinityBits | kQuietBit;

bool is_nan(double x) { return (to_bits(x) & ~kSignBit) > kInfinityBits; }
bool is_zero(double x) { return (to_bits(x) & ~kSignBit) == 0; }
bool is_one(double x) { return to_bits(x) == kOneBits; }
bool is_minus_infinity(double x) { return to_bits(x) == (kSignBit | kInfinityBits); }
bool is_normal(double x) {
  const std::uint64_t size = to_bits(x) & ~kSignBit;
  return size >= to_bits(DBL_MIN) && size <= to_bits(DBL_MAX);
}
double quiet(double nan) { return from_bits(to_bits(nan) | kQuietBit); }

// The entry of a value and exponent, neither of which is zero or one that
// decides it, whose computation gave NaN.
double missing_entry(double value, double exponent) {
  if (is_nan(value)) return quiet(value);
  if (is_nan(exponent)) return quiet(exponent);
  return from_bits(kNaNBits);
}

// An entry as computed, or where it came out NaN, the NaN of the rule.
inline double settle(double entry, double value, double exponent) {
  return is_nan(entry) ? missing_entry(value, exponent) : entry;
}

// pow(v, 0.5) through the cheaper square root, keeping pow's special values
// where sqrt has others: pow(-0, 0.5) is +0 and pow(-Inf, 0.5) is +Inf.
inline double pow_half(double v) {
  if (is_minus_infinity(v)) return std::numeric_limits<double>::infinity();
  const double root = std::sqrt(v);
  return is_zero(root) ? 0.0 : root;
}

// A double's high half keeps its high 26 significant bits, and the low half
// (the exact difference) has at most 27. Products of two high halves, or of
// a high and a low half, are exact, and that of two low halves is within
// 2^-105 of the whole product, which is how a product of two doubles is
// split into its rounded value and its rounding error without a fused
// multiply-add (Dekker's product, with the split done on the bits).
constexpr std::uint64_t kHighBits = 0xFFFFFFFFF8000000ULL;

// Adding the bits of 2^52 to an integer below 2^52 gives 2^52 plus it.
constexpr std::uint64_t kTwo52Bits = 0x4330000000000000ULL;

// ---------------------------------------------------------------------------
// Routes.
// ---------------------------------------------------------------------------

enum class Route {
  kMissingScale,     // every entry the scale's NaN
  kScale,            // exponent +-0: every entry the scale
  kMissingExponent,  // the scale for a value of one, else the rule's NaN
  kOne,              // scale / v
  kMinusOne,         // scale * v
  kTwo,              // scale / v^2, rounded once
  kHalf,             // scale / sqrt(v), rounded once
  kFast,             // scale * 2^(-e log2 v)
  kPow               // scale / pow(v, e)
};

// An entry by the plain form of its route, the form every entry falls back
// on that a vector route is not made for: the same operations as pow would
// need, with C's special values (pow(v, -1) overflows to Inf for subnormal
// v, so the entry is 0), and the rule's NaNs.
inline double plain_entry(Route route, double scale, double v, double exponent) {
  switch (route) {
    case Route::kOne:
      return settle(scale / v, v, exponent);
    case Route::kMinusOne:
      return settle(scale / (1.0 / v), v, exponent);
    case Route::kTwo:
      return settle(scale / (v * v), v, exponent);
    case Route::kHalf:
      return settle(scale / pow_half(v), v, exponent);
    default:
      return settle(scale / std::pow(v, exponent), v, exponent);
  }
}

// What an entry costs, in the units of Interrupts (a scanned element, about
// half a nanosecond).
std::int64_t cost_of(Route route) {
  switch (route) {
    case Route::kFast:
      return 4;
    case Route::kTwo:
    case Route::kHalf:
      return 2;
    case Route::kPow:
      return 32;
    default:
      return 1;
  }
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
// polynomial, and the significand ms of s (s = ms 2^e2) times the table's
// high part exactly as two doubles, so that the one rounding that matters
// is the last addition. Its result, in [1, 4), is then scaled by 2^(k + e2)
// by adding k + e2 to its exponent bits.
//
// These entries go to scale / pow(v, e) instead:
// - rows whose value is not a positive normal double: zero, negative,
//   subnormal, infinite or NaN;
// - columns whose exponent is infinite, or whose scale is not a normal
//   double;
// - entries whose pow(v, e) = 2^-y overflows or is subnormal, where pow's
//   result is zero, infinite or less accurate: y outside (-1024, 1022], to
//   2^-40 (p alone decides, and the few entries that close to an edge go to
//   pow too), which also covers every y too large for the rounding trick
//   and every NaN that a row's value brings;
// - entries whose result would be subnormal or overflow: the exponent of
//   the scaled result outside [-1022, 1023].
// The first two are decided per row and per column, the last two per entry
// in the vector loop, as a mask; a pass over the masked lanes then redoes
// them with pow.
//
// Error of the fast path's entries before the final rounding: by the
// analysis of each step, below about 2^-60 of the result (1/128 of a unit in
// the last place); the largest seen by bench/accuracy.R is about 1/256.
// ---------------------------------------------------------------------------

constexpr int kTableSize = 1 << kerum_tables::kBits;

// Adding 1.5 * 2^44 rounds a double of magnitude below 2^43 to a multiple
// of 1/256, which lands in the last 8 bits of the sum's significand.
constexpr std::uint64_t kShiftBits = 0x42B8000000000000ULL;  // 1.5 * 2^44

// The range of y, as p, for which pow(v, e) = 2^-y is a normal double, less
// 2^-40 (exactly 9.094947017729282379150390625e-13) at either end.
constexpr double kEdge = 9.094947017729282379150390625e-13;
constexpr double kLowestPower = -1024.0 + kEdge;
constexpr double kHighestPower = 1022.0 - kEdge;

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

// Whether a column can take the fast path: a finite general exponent and a
// normal scale.
bool fast_column(double scale, double exponent) {
  return std::isfinite(exponent) && is_normal(scale);
}

// Whether this file's arithmetic rounds a * b + c once: (1 + 2^-30)^2 is
// 1 + 2^-29 + 2^-60, which rounds to 1 + 2^-29 unless the square and the
// difference are fused. The operand is volatile, so that nothing is folded.
bool fuses_multiply_add() {
  volatile double operand = 1.0 + std::ldexp(1.0, -30);
  const double x = operand;
  return x * x - (1.0 + std::ldexp(1.0, -29)) != 0.0;
}

#endif  // KERUM_FAST_BANDWIDTHS

// Whether the vector routes are used: the fast path's and the exact routes
// of 2 and 0.5 (which need the same exact arithmetic).
bool vector_routes() {
#ifdef KERUM_FAST_BANDWIDTHS
  static const bool usable = !fuses_multiply_add();
  return usable;
#else
  return false;
#endif
}

inline Route route_of(double scale, double exponent, bool exact) {
  if (is_nan(scale)) return Route::kMissingScale;
  if (is_zero(exponent)) return Route::kScale;
  if (is_nan(exponent)) return Route::kMissingExponent;
  if (exponent == 1.0) return Route::kOne;
  if (exponent == -1.0) return Route::kMinusOne;
  if (exponent == 2.0) return Route::kTwo;
  if (exponent == 0.5) return Route::kHalf;
#ifdef KERUM_FAST_BANDWIDTHS
  if (exact && fast_column(scale, exponent)) return Route::kFast;
#else
  (void)exact;
#endif
  return Route::kPow;
}

// Whether a column's entries take its route's vector form: the exact routes
// of 2 and 0.5 need the arithmetic of the fast path and a normal scale;
// with any other, their plain forms give C's special values.
inline bool by_vector(Route route, double scale, bool exact) {
  switch (route) {
    case Route::kOne:
    case Route::kMinusOne:
    case Route::kFast:
      return true;
    case Route::kTwo:
    case Route::kHalf:
      return exact && is_normal(scale);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Blocks. The grid is filled a block of up to kCols columns and kRows rows
// at a time: the logarithms of a block of rows stay in the second level
// cache while every column of the block of columns is filled for them.
// Short blocks of rows would write each column in many short runs, which
// costs far more than the cache misses they save.
// ---------------------------------------------------------------------------

constexpr int kRows = 2048;
constexpr int kCols = 256;

// A column of a block: its route, and whether its entries take the route's
// vector form (else its plain form).
struct Column {
  Route route;
  bool vector;
  double scale, exponent;
};

inline Column make_column(double scale, double exponent, bool exact) {
  const Route route = route_of(scale, exponent, exact);
  return {route, by_vector(route, scale, exact), scale, exponent};
}

// The working memory of the kernel, allocated once per call: one block of
// rows (their values, padded to whole vectors, and log2 of each as a
// double-double with the high part also in halves; rows that are not
// positive normal doubles get NaN, which fails every entry of theirs over
// to pow), the lanes of each vector to redo, and one block of columns.
struct Block {
  double values[kRows];
  double hi[kRows];
  double hi_high[kRows];
  double hi_low[kRows];
  double lo[kRows];
  unsigned char redo[kRows];
  double scales[kCols + 4];
  double exponents[kCols + 4];
  Column columns[kCols];
  int order[kCols];  // 0, 1, 2, ...
  // For short grids, the columns of each vector route side by side: their
  // positions in the block, and their scales and exponents.
  struct Group {
    int count;
    int positions[kCols];
    double scales[kCols + 4];
    double exponents[kCols + 4];
  } groups[5];
};

// ---------------------------------------------------------------------------
// Exact operations on vectors.
// ---------------------------------------------------------------------------

// Adding the bits of 2^52 to an integer of at most 2^51 in size, offset by
// 4096, gives a double from which subtracting 2^52 + 4096 gives the integer.
constexpr double kIntegerBias = 4503599627374592.0;  // 2^52 + 4096

template <class A>
KERUM_ALWAYS_INLINE typename A::V high(const typename A::V& x) {
  return A::from(A::bits(x) & A::iset(kHighBits));
}

// a b = hi + lo exactly: Dekker's product.
template <class A>
KERUM_ALWAYS_INLINE void exact_product(const typename A::V& a, const typename A::V& b,
                                       typename A::V& hi, typename A::V& lo) {
  typedef typename A::V V;
  const V a_high = high<A>(a), a_low = a - a_high;
  const V b_high = high<A>(b), b_low = b - b_high;
  hi = a * b;
  lo = ((a_high * b_high - hi) + a_high * b_low + a_low * b_high) + a_low * b_low;
}

// The biased binary exponent of each lane, in the integer lanes.
template <class A>
KERUM_ALWAYS_INLINE typename A::I biased_exponent(const typename A::V& x) {
  return A::shr(A::bits(x), 52) & A::iset(0x7FF);
}

// x with its exponent replaced by 0: the significand, in [1, 2), signed.
template <class A>
KERUM_ALWAYS_INLINE typename A::V significand(const typename A::V& x) {
  return A::from((A::bits(x) & A::iset(0x800FFFFFFFFFFFFFULL)) | A::iset(kOneBits));
}

// The lanes where |x| (x itself if `positive`, so that negative lanes are
// outside too) is outside [lowest, highest] or NaN, as bits.
template <class A>
KERUM_ALWAYS_INLINE int outside_range(const typename A::V& x, double lowest, double highest,
                                      bool positive) {
  const typename A::V size = positive ? x : A::from(A::bits(x) & A::iset(~kSignBit));
  return A::outside(size, A::set(lowest), A::set(highest));
}

// A small integer in the integer lanes (two's complement, |k| < 4096) as
// a double.
template <class A>
KERUM_ALWAYS_INLINE typename A::V as_double(const typename A::I& k) {
  return A::from((k + A::iset(4096)) | A::iset(kTwo52Bits)) - A::set(kIntegerBias);
}

// t 2^power, for t normal and power in the integer lanes as a two's
// complement number; `outside` gets the lanes whose result would not be a
// normal double.
template <class A>
KERUM_ALWAYS_INLINE typename A::V scale_by(const typename A::V& t, const typename A::I& power,
                                           int& outside) {
  const typename A::I result = (biased_exponent<A>(t) - A::iset(1023)) + power;
  outside |= A::outside(as_double<A>(result), A::set(-1022.0), A::set(1023.0));
  return A::from(A::bits(t) + A::shl(power, 52));
}

// The terms of one exact column, in vectors.
// ---------------------------------------------------------------------------
// The vector routes, for one vector of entries at a time: the lanes may be
// rows of one column, or columns of one row.
// ---------------------------------------------------------------------------

#ifdef KERUM_FAST_BANDWIDTHS

// The constants of the logarithm.
template <class A>
struct LogTerms {
  typename A::I high_bits;
  typename A::V one, minus_half, inv_ln2_hi, inv_ln2_hi_high, inv_ln2_hi_low, inv_ln2_lo;
  typename A::V c3, c4, c5, c6, c7, c8, exponent_bias;
  KERUM_ALWAYS_INLINE LogTerms()
      : high_bits(A::iset(kHighBits)),
        one(A::set(1.0)),
        minus_half(A::set(-0.5)),
        inv_ln2_hi(A::set(from_bits(kerum_tables::kInvLn2Hi))),
        inv_ln2_hi_high(A::set(high_half(from_bits(kerum_tables::kInvLn2Hi)))),
        inv_ln2_hi_low(A::set(from_bits(kerum_tables::kInvLn2Hi) -
                              high_half(from_bits(kerum_tables::kInvLn2Hi)))),
        inv_ln2_lo(A::set(from_bits(kerum_tables::kInvLn2Lo))),
        c3(A::set(from_bits(kerum_tables::kLogCoef3))),
        c4(A::set(from_bits(kerum_tables::kLogCoef4))),
        c5(A::set(from_bits(kerum_tables::kLogCoef5))),
        c6(A::set(from_bits(kerum_tables::kLogCoef6))),
        c7(A::set(from_bits(kerum_tables::kLogCoef7))),
        c8(A::set(from_bits(kerum_tables::kLogCoef8))),
        exponent_bias(A::set(4503599627371520.0)) {}  // 2^52 + 1024
};

// log2 of the vector of rows at block.values + i into the block. Below,
// v = 2^k z with z in [0.706, 1.412), and z lies in one of 256 intervals
// with a reciprocal c of at most 20 bits, so that z c - 1 = a + b exactly
// and |z c - 1| <= 2^-9:
//   log2 v = k - log2 c + log(1 + a + b) / ln 2.
// The interval around 1 has c = 1, so that values near 1 keep their
// relative accuracy. The error is below about 2^-70 of log2 v.
template <class A>
KERUM_ALWAYS_INLINE void log_vector(Block& block, int i, const LogTerms<A>& k_,
                                    const Tables& t) {
  typedef typename A::V V;
  typedef typename A::I I;
  const V v = A::load(block.values + i);
  const I ix = A::bits(v);
  // The value's bits less the table's start: the interval in bits 44-51,
  // k above them (negative k in two's complement).
  const I rel = ix - A::iset(kerum_tables::kLogOffset);
  const I index = A::shl(A::shr(rel, 44) & A::iset(kTableSize - 1), 2);
  const I k_bits = rel & A::iset(0xFFF0000000000000ULL);
  const I z_bits = ix - k_bits;
  const V k = A::from(A::shr(rel + A::iset(std::uint64_t{1} << 62), 52) | A::iset(kTwo52Bits)) -
              k_.exponent_bias;
  const V z = A::from(z_bits);
  const V z_high = A::from(z_bits & k_.high_bits);
  const V z_low = z - z_high;
  V c, table_hi, table_lo, unused;
  A::lookup(t.log2, index, c, table_hi, table_lo, unused);
  // z c - 1 as zh + zl: both products are exact, and so is the first
  // difference, by the bits of c.
  const V a = z_high * c - k_.one;
  const V b = z_low * c;
  const V zh = a + b;
  const V zl = b - (zh - a);
  // log(1 + zh + zl) = zh - zh^2 / 2 + zl - zh zl + zh^3 P(zh), with
  // zh - zh^2 / 2 kept as two doubles.
  const V zh_high = A::from(A::bits(zh) & k_.high_bits);
  const V zh_low = zh - zh_high;
  const V sq = zh * zh;
  const V sq_err = ((zh_high * zh_high - sq) + (zh_high + zh_high) * zh_low) + zh_low * zh_low;
  const V h2 = sq * k_.minus_half;
  const V l2 = sq_err * k_.minus_half - zh * zl;
  const V s = zh + h2;
  const V s_err = h2 - (s - zh);
  const V cube =
      (sq * zh) * (k_.c3 + zh * (k_.c4 + zh * (k_.c5 + zh * (k_.c6 + zh * (k_.c7 + zh * k_.c8)))));
  const V rest = ((s_err + zl) + l2) + cube;
  // Divided by ln 2: s / ln 2 exactly as two doubles, plus the rest.
  const V s_high = A::from(A::bits(s) & k_.high_bits);
  const V s_low = s - s_high;
  const V bh = s * k_.inv_ln2_hi;
  const V bl = (((s_high * k_.inv_ln2_hi_high - bh) + s_high * k_.inv_ln2_hi_low +
                 s_low * k_.inv_ln2_hi_high) +
                s_low * k_.inv_ln2_hi_low) +
               (s * k_.inv_ln2_lo + rest * k_.inv_ln2_hi);
  // k + table + bh + bl, with the rounding errors of the first two sums.
  const V h1 = k + table_hi;
  const V e1 = table_hi - (h1 - k);
  const V h2s = h1 + bh;
  const V back = h2s - h1;
  const V e2 = (h1 - (h2s - back)) + (bh - back);
  const V low = ((e1 + table_lo) + e2) + bl;
  const V hi = A::nan_unless_normal(v, h2s + low);
  const V lo = A::nan_unless_normal(v, low - (hi - h2s));
  const V hi_high = A::from(A::bits(hi) & k_.high_bits);
  A::store(block.hi + i, hi);
  A::store(block.hi_high + i, hi_high);
  A::store(block.hi_low + i, hi - hi_high);
  A::store(block.lo + i, lo);
}

// log2 of block.values[0, count), count a multiple of the width; two
// vectors at a time, which are independent, so that the processor overlaps
// their long chains.
template <class A>
KERUM_ALWAYS_INLINE void row_logs(Block& block, int count, const Tables& t) {
  constexpr int width = A::kWidth;
  const LogTerms<A> terms;
  int i = 0;
  for (; count - i >= 4 * width; i += 4 * width) {
    log_vector<A>(block, i, terms, t);
    log_vector<A>(block, i + width, terms, t);
    log_vector<A>(block, i + 2 * width, terms, t);
    log_vector<A>(block, i + 3 * width, terms, t);
  }
  for (; i < count; i += width) log_vector<A>(block, i, terms, t);
}

// The terms of one fast column, in vectors.
// What the fast path needs of its columns: the negated exponent and the
// significand of the scale, each with its halves, and the scale's binary
// exponent e2, as an integer and as a double.
template <class A>
struct FastTerms {
  typename A::V ne, ne_high, ne_low, ms, ms_high, ms_low, e2;
  typename A::I e2_bits;  // e2 in the exponent field
};
template <class A>
KERUM_ALWAYS_INLINE FastTerms<A> fast_terms(const typename A::V& scale,
                                            const typename A::V& exponent) {
  const typename A::V ne = A::set(0.0) - exponent;  // exact: the exponent is not zero
  const typename A::V ms = significand<A>(scale);
  const typename A::V ne_high = high<A>(ne), ms_high = high<A>(ms);
  const typename A::I e2 = biased_exponent<A>(scale) - A::iset(1023);
  return {ne, ne_high, ne - ne_high, ms, ms_high, ms - ms_high, as_double<A>(e2), A::shl(e2, 52)};
}

// log2 of the values of one vector of entries, as the fast path needs it.
template <class A>
struct RowLogs {
  typename A::V hi, hi_high, hi_low, lo;
};

// The fast path's entries of one vector, into `entry`, from the logarithms
// of their values and the terms of their columns (lanes may be rows of one
// column, or columns of one row); returns the lanes that must go to pow
// instead, as bits.
template <class A>
KERUM_ALWAYS_INLINE int fast_entries(const RowLogs<A>& row, const FastTerms<A>& col,
                                     const Tables& t, typename A::V& entry) {
  typedef typename A::V V;
  typedef typename A::I I;
  const V& hi = row.hi;
  const V& hi_high = row.hi_high;
  const V& hi_low = row.hi_low;
  const V& lo = row.lo;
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
  int outside = A::outside(p, A::set(kLowestPower), A::set(kHighestPower));
  const V r = p - kn;
  const I j = big_k & A::iset(kTableSize - 1);
  const I index = A::shl(j, 2);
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
  // ms t_hi exactly as ph + pl, then times 1 + q.
  const V ph = col.ms * t_hi;
  const V pl = ((col.ms_high * t_high - ph) + col.ms_high * t_low + col.ms_low * t_high) +
               col.ms_low * t_low;
  const V scaled = ph + (pl + (ph * q + pl * q));
  // Times 2^(k + e2), k = K div 256, through the exponent bits, where the
  // result stays a normal double. As scaled has an exponent of 0 to 2, it
  // does for sure where k + e2 is in [-1022, 1021], which kn + e2 in that
  // range implies (kn is k + j / 256); only the entries nearer the edges
  // need the exact test, on the exponent of scaled. All the sums are of
  // small integers and multiples of 1/256, exact.
  entry = A::from(A::bits(scaled) + A::shl(big_k & A::iset(~std::uint64_t{kTableSize - 1}), 44) +
                  col.e2_bits);
  if (A::outside(kn + col.e2, A::set(-1022.0), A::set(1021.0))) {
    const V k = kn - as_double<A>(j) * A::set(1.0 / kTableSize);
    const V power = (as_double<A>(biased_exponent<A>(scaled) - A::iset(1023)) + k) + col.e2;
    outside |= A::outside(power, A::set(-1022.0), A::set(1023.0));
  }
  return outside;
}

#endif  // KERUM_FAST_BANDWIDTHS

// The exact routes, on values and scales reduced to their significands
// m in [1, 2), so that no intermediate result can overflow or be subnormal:
// v = mv 2^kv, s = ms 2^ks (ms keeps the sign), and
//   s / v^2       = (ms / mv^2) 2^(ks - 2 kv),
//   s / sqrt(v)   = (ms / sqrt(mv 2^(kv - 2j))) 2^(ks - j), j = floor(kv / 2).
// The quotient t of significands is rounded once, then scaled by adding the
// power of two to its exponent bits.
//
// With products and remainders exact as two doubles (Dekker's product on the
// halves, and the remainder of a rounded quotient, which is a double):
// - for v^2: p + pe = mv^2 exactly, q = fl(ms / p), ms = q p + r exactly,
//   so ms / (p + pe) = q + (r - q pe) / p (1 + O(2^-52)); the correction's
//   own rounding errors are below 2^-104 of t;
// - for sqrt: r0 = fl(sqrt(m)), m - r0^2 = d exactly, q = fl(ms / r0),
//   ms = q r0 + rem exactly, and ms / sqrt(m) = q + rem / r0 - q d / (2 r0^2)
//   + O(2^-104) of t, as |d / r0^2| < 2^-52.
// Either way t is within 2^-100 of the exact value before its one rounding:
// within half an ulp and 2^-47 of one.
//
// Lanes whose value is not a normal double (for 0.5, a positive one), or
// whose result could be subnormal or overflow, go to the plain form.

// The terms of exact columns, in vectors: the significand of each scale,
// its reciprocal (for the corrections, which need only a few bits), and its
// biased exponent.
template <class A>
struct ExactTerms {
  typename A::V ms, inv_ms;
  typename A::I ks;
};
template <class A>
KERUM_ALWAYS_INLINE ExactTerms<A> exact_terms(const typename A::V& scale) {
  const typename A::V ms = significand<A>(scale);
  return {ms, A::set(1.0) / ms, biased_exponent<A>(scale)};
}

// scale / v^2 for one vector of entries; returns the lanes to redo.
template <class A>
KERUM_ALWAYS_INLINE int two_entries(const typename A::V& v, const ExactTerms<A>& col,
                                    typename A::V& entry) {
  typedef typename A::V V;
  typedef typename A::I I;
  // pow(v, 2) must be normal, as its entries are C's where it is not:
  // |v| in [2^-511, 2^512).
  int outside =
      outside_range<A>(v, std::ldexp(1.0, -511), std::ldexp(1 - std::ldexp(1.0, -53), 512), false);
  const V mv = A::from((A::bits(v) & A::iset(0x000FFFFFFFFFFFFFULL)) | A::iset(kOneBits));
  V p, pe, qp, qpe;
  exact_product<A>(mv, mv, p, pe);
  const V q = col.ms / p;
  exact_product<A>(q, p, qp, qpe);
  const V r = (col.ms - qp) - qpe;
  // 1 / p = q / ms to 2^-51, which is all the correction needs.
  const V t = q + (r - q * pe) * (q * col.inv_ms);
  const I kv = biased_exponent<A>(v);
  const I power = (col.ks - kv) - (kv - A::iset(1023));
  entry = scale_by<A>(t, power, outside);
  return outside;
}

// scale / sqrt(v) for one vector of entries; returns the lanes to redo.
template <class A>
KERUM_ALWAYS_INLINE int half_entries(const typename A::V& v, const ExactTerms<A>& col,
                                     typename A::V& entry) {
  typedef typename A::V V;
  typedef typename A::I I;
  int outside = outside_range<A>(v, DBL_MIN, DBL_MAX, true);
  // kv = biased - 1023 and j = floor(kv / 2) = (biased + 1) div 2 - 512;
  // m = v 2^(-2j) is in [1, 4).
  const I biased = biased_exponent<A>(v);
  const I j = A::shr(biased + A::iset(1), 1) - A::iset(512);
  const V m = A::from(A::bits(v) - A::shl(j, 53));
  const V root = A::sqrt(m);
  V rr, rre, qr, qre;
  exact_product<A>(root, root, rr, rre);
  const V d = (m - rr) - rre;
  const V q = col.ms / root;
  exact_product<A>(q, root, qr, qre);
  const V rem = (col.ms - qr) - qre;
  // 1 / root = w = q / ms to 2^-51, which is all the corrections need.
  const V w = q * col.inv_ms;
  const V t = q + (rem * w - (q * d) * (A::set(0.5) * (w * w)));
  const I power = (col.ks - A::iset(1023)) - j;
  entry = scale_by<A>(t, power, outside);
  return outside;
}

// The entries of the vector of rows at i, by each vector route, into
// `entry`; each returns the lanes that must take the plain form instead.
//
// scale / v and scale * v are rounded once as they stand. The lanes that
// come out NaN get the rule's NaN; for -1 the lanes whose pow(v, -1) is not
// normal (|v| outside [2^-1022, 2^1022]: it overflows for subnormal v) take
// the plain form.
template <class A>
KERUM_ALWAYS_INLINE int one_entries(const typename A::V& v, const typename A::V& scale,
                                    typename A::V& entry) {
  entry = scale / v;
  return A::outside(entry, A::set(-HUGE_VAL), A::set(HUGE_VAL));
}
template <class A>
KERUM_ALWAYS_INLINE int minus_one_entries(const typename A::V& v, const typename A::V& scale,
                                          typename A::V& entry) {
  entry = scale * v;
  return outside_range<A>(v, DBL_MIN, std::ldexp(1.0, 1022), false);
}

// The entries of the vector of rows at i of one column, by each vector
// route.
template <class A>
struct OneColumn {
  typename A::V scale;
  KERUM_ALWAYS_INLINE int operator()(const Block& block, int i, typename A::V& entry) const {
    return one_entries<A>(A::load(block.values + i), scale, entry);
  }
};
template <class A>
struct MinusOneColumn {
  typename A::V scale;
  KERUM_ALWAYS_INLINE int operator()(const Block& block, int i, typename A::V& entry) const {
    return minus_one_entries<A>(A::load(block.values + i), scale, entry);
  }
};
template <class A>
struct TwoColumn {
  ExactTerms<A> terms;
  KERUM_ALWAYS_INLINE int operator()(const Block& block, int i, typename A::V& entry) const {
    return two_entries<A>(A::load(block.values + i), terms, entry);
  }
};
template <class A>
struct HalfColumn {
  ExactTerms<A> terms;
  KERUM_ALWAYS_INLINE int operator()(const Block& block, int i, typename A::V& entry) const {
    return half_entries<A>(A::load(block.values + i), terms, entry);
  }
};
#ifdef KERUM_FAST_BANDWIDTHS
template <class A>
struct FastColumn {
  FastTerms<A> terms;
  const Tables& t;
  KERUM_ALWAYS_INLINE int operator()(const Block& block, int i, typename A::V& entry) const {
    const RowLogs<A> row{A::load(block.hi + i), A::load(block.hi_high + i),
                         A::load(block.hi_low + i), A::load(block.lo + i)};
    return fast_entries<A>(row, terms, t, entry);
  }
};
#endif

// One column's entries for a block of rows, by its vector route: out[0,
// rows) gets them, and block.redo[vector] the lanes of each vector that
// must take the plain form instead. Returns whether any lane must. Two
// vectors at a time, which are independent, so that the processor overlaps
// their long chains.
template <class A, class Entries>
KERUM_ALWAYS_INLINE int vector_column(Block& block, int rows, double* out,
                                      const Entries& entries) {
  typedef typename A::V V;
  constexpr int width = A::kWidth;
  int any = 0;
  int i = 0;
  for (; rows - i >= 2 * width; i += 2 * width) {
    V first, second;
    const int redo1 = entries(block, i, first);
    const int redo2 = entries(block, i + width, second);
    A::store(out + i, first);
    A::store(out + i + width, second);
    block.redo[i / width] = static_cast<unsigned char>(redo1);
    block.redo[i / width + 1] = static_cast<unsigned char>(redo2);
    any |= redo1 | redo2;
  }
  for (; i < rows; i += width) {
    V entry;
    const int redo = entries(block, i, entry);
    if (rows - i >= width) {
      A::store(out + i, entry);
    } else {
      double lanes[width];
      A::store(lanes, entry);
      for (int l = 0; l < rows - i; ++l) out[i + l] = lanes[l];
    }
    block.redo[i / width] = static_cast<unsigned char>(redo);
    any |= redo;
  }
  return any;
}

// ---------------------------------------------------------------------------
// The grid.
// ---------------------------------------------------------------------------

struct Grid {
  const Numbers& values;
  const Numbers& scales;
  const Numbers& exponents;
  double* out;
  int n, m;
  bool exact;  // whether the vector routes are used
};

// The entries of one column for a block of rows.
template <class A>
KERUM_ALWAYS_INLINE void fill_column_block(Block& block, const Column& col, int rows,
                                           double* out) {
  const double* v = block.values;
  const double scale = col.scale;
  const double exponent = col.exponent;
  if (!col.vector) {
    switch (col.route) {
      case Route::kMissingScale: {
        const double entry = quiet(scale);
        for (int i = 0; i < rows; ++i) out[i] = entry;
        return;
      }
      case Route::kScale:
        for (int i = 0; i < rows; ++i) out[i] = scale;
        return;
      case Route::kMissingExponent:
        for (int i = 0; i < rows; ++i) {
          out[i] = is_one(v[i]) ? scale : missing_entry(v[i], exponent);
        }
        return;
      default:
        for (int i = 0; i < rows; ++i) out[i] = plain_entry(col.route, scale, v[i], exponent);
        return;
    }
  }
  int redo = 0;
  switch (col.route) {
    case Route::kOne:
      redo = vector_column<A>(block, rows, out, OneColumn<A>{A::set(scale)});
      break;
    case Route::kMinusOne:
      redo = vector_column<A>(block, rows, out, MinusOneColumn<A>{A::set(scale)});
      break;
    case Route::kTwo:
      redo = vector_column<A>(block, rows, out, TwoColumn<A>{exact_terms<A>(A::set(scale))});
      break;
    case Route::kHalf:
      redo = vector_column<A>(block, rows, out, HalfColumn<A>{exact_terms<A>(A::set(scale))});
      break;
#ifdef KERUM_FAST_BANDWIDTHS
    case Route::kFast:
      redo = vector_column<A>(block, rows, out,
                              FastColumn<A>{fast_terms<A>(A::set(scale), A::set(exponent)),
                                            tables()});
      break;
#endif
    default:
      break;
  }
  if (!redo) return;
  constexpr int width = A::kWidth;
  for (int vector = 0; vector * width < rows; ++vector) {
    const int lanes = block.redo[vector];
    if (!lanes) continue;
    for (int l = 0; l < width; ++l) {
      const int i = vector * width + l;
      if ((lanes >> l & 1) && i < rows) out[i] = plain_entry(col.route, scale, v[i], exponent);
    }
  }
}

// Grids of a few rows are filled across columns instead: the lanes of a
// vector are columns of one route, for one row at a time, which saves the
// work of a vector per column (and its unused lanes). The arithmetic of each
// lane is the same either way, and so are the bits.
constexpr int kWideRows = 8;

// The columns of one route, their terms in block.terms, in vectors of
// columns: Terms at(k) for the columns from k on, and entries(row, terms,
// entry) for one row of them.
template <class A>
struct WideScaled {  // 1 and -1: the scale
  Route route;
  const Block& block;
  const double* scales;
  const double* exponents;
  KERUM_ALWAYS_INLINE typename A::V at(int k) const { return A::load(scales + k); }
  KERUM_ALWAYS_INLINE int entries(int i, const typename A::V& scale, typename A::V& entry) const {
    const typename A::V v = A::set(block.values[i]);
    return route == Route::kOne ? one_entries<A>(v, scale, entry)
                                : minus_one_entries<A>(v, scale, entry);
  }
};
template <class A>
struct WideExact {  // 2 and 0.5
  Route route;
  const Block& block;
  const double* scales;
  const double* exponents;
  KERUM_ALWAYS_INLINE ExactTerms<A> at(int k) const { return exact_terms<A>(A::load(scales + k)); }
  KERUM_ALWAYS_INLINE int entries(int i, const ExactTerms<A>& terms, typename A::V& entry) const {
    const typename A::V v = A::set(block.values[i]);
    return route == Route::kTwo ? two_entries<A>(v, terms, entry)
                                : half_entries<A>(v, terms, entry);
  }
};
#ifdef KERUM_FAST_BANDWIDTHS
template <class A>
struct WideFast {
  const Block& block;
  const double* scales;
  const double* exponents;
  const Tables& t;
  KERUM_ALWAYS_INLINE FastTerms<A> at(int k) const {
    return fast_terms<A>(A::load(scales + k), A::load(exponents + k));
  }
  KERUM_ALWAYS_INLINE int entries(int i, const FastTerms<A>& terms, typename A::V& entry) const {
    const RowLogs<A> row{A::set(block.hi[i]), A::set(block.hi_high[i]), A::set(block.hi_low[i]),
                         A::set(block.lo[i])};
    return fast_entries<A>(row, terms, t, entry);
  }
};
#endif

// The vector routes, in the order the short grids' columns are grouped.
constexpr Route kVectorRoutes[] = {Route::kOne, Route::kMinusOne, Route::kTwo, Route::kHalf,
                                   Route::kFast};
constexpr int kVectorRouteCount = 5;
inline int vector_route_index(Route route) {
  switch (route) {
    case Route::kOne:
      return 0;
    case Route::kMinusOne:
      return 1;
    case Route::kTwo:
      return 2;
    case Route::kHalf:
      return 3;
    default:
      return 4;
  }
}

// Groups the block's columns of the vector routes by route, with their
// scales and exponents side by side, padded to whole vectors with the last
// of them.
template <class A>
KERUM_ALWAYS_INLINE void group_by_route(Block& block, int cols) {
  constexpr int width = A::kWidth;
  for (Block::Group& group : block.groups) group.count = 0;
  for (int c = 0; c < cols; ++c) {
    const Column& col = block.columns[c];
    if (!col.vector) continue;
    Block::Group& group = block.groups[vector_route_index(col.route)];
    group.positions[group.count] = c;
    group.scales[group.count] = col.scale;
    group.exponents[group.count] = col.exponent;
    ++group.count;
  }
  for (Block::Group& group : block.groups) {
    for (int g = group.count; g % width != 0; ++g) {
      group.scales[g] = group.scales[group.count - 1];
      group.exponents[g] = group.exponents[group.count - 1];
    }
  }
}

// The entries of every row of `count` columns at `positions`, a vector of
// columns at a time; the lanes to redo take the plain form.
template <class A, class Wide>
KERUM_ALWAYS_INLINE void wide_columns(const Block& block, const Grid& grid, int first,
                                      const int* positions, int count, int rows, Route route,
                                      const Wide& wide) {
  constexpr int width = A::kWidth;
  for (int k = 0; k < count; k += width) {
    const int lanes = count - k < width ? count - k : width;
    const auto terms = wide.at(k);
    double* out[width];
    for (int l = 0; l < lanes; ++l) {
      out[l] = grid.out + column_offset(first + positions[k + l], grid.n);
    }
    for (int i = 0; i < rows; ++i) {
      typename A::V entry;
      const int redo = wide.entries(i, terms, entry);
      double values[width];
      A::store(values, entry);
      for (int l = 0; l < lanes; ++l) out[l][i] = values[l];
      if (!redo) continue;
      for (int l = 0; l < lanes; ++l) {
        if (!(redo >> l & 1)) continue;
        const Column& col = block.columns[positions[k + l]];
        out[l][i] = plain_entry(route, col.scale, block.values[i], col.exponent);
      }
    }
  }
}

// The short grid's columns at `positions` of one vector route, whose scales
// and exponents are side by side in `scales` and `exponents`.
template <class A>
KERUM_ALWAYS_INLINE void wide_route(const Block& block, const Grid& grid, int first,
                                    const int* positions, const double* scales,
                                    const double* exponents, int count, int rows, Route route) {
  switch (route) {
    case Route::kOne:
    case Route::kMinusOne:
      wide_columns<A>(block, grid, first, positions, count, rows, route,
                      WideScaled<A>{route, block, scales, exponents});
      break;
    case Route::kTwo:
    case Route::kHalf:
      wide_columns<A>(block, grid, first, positions, count, rows, route,
                      WideExact<A>{route, block, scales, exponents});
      break;
    default:
#ifdef KERUM_FAST_BANDWIDTHS
      wide_columns<A>(block, grid, first, positions, count, rows, route,
                      WideFast<A>{block, scales, exponents, tables()});
#endif
      break;
  }
}

// Every column of the grid, a block of columns and a block of rows at a
// time.
struct GridFill {
  template <class A>
  static KERUM_ALWAYS_INLINE void run(const Grid& grid, Block& block, Interrupts& interrupts) {
    constexpr int width = A::kWidth;
    const bool wide = grid.n <= kWideRows;
    for (int first = 0; first < grid.m; first += kCols) {
      const int cols = std::min(kCols, grid.m - first);
      grid.scales.read(first, cols, block.scales);
      grid.exponents.read(first, cols, block.exponents);
      bool logs = false;
      bool uniform = true;  // every column by the same vector route
      for (int c = 0; c < cols; ++c) {
        block.columns[c] = make_column(block.scales[c], block.exponents[c], grid.exact);
        logs |= block.columns[c].route == Route::kFast;
        uniform &= block.columns[c].vector && block.columns[c].route == block.columns[0].route;
      }
      // The scales and exponents are read past the block's end, a vector at
      // most, in the last vector of columns.
      for (int c = cols; c % width != 0; ++c) {
        block.scales[c] = block.scales[cols - 1];
        block.exponents[c] = block.exponents[cols - 1];
      }
      for (R_xlen_t start = 0; start < grid.n; start += kRows) {
        const int rows = static_cast<int>(std::min<R_xlen_t>(kRows, grid.n - start));
        const int padded = (rows + width - 1) / width * width;
        grid.values.read(start, rows, block.values);
        for (int i = rows; i < padded; ++i) block.values[i] = 1.0;
#ifdef KERUM_FAST_BANDWIDTHS
        if (logs) row_logs<A>(block, padded, tables());
#endif
        for (int c = 0; c < cols; ++c) {
          const Column& col = block.columns[c];
          if (wide && col.vector) continue;
          double* out = grid.out + column_offset(first + c, grid.n) + start;
          fill_column_block<A>(block, col, rows, out);
          interrupts.add(rows * cost_of(col.route));
        }
        if (!wide) continue;
        // The short grid's columns of the vector routes, across columns:
        // where every column of the block takes the same vector route,
        // straight from the block's scales and exponents; otherwise
        // gathered by route.
        if (uniform) {
          wide_route<A>(block, grid, first, block.order, block.scales, block.exponents, cols,
                        rows, block.columns[0].route);
          interrupts.add(std::int64_t{rows} * cols * cost_of(block.columns[0].route));
          continue;
        }
        group_by_route<A>(block, cols);
        for (int r = 0; r < kVectorRouteCount; ++r) {
          const Block::Group& group = block.groups[r];
          if (group.count == 0) continue;
          wide_route<A>(block, grid, first, group.positions, group.scales, group.exponents,
                        group.count, rows, kVectorRoutes[r]);
          interrupts.add(std::int64_t{rows} * group.count * cost_of(kVectorRoutes[r]));
        }
      }
    }
  }
};

// ---------------------------------------------------------------------------
// Fresh memory. A result is written once, and its pages are faulted in as
// it is: 4 KB at a time, unless the kernel may back it with transparent huge
// pages (2 MB), which on Linux it does in "madvise" mode once asked. The
// 2 MB-aligned part of a result of at least kHugeBytes is advised before it
// is written; measured on Linux with the kernel's default settings, that
// takes an 8 MB result from about 5.5 ms to 2.5 ms of faults, and one below
// 4 MB gains nothing.
// ---------------------------------------------------------------------------

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
constexpr std::size_t kHugeBytes = std::size_t{4} << 20;

// The whole huge pages inside [begin, begin + bytes): begin rounded up, the
// end rounded down, an empty range where none fits.
struct PageRange {
  std::uintptr_t begin, end;
};
constexpr PageRange huge_pages_inside(std::uintptr_t begin, std::size_t bytes) {
  return {(begin + kHugePage - 1) / kHugePage * kHugePage,
          (begin + bytes) / kHugePage * kHugePage < (begin + kHugePage - 1) / kHugePage * kHugePage
              ? (begin + kHugePage - 1) / kHugePage * kHugePage
              : (begin + bytes) / kHugePage * kHugePage};
}
// Both ends stay inside the result's own memory: a start just past a page
// boundary, an end just before one, and a result that holds no whole page.
static_assert(huge_pages_inside(0x200008, 0x600000).begin == 0x400000, "start rounds up");
static_assert(huge_pages_inside(0x200008, 0x600000).end == 0x800000, "end rounds down");
static_assert(huge_pages_inside(0x200000, 0x400000).begin == 0x200000, "an aligned start stays");
static_assert(huge_pages_inside(0x200000, 0x400000).end == 0x600000, "an aligned end stays");
static_assert(huge_pages_inside(0x200008, 0x3FFFF0).end == 0x400000, "an end short of a page");
static_assert(huge_pages_inside(0x200008, 0x1FFFF0).begin ==
                  huge_pages_inside(0x200008, 0x1FFFF0).end,
              "no whole page inside");

void advise_huge_pages(double* data, R_xlen_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  if (bytes < kHugeBytes) return;
  const PageRange pages = huge_pages_inside(reinterpret_cast<std::uintptr_t>(data), bytes);
  if (pages.end > pages.begin) {
    // Only advice: a kernel without transparent huge pages refuses it, and
    // the result is the same either way.
    madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)count;
#endif
}

}  // namespace

bool fast_bandwidths() { return vector_routes(); }

Rcpp::NumericMatrix get_bandwidths(const Numbers& values, const Numbers& scales,
                                   const Numbers& exponents) {
  const int n = static_cast<int>(values.size());
  const int m = static_cast<int>(scales.size());
  // Every element is written below, so the matrix is not zero-filled first.
  Rcpp::NumericMatrix bandwidths(Rcpp::no_init(n, m));
  advise_huge_pages(bandwidths.begin(), static_cast<R_xlen_t>(n) * m);
  if (n == 0 || m == 0) return bandwidths;
  // Too large for the stack of every platform's threads.
  std::unique_ptr<Block> block(new Block);
  for (int c = 0; c < kCols; ++c) block->order[c] = c;
  const Grid grid{values, scales, exponents, bandwidths.begin(), n, m, vector_routes()};
  Interrupts interrupts;
  kerum_simd::dispatch<GridFill>(grid, *block, interrupts);
  return bandwidths;
}

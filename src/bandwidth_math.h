// The arithmetic of the bandwidth kernel's vector routes, one vector of
// entries at a time (the lanes may be rows of one column, or columns of one
// row): the fast path for general exponents, scale * 2^(-e log2 v), and the
// exact routes of the exponents 1, -1, 2 and 0.5. Each route gives its
// entries and the lanes it is not made for, which bandwidths.cpp then
// computes by scale / pow(v, e) (or the plain form of an exact route).
//
// The routes must give the same bits on every machine, so each is one
// algorithm written once over the instruction sets of simd.h, all doing the
// same IEEE operations in the same order: no fused multiply-add, table
// lookups by index, rounding to integers by adding a large constant and
// scaling by powers of two by adding to the exponent bits. simd.h switches
// off the fusing of a * b + c and the reordering of IEEE operations; where
// doubles may be evaluated in extra precision (x87), or where the compiler
// was told it may reorder or drop IEEE operations (-ffast-math,
// -fassociative-math, -ffinite-math-only), the fast path is not built at
// all (KERUM_FAST_BANDWIDTHS stays undefined).
//
// Error budget. u = 2^-53; a result x = m 2^E with m in [1, 2) has an ulp
// of 2^(E - 52), so a relative error d before the last rounding adds at most
// d 2^53 ulp to its half ulp. Each route's d is derived beside it:
// - scale / v, scale * v: rounded once, d = 0: 0.5 ulp.
// - scale / v^2, scale / sqrt(v): d <= 2^-100: 0.5 + 2^-47 ulp.
// - the fast path: 0.5028 ulp (~= 0.5 + (d_exp + 1024 ln2 relerr_log) 2^53,
//   d_exp = 2^-61.9, relerr_log = 2^-73.0), derived at fast_entries, first
//   order (each rounding at most u of its result, products of two errors
//   left out); tools/bandwidth-budget.py computes the terms from the
//   tables. bench/accuracy.R measures the largest error over every route.
#ifndef KERUM_BANDWIDTH_MATH_H
#define KERUM_BANDWIDTH_MATH_H

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "bandwidth_tables.h"
#include "simd.h"

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0 && !defined(__FAST_MATH__) && \
    !(defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) &&                     \
    !(defined(__ASSOCIATIVE_MATH__) && __ASSOCIATIVE_MATH__)
#define KERUM_FAST_BANDWIDTHS 1
#endif

namespace kerum_math {

using kerum_simd::bit_cast;
using kerum_simd::kInfinityBits;
using kerum_simd::kSignBit;

inline double from_bits(std::uint64_t b) { return bit_cast<double>(b); }
inline std::uint64_t to_bits(double d) { return bit_cast<std::uint64_t>(d); }

constexpr std::uint64_t kOneBits = 0x3FF0000000000000ULL;

inline bool is_normal(double x) {
  const std::uint64_t size = to_bits(x) & ~kSignBit;
  return size >= to_bits(DBL_MIN) && size <= to_bits(DBL_MAX);
}

// A double's high half keeps its high 26 significant bits, and the low half
// (the exact difference) has at most 27: the product of a high half and a
// number of at most 27 bits is exact.
constexpr std::uint64_t kHighBits = 0xFFFFFFFFF8000000ULL;

// Adding the bits of 2^52 to an integer below 2^52 gives 2^52 plus it.
constexpr std::uint64_t kTwo52Bits = 0x4330000000000000ULL;

// Whether this build's arithmetic rounds a * b + c once: (1 + 2^-30)^2 is
// 1 + 2^-29 + 2^-60, which rounds to 1 + 2^-29 unless the square and the
// difference are fused (clang under -ffp-contract=fast, which overrides
// simd.h's pragma). The operand is volatile, so that nothing is folded.
inline bool fuses_multiply_add() {
  volatile double operand = 1.0 + std::ldexp(1.0, -30);
  const double x = operand;
  return x * x - (1.0 + std::ldexp(1.0, -29)) != 0.0;
}

// ---------------------------------------------------------------------------
// Exact operations on vectors.
// ---------------------------------------------------------------------------

// Adding the bits of 2^52 to an integer of at most 2^51 in size, offset by
// 4096, gives a double from which subtracting 2^52 + 4096 gives the integer.
constexpr double kIntegerBias = 4503599627374592.0;  // 2^52 + 4096

// a b = hi + lo exactly, the same on every set (simd.h's product_error),
// for |a|, |b| < 2^996 and no partial product subnormal: every caller's
// operands are significands, logarithms, exponents in [2^-800, 2^64) or
// quotients near 1, of which those in the table's interval around 1 are
// zero or at least 2^-53.
template <class Set>
KERUM_ALWAYS_INLINE void exact_product(const typename Set::V& a, const typename Set::V& b,
                                       typename Set::V& hi, typename Set::V& lo) {
  hi = a * b;
  lo = Set::product_error(a, b, hi);
}

// The biased binary exponent of each lane, in the integer lanes.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::I biased_exponent(const typename Set::V& x) {
  return Set::shr(Set::bits(x), 52) & Set::iset(0x7FF);
}

// x with its exponent replaced by 0: the significand, in [1, 2), signed.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::V significand(const typename Set::V& x) {
  return Set::from((Set::bits(x) & Set::iset(0x800FFFFFFFFFFFFFULL)) | Set::iset(kOneBits));
}

// The lanes where |x| (x itself if `positive`, so that negative lanes are
// outside too) is outside [lowest, highest] or NaN, as bits.
template <class Set>
KERUM_ALWAYS_INLINE int outside_range(const typename Set::V& x, double lowest, double highest,
                                      bool positive) {
  const typename Set::V size = positive ? x : Set::from(Set::bits(x) & Set::iset(~kSignBit));
  return Set::outside(size, Set::set(lowest), Set::set(highest));
}

// A small integer in the integer lanes (two's complement, |k| < 4096) as
// a double.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::V as_double(const typename Set::I& k) {
  return Set::from((k + Set::iset(4096)) | Set::iset(kTwo52Bits)) - Set::set(kIntegerBias);
}

// t 2^power, for t normal and power in the integer lanes as a two's
// complement number; `outside` gets the lanes whose result would not be a
// normal double.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::V scale_by(const typename Set::V& t,
                                             const typename Set::I& power, int& outside) {
  const typename Set::I result = (biased_exponent<Set>(t) - Set::iset(1023)) + power;
  outside |= Set::outside(as_double<Set>(result), Set::set(-1022.0), Set::set(1023.0));
  return Set::from(Set::bits(t) + Set::shl(power, 52));
}

#ifdef KERUM_FAST_BANDWIDTHS

// ---------------------------------------------------------------------------
// The fast path. With log2 v = L (a double-double per row) and
// y = -e * L (a double-double per entry), the entry is s * 2^y:
//
//   y = K / 1024 + r with K an integer and |r| <= 2^-11; K = 1024 k + j;
//   s * 2^y = 2^k * s * 2^(j / 1024) * 2^r
//
// 2^(j / 1024) comes from a table as a double-double, 2^r - 1 from a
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
// ---------------------------------------------------------------------------

// The tables' sizes: 2^11 intervals of the logarithm (|x| <= 2^-12, so that
// its series stops at x^6 and the table, 64 KB, stays in the second level
// cache), 2^10 fractions of the exponential (16 KB, |r| <= 2^-11).
constexpr int kLogSize = 1 << kerum_tables::kLogBits;
constexpr int kExpSize = 1 << kerum_tables::kExpBits;

// Adding 1.5 * 2^42 rounds a double of magnitude below 2^41 to a multiple
// of 1/1024, which lands in the last 10 bits of the sum's significand: the
// sum is in [2^42, 2^43), whose ulp is 2^(42 - 52).
static_assert(kerum_tables::kExpBits == 10, "kShiftBits assumes 2^10 fractions");
constexpr std::uint64_t kShiftBits = 0x4298000000000000ULL;  // 1.5 * 2^42
// The table indices' places in a double's bits: below them the bits of the
// significand that an interval (log) or a fraction j / 1024 (exp) leaves.
constexpr int kLogShift = 52 - kerum_tables::kLogBits;
constexpr int kExpShift = 52 - kerum_tables::kExpBits;

// The range of y, as p, for which pow(v, e) = 2^-y is a normal double, less
// 2^-40 (exactly 9.094947017729282379150390625e-13) at either end.
constexpr double kEdge = 9.094947017729282379150390625e-13;
constexpr double kLowestPower = -1024.0 + kEdge;
constexpr double kHighestPower = 1022.0 - kEdge;

// The log table's entries are four doubles, a cache line holding two; the
// exponential's two, a cache line holding four.
struct Tables {
  // Per interval i of the mantissa: the reciprocal c, -log2(c) high, low, 0.
  alignas(64) double log2[4 * kLogSize];
  // Per j: 2^(j / 1024) high, and the low part divided by the high part.
  alignas(64) double exp2[2 * kExpSize];
};

inline Tables make_tables() {
  Tables t;
  for (int i = 0; i < kLogSize; ++i) {
    t.log2[4 * i] = from_bits(kerum_tables::kLogTable[i][0]);
    t.log2[4 * i + 1] = from_bits(kerum_tables::kLogTable[i][1]);
    t.log2[4 * i + 2] = from_bits(kerum_tables::kLogTable[i][2]);
    t.log2[4 * i + 3] = 0.0;
  }
  for (int i = 0; i < kExpSize; ++i) {
    const double hi = from_bits(kerum_tables::kExp2Table[i][0]);
    const double lo = from_bits(kerum_tables::kExp2Table[i][1]);
    t.exp2[2 * i] = hi;
    t.exp2[2 * i + 1] = lo / hi;
  }
  return t;
}

inline const Tables& tables() {
  static const Tables built = make_tables();
  return built;
}

// Whether a column can take the fast path: a normal scale, and a general
// exponent e with 2^-800 <= |e| < 2^64, for which the exact product e L
// stays exact (exact_product). The others change no entry's bits by going
// to pow: with |e| >= 2^64 and v not 1, |e log2 v| > 2^64 2^-53 is out of
// the path's range anyway, and with |e| < 2^-800, |y| < 2^-789 and both
// routes give the scale itself.
inline bool fast_column(double scale, double exponent) {
  const std::uint64_t size = to_bits(exponent) & ~kSignBit;
  return size >= 0x0DF0000000000000ULL && size < 0x43F0000000000000ULL && is_normal(scale);
}

// The constants of the logarithm.
template <class Set>
struct LogTerms {
  typename Set::I high_bits;
  typename Set::V one, minus_half, inv_ln2_hi, inv_ln2_lo;
  typename Set::V c3, c4, c5, c6, exponent_bias;
  KERUM_ALWAYS_INLINE LogTerms()
      : high_bits(Set::iset(kHighBits)),
        one(Set::set(1.0)),
        minus_half(Set::set(-0.5)),
        inv_ln2_hi(Set::set(from_bits(kerum_tables::kInvLn2Hi))),
        inv_ln2_lo(Set::set(from_bits(kerum_tables::kInvLn2Lo))),
        c3(Set::set(from_bits(kerum_tables::kLogCoef3))),
        c4(Set::set(from_bits(kerum_tables::kLogCoef4))),
        c5(Set::set(from_bits(kerum_tables::kLogCoef5))),
        c6(Set::set(from_bits(kerum_tables::kLogCoef6))),
        exponent_bias(Set::set(4503599627371520.0)) {}  // 2^52 + 1024
};

// log2 of the values of one vector of entries, hi + lo.
template <class Set>
struct RowLogs {
  typename Set::V hi, lo;
};

// The log table's entries of a vector of values: the interval's reciprocal
// c and -log2(c) as hi + lo. A pass of its own (see row_logs): inside
// log2_vector the lookup would head its longest chain of dependent
// operations, and the processor would not reach far enough ahead to hide it.
template <class Set>
struct LogEntries {
  typename Set::V c, hi, lo;
};
template <class Set>
KERUM_ALWAYS_INLINE LogEntries<Set> log2_entries(const typename Set::V& v, const Tables& t) {
  typedef typename Set::I I;
  // The value's bits less the table's start: the interval in bits 41-51.
  const I rel = Set::bits(v) - Set::iset(kerum_tables::kLogOffset);
  const I index = Set::shl(Set::shr(rel, kLogShift) & Set::iset(kLogSize - 1), 2);
  LogEntries<Set> entries;
  typename Set::V unused;
  Set::lookup(t.log2, index, entries.c, entries.hi, entries.lo, unused);
  return entries;
}

// log2 of a vector of values, from their table entries. Below, v = 2^k z
// with z in [0.706, 1.412), and z lies in one of 2048 intervals with a
// reciprocal c of at most 20 bits, so that z c - 1 = a + b exactly and
// |z c - 1| <= 2^-12:
//   log2 v = k - log2 c + log(1 + a + b) / ln 2.
// The interval around 1 has c = 1, so that values near 1 keep their
// relative accuracy. Lanes whose value is not a positive normal double get
// NaN, which fails every entry of theirs over to pow. The error of hi + lo
// is derived at fast_entries.
template <class Set>
KERUM_ALWAYS_INLINE RowLogs<Set> log2_vector(const typename Set::V& v, const LogTerms<Set>& terms,
                                             const LogEntries<Set>& entries) {
  typedef typename Set::V V;
  typedef typename Set::I I;
  const I ix = Set::bits(v);
  // The value's bits less the table's start: k above the interval's bits
  // (negative k in two's complement).
  const I rel = ix - Set::iset(kerum_tables::kLogOffset);
  const I k_bits = rel & Set::iset(0xFFF0000000000000ULL);
  const I z_bits = ix - k_bits;
  const V k =
      Set::from(Set::shr(rel + Set::iset(std::uint64_t{1} << 62), 52) | Set::iset(kTwo52Bits)) -
      terms.exponent_bias;
  const V z = Set::from(z_bits);
  const V z_high = Set::from(z_bits & terms.high_bits);
  const V z_low = z - z_high;
  const V c = entries.c, table_hi = entries.hi, table_lo = entries.lo;
  // z c - 1 as zh + zl: both products are exact, and so is the first
  // difference, by the bits of c.
  const V a = z_high * c - terms.one;
  const V b = z_low * c;
  const V zh = a + b;
  const V zl = b - (zh - a);
  // log(1 + zh + zl) = zh - zh^2 / 2 + zl - zh zl + zh^3 P(zh), with
  // zh - zh^2 / 2 kept as two doubles.
  V sq, sq_err;
  exact_product<Set>(zh, zh, sq, sq_err);
  const V h2 = sq * terms.minus_half;
  const V l2 = sq_err * terms.minus_half - zh * zl;
  const V s = zh + h2;
  const V s_err = h2 - (s - zh);
  const V cube = (sq * zh) * (terms.c3 + zh * (terms.c4 + zh * (terms.c5 + zh * terms.c6)));
  const V rest = ((s_err + zl) + l2) + cube;
  // Divided by ln 2: s / ln 2 exactly as two doubles, plus the rest.
  V bh, bh_err;
  exact_product<Set>(s, terms.inv_ln2_hi, bh, bh_err);
  const V bl = bh_err + (s * terms.inv_ln2_lo + rest * terms.inv_ln2_hi);
  // (k + table) + bh + bl: k + table_hi is exact (table_hi is a multiple
  // of 2^-42 and |k + table_hi| < 2^11), and so is the rounding error of
  // its sum with bh, by Fast2Sum: for k other than 0, |k + table_hi| >= 1/2
  // exceeds |bh|; outside the interval around 1, |table| exceeds
  // |log2(1 + x)| >= |bh| (z is farther from 1 than from its interval's
  // middle), and in it the table is 0.
  const V kt = k + table_hi;
  const V h = kt + bh;
  const V e1 = bh - (h - kt);
  const V low = (e1 + table_lo) + bl;
  // A NaN in hi is enough to send the value's entries to pow.
  const V hi = Set::nan_unless_normal(v, h + low);
  return {hi, low - (hi - h)};
}

// What the fast path needs of its columns: the negated exponent, the
// significand of the scale, and the scale's binary exponent e2, as an
// integer and as a double.
template <class Set>
struct FastTerms {
  typename Set::V ne, ms, e2;
  typename Set::I e2_bits;  // e2 in the exponent field
};
template <class Set>
KERUM_ALWAYS_INLINE FastTerms<Set> fast_terms(const typename Set::V& scale,
                                              const typename Set::V& exponent) {
  const typename Set::V ne = Set::set(0.0) - exponent;  // exact: the exponent is not zero
  const typename Set::I e2 = biased_exponent<Set>(scale) - Set::iset(1023);
  return {ne, significand<Set>(scale), as_double<Set>(e2), Set::shl(e2, 52)};
}

// The fast path's entries of one vector, into `entry`, from the logarithms
// of their values and the terms of their columns; returns the lanes that
// must go to pow instead, as bits.
//
// Its error budget, relative to the result before the last rounding, with
// |x| = |z c - 1| <= 2^-12 (the log table's widest interval), |r| <= 2^-11
// and |y| < 1024 on the path:
// - the logarithm, relative to |L| (which is at least |x| / ln 2 in the
//   interval around 1, and 2^-12.47 in the others, whose terms are taken at
//   the largest |x| and the smallest |L| together): the series' truncation
//   |x|^7 / 7 (2^-86.8 of an absolute error, in ln units), its coefficients
//   rounded to doubles (2^-91.6), the rounding of cube (4 u of |x|^3 / 3,
//   2^-88.6), of rest and of its division by ln 2 (u |x|^3 / 3 each,
//   2^-90.6), the term zh^2 zl left out (u |x|^3, 2^-89); the table's low
//   part (at most 2^-43, as the high part is a multiple of 2^-42) rounded
//   to half its ulp and the two sums of low that take it in, 2^-94.7 in
//   all, absolute, so at most 2^-82.2 of |L| (the products and the other
//   sums are exact): relerr_log = 2^-73.0 (2^-74.0 around 1). As y = -e L, its error
//   is |y| relerr_log <= 1024 relerr_log, and 2^(y + dy) = 2^y (1 + ln2 dy):
//   1024 ln2 relerr_log = 2^-63.6.
// - p + yl = -e (hi + lo) to u^2 |p| (ne lo rounded; the product is exact),
//   times ln 2: 2^-96.5; the table's 2^(j / 1024), and t_rel, to 2^-106.
// - 2^r - 1: the Taylor polynomial's truncation (|r| ln2)^6 / 720 = 2^-78.7,
//   c1 = ln 2 rounded times |r|: 2^-66.3; the roundings of its evaluation:
//   c1 + r c2 and its sum with r2 (...), both below 1 (2^-54 each, times
//   |r|), and r (...) and q = poly + corr (1 + poly), both below 2^-11.5
//   (half an ulp, 2^-65, each): 2^-63.
// - scaled = ph + (pl + (ph q + pl q)), ph + pl exact: three roundings of
//   at most u |ph q|, 3 u 2^-11.53 = 2^-62.9 of ph.
// d_exp = 2^-61.9, and with the logarithm's share d = 2^-61.5.
template <class Set>
KERUM_ALWAYS_INLINE int fast_entries(const RowLogs<Set>& row, const FastTerms<Set>& col,
                                     const Tables& t, typename Set::V& entry) {
  typedef typename Set::V V;
  typedef typename Set::I I;
  // y = -e log2 v as p + yl: p rounded, yl its rounding error plus the low
  // part's share.
  V p, p_err;
  exact_product<Set>(col.ne, row.hi, p, p_err);
  const V yl = p_err + col.ne * row.lo;
  // p = K / 1024 + r, with K in the last bits of p + shift and |r| <= 2^-11.
  const V shift = Set::set(from_bits(kShiftBits));
  const V sum = p + shift;
  const I big_k = Set::bits(sum) - Set::iset(kShiftBits);
  const V kn = sum - shift;
  int outside = Set::outside(p, Set::set(kLowestPower), Set::set(kHighestPower));
  const V r = p - kn;
  const I j = big_k & Set::iset(kExpSize - 1);
  const I index = Set::shl(j, 1);
  V t_hi, t_rel;
  Set::lookup2(t.exp2, index, t_hi, t_rel);
  // 2^(j / 1024 + r + yl) = t_hi (1 + q): 2^r - 1 by its Taylor polynomial
  // (Estrin's scheme, for a shorter chain of dependent operations), and
  // 2^yl = 1 + yl ln 2 to well below 2^-80, |yl| being below 2^-42.
  const V c1 = Set::set(from_bits(kerum_tables::kExp2Coef1));
  const V r2 = r * r;
  const V poly = r * ((c1 + r * Set::set(from_bits(kerum_tables::kExp2Coef2))) +
                      r2 * ((Set::set(from_bits(kerum_tables::kExp2Coef3)) +
                             r * Set::set(from_bits(kerum_tables::kExp2Coef4))) +
                            r2 * Set::set(from_bits(kerum_tables::kExp2Coef5))));
  const V corr = t_rel + yl * c1;
  const V q = poly + corr * (Set::set(1.0) + poly);
  // ms t_hi exactly as ph + pl, then times 1 + q.
  V ph, pl;
  exact_product<Set>(col.ms, t_hi, ph, pl);
  const V scaled = ph + (pl + (ph * q + pl * q));
  // Times 2^(k + e2), k = K div 1024, through the exponent bits, where the
  // result stays a normal double. As scaled has an exponent of 0 to 2, it
  // does for sure where k + e2 is in [-1022, 1021], which kn + e2 in that
  // range implies (kn is k + j / 1024); only the entries nearer the edges
  // need the exact test, on the exponent of scaled. All the sums are of
  // small integers and multiples of 1/1024, exact.
  entry = Set::from(Set::bits(scaled) +
                    Set::shl(big_k & Set::iset(~std::uint64_t{kExpSize - 1}), kExpShift) +
                    col.e2_bits);
  if (Set::outside(kn + col.e2, Set::set(-1022.0), Set::set(1021.0))) {
    const V k = kn - as_double<Set>(j) * Set::set(1.0 / kExpSize);
    const V power = (as_double<Set>(biased_exponent<Set>(scaled) - Set::iset(1023)) + k) + col.e2;
    outside |= Set::outside(power, Set::set(-1022.0), Set::set(1023.0));
  }
  return outside;
}

#endif  // KERUM_FAST_BANDWIDTHS

// ---------------------------------------------------------------------------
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
// ---------------------------------------------------------------------------

// The terms of exact columns, in vectors: the significand of each scale,
// its reciprocal (for the corrections, which need only a few bits), and its
// biased exponent.
template <class Set>
struct ExactTerms {
  typename Set::V ms, inv_ms;
  typename Set::I ks;
};
template <class Set>
KERUM_ALWAYS_INLINE ExactTerms<Set> exact_terms(const typename Set::V& scale) {
  const typename Set::V ms = significand<Set>(scale);
  return {ms, Set::set(1.0) / ms, biased_exponent<Set>(scale)};
}

// q = fl(ms / x), and ms - q x exactly as r (q x is exact as two doubles).
template <class Set>
KERUM_ALWAYS_INLINE void exact_quotient(const typename Set::V& ms, const typename Set::V& x,
                                        typename Set::V& q, typename Set::V& r) {
  typename Set::V qx, qxe;
  q = ms / x;
  exact_product<Set>(q, x, qx, qxe);
  r = (ms - qx) - qxe;
}

// Each route is in two parts: what it needs of the values alone (the
// *_rows terms, which a short grid computes once for all its columns), and
// the entries from those and the column's terms.

// scale / v^2 for one vector of entries; returns the lanes to redo.
template <class Set>
struct TwoRows {
  typename Set::V p, pe;
  typename Set::I kv;
  int outside;
};
template <class Set>
KERUM_ALWAYS_INLINE TwoRows<Set> two_rows(const typename Set::V& v) {
  typedef typename Set::V V;
  TwoRows<Set> rows;
  // pow(v, 2) must be normal, as its entries are C's where it is not:
  // |v| in [2^-511, 2^512).
  rows.outside = outside_range<Set>(v, std::ldexp(1.0, -511),
                                    std::ldexp(1 - std::ldexp(1.0, -53), 512), false);
  const V mv = Set::from((Set::bits(v) & Set::iset(0x000FFFFFFFFFFFFFULL)) | Set::iset(kOneBits));
  exact_product<Set>(mv, mv, rows.p, rows.pe);
  rows.kv = biased_exponent<Set>(v);
  return rows;
}
template <class Set>
KERUM_ALWAYS_INLINE int two_entries(const TwoRows<Set>& rows, const ExactTerms<Set>& col,
                                    typename Set::V& entry) {
  typedef typename Set::V V;
  V q, r;
  exact_quotient<Set>(col.ms, rows.p, q, r);
  // 1 / p = q / ms to 2^-51, which is all the correction needs.
  const V t = q + (r - q * rows.pe) * (q * col.inv_ms);
  int outside = rows.outside;
  entry = scale_by<Set>(t, (col.ks - rows.kv) - (rows.kv - Set::iset(1023)), outside);
  return outside;
}

// scale / sqrt(v) for one vector of entries; returns the lanes to redo.
template <class Set>
struct HalfRows {
  typename Set::V root, d;
  typename Set::I j;
  int outside;
};
// The lanes that 0.5 is not made for: values that are not positive normal.
template <class Set>
KERUM_ALWAYS_INLINE int half_outside(const typename Set::V& v) {
  return outside_range<Set>(v, DBL_MIN, DBL_MAX, true);
}
template <class Set>
KERUM_ALWAYS_INLINE HalfRows<Set> half_rows(const typename Set::V& v) {
  typedef typename Set::V V;
  typedef typename Set::I I;
  HalfRows<Set> rows;
  rows.outside = half_outside<Set>(v);
  // kv = biased - 1023 and j = floor(kv / 2) = (biased + 1) div 2 - 512;
  // m = v 2^(-2j) is in [1, 4).
  const I biased = biased_exponent<Set>(v);
  rows.j = Set::shr(biased + Set::iset(1), 1) - Set::iset(512);
  const V m = Set::from(Set::bits(v) - Set::shl(rows.j, 53));
  rows.root = Set::sqrt(m);
  V rr, rre;
  exact_product<Set>(rows.root, rows.root, rr, rre);
  rows.d = (m - rr) - rre;
  return rows;
}
template <class Set>
KERUM_ALWAYS_INLINE int half_entries(const HalfRows<Set>& rows, const ExactTerms<Set>& col,
                                     typename Set::V& entry) {
  typedef typename Set::V V;
  V q, rem;
  exact_quotient<Set>(col.ms, rows.root, q, rem);
  // 1 / root = w = q / ms to 2^-51, which is all the corrections need.
  const V w = q * col.inv_ms;
  const V t = q + (rem * w - (q * rows.d) * (Set::set(0.5) * (w * w)));
  int outside = rows.outside;
  entry = scale_by<Set>(t, (col.ks - Set::iset(1023)) - rows.j, outside);
  return outside;
}

// A route's entries from the values themselves.
template <class Set, class Rows, Rows (*rows)(const typename Set::V&),
          int (*entries)(const Rows&, const ExactTerms<Set>&, typename Set::V&)>
KERUM_ALWAYS_INLINE int by_rows(const typename Set::V& v, const ExactTerms<Set>& col,
                                typename Set::V& entry) {
  return entries(rows(v), col, entry);
}

// scale / v and scale * v are rounded once as they stand. The lanes that
// come out NaN get the rule's NaN; for -1 the lanes whose pow(v, -1) is not
// normal (|v| outside [2^-1022, 2^1022]: it overflows for subnormal v) take
// the plain form.
template <class Set>
KERUM_ALWAYS_INLINE int one_entries(const typename Set::V& v, const typename Set::V& scale,
                                    typename Set::V& entry) {
  entry = scale / v;
  return Set::outside(entry, Set::set(-HUGE_VAL), Set::set(HUGE_VAL));
}
template <class Set>
KERUM_ALWAYS_INLINE int minus_one_entries(const typename Set::V& v, const typename Set::V& scale,
                                          typename Set::V& entry) {
  entry = scale * v;
  return outside_range<Set>(v, DBL_MIN, std::ldexp(1.0, 1022), false);
}

}  // namespace kerum_math

#endif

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
#include "simd.h"

// Each column takes one route, by its scale and exponent: missing scales
// and exponents, the exponents 0, 1, 2, -1 and 0.5 by exact and cheaper
// operations, general exponents by a fast path, scale * 2^(-e * log2 v),
// where every operand is in a range for which that path's error is bounded
// well below half a unit in the last place, and everything else by
// scale / pow(v, e).
//
// The fast path must give the same bits on every machine, so it is one
// algorithm written once over the instruction sets of simd.h, all doing the
// same IEEE operations in the same order: no fused multiply-add, table
// lookups by index, rounding to integers by adding a large constant and
// powers of two by adding to the exponent bits.
//
// simd.h switches off the fusing of a * b + c, which would round
// differently on machines with fused multiply-add, and the reordering of
// IEEE operations. Where doubles may be evaluated in extra precision (x87),
// or where the compiler was told it may reorder or drop IEEE operations
// (-ffast-math, -fassociative-math, -ffinite-math-only), the fast path is
// not built at all, and where the arithmetic fuses all the same (clang
// under -ffp-contract=fast, which overrides the pragma), it is not used:
// those columns go to pow.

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

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ULL;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kOneBits = 0x3FF0000000000000ULL;
constexpr std::uint64_t kNaNBits = kInfinityBits | kQuietBit;

bool is_nan(double x) { return (to_bits(x) & ~kSignBit) > kInfinityBits; }
bool is_zero(double x) { return (to_bits(x) & ~kSignBit) == 0; }
bool is_one(double x) { return to_bits(x) == kOneBits; }
bool is_minus_infinity(double x) { return to_bits(x) == (kSignBit | kInfinityBits); }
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

// What an entry costs, in the units of Interrupts (a scanned element, about
// half a nanosecond): a cheap operation, the fast path, pow.
constexpr std::int64_t kCheapCost = 1;
constexpr std::int64_t kFastCost = 4;
constexpr std::int64_t kPowCost = 32;

// Rows filled between two looks at the interrupt count.
constexpr R_xlen_t kPieceRows = 4096;

// column[i] = entry(i) for the n rows, a piece at a time.
template <class Entry>
void fill_rows(double* column, R_xlen_t n, std::int64_t cost, Interrupts& interrupts,
               Entry entry) {
  for (R_xlen_t start = 0; start < n; start += kPieceRows) {
    const R_xlen_t end = n - start < kPieceRows ? n : start + kPieceRows;
    for (R_xlen_t i = start; i < end; ++i) column[i] = entry(i);
    interrupts.add((end - start) * cost);
  }
}

// pow(v, 0.5) through the cheaper square root, keeping pow's special values
// where sqrt has others: pow(-0, 0.5) is +0 and pow(-Inf, 0.5) is +Inf.
inline double pow_half(double v) {
  if (is_minus_infinity(v)) return std::numeric_limits<double>::infinity();
  const double root = std::sqrt(v);
  return is_zero(root) ? 0.0 : root;
}

// scale / pow(v, e), the route of the exponents that no other takes.
inline double pow_entry(double scale, double v, double exponent) {
  return settle(scale / std::pow(v, exponent), v, exponent);
}

// Fills one column where the scale or the exponent decides its entries,
// where the exponent has an exact, cheaper operation whose result matches
// pow up to the last-place rounding, with the same infinities and zeros, or
// where the fast path cannot take it (that route, pow, too). Returns false,
// writing nothing, for a column of the fast path.
bool fill_column(double* column, const double* values, R_xlen_t n, double scale,
                 double exponent, bool fast_path, Interrupts& interrupts) {
  const double* v = values;
  if (is_nan(scale)) {
    const double entry = quiet(scale);
    fill_rows(column, n, kCheapCost, interrupts, [&](R_xlen_t) { return entry; });
  } else if (is_zero(exponent)) {
    fill_rows(column, n, kCheapCost, interrupts, [&](R_xlen_t) { return scale; });
  } else if (is_nan(exponent)) {
    fill_rows(column, n, kCheapCost, interrupts, [&](R_xlen_t i) {
      return is_one(v[i]) ? scale : missing_entry(v[i], exponent);
    });
  } else if (exponent == 1.0) {
    fill_rows(column, n, kCheapCost, interrupts,
              [&](R_xlen_t i) { return settle(scale / v[i], v[i], exponent); });
  } else if (exponent == 2.0) {
    fill_rows(column, n, kCheapCost, interrupts,
              [&](R_xlen_t i) { return settle(scale / (v[i] * v[i]), v[i], exponent); });
  } else if (exponent == -1.0) {
    fill_rows(column, n, kCheapCost, interrupts,
              [&](R_xlen_t i) { return settle(scale / (1.0 / v[i]), v[i], exponent); });
  } else if (exponent == 0.5) {
    fill_rows(column, n, kCheapCost, interrupts,
              [&](R_xlen_t i) { return settle(scale / pow_half(v[i]), v[i], exponent); });
  } else if (fast_path) {
    return false;
  } else {
    fill_rows(column, n, kPowCost, interrupts,
              [&](R_xlen_t i) { return pow_entry(scale, v[i], exponent); });
  }
  return true;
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
KERUM_ALWAYS_INLINE void fill_fast(const double* values, R_xlen_t n, const Column* cols, int count,
                                   Interrupts& interrupts) {
  constexpr int width = A::kWidth;
  const Tables& t = tables();
  // Rows of one block, rounded up to whole chunks; too large for the stack
  // of every platform's threads. new[] leaves the doubles uninitialised.
  const int capacity = (static_cast<int>(std::min<R_xlen_t>(kRows, n)) + width - 1) / width * width;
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
  for (R_xlen_t start = 0; start < n; start += kRows) {
    const int rows = static_cast<int>(std::min<R_xlen_t>(kRows, n - start));
    const int padded = (rows + width - 1) / width * width;
    for (int i = 0; i < rows; ++i) block[i] = values[start + i];
    for (int i = rows; i < padded; ++i) block[i] = 1.0;
    row_logs<A>(block, padded, t, logs);
    for (int c = 0; c < count; ++c) {
      const Column& col = cols[c];
      double* out = col.out + start;
      interrupts.add(rows * kFastCost);
      if (!column_block<A>(logs, rows, col, t, out, fails)) continue;
      for (int chunk = 0; chunk * width < rows; ++chunk) {
        if (!fails[chunk]) continue;
        for (int l = 0; l < width; ++l) {
          const int i = chunk * width + l;
          if ((fails[chunk] >> l & 1) && i < rows) {
            out[i] = pow_entry(col.scale, values[start + i], col.exponent);
          }
        }
      }
    }
  }
}

// The kernel for simd.h's dispatch.
struct FastFill {
  template <class A>
  static KERUM_ALWAYS_INLINE void run(const double* values, R_xlen_t n, const Column* cols,
                                      int count, Interrupts& interrupts) {
    fill_fast<A>(values, n, cols, count, interrupts);
  }
};

// Whether this file's arithmetic rounds a * b + c once: (1 + 2^-30)^2 is
// 1 + 2^-29 + 2^-60, which rounds to 1 + 2^-29 unless the square and the
// difference are fused. The operand is volatile, so that nothing is folded.
bool fuses_multiply_add() {
  volatile double operand = 1.0 + std::ldexp(1.0, -30);
  const double x = operand;
  return x * x - (1.0 + std::ldexp(1.0, -29)) != 0.0;
}

#endif  // KERUM_FAST_BANDWIDTHS

}  // namespace

bool fast_bandwidths() {
#ifdef KERUM_FAST_BANDWIDTHS
  static const bool usable = !fuses_multiply_add();
  return usable;
#else
  return false;
#endif
}

Rcpp::NumericMatrix get_bandwidths(Rcpp::NumericVector values,
                                   Rcpp::NumericVector scales,
                                   Rcpp::NumericVector exponents) {
  // The entry routine has checked the lengths: n and m are R integers, and
  // there are at least m exponents.
  const int n = static_cast<int>(values.size());
  const int m = static_cast<int>(scales.size());

  // Every element is written below, so the matrix is not zero-filled first.
  Rcpp::NumericMatrix bandwidths(Rcpp::no_init(n, m));
  double* out = bandwidths.begin();
  const double* v = values.begin();
  Interrupts interrupts;
#ifdef KERUM_FAST_BANDWIDTHS
  const bool fast_usable = fast_bandwidths();
  std::vector<Column> fast;
  for (int j = 0; j < m; ++j) {
    double* column = out + column_offset(j, n);
    const bool fast_path = fast_usable && fast_column(scales[j], exponents[j]);
    if (!fill_column(column, v, n, scales[j], exponents[j], fast_path, interrupts)) {
      fast.push_back(make_column(column, scales[j], exponents[j]));
    }
  }
  if (!fast.empty() && n > 0) {
    kerum_simd::dispatch<FastFill>(v, n, fast.data(), static_cast<int>(fast.size()), interrupts);
  }
#else
  for (int j = 0; j < m; ++j) {
    fill_column(out + column_offset(j, n), v, n, scales[j], exponents[j], false, interrupts);
  }
#endif
  return bandwidths;
}

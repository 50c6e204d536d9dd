// The routes of the bandwidth kernel's columns (see bandwidths.cpp): the
// rule for missing values that every entry follows, which route a column
// takes by its scale and exponent (and a block of columns, a vector of
// them at a time), the plain form of each route, what an entry of each
// costs, the exact routes across a short grid's columns, and the vector
// routes over rows held in arrays.
#ifndef KERUM_BANDWIDTH_ROUTES_H
#define KERUM_BANDWIDTH_ROUTES_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "bandwidth_math.h"

namespace kerum_routes {

using namespace kerum_math;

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

constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kNaNBits = kInfinityBits | kQuietBit;

inline bool is_nan(double x) { return (to_bits(x) & ~kSignBit) > kInfinityBits; }
inline bool is_zero(double x) { return (to_bits(x) & ~kSignBit) == 0; }
inline bool is_one(double x) { return to_bits(x) == kOneBits; }
inline bool is_minus_infinity(double x) { return to_bits(x) == (kSignBit | kInfinityBits); }
inline double quiet(double nan) { return from_bits(to_bits(nan) | kQuietBit); }

// The entry of a value and exponent, neither of which is zero or one that
// decides it, whose computation gave NaN.
inline double missing_entry(double value, double exponent) {
  if (is_nan(value)) return quiet(value);
  if (is_nan(exponent)) return quiet(exponent);
  return from_bits(kNaNBits);
}

// An entry as computed, or where it came out NaN, the NaN of the rule.
inline double entry_or_rule(double entry, double value, double exponent) {
  return is_nan(entry) ? missing_entry(value, exponent) : entry;
}

// pow(v, 0.5) through the cheaper square root, keeping pow's special values
// where sqrt has others: pow(-0, 0.5) is +0 and pow(-Inf, 0.5) is +Inf.
inline double pow_half(double v) {
  if (is_minus_infinity(v)) return std::numeric_limits<double>::infinity();
  const double root = std::sqrt(v);
  return is_zero(root) ? 0.0 : root;
}

// ---------------------------------------------------------------------------
// Routes. The vector routes come first, so that a route's number is its
// place among them.
// ---------------------------------------------------------------------------

enum class Route {
  kOne,              // scale / v
  kMinusOne,         // scale * v
  kTwo,              // scale / v^2, rounded once
  kHalf,             // scale / sqrt(v), rounded once
  kFast,             // scale * 2^(-e log2 v)
  kMissingScale,     // every entry the scale's NaN
  kScale,            // exponent +-0: every entry the scale
  kMissingExponent,  // the scale for a value of one, else the rule's NaN
  kPow               // scale / pow(v, e)
};
constexpr int kVectorRoutes = static_cast<int>(Route::kFast) + 1;

// An entry by the plain form of its route, the form every entry falls back
// on that a vector route is not made for: the same operations as pow would
// need, with C's special values (pow(v, -1) overflows to Inf for subnormal
// v, so the entry is 0), and the rule's NaNs.
inline double plain_entry(Route route, double scale, double v, double exponent) {
  switch (route) {
    case Route::kOne:
      return entry_or_rule(scale / v, v, exponent);
    case Route::kMinusOne:
      return entry_or_rule(scale / (1.0 / v), v, exponent);
    case Route::kTwo:
      return entry_or_rule(scale / (v * v), v, exponent);
    case Route::kHalf:
      return entry_or_rule(scale / pow_half(v), v, exponent);
    default:
      return entry_or_rule(scale / std::pow(v, exponent), v, exponent);
  }
}

// What an entry costs, in the units of Interrupts (a scanned element, about
// half a nanosecond), rounded to a power of two from make bench's times per
// entry: pow about 16 ns, the fast path 2 to 3 ns on grids of many columns
// (up to 6 on a single column, where its checks come a few milliseconds
// apart, still prompt), 2 and 0.5 about 1 ns, the rest half a nanosecond or
// less.
inline std::int64_t cost_of(Route route) {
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

// Whether the vector routes are used: the fast path's and the exact routes
// of 2 and 0.5 (which need the same exact arithmetic).
inline bool vector_routes() {
#ifdef KERUM_FAST_BANDWIDTHS
  static const bool usable = !fuses_multiply_add();
  return usable;
#else
  return false;
#endif
}

inline Route route_of(double scale, double exponent, bool vector) {
  if (is_nan(scale)) return Route::kMissingScale;
  if (is_zero(exponent)) return Route::kScale;
  if (is_nan(exponent)) return Route::kMissingExponent;
  if (exponent == 1.0) return Route::kOne;
  if (exponent == -1.0) return Route::kMinusOne;
  if (exponent == 2.0) return Route::kTwo;
  if (exponent == 0.5) return Route::kHalf;
#ifdef KERUM_FAST_BANDWIDTHS
  if (vector && fast_column(scale, exponent)) return Route::kFast;
#else
  (void)vector;
#endif
  return Route::kPow;
}

// Whether a column's entries take its route's vector form: the exact routes
// of 2 and 0.5 need the arithmetic of the fast path and a normal scale;
// with any other, their plain forms give C's special values.
inline bool by_vector(Route route, double scale, bool vector) {
  switch (route) {
    case Route::kOne:
    case Route::kMinusOne:
    case Route::kFast:
      return true;
    case Route::kTwo:
    case Route::kHalf:
      return vector && is_normal(scale);
    default:
      return false;
  }
}

// The lanes where x is c, as bits.
template <class Set>
KERUM_ALWAYS_INLINE int lanes_of(const typename Set::V& x, double c) {
  return Set::outside(x, Set::set(c), Set::set(c)) ^ ((1 << Set::kWidth) - 1);
}

// The vector route that every column of a block of a short grid takes
// (scales and exponents, read a vector past `cols`), or kPow where
// they do not share one: decided a vector of columns at a time, without
// the branches of route_of(), which in a short grid cost as much as its
// entries. Like route_of(): the fast path's columns have a normal scale,
// an exponent in fast_column()'s range that is not one of the exact
// routes'; the exact routes' have the head's exponent, and a scale that is
// normal (2, 0.5) or no NaN (1, -1). Sizes are compared as doubles, which
// for these bounds is the same as comparing their bits, and exponents
// equal to 1, -1, 2 or 0.5 are those of their bits.
template <class Set>
KERUM_ALWAYS_INLINE Route shared_route(const double* scales, const double* exponents, int cols,
                                       bool vector) {
  constexpr int width = Set::kWidth;
  const Route head = route_of(scales[0], exponents[0], vector);
  if (!by_vector(head, scales[0], vector)) return Route::kPow;
  const bool fast = head == Route::kFast;
  const bool normal = fast || head == Route::kTwo || head == Route::kHalf;
  // Scales of a size in [lowest, highest]; exponents equal to the head's
  // or, for the fast path, of a size in [2^-800, 2^64) and none of 1, -1,
  // 2 and 0.5.
  const double lowest = normal ? DBL_MIN : 0.0;
  const double highest = normal ? DBL_MAX : HUGE_VAL;
  const double smallest = std::ldexp(1.0, -800);
  const double largest = std::ldexp(1.0 - std::ldexp(1.0, -53), 64);
  int differ = 0;
  // The columns past the block's end repeat its last.
  for (int c = 0; c < cols; c += width) {
    const typename Set::V e = Set::load(exponents + c);
    differ |= outside_range<Set>(Set::load(scales + c), lowest, highest, false);
    if (fast) {
      differ |= outside_range<Set>(e, smallest, largest, false) | lanes_of<Set>(e, 1.0) |
                lanes_of<Set>(e, -1.0) | lanes_of<Set>(e, 2.0) | lanes_of<Set>(e, 0.5);
    } else {
      differ |= Set::outside(e, Set::set(exponents[0]), Set::set(exponents[0]));
    }
    // A block of mixed routes is told early, every 4 vectors.
    if ((c / width & 3) == 3 && differ) return Route::kPow;
  }
  return differ ? Route::kPow : head;
}

// The exact routes are the first four, and these their exponents.
constexpr int kExactRoutes = 4;
constexpr double kExactExponents[kExactRoutes] = {1.0, -1.0, 2.0, 0.5};
static_assert(static_cast<int>(Route::kOne) == 0 && static_cast<int>(Route::kMinusOne) == 1 &&
                  static_cast<int>(Route::kTwo) == 2 && static_cast<int>(Route::kHalf) == 3,
              "the exact routes index kExactExponents");

// Whether every column of a block of at most 64 * words columns (scales
// and exponents, read a vector past `cols`) takes an exact route by its
// vector form, as route_of() and by_vector() decide: 1 and -1 with a scale
// that is no NaN, and where the vector routes are used, 2 and 0.5 with a
// normal scale. If so, `columns` has each route's columns as bits.
template <class Set, int words>
KERUM_ALWAYS_INLINE bool exact_routes(const double* scales, const double* exponents, int cols,
                                      bool vector, std::uint64_t (&columns)[kExactRoutes][words]) {
  constexpr int width = Set::kWidth;
  constexpr int all = (1 << width) - 1;
  for (auto& route : columns) {
    for (std::uint64_t& word : route) word = 0;
  }
  for (int c = 0; c < cols; c += width) {
    const typename Set::V scale = Set::load(scales + c);
    const typename Set::V e = Set::load(exponents + c);
    const int lanes = cols - c < width ? (1 << (cols - c)) - 1 : all;
    const int no_nan = ~outside_range<Set>(scale, 0.0, HUGE_VAL, false) & lanes;
    const int normal = vector ? ~outside_range<Set>(scale, DBL_MIN, DBL_MAX, false) & lanes : 0;
    int of_route[kExactRoutes];
    int exact = 0;
    for (int r = 0; r < kExactRoutes; ++r) {
      of_route[r] = lanes_of<Set>(e, kExactExponents[r]) & (r < 2 ? no_nan : normal);
      exact |= of_route[r];
    }
    if (exact != lanes) return false;
    for (int r = 0; r < kExactRoutes; ++r) {
      columns[r][c / 64] |= static_cast<std::uint64_t>(of_route[r]) << (c % 64);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The exact routes across the columns of a short grid, a vector of columns
// and one row at a time, with what they need of each row computed once.
// ---------------------------------------------------------------------------

// What the exact routes need of each of a short grid's n rows (at most
// `most`), its value taken across a vector of columns.
template <class Set, int most>
struct ExactRows {
  typename Set::V v[most];
  TwoRows<Set> two[most];
  HalfRows<Set> half[most];
  KERUM_ALWAYS_INLINE ExactRows(const double* values, int n) {
    for (int i = 0; i < n; ++i) {
      v[i] = Set::set(values[i]);
      two[i] = two_rows<Set>(v[i]);
      half[i] = half_rows<Set>(v[i]);
    }
  }
};

// Exact route `route` for `count` columns of a short grid, whose positions
// in `staged` and scales are side by side in `positions` and `scales`
// (padded to whole vectors with the last of them): `staged` gets the
// entries of each column's n rows from n * position on; the lanes to redo
// take the plain form, on the rows' `values`.
template <class Set, Route route, int most>
KERUM_ALWAYS_INLINE void exact_across(const ExactRows<Set, most>& rows, const double* values,
                                      int n, const int* positions, const double* scales,
                                      int count, double* staged) {
  typedef typename Set::V V;
  constexpr int width = Set::kWidth;
  constexpr double exponent = kExactExponents[static_cast<int>(route)];
  for (int k = 0; k < count; k += width) {
    const V scale = Set::load(scales + k);
    ExactTerms<Set> terms;
    if (route == Route::kTwo || route == Route::kHalf) terms = exact_terms<Set>(scale);
    double* out[width];
    for (int l = 0; l < width; ++l) out[l] = staged + positions[k + l] * n;
    for (int i = 0; i < n; ++i) {
      V entry;
      const int redo = route == Route::kOne        ? one_entries<Set>(rows.v[i], scale, entry)
                       : route == Route::kMinusOne ? minus_one_entries<Set>(rows.v[i], scale, entry)
                       : route == Route::kTwo      ? two_entries<Set>(rows.two[i], terms, entry)
                                                   : half_entries<Set>(rows.half[i], terms, entry);
      double lanes[width];
      Set::store(lanes, entry);
      for (int l = 0; l < width; ++l) out[l][i] = lanes[l];
      for (int l = 0; redo && l < width; ++l) {
        if (redo >> l & 1) out[l][i] = plain_entry(route, scales[k + l], values[i], exponent);
      }
    }
  }
}
template <class Set, int most>
KERUM_ALWAYS_INLINE void exact_across(Route route, const ExactRows<Set, most>& rows,
                                      const double* values, int n, const int* positions,
                                      const double* scales, int count, double* staged) {
  switch (route) {
    case Route::kOne:
      return exact_across<Set, Route::kOne>(rows, values, n, positions, scales, count, staged);
    case Route::kMinusOne:
      return exact_across<Set, Route::kMinusOne>(rows, values, n, positions, scales, count, staged);
    case Route::kTwo:
      return exact_across<Set, Route::kTwo>(rows, values, n, positions, scales, count, staged);
    default:
      return exact_across<Set, Route::kHalf>(rows, values, n, positions, scales, count, staged);
  }
}

// ---------------------------------------------------------------------------
// The vector routes over rows held in arrays: `arrays` has the rows'
// values, and log2 of each as hi + lo. A route has its column terms,
// terms(scales, exponents), and its entries for one vector of lanes,
// entries(arrays, rows, terms, entry), which returns the lanes to redo;
// `rows` reads an array as the lanes need it: Down, a vector of rows of one
// column; Across, one row for a vector of columns.
// ---------------------------------------------------------------------------

template <class Set>
struct Down {
  int i;
  KERUM_ALWAYS_INLINE typename Set::V operator()(const double* rows) const {
    return Set::load(rows + i);
  }
};
template <class Set>
struct Across {
  int i;
  KERUM_ALWAYS_INLINE typename Set::V operator()(const double* rows) const {
    return Set::set(rows[i]);
  }
};

// The routes whose entries need only the rows' values: with make(scale)
// their column terms and compute(v, terms, entry) their entries.
template <class Set, class T, T (*make)(const typename Set::V&),
          int (*compute)(const typename Set::V&, const T&, typename Set::V&)>
struct ValueRoute {
  typedef T Terms;
  KERUM_ALWAYS_INLINE Terms terms(const typename Set::V& scale, const typename Set::V&) const {
    return make(scale);
  }
  template <class Arrays, class Rows>
  KERUM_ALWAYS_INLINE int entries(const Arrays& arrays, Rows rows, const Terms& terms,
                                  typename Set::V& entry) const {
    return compute(rows(arrays.values), terms, entry);
  }
};
// 1 and -1 need of a column its scale alone.
template <class Set>
KERUM_ALWAYS_INLINE typename Set::V scale_itself(const typename Set::V& scale) {
  return scale;
}
template <class Set>
using OneRoute = ValueRoute<Set, typename Set::V, scale_itself<Set>, one_entries<Set>>;
template <class Set>
using MinusOneRoute = ValueRoute<Set, typename Set::V, scale_itself<Set>, minus_one_entries<Set>>;
template <class Set>
using TwoRoute = ValueRoute<Set, ExactTerms<Set>, exact_terms<Set>,
                            by_rows<Set, TwoRows<Set>, two_rows<Set>, two_entries<Set>>>;
template <class Set>
using HalfRoute = ValueRoute<Set, ExactTerms<Set>, exact_terms<Set>,
                             by_rows<Set, HalfRows<Set>, half_rows<Set>, half_entries<Set>>>;
// 0.5 where half_rows() of every row is in arrays beforehand (root, d and
// the bits of j): the square roots, which cost the most, once a row, not
// once an entry.
template <class Set>
struct HalfArraysRoute {
  typedef ExactTerms<Set> Terms;
  KERUM_ALWAYS_INLINE Terms terms(const typename Set::V& scale, const typename Set::V&) const {
    return exact_terms<Set>(scale);
  }
  template <class Arrays, class Rows>
  KERUM_ALWAYS_INLINE int entries(const Arrays& arrays, Rows rows, const Terms& terms,
                                  typename Set::V& entry) const {
    const HalfRows<Set> half{rows(arrays.half_root), rows(arrays.half_d),
                             Set::bits(rows(arrays.half_j)), half_outside<Set>(rows(arrays.values))};
    return half_entries<Set>(half, terms, entry);
  }
};
#ifdef KERUM_FAST_BANDWIDTHS
template <class Set>
struct FastRoute {
  const Tables& t;
  typedef FastTerms<Set> Terms;
  KERUM_ALWAYS_INLINE Terms terms(const typename Set::V& scale,
                                  const typename Set::V& exponent) const {
    return fast_terms<Set>(scale, exponent);
  }
  template <class Arrays, class Rows>
  KERUM_ALWAYS_INLINE int entries(const Arrays& arrays, Rows rows, const Terms& terms,
                                  typename Set::V& entry) const {
    const RowLogs<Set> logs{rows(arrays.hi), rows(arrays.lo)};
    return fast_entries<Set>(logs, terms, t, entry);
  }
};
#endif

}  // namespace kerum_routes

#endif

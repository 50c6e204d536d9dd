// The routes of the bandwidth kernel's columns (see bandwidths.cpp): the
// rule for missing values that every entry follows, which route a column
// takes by its scale and exponent, the plain form of each route, and what
// an entry of each costs.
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

}  // namespace kerum_routes

#endif

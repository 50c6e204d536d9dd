// The rule of each element type, one struct per type: when an element is
// missing and when it equals another, on bits. The scans (scan.h,
// constants.cpp, groups.cpp) and the numbering of groups (group_codes.cpp)
// all take their rules from here.
#ifndef KERUM_RULES_H
#define KERUM_RULES_H

#include <Rcpp.h>

#include <cstdint>
#include <string>

#include <R_ext/Memory.h>

#include "r_data.h"
#include "simd.h"

namespace kerum {

using kerum_simd::bit_cast;
using kerum_simd::kInfinityBits;
using kerum_simd::kSignBit;

// ---------------------------------------------------------------------------
// The rule of each element type: when an element is missing, and when it
// equals the first element (which is never missing): one struct per type,
// the only definition of it. The rules are written on bits, so that no
// compiler option (-ffinite-math-only, -ffast-math) can change them.
//
// Each rule has the storage type Element; a Target made from the first
// element; same(x, target); is_missing(x); and words(target), the pattern
// of (word & mask) == bits on each 64-bit word of a 16-byte span of
// elements equal to the first, so that whole registers can be compared at
// once. Where same() holds of other elements too, or to pass over missing
// ones, kPassing says which lanes of a register may pass besides: a NaN's
// (kNan), or those equal to passing_word() (kEqual32, kEqual64); with
// kPassAlways they pass in every scan (they are equal elements), else only
// where missing values are left out.
// ---------------------------------------------------------------------------

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

enum class Passing { kNone, kNan, kEqual32, kEqual64 };

// The pattern of 16 bytes of equal elements: two 64-bit words of bits, and
// the mask of those that count; the bits are 0 outside the mask.
struct Words {
  std::uint64_t bits[2], mask[2];
};

// A double's part of a target: its bits, with the sign masked off for a
// zero, so that -0 equals 0.
struct DoubleTarget {
  std::uint64_t bits, mask;
};
inline DoubleTarget double_target(double first) {
  const std::uint64_t bits = bit_cast<std::uint64_t>(first);
  if ((bits & ~kSignBit) == 0) return {0, ~kSignBit};
  return {bits, kAllBits};
}
inline bool double_same(double x, DoubleTarget t) {
  return (bit_cast<std::uint64_t>(x) & t.mask) == t.bits;
}

// Doubles compare as IEEE ==: equal when their bits are, but for the sign of
// a zero; a NaN (NA_real_ among them) equals nothing, and its bits are never
// those of a first element, which is not NaN.
struct DoubleRule {
  typedef double Element;
  typedef DoubleTarget Target;
  static constexpr Passing kPassing = Passing::kNan;
  static constexpr bool kPassAlways = false;
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(Target) { return 0; }
  static KERUM_ALWAYS_INLINE bool is_missing(double x) {
    return (bit_cast<std::uint64_t>(x) & ~kSignBit) > kInfinityBits;
  }
  static KERUM_ALWAYS_INLINE Target target(double first) { return double_target(first); }
  static KERUM_ALWAYS_INLINE bool same(double x, Target t) { return double_same(x, t); }
  static KERUM_ALWAYS_INLINE Words words(Target t) { return {{t.bits, t.bits}, {t.mask, t.mask}}; }
};

// Integers and logicals (both 32-bit): equal when their bits are; NA
// (NA_integer_, NA_logical) is INT_MIN.
struct IntegerRule {
  typedef int Element;
  typedef std::uint32_t Target;
  static constexpr Passing kPassing = Passing::kEqual32;
  static constexpr bool kPassAlways = false;
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(Target) {
    return static_cast<std::uint32_t>(NA_INTEGER);
  }
  static KERUM_ALWAYS_INLINE bool is_missing(int x) { return x == NA_INTEGER; }
  static KERUM_ALWAYS_INLINE Target target(int first) { return static_cast<std::uint32_t>(first); }
  static KERUM_ALWAYS_INLINE bool same(int x, Target t) { return static_cast<std::uint32_t>(x) == t; }
  static KERUM_ALWAYS_INLINE Words words(Target t) {
    const std::uint64_t two = t | std::uint64_t{t} << 32;
    return {{two, two}, {kAllBits, kAllBits}};
  }
};

// bit64's integer64: 64-bit integers in the storage of a double vector,
// read as bits, never as doubles; NA is INT64_MIN (the bits of -0).
struct Integer64Rule {
  typedef double Element;
  typedef std::uint64_t Target;
  static constexpr Passing kPassing = Passing::kEqual64;
  static constexpr bool kPassAlways = false;
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(Target) {
    return static_cast<std::uint64_t>(kInteger64Na);
  }
  static KERUM_ALWAYS_INLINE bool is_missing(double x) {
    return bit_cast<std::int64_t>(x) == kInteger64Na;
  }
  static KERUM_ALWAYS_INLINE Target target(double first) { return bit_cast<std::uint64_t>(first); }
  static KERUM_ALWAYS_INLINE bool same(double x, Target t) {
    return bit_cast<std::uint64_t>(x) == t;
  }
  static KERUM_ALWAYS_INLINE Words words(Target t) { return {{t, t}, {kAllBits, kAllBits}}; }
};

// Complex numbers: equal when both parts are, under the rule of doubles;
// missing when either part is. A register lets a NaN part pass, not the
// other part beside it: a number with one NaN part and one that differs is
// left to the elements one at a time.
struct ComplexRule {
  typedef Rcomplex Element;
  struct Target {
    DoubleTarget re, im;
  };
  static constexpr Passing kPassing = Passing::kNan;
  static constexpr bool kPassAlways = false;
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(const Target&) { return 0; }
  static KERUM_ALWAYS_INLINE bool is_missing(const Rcomplex& x) {
    return DoubleRule::is_missing(x.r) || DoubleRule::is_missing(x.i);
  }
  static KERUM_ALWAYS_INLINE Target target(const Rcomplex& first) {
    return {double_target(first.r), double_target(first.i)};
  }
  static KERUM_ALWAYS_INLINE bool same(const Rcomplex& x, const Target& t) {
    return double_same(x.r, t.re) && double_same(x.i, t.im);
  }
  static KERUM_ALWAYS_INLINE Words words(const Target& t) {
    return {{t.re.bits, t.im.bits}, {t.re.mask, t.im.mask}};
  }
};

// Raw bytes: equal when they are; never missing.
struct RawRule {
  typedef Rbyte Element;
  typedef Rbyte Target;
  static constexpr Passing kPassing = Passing::kNone;
  static constexpr bool kPassAlways = false;
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(Target) { return 0; }
  static KERUM_ALWAYS_INLINE bool is_missing(Rbyte) { return false; }
  static KERUM_ALWAYS_INLINE Target target(Rbyte first) { return first; }
  static KERUM_ALWAYS_INLINE bool same(Rbyte x, Target t) { return x == t; }
  static KERUM_ALWAYS_INLINE Words words(Target t) {
    const std::uint64_t eight = t * 0x0101010101010101ULL;
    return {{eight, eight}, {kAllBits, kAllBits}};
  }
};

// Strings (CHARSXPs), compared as R's `==` compares them. R keeps one copy
// of each string per declared encoding, so the same pointer means the same
// string and, in the same encoding, another pointer another string. Strings
// in different encodings are compared after translation to UTF-8; "bytes"
// strings only equal strings that are "bytes" too.
inline cetype_t known_encoding(SEXP x) {
  const cetype_t encoding = Rf_getCharCE(x);
  return encoding == CE_UTF8 || encoding == CE_LATIN1 ? encoding : CE_NATIVE;
}
// Whether `a` and `b`, other pointers, may hold the same text: only when
// neither is NA or "bytes" and their encodings differ.
inline bool may_be_same_text(SEXP a, SEXP b) {
  if (a == NA_STRING || b == NA_STRING) return false;
  if (known_encoding(a) == known_encoding(b)) return false;
  return Rf_getCharCE(a) != CE_BYTES && Rf_getCharCE(b) != CE_BYTES;
}

// The first string, and what a scan learns of other CHARSXPs on its way:
// those found equal to the first (the latest of them is also compared a
// register at a time), and the first's text in UTF-8 once translated. So
// each CHARSXP is translated at most once per scan. A string has at most
// one CHARSXP per known encoding, so a few slots hold every equal one; if
// they were ever full, more would only be translated again.
class StringTarget {
 public:
  StringTarget() = default;
  explicit StringTarget(SEXP first) : first_(first), latest_(first) {}
  SEXP first() const { return first_; }
  SEXP latest() const { return latest_; }

  bool same(SEXP x) const {
    if (x == first_ || x == latest_) return true;
    for (int k = 0; k < known_; ++k) {
      if (x == equal_[k]) return true;
    }
    if (!may_be_same_text(x, first_) || !same_translated(x)) return false;
    if (known_ < kSlots) equal_[known_++] = x;
    latest_ = x;
    return true;
  }

 private:
  // Translation can raise an R error (and allocates), hence the protection.
  bool same_translated(SEXP x) const {
    bool same = false;
    unwind_protect([&] {
      const void* vmax = vmaxget();
      if (!translated_) {
        first_utf8_ = Rf_translateCharUTF8(first_);
        translated_ = true;
      }
      same = first_utf8_ == Rf_translateCharUTF8(x);
      vmaxset(vmax);
    });
    return same;
  }

  static constexpr int kSlots = 4;
  SEXP first_ = nullptr;
  // What is learnt is no part of the target's value, hence mutable.
  mutable SEXP latest_ = nullptr;
  mutable SEXP equal_[kSlots] = {};
  mutable int known_ = 0;
  mutable bool translated_ = false;
  mutable std::string first_utf8_;
};

// The pointers are compared as 64-bit words (32-bit ones in pairs).
struct StringRule {
  typedef SEXP Element;
  typedef StringTarget Target;
  static constexpr Passing kPassing = sizeof(SEXP) == 8 ? Passing::kEqual64 : Passing::kEqual32;
  static constexpr bool kPassAlways = true;
  static KERUM_ALWAYS_INLINE bool is_missing(SEXP x) { return x == NA_STRING; }
  static KERUM_ALWAYS_INLINE Target target(SEXP first) { return StringTarget(first); }
  static KERUM_ALWAYS_INLINE bool same(SEXP x, const Target& t) { return t.same(x); }
  static KERUM_ALWAYS_INLINE std::uint64_t pointer_word(SEXP x) {
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(x);
    return sizeof(SEXP) == 8 ? bits : (bits & 0xFFFFFFFFu) * 0x0000000100000001ULL;
  }
  static KERUM_ALWAYS_INLINE Words words(const Target& t) {
    const std::uint64_t first = pointer_word(t.first());
    return {{first, first}, {kAllBits, kAllBits}};
  }
  static KERUM_ALWAYS_INLINE std::uint64_t passing_word(const Target& t) {
    return pointer_word(t.latest());
  }
};

// The elements of a list column: equal when identical() says so (with its
// defaults); missing when a single missing value, a length-one atomic
// vector that is.na() calls missing. No register compares them, so this
// rule has no words(); its callers run under unwind protection, as the
// objects may be ALTREP vectors and identical() may allocate.
struct ListRule {
  typedef SEXP Element;
  typedef SEXP Target;
  static bool is_missing(SEXP x) {
    if (Rf_xlength(x) != 1) return false;
    switch (TYPEOF(x)) {
      case LGLSXP:
        return LOGICAL_ELT(x, 0) == NA_LOGICAL;
      case INTSXP:
        return INTEGER_ELT(x, 0) == NA_INTEGER;
      case REALSXP:
        return is_integer64(x) ? Integer64Rule::is_missing(REAL_ELT(x, 0))
                               : DoubleRule::is_missing(REAL_ELT(x, 0));
      case CPLXSXP:
        return ComplexRule::is_missing(COMPLEX_ELT(x, 0));
      case STRSXP:
        return STRING_ELT(x, 0) == NA_STRING;
      default:
        return false;
    }
  }
  static Target target(SEXP first) { return first; }
  // identical()'s flags: 16 is its defaults (environments compared as
  // such, bytecode and srcrefs ignored).
  static bool same(SEXP x, SEXP t) { return x == t || R_compute_identical(x, t, 16); }
};

// The storage types the scans read, with integer64 told apart from doubles.
enum class Kind { kDouble, kInteger, kInteger64, kComplex, kRaw, kString, kOther };

inline Kind kind_of(SEXP x) {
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

// Calls f(Rule()) with the rule of `kind` and returns what it returns: the
// one place where a kind becomes a rule. No rule reads kOther, which every
// caller refuses or settles before.
template <class F>
KERUM_ALWAYS_INLINE auto with_rule(Kind kind, F&& f) -> decltype(f(DoubleRule())) {
  switch (kind) {
    case Kind::kDouble:
      return f(DoubleRule());
    case Kind::kInteger:
      return f(IntegerRule());
    case Kind::kInteger64:
      return f(Integer64Rule());
    case Kind::kComplex:
      return f(ComplexRule());
    case Kind::kRaw:
      return f(RawRule());
    case Kind::kString:
      return f(StringRule());
    case Kind::kOther:
      break;
  }
  Rcpp::stop("Internal error in kerum: a vector that no scan reads reached the scans.");
}

}  // namespace kerum

#endif

// The constancy scans: whether all the elements of a vector, or of each
// column of a matrix, list or data frame, equal the first one.
//
// Elements are compared a register and a block at a time, with the
// instruction set that simd.h chooses: numbers and raw bytes by their bits,
// strings by their CHARSXP pointers, which are told apart one at a time
// only where they differ from the first's.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <R_ext/Memory.h>

#include "kernels.h"
#include "simd.h"

namespace {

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

// ---------------------------------------------------------------------------
// Finding the first element that differs.
// ---------------------------------------------------------------------------

// The first few elements are compared before any block is read, so data
// that differ early cost no more than a handful of comparisons.
constexpr R_xlen_t kHead = 4;

// Within a block the comparisons fold into one flag without branches; a
// mismatch ends the scan at the end of its block. Larger blocks gain little
// and make early exit dearer. kHead is a multiple of every register's
// elements or smaller than one.
constexpr int kBlockBytes = 256;

// The registers' compares of a scan: the bits of each word against the
// pattern, and the lanes of the rule's kPassing that pass besides, in every
// scan (kPassAlways) or, with kPassMissing, those of missing values. A scan
// that passes over missing values compares a block as it would without,
// and only a block that fails so is compared again with them passing: data
// without missing values cost nothing more.
template <class Isa, class Rule, bool kPassMissing>
struct Registers {
  typedef typename Isa::Diff Diff;
  static constexpr bool kTwoPasses =
      !Rule::kPassAlways && kPassMissing && Rule::kPassing != Passing::kNone;

  KERUM_ALWAYS_INLINE explicit Registers(const typename Rule::Target& target)
      : pattern(make_pattern(Rule::words(target))),
        other(Rule::kPassing == Passing::kEqual32
                  ? Isa::other32(static_cast<std::uint32_t>(Rule::passing_word(target)))
                  : Isa::other64(Rule::passing_word(target))) {}

  KERUM_ALWAYS_INLINE Diff first_pass(Diff d, const void* x) const {
    return Rule::kPassAlways ? passing(d, x) : Isa::diff(d, x, pattern);
  }
  KERUM_ALWAYS_INLINE Diff passing(Diff d, const void* x) const {
    switch (Rule::kPassing) {
      case Passing::kNan:
        return Isa::diff_unless_nan(d, x, pattern);
      case Passing::kEqual32:
        return Isa::diff_unless32(d, x, pattern, other);
      case Passing::kEqual64:
        return Isa::diff_unless64(d, x, pattern, other);
      case Passing::kNone:
        break;
    }
    return Isa::diff(d, x, pattern);
  }
  // The registers that make up less than a block, which are compared once.
  KERUM_ALWAYS_INLINE Diff last_pass(Diff d, const void* x) const {
    return kTwoPasses ? passing(d, x) : first_pass(d, x);
  }

  // Whether the kSpan bytes at x all pass, with one test (two where the
  // first fails and missing values may pass).
  template <int kSpan>
  KERUM_ALWAYS_INLINE bool span_same(const void* x) const {
    const unsigned char* bytes = static_cast<const unsigned char*>(x);
    Diff d = Isa::zero();
#pragma GCC unroll 16
    for (int k = 0; k < kSpan; k += Isa::kBytes) d = first_pass(d, bytes + k);
    if (Isa::same(d, pattern)) return true;
    if (!kTwoPasses) return false;
    d = Isa::zero();
#pragma GCC unroll 16
    for (int k = 0; k < kSpan; k += Isa::kBytes) d = passing(d, bytes + k);
    return Isa::same(d, pattern);
  }

  static KERUM_ALWAYS_INLINE typename Isa::Pattern make_pattern(const Words& w) {
    return Isa::pattern(w.bits, w.mask);
  }

  typename Isa::Pattern pattern;
  typename Isa::Other other;
};

// Whether x passes: equals the target, or is a missing value passed over.
template <class Rule, bool kPassMissing>
KERUM_ALWAYS_INLINE bool passes(const typename Rule::Element& x,
                                const typename Rule::Target& target) {
  return Rule::same(x, target) || (kPassMissing && Rule::is_missing(x));
}

// A number of the leading elements of x[0], ..., x[n - 1] that all pass:
// n when they all do, otherwise at most a block short of the first that
// does not (exactly so where the registers' compares are exact).
//
// A long run is compared in its first few elements, then in whole blocks,
// each with one test at its end. What is left, fewer than a block, is
// compared a register at a time, the last register overlapping the one
// before, with one test at the end: a short column costs a handful of
// loads and one branch.
template <class Isa, class Rule, bool kPassMissing>
KERUM_ALWAYS_INLINE R_xlen_t skip_matching(const typename Rule::Element* x, R_xlen_t n,
                                           const typename Rule::Target& target) {
  typedef typename Rule::Element T;
  constexpr R_xlen_t chunk = Isa::kBytes / sizeof(T);
  constexpr R_xlen_t block = kBlockBytes / sizeof(T);
  constexpr R_xlen_t head = kHead < chunk ? chunk : kHead / chunk * chunk;
  if (n < chunk) return 0;
  const Registers<Isa, Rule, kPassMissing> registers(target);
  R_xlen_t i = 0;
  if (n > block) {
    if (!registers.template span_same<head * sizeof(T)>(x)) return 0;
    i = head;
    while (n - i >= block && registers.template span_same<kBlockBytes>(x + i)) i += block;
    if (n - i >= block) return i;
  }
  typename Isa::Diff d = Isa::zero();
  R_xlen_t k = i;
  for (; n - k >= chunk; k += chunk) d = registers.last_pass(d, x + k);
  if (k < n) d = registers.last_pass(d, x + n - chunk);
  return Isa::same(d, registers.pattern) ? n : i;
}

// The position of the first of x[0], ..., x[n - 1] that does not pass, or
// n. Where the registers stop, the elements are compared one at a time to
// the end of that block: that pins down a mismatch, or passes strings
// equal in text (whose pointer the registers then compare too) and the
// rare missing values that a register could not pass.
template <class Isa, class Rule, bool kPassMissing>
KERUM_ALWAYS_INLINE R_xlen_t first_mismatch(const typename Rule::Element* x, R_xlen_t n,
                                            const typename Rule::Target& target) {
  constexpr R_xlen_t block = kBlockBytes / sizeof(typename Rule::Element);
  // Data that differ at once (the commonest mismatch) cost one comparison.
  if (n == 0 || !passes<Rule, kPassMissing>(x[0], target)) return 0;
  R_xlen_t i = 0;
  for (;;) {
    i += skip_matching<Isa, Rule, kPassMissing>(x + i, n - i, target);
    if (i == n) return n;
    const R_xlen_t stop = n - i < block ? n : i + block;
    for (; i < stop; ++i) {
      if (!passes<Rule, kPassMissing>(x[i], target)) return i;
    }
  }
}

// The scan of one vector or column, fed its elements in one or more pieces.
// Without na_rm, the first element sets the target that all others must
// match, and is itself compared (a missing one equals nothing). With na_rm,
// missing values are passed over wherever they are: the first value
// present sets the target.
template <class Isa, class Rule>
class Scan {
 public:
  typedef typename Rule::Element T;
  explicit Scan(bool na_rm) : na_rm_(na_rm) {}

  // False as soon as the elements so far are not all equal.
  KERUM_ALWAYS_INLINE bool feed(const T* x, R_xlen_t n) {
    R_xlen_t i = 0;
    if (!started_) {
      if (na_rm_) {
        while (i < n && Rule::is_missing(x[i])) ++i;
      } else if (n > 0 && Rule::is_missing(x[0])) {
        return false;
      }
      if (i == n) return true;
      target_ = Rule::target(x[i++]);
      started_ = true;
    }
    const R_xlen_t rest = n - i;
    return (na_rm_ ? first_mismatch<Isa, Rule, true>(x + i, rest, target_)
                   : first_mismatch<Isa, Rule, false>(x + i, rest, target_)) == rest;
  }

 private:
  bool na_rm_;
  bool started_ = false;
  typename Rule::Target target_{};
};

// ---------------------------------------------------------------------------
// Reading the elements: in place where R has them in memory, otherwise
// (ALTREP vectors such as 1:1e10) through R's region accessors, a buffer at
// a time (read_region()), so that nothing is expanded.
// ---------------------------------------------------------------------------

constexpr R_xlen_t kBuffer = 512;
constexpr R_xlen_t kFirstRead = 8;
static_assert(kBuffer % kFirstRead == 0, "pieces double from kFirstRead up to kBuffer");

template <class Rule>
struct Access;
template <>
struct Access<DoubleRule> {
  static const double* data(SEXP x) { return REAL_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, double* buf) { read_region(x, i, n, buf); }
};
template <>
struct Access<Integer64Rule> : Access<DoubleRule> {};
template <>
struct Access<IntegerRule> {
  static const int* data(SEXP x) {
    return TYPEOF(x) == LGLSXP ? LOGICAL_OR_NULL(x) : INTEGER_OR_NULL(x);
  }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, int* buf) { read_region(x, i, n, buf); }
};
template <>
struct Access<ComplexRule> {
  static const Rcomplex* data(SEXP x) { return COMPLEX_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, Rcomplex* buf) { read_region(x, i, n, buf); }
};
template <>
struct Access<RawRule> {
  static const Rbyte* data(SEXP x) { return RAW_OR_NULL(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, Rbyte* buf) { read_region(x, i, n, buf); }
};
// The pointers of a character vector in memory are read where they lie;
// an ALTREP one's (vroom's, say) with STRING_ELT, which does not expand it
// but may raise an R error.
template <>
struct Access<StringRule> {
  static const SEXP* data(SEXP x) { return ALTREP(x) ? nullptr : STRING_PTR_RO(x); }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, SEXP* buf) {
    const auto read = [&] {
      for (R_xlen_t k = 0; k < n; ++k) buf[k] = STRING_ELT(x, i + k);
    };
    unwind_protect(read);
  }
};

// Elements fed to a scan between two looks at the interrupt count, for
// data in memory: about a megabyte.
constexpr R_xlen_t kPiece = R_xlen_t{1} << 17;

// The `n` elements of `x` from `start` on: where they lie when `data` (the
// vector's own, or null) has them, else read into `buf`.
template <class Rule>
const typename Rule::Element* elements_at(SEXP x, const typename Rule::Element* data,
                                          R_xlen_t start, R_xlen_t n,
                                          typename Rule::Element* buf) {
  if (data != nullptr) return data + start;
  Access<Rule>::region(x, start, n, buf);
  return buf;
}

// The elements of `x` where R holds them in memory, else null. An ALTREP
// class's Dataptr_or_null method may raise an R error, so for ALTREP
// vectors it runs under unwind protection.
template <class Rule>
const typename Rule::Element* data_of(SEXP x) {
  if (!ALTREP(x)) return Access<Rule>::data(x);
  const typename Rule::Element* data = nullptr;
  unwind_protect([&] { data = Access<Rule>::data(x); });
  return data;
}

// Calls f(elements, start, count) on the n elements of `x` from 0 on, in
// pieces: where they lie when R holds them in memory, else read a buffer
// at a time. Each element counts `cost` for interrupts.
template <class Rule, class F>
void for_each_piece(SEXP x, R_xlen_t n, std::int64_t cost, Interrupts& interrupts, F&& f) {
  typedef typename Rule::Element T;
  const T* data = data_of<Rule>(x);
  const R_xlen_t step = data != nullptr ? kPiece : kBuffer;
  T buf[kBuffer];
  for (R_xlen_t done = 0; done < n; done += step) {
    const R_xlen_t piece = n - done < step ? n - done : step;
    f(elements_at<Rule>(x, data, done, piece, buf), done, piece);
    interrupts.add(cost * piece);
  }
}

// What a column costs beyond its elements, in the units of Interrupts.
constexpr std::int64_t kColumnCost = 16;

// Whether the `n` elements of `x` from `start` on are all equal, under the
// rule of Scan. Fewer than two elements are settled by the callers.
template <class Isa, class Rule>
KERUM_ALWAYS_INLINE bool run_is_constant(SEXP x, R_xlen_t start, R_xlen_t n, bool na_rm,
                                         Interrupts& interrupts) {
  typedef typename Rule::Element T;
  Scan<Isa, Rule> scan(na_rm);
  const T* data = data_of<Rule>(x);
  // Elements read into the buffer are read a few first, then in pieces
  // twice as large each time: data that differ early cost no full buffer.
  R_xlen_t step = data != nullptr ? kPiece : kFirstRead;
  T buf[kBuffer];
  for (R_xlen_t done = 0; done < n;) {
    const R_xlen_t piece = n - done < step ? n - done : step;
    if (!scan.feed(elements_at<Rule>(x, data, start + done, piece, buf), piece)) return false;
    interrupts.add(piece);
    done += piece;
    if (step < kBuffer) step *= 2;
  }
  return true;
}

// The storage types the scans read, with integer64 told apart from doubles.
enum class Kind { kDouble, kInteger, kInteger64, kComplex, kRaw, kString, kOther };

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
KERUM_ALWAYS_INLINE bool column_is_constant(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n,
                                            bool na_rm, Interrupts& interrupts) {
  if (n < 2) return n == 1;
  switch (kind) {
    case Kind::kDouble:
      return run_is_constant<Isa, DoubleRule>(x, start, n, na_rm, interrupts);
    case Kind::kInteger:
      return run_is_constant<Isa, IntegerRule>(x, start, n, na_rm, interrupts);
    case Kind::kInteger64:
      return run_is_constant<Isa, Integer64Rule>(x, start, n, na_rm, interrupts);
    case Kind::kComplex:
      return run_is_constant<Isa, ComplexRule>(x, start, n, na_rm, interrupts);
    case Kind::kRaw:
      return run_is_constant<Isa, RawRule>(x, start, n, na_rm, interrupts);
    case Kind::kString:
      return run_is_constant<Isa, StringRule>(x, start, n, na_rm, interrupts);
    case Kind::kOther:
      break;
  }
  // The callers refuse or mark every other type before they get here.
  Rcpp::stop("Internal error in kerum: a vector of type %s reached the scans.",
             Rf_type2char(TYPEOF(x)));
}

// Each column of a rows x cols matrix whose elements lie in memory, without
// na_rm: the loop over columns holds nothing but the scan.
template <class Isa, class Rule>
KERUM_ALWAYS_INLINE void columns_in_place(const typename Rule::Element* data, int rows, int cols,
                                          int* out, Interrupts& interrupts) {
  typedef typename Rule::Element T;
  // A single value is constant without being compared, even NaN; an empty
  // column is not.
  if (rows < 2) {
    for (int c = 0; c < cols; ++c) out[c] = rows == 1;
    return;
  }
  // Short columns are counted for interrupts a group at a time, so that the
  // loop over them carries nothing more per column; long ones are read in
  // pieces, counted as they go.
  if (rows - 1 <= kPiece) {
    const std::int64_t cost = rows + kColumnCost;
    const int group = static_cast<int>(std::min<std::int64_t>(cols, Interrupts::per_check(cost)));
    for (int first = 0; first < cols; first += group) {
      const int last = cols - first < group ? cols : first + group;
      for (int c = first; c < last; ++c) {
        const T* column = data + column_offset(c, rows);
        out[c] = !Rule::is_missing(column[0]) &&
                 first_mismatch<Isa, Rule, false>(column + 1, rows - 1, Rule::target(column[0])) ==
                     rows - 1;
      }
      interrupts.add((last - first) * cost);
    }
    return;
  }
  for (int c = 0; c < cols; ++c) {
    const T* column = data + column_offset(c, rows);
    out[c] = false;
    if (Rule::is_missing(column[0])) continue;
    const typename Rule::Target target = Rule::target(column[0]);
    R_xlen_t done = 1;
    while (done < rows) {
      const R_xlen_t piece = rows - done < kPiece ? rows - done : kPiece;
      if (first_mismatch<Isa, Rule, false>(column + done, piece, target) != piece) break;
      done += piece;
      interrupts.add(piece);
    }
    out[c] = done == rows;
  }
}

template <class Isa, class Rule>
KERUM_ALWAYS_INLINE bool try_columns_in_place(SEXP x, int rows, int cols, bool na_rm, int* out,
                                              Interrupts& interrupts) {
  if (na_rm) return false;
  const typename Rule::Element* data = data_of<Rule>(x);
  if (data == nullptr) return false;
  columns_in_place<Isa, Rule>(data, rows, cols, out, interrupts);
  return true;
}

// ---------------------------------------------------------------------------
// The kernels, one per shape of input; simd.h compiles each for every
// instruction set and calls the best one's.
// ---------------------------------------------------------------------------

struct VectorScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE bool run(SEXP x, R_xlen_t n, bool na_rm) {
    Interrupts interrupts;
    return n < 2 || column_is_constant<Isa>(x, kind_of(x), 0, n, na_rm, interrupts);
  }
};

// The columns of an atomic matrix; doubles and integers in memory are
// scanned in place, column after column.
struct MatrixScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE void run(SEXP x, int rows, int cols, bool na_rm, int* out) {
    Interrupts interrupts;
    const Kind kind = kind_of(x);
    if (kind == Kind::kDouble &&
        try_columns_in_place<Isa, DoubleRule>(x, rows, cols, na_rm, out, interrupts)) {
      return;
    }
    if (kind == Kind::kInteger &&
        try_columns_in_place<Isa, IntegerRule>(x, rows, cols, na_rm, out, interrupts)) {
      return;
    }
    for (int c = 0; c < cols; ++c) {
      interrupts.add(kColumnCost);
      out[c] = column_is_constant<Isa>(x, kind, column_offset(c, rows), rows, na_rm, interrupts);
    }
  }
};

// The elements of a data frame's columns must be atomic vectors, not
// matrices; other lists may hold any atomic vector, read whole. The columns
// that are neither get NA.
struct ListScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE void run(SEXP x, bool na_rm, int* out) {
    Interrupts interrupts;
    const bool data_frame = Rf_inherits(x, "data.frame");
    const R_xlen_t cols = Rf_xlength(x);
    for (R_xlen_t c = 0; c < cols; ++c) {
      interrupts.add(kColumnCost);
      SEXP column = VECTOR_ELT(x, c);
      const Kind kind = kind_of(column);
      if (kind == Kind::kOther ||
          (data_frame && Rf_length(Rf_getAttrib(column, R_DimSymbol)) >= 2)) {
        out[c] = NA_LOGICAL;
      } else {
        out[c] = column_is_constant<Isa>(column, kind, 0, length_of(column), na_rm, interrupts);
      }
    }
  }
};

// ---------------------------------------------------------------------------
// Constancy within groups: each column is constant when it is constant
// within every group of rows, under the rules of Scan. The group of row i
// is codes[i] - first, and a missing code (NA) is a group of its own, the
// last. Each group keeps the target its first element set, and whether that
// element was missing (without na_rm, a group with a missing element and
// another is not constant); a column's scan stops at the first element
// that breaks its group. The groups' states are O(groups), stamped with the
// column they were set for, so that nothing is cleared between columns.
// ---------------------------------------------------------------------------

template <class Rule>
struct GroupState {
  int stamp = 0;
  bool missing = false;
  typename Rule::Target target{};
};

// The state of every group, one array per element type, made on first use.
class GroupStates {
 public:
  explicit GroupStates(int groups) : groups_(groups) {}
  template <class Rule>
  std::vector<GroupState<Rule>>& of() {
    std::vector<GroupState<Rule>>& states = get(static_cast<Rule*>(nullptr));
    if (states.empty()) states.resize(groups_);
    return states;
  }

 private:
  std::vector<GroupState<DoubleRule>>& get(DoubleRule*) { return doubles_; }
  std::vector<GroupState<IntegerRule>>& get(IntegerRule*) { return integers_; }
  std::vector<GroupState<Integer64Rule>>& get(Integer64Rule*) { return integers64_; }
  std::vector<GroupState<ComplexRule>>& get(ComplexRule*) { return complexes_; }
  std::vector<GroupState<RawRule>>& get(RawRule*) { return raws_; }
  std::vector<GroupState<StringRule>>& get(StringRule*) { return strings_; }
  int groups_;
  std::vector<GroupState<DoubleRule>> doubles_;
  std::vector<GroupState<IntegerRule>> integers_;
  std::vector<GroupState<Integer64Rule>> integers64_;
  std::vector<GroupState<ComplexRule>> complexes_;
  std::vector<GroupState<RawRule>> raws_;
  std::vector<GroupState<StringRule>> strings_;
};

struct Groups {
  SEXP codes;
  int first;
  int count;  // the groups, and last, that of missing codes
};

// Without na_rm, columns of doubles, integers or integer64 held in memory
// are compared with each group's first element, two columns of one kind
// and a block of rows at a time, without a branch per element: each row's
// group keys (the bits of the first elements) are read from a table made
// per pair of columns from the groups' first rows, which are found once
// per call. A group whose first element is missing and that has another is
// not constant; otherwise a missing element differs from its group's key,
// which is not that of a missing value, unless the element is the group's
// only one. Other columns, and all with na_rm, go element by element.
class GroupScan {
 public:
  GroupScan(const Groups& groups, bool na_rm)
      : groups_(groups), na_rm_(na_rm), states_(groups.count),
        codes_(data_of<IntegerRule>(groups.codes)) {}

  // Sets out[index]: whether the n elements of x from `start` on are
  // constant within their groups. Columns held in memory that are compared
  // with the groups' first elements go in pairs of one kind, so that each
  // row's code is read once for two columns and their two keys lie side by
  // side: one is kept waiting for another, until finish().
  void column(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, int index, int* out,
              Interrupts& interrupts) {
    if (n == 0) {
      out[index] = false;
      return;
    }
    if (find_first_rows(interrupts) && in_memory(x)) {
      switch (kind) {
        case Kind::kDouble:
          return pair_up<DoubleRule>(doubles_, x, start, index, out, interrupts);
        case Kind::kInteger:
          return pair_up<IntegerRule>(integers_, x, start, index, out, interrupts);
        case Kind::kInteger64:
          return pair_up<Integer64Rule>(integers64_, x, start, index, out, interrupts);
        default:
          break;
      }
    }
    out[index] = each_column(x, kind, start, n, index + 1, interrupts);
  }

  // The columns still waiting for a partner, each alone.
  void finish(int* out, Interrupts& interrupts) {
    finish_one<DoubleRule>(doubles_, out, interrupts);
    finish_one<IntegerRule>(integers_, out, interrupts);
    finish_one<Integer64Rule>(integers64_, out, interrupts);
  }

 private:
  bool each_column(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, int stamp,
                   Interrupts& interrupts) {
    switch (kind) {
      case Kind::kDouble:
        return each<DoubleRule>(x, start, n, stamp, interrupts);
      case Kind::kInteger:
        return each<IntegerRule>(x, start, n, stamp, interrupts);
      case Kind::kInteger64:
        return each<Integer64Rule>(x, start, n, stamp, interrupts);
      case Kind::kComplex:
        return each<ComplexRule>(x, start, n, stamp, interrupts);
      case Kind::kRaw:
        return each<RawRule>(x, start, n, stamp, interrupts);
      case Kind::kString:
        return each<StringRule>(x, start, n, stamp, interrupts);
      case Kind::kOther:
        break;
    }
    Rcpp::stop("Internal error in kerum: a vector of type %s reached the scans.",
               Rf_type2char(TYPEOF(x)));
  }

  // The group of a code; the R functions make codes within range, and
  // other callers are refused.
  std::size_t group_of(int code) const {
    if (code == NA_INTEGER) return groups_.count - 1;
    const std::int64_t g = static_cast<std::int64_t>(code) - groups_.first;
    if (g < 0 || g >= groups_.count - 1) Rcpp::stop("`by` has a code outside its levels.");
    return static_cast<std::size_t>(g);
  }

  static bool in_memory(SEXP x) {
    if (!ALTREP(x)) return true;
    const void* data = nullptr;
    unwind_protect([&] { data = DATAPTR_OR_NULL(x); });
    return data != nullptr;
  }

  // Whether columns may be compared with their groups' first elements:
  // without na_rm, with the codes in memory. The first such column finds
  // each group's first row and whether it has others, in one pass over
  // the codes; no call that scans no such column makes it.
  bool find_first_rows(Interrupts& interrupts) {
    if (na_rm_ || codes_ == nullptr) return false;
    if (!first_row_.empty()) return true;
    const R_xlen_t n = Rf_xlength(groups_.codes);
    first_row_.assign(groups_.count, -1);
    several_.assign(groups_.count, 0);
    R_xlen_t runs = 0;
    for (R_xlen_t from = 0; from < n; from += kPiece) {
      const R_xlen_t to = n - from < kPiece ? n : from + kPiece;
      for (R_xlen_t i = from; i < to; ++i) {
        const std::size_t g = group_of(codes_[i]);
        if (first_row_[g] < 0) {
          first_row_[g] = i;
        } else {
          several_[g] = 1;
        }
        runs += i == 0 || codes_[i] != codes_[i - 1];
      }
      interrupts.add(2 * (to - from));
    }
    // Runs of rows of one group shorter than 4 on average, and more groups
    // than fit a core's caches (2^15 pairs of keys, 512 KB).
    scattered_ = runs > n / 4 && groups_.count > (1 << 15);
    // Without NA codes, and with the first code 0 or 1 (as factors and
    // group_codes() give them), a row's key is found by its code alone.
    by_code_ = first_row_[groups_.count - 1] < 0 && (groups_.first == 0 || groups_.first == 1);
    return true;
  }

  struct Waiting {
    const void* data = nullptr;
    int index = -1;
  };

  template <class Rule>
  void pair_up(Waiting& waiting, SEXP x, R_xlen_t start, int index, int* out,
               Interrupts& interrupts) {
    typedef typename Rule::Element T;
    const T* data = data_of<Rule>(x) + start;
    if (waiting.index < 0) {
      waiting = {data, index};
      return;
    }
    const T* columns[2] = {static_cast<const T*>(waiting.data), data};
    const int indices[2] = {waiting.index, index};
    waiting = Waiting();
    bool constant[2];
    by_first<Rule>(columns, constant, interrupts);
    out[indices[0]] = constant[0];
    out[indices[1]] = constant[1];
  }

  template <class Rule>
  void finish_one(Waiting& waiting, int* out, Interrupts& interrupts) {
    if (waiting.index < 0) return;
    const typename Rule::Element* column = static_cast<const typename Rule::Element*>(waiting.data);
    bool constant;
    by_first<Rule, 1>(&column, &constant, interrupts);
    out[waiting.index] = constant;
    waiting = Waiting();
  }

  // The table holds the bits of each group's first element, in an unsigned
  // integer of its size. Elements with the same bits are equal; those whose
  // bits differ are equal only when their rule's targets have the same bits
  // (-0 and 0), which a block that differs is then tested for. A missing
  // element's key is its bits.
  template <class Rule>
  using KeyBits = typename std::conditional<sizeof(typename Rule::Element) == 4, std::uint32_t,
                                            std::uint64_t>::type;
  template <class Rule>
  static KERUM_ALWAYS_INLINE KeyBits<Rule> bits_of(const typename Rule::Element& v) {
    return bit_cast<KeyBits<Rule>>(v);
  }
  template <class Rule>
  static KERUM_ALWAYS_INLINE KeyBits<Rule> key(KeyBits<Rule> bits) {
    const typename Rule::Element v = bit_cast<typename Rule::Element>(bits);
    return static_cast<KeyBits<Rule>>(Rule::words(Rule::target(v)).bits[0]);
  }
  std::vector<std::uint32_t>& keys_of(std::uint32_t*) { return keys32_; }
  std::vector<std::uint64_t>& keys_of(std::uint64_t*) { return keys64_; }

  // Whether each of `width` (1 or 2) columns is constant within the
  // groups, into constant[]. When one of two differs, the other goes on
  // alone.
  template <class Rule, int width = 2>
  void by_first(const typename Rule::Element* const* columns, bool* constant,
                Interrupts& interrupts) {
    typedef typename Rule::Element T;
    typedef KeyBits<Rule> Key;
    std::vector<Key>& table = keys_of(static_cast<Key*>(nullptr));
    table.resize(width * (first_row_.size() + 1));
    // The keys of a group are at table[width * code] when by_code_, else at
    // table[width * group].
    Key* keys = table.data() + width * (by_code_ ? groups_.first : 0);
    for (int c = 0; c < width; ++c) constant[c] = true;
    const std::size_t groups = first_row_.size(), step = kPiece;
    for (std::size_t from = 0; from < groups; from += step) {
      const std::size_t to = groups - from < step ? groups : from + step;
      for (std::size_t g = from; g < to; ++g) {
        if (first_row_[g] < 0) continue;
        for (int c = 0; c < width; ++c) {
          const T& first = columns[c][first_row_[g]];
          if (several_[g] && Rule::is_missing(first)) constant[c] = false;
          keys[width * g + c] = bits_of<Rule>(first);
        }
      }
      interrupts.add(static_cast<std::int64_t>(to - from) * width);
    }
    R_xlen_t from = 0;
    if (width == 2 && constant[0] && constant[1]) {
      from = rows_matching<Rule, 2, width>(columns, table.data(), 0, interrupts);
      if (from == kAllRows) return;
      // Which of the two differs in the block that starts at `from`.
      const R_xlen_t end = std::min(from + kRowBlock, Rf_xlength(groups_.codes));
      for (int c = 0; c < width; ++c) {
        constant[c] = rows_matching<Rule, 1, width>(&columns[c], table.data() + c, from,
                                                    interrupts, end) == kAllRows;
      }
    }
    for (int c = 0; c < width; ++c) {
      if (!constant[c]) continue;
      constant[c] = rows_matching<Rule, 1, width>(&columns[c], table.data() + c, from,
                                                  interrupts) == kAllRows;
      if (width == 2) return;  // the other differs
    }
  }

  static constexpr R_xlen_t kAllRows = -1;
  static constexpr R_xlen_t kRowBlock = 256;

  // The first block of rows, from `from` on and before `end` (all rows by
  // default), in which an element of one of the `count` columns does not
  // have its group's key, keys[stride * slot + c]: kAllRows where there is
  // none. No branch per element.
  template <class Rule, int count, int stride>
  R_xlen_t rows_matching(const typename Rule::Element* const* columns, const KeyBits<Rule>* keys,
                         R_xlen_t from, Interrupts& interrupts, R_xlen_t end = kAllRows) {
    if (end == kAllRows) end = Rf_xlength(groups_.codes);
    if (by_code_) {
      return rows_matching<Rule, count, stride>(
          columns, keys, from, end, interrupts, [&](R_xlen_t k) { return codes_[k]; }, scattered_);
    }
    // Codes are within range (group_of() saw them all): as unsigned
    // numbers from the first, every code but NA is below NA's group.
    const unsigned na_group = static_cast<unsigned>(groups_.count - 1);
    const unsigned first_code = static_cast<unsigned>(groups_.first);
    return rows_matching<Rule, count, stride>(
        columns, keys, from, end, interrupts,
        [&](R_xlen_t k) { return std::min(static_cast<unsigned>(codes_[k]) - first_code, na_group); },
        scattered_);
  }

  template <class Rule, int count, int stride, class Slot>
  static R_xlen_t rows_matching(const typename Rule::Element* const* columns,
                                const KeyBits<Rule>* keys, R_xlen_t from, R_xlen_t end,
                                Interrupts& interrupts, Slot slot, bool scattered) {
    // Rows far from sorted by group read their keys all over the table:
    // these are fetched kAhead rows ahead.
    constexpr R_xlen_t kAhead = 64;
    for (R_xlen_t i = from; i < end; i += kRowBlock) {
      const R_xlen_t block_end = end - i < kRowBlock ? end : i + kRowBlock;
      KeyBits<Rule> differ = 0;
      if (scattered && block_end + kAhead <= end) {
        for (R_xlen_t k = i; k < block_end; ++k) {
          __builtin_prefetch(keys + stride * static_cast<std::size_t>(slot(k + kAhead)));
          const KeyBits<Rule>* group_keys = keys + stride * static_cast<std::size_t>(slot(k));
          for (int c = 0; c < count; ++c) differ |= bits_of<Rule>(columns[c][k]) ^ group_keys[c];
        }
      } else {
        for (R_xlen_t k = i; k < block_end; ++k) {
          const KeyBits<Rule>* group_keys = keys + stride * static_cast<std::size_t>(slot(k));
          for (int c = 0; c < count; ++c) differ |= bits_of<Rule>(columns[c][k]) ^ group_keys[c];
        }
      }
      if (differ != 0) {
        for (R_xlen_t k = i; k < block_end; ++k) {
          const KeyBits<Rule>* group_keys = keys + stride * static_cast<std::size_t>(slot(k));
          for (int c = 0; c < count; ++c) {
            if (key<Rule>(bits_of<Rule>(columns[c][k])) != key<Rule>(group_keys[c])) return i;
          }
        }
      }
      interrupts.add((block_end - i) * count);
    }
    return kAllRows;
  }

  // Element by element: each group keeps the target its first element set
  // (with na_rm, its first element not missing), stamped with the column.
  template <class Rule>
  bool each(SEXP x, R_xlen_t start, R_xlen_t n, int stamp, Interrupts& interrupts) {
    typedef typename Rule::Element T;
    std::vector<GroupState<Rule>>& states = states_.of<Rule>();
    const T* data = data_of<Rule>(x);
    const R_xlen_t step = data != nullptr && codes_ != nullptr ? kPiece : kBuffer;
    T buf[kBuffer];
    int code_buf[kBuffer];
    for (R_xlen_t done = 0; done < n; done += step) {
      const R_xlen_t piece = n - done < step ? n - done : step;
      const T* elements = elements_at<Rule>(x, data, start + done, piece, buf);
      const int* codes = elements_at<IntegerRule>(groups_.codes, codes_, done, piece, code_buf);
      for (R_xlen_t k = 0; k < piece; ++k) {
        GroupState<Rule>& state = states[group_of(codes[k])];
        const T& v = elements[k];
        if (state.stamp != stamp) {
          if (Rule::is_missing(v)) {
            if (na_rm_) continue;
            state.missing = true;
          } else {
            state.missing = false;
            state.target = Rule::target(v);
          }
          state.stamp = stamp;
          continue;
        }
        if (state.missing) return false;
        if (Rule::is_missing(v)) {
          if (na_rm_) continue;
          return false;
        }
        if (!Rule::same(v, state.target)) return false;
      }
      interrupts.add(2 * piece);
    }
    return true;
  }

  const Groups& groups_;
  const bool na_rm_;
  GroupStates states_;
  const int* codes_;
  std::vector<R_xlen_t> first_row_;
  std::vector<unsigned char> several_;
  std::vector<std::uint32_t> keys32_;
  std::vector<std::uint64_t> keys64_;
  bool by_code_ = false;
  bool scattered_ = false;
  Waiting doubles_, integers_, integers64_;
};

// ---------------------------------------------------------------------------
// Group codes: the rows of one or more vectors numbered 1, 2, ... by their
// combination of values, in order of first appearance. Values are the same
// when the rules of the scans call them equal (so -0 is 0, and strings are
// the same when `==` says so); the missing values of a vector are values of
// their own, NA one and NaN another, as collapse, data.table, vctrs and
// dplyr have them. Vector k's value is folded into the codes of vectors
// 1, ..., k - 1 in place, through a hash table of the groups seen: O(groups)
// memory beside the codes.
// ---------------------------------------------------------------------------

// splitmix64's finaliser (two multiply-xorshift rounds): every bit of z
// moves every bit of the result, so that keys which differ only in their
// high bits (dates, halves and quarters, doubles of short significand, all
// of whose low bits are zero) spread over the table as integers do.
inline std::uint64_t mix_bits(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// What a value contributes to its row's group: the words of its rule's
// target (the bits that count), or for strings the number of their text.
struct ValueKey {
  std::uint64_t w0, w1;
};

// An open-addressing hash table of slots, each probed from the slot that
// the high bits of its hash pick, linearly and without wrapping round: the
// kSpare slots past the end take the probes that run over, and the table
// grows before one would run past them, so the last slot is always empty
// and ends every probe. It is kept at most half full, where linear probing
// finds a key in 1.5 probes on average (Knuth: (1 + 1/(1 - a)) / 2 at load
// a = 1/2), and a look-up's branch mostly goes one way. Slot has empty()
// and hash().
template <class Slot>
class OpenTable {
 public:
  OpenTable() : slots_(kFirst + kSpare), shift_(64 - kFirstBits) {}

  // The slot that holds the key of hash `hash` (for which same() holds),
  // or else the empty slot where it would go.
  template <class Same>
  KERUM_ALWAYS_INLINE Slot* find(std::uint64_t hash, Same same) {
    Slot* slot = slots_.data() + (hash >> shift_);
    while (!slot->empty() && !same(*slot)) ++slot;
    return slot;
  }
  KERUM_ALWAYS_INLINE void fetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.data() + (hash >> shift_));
  }

  // Fills `slot`, the empty one that find() gave.
  void add(Slot* slot, const Slot& value, Interrupts& interrupts) {
    *slot = value;
    ++used_;
    const std::size_t size = std::size_t{1} << (64 - shift_);
    if (2 * used_ > size || slot - slots_.data() >= static_cast<std::ptrdiff_t>(size + kSpare - 2)) {
      grow(interrupts);
    }
  }

 private:
  static constexpr int kFirstBits = 6;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstBits, kSpare = 64;

  void grow(Interrupts& interrupts) {
    for (;;) {
      const std::size_t size = std::size_t{2} << (64 - shift_);
      std::vector<Slot> slots(size + kSpare);
      bool fits = true;
      for (const Slot& old : slots_) {
        if (old.empty()) continue;
        Slot* slot = slots.data() + (old.hash() >> (shift_ - 1));
        while (!slot->empty()) ++slot;
        if (slot - slots.data() >= static_cast<std::ptrdiff_t>(size + kSpare - 1)) fits = false;
        *slot = old;
      }
      interrupts.add(static_cast<std::int64_t>(slots_.size()));
      --shift_;
      if (fits) {
        slots_.swap(slots);
        return;
      }
    }
  }

  std::vector<Slot> slots_;
  int shift_;
  std::size_t used_ = 0;
};

// A table from (group so far, value) to group number, the value being
// kWords words of its key: two for complex numbers, one for every other
// type (whose second word repeats the first, or is zero), so that a slot
// takes 16 bytes. The numbers are counted in `count`, which the tables of
// one vector's values and of its missing values share.
template <int kWords>
class GroupTable {
 public:
  explicit GroupTable(int* count) : count_(count) {}

  KERUM_ALWAYS_INLINE int code(std::uint32_t before, const ValueKey& value,
                               Interrupts& interrupts) {
    Slot key;
    key.w[0] = value.w0;
    if (kWords == 2) key.w[kWords - 1] = value.w1;
    key.before = before;
    Slot* slot = table_.find(key.hash(), [&](const Slot& in) {
      return in.w[0] == key.w[0] && in.w[kWords - 1] == key.w[kWords - 1] && in.before == before;
    });
    if (!slot->empty()) return slot->code;
    return add(slot, key, interrupts);
  }

 private:
  struct Slot {
    std::uint64_t w[kWords] = {};
    std::uint32_t before = 0;
    int code = 0;  // 0: empty
    bool empty() const { return code == 0; }
    // The group so far enters times an odd constant (2^64 / phi), so that
    // it moves the high bits that the mix spreads.
    std::uint64_t hash() const {
      const std::uint64_t h = w[kWords - 1] + before * 0x9E3779B97F4A7C15ULL;
      return mix_bits(kWords == 2 ? w[0] ^ mix_bits(h) : h);
    }
  };
  __attribute__((noinline)) int add(Slot* slot, Slot key, Interrupts& interrupts) {
    key.code = ++*count_;
    table_.add(slot, key, interrupts);
    return key.code;
  }
  OpenTable<Slot> table_;
  int* count_;
};

// The key of a value that is not missing.
template <class Rule>
KERUM_ALWAYS_INLINE ValueKey value_key(const typename Rule::Element& v) {
  const Words w = Rule::words(Rule::target(v));
  return {w.bits[0], w.bits[1]};
}

// Which missing value an element is, for the table of missing values: R's
// NA (the NaN whose low word is 1954, as R_IsNA() tells it; a complex
// number with such a part) is one, every other NaN another.
inline std::uint64_t is_r_na(double x) {
  return (bit_cast<std::uint64_t>(x) & 0xFFFFFFFFu) == 1954;
}
template <class Rule>
KERUM_ALWAYS_INLINE ValueKey missing_key(const typename Rule::Element&) {
  return {1, 1};
}
template <>
KERUM_ALWAYS_INLINE ValueKey missing_key<DoubleRule>(const double& v) {
  return {is_r_na(v), 0};
}
template <>
KERUM_ALWAYS_INLINE ValueKey missing_key<ComplexRule>(const Rcomplex& v) {
  return {is_r_na(v.r) | is_r_na(v.i), 0};
}

// Strings are numbered once per CHARSXP, by its pointer: R keeps one
// CHARSXP per text and declared encoding, and ASCII strings are never
// declared, so pointers tell strings apart except where the same text is
// held in two encodings (UTF-8, latin1, or the native one with bytes above
// 127). Those are compared as `==` compares them, by their text in UTF-8,
// once two such encodings have been seen: until then each string's number
// is that of its pointer alone. A "bytes" string (and NA) equals only
// itself.
class StringNumbers {
 public:
  // The strings numbered so far, the numbers being 0, 1, ...
  std::uint32_t count() const { return next_; }

  // The numbers of strings[0, n), into numbers[]. Rows in no order look
  // their strings up all over the table: the slots of a batch of rows are
  // fetched together, so that their reads overlap.
  KERUM_ALWAYS_INLINE void number(const SEXP* strings, R_xlen_t n, std::uint32_t* numbers,
                                  Interrupts& interrupts) {
    constexpr R_xlen_t kBatch = 32;
    std::uint64_t hashes[kBatch];
    for (R_xlen_t from = 0; from < n; from += kBatch) {
      const R_xlen_t count = n - from < kBatch ? n - from : kBatch;
      for (R_xlen_t k = 0; k < count; ++k) {
        hashes[k] = hash(strings[from + k]);
        table_.fetch(hashes[k]);
      }
      for (R_xlen_t k = 0; k < count; ++k) {
        const SEXP s = strings[from + k];
        Slot* slot = table_.find(hashes[k], [s](const Slot& in) { return in.key == s; });
        numbers[from + k] = slot->empty() ? add(slot, s, interrupts) : slot->number;
      }
    }
  }

 private:
  struct Slot {
    SEXP key = nullptr;
    std::uint32_t number = 0;
    bool empty() const { return key == nullptr; }
    std::uint64_t hash() const { return StringNumbers::hash(key); }
  };
  // Fibonacci hashing: the pointer times 2^64 / phi, whose high bits the
  // table takes.
  static std::uint64_t hash(SEXP s) {
    return reinterpret_cast<std::uintptr_t>(s) * 0x9E3779B97F4A7C15ULL;
  }
  __attribute__((noinline)) std::uint32_t add(Slot* slot, SEXP s, Interrupts& interrupts) {
    const std::uint32_t number = new_number(s);
    table_.add(slot, {s, number}, interrupts);
    return number;
  }

  enum class Text { kOwn, kNative, kUtf8, kLatin1 };
  static Text text_of(SEXP s) {
    if (s == NA_STRING) return Text::kOwn;
    switch (Rf_getCharCE(s)) {
      case CE_UTF8:
        return Text::kUtf8;
      case CE_LATIN1:
        return Text::kLatin1;
      case CE_BYTES:
        return Text::kOwn;
      default:
        for (const char* c = CHAR(s); *c != '\0'; ++c) {
          if (static_cast<unsigned char>(*c) > 127) return Text::kNative;
        }
        return Text::kOwn;
    }
  }

  std::uint32_t new_number(SEXP s) {
    const Text text = text_of(s);
    if (text == Text::kOwn) return next_++;
    if (by_text_.empty()) {
      if (pending_.empty() || text == first_text_) {
        first_text_ = text;
        pending_.push_back({s, next_});
        return next_++;
      }
      // A second encoding: the strings numbered so far by pointer are
      // entered by their text, each a text of its own.
      for (const Slot& p : pending_) by_text_.emplace(utf8(p.key), p.number);
      pending_.clear();
    }
    const auto entered = by_text_.emplace(utf8(s), next_);
    return entered.second ? next_++ : entered.first->second;
  }

  // Translation can raise an R error (and allocates), hence the protection.
  static std::string utf8(SEXP s) {
    std::string text;
    unwind_protect([&] {
      const void* vmax = vmaxget();
      text = Rf_translateCharUTF8(s);
      vmaxset(vmax);
    });
    return text;
  }

  OpenTable<Slot> table_;
  std::uint32_t next_ = 0;
  Text first_text_ = Text::kOwn;
  std::vector<Slot> pending_;
  std::unordered_map<std::string, std::uint32_t> by_text_;
};

// Folds the values of `x` into codes[0, n): those of the first vector of
// `by` (`first`) into codes that hold nothing yet. `count` ends as the
// number of groups.
template <class Rule>
void fold_values(SEXP x, R_xlen_t n, bool first, int* codes, int* count, Interrupts& interrupts) {
  typedef typename Rule::Element T;
  GroupTable<std::is_same<Rule, ComplexRule>::value ? 2 : 1> values(count), missing(count);
  for_each_piece<Rule>(x, n, 4, interrupts, [&](const T* elements, R_xlen_t done, R_xlen_t piece) {
    int* piece_codes = codes + done;
    for (R_xlen_t k = 0; k < piece; ++k) {
      const std::uint32_t before = first ? 0 : static_cast<std::uint32_t>(piece_codes[k]);
      const T& v = elements[k];
      piece_codes[k] = Rule::is_missing(v) ? missing.code(before, missing_key<Rule>(v), interrupts)
                                           : values.code(before, value_key<Rule>(v), interrupts);
    }
  });
}

// Strings: the first vector's codes are the strings' own numbers, with no
// table of groups.
void fold_strings(SEXP x, R_xlen_t n, bool first, int* codes, int* count, Interrupts& interrupts) {
  StringNumbers numbers;
  GroupTable<1> table(count);
  std::uint32_t buf[kBuffer];
  for_each_piece<StringRule>(x, n, 4, interrupts, [&](const SEXP* strings, R_xlen_t done,
                                                      R_xlen_t piece) {
    for (R_xlen_t from = 0; from < piece; from += kBuffer) {
      const R_xlen_t count = piece - from < kBuffer ? piece - from : kBuffer;
      int* piece_codes = codes + done + from;
      numbers.number(strings + from, count, buf, interrupts);
      for (R_xlen_t k = 0; k < count; ++k) {
        piece_codes[k] = first ? static_cast<int>(buf[k] + 1)
                               : table.code(static_cast<std::uint32_t>(piece_codes[k]),
                                            {buf[k], 0}, interrupts);
      }
    }
  });
  if (first) *count = static_cast<int>(numbers.count());
}

// What is wrong with factor `x` of `n` codes, if anything: a factor's
// levels are a character vector, and its codes are NA or within them.
const char* factor_problem(SEXP x, R_xlen_t n, Interrupts& interrupts) {
  SEXP levels = Rf_getAttrib(x, R_LevelsSymbol);
  if (TYPEOF(levels) != STRSXP) return "is a factor without levels";
  const std::uint32_t count = static_cast<std::uint32_t>(Rf_xlength(levels));
  bool outside = false;
  for_each_piece<IntegerRule>(x, n, 1, interrupts, [&](const int* codes, R_xlen_t, R_xlen_t piece) {
    for (R_xlen_t k = 0; k < piece; ++k) {
      outside |= codes[k] != NA_INTEGER && static_cast<std::uint32_t>(codes[k]) - 1 >= count;
    }
  });
  return outside ? "has a code outside its levels" : nullptr;
}

// ---------------------------------------------------------------------------
// Sparse columns (Matrix's CsparseMatrix): column j holds the stored values
// values[p[j], p[j + 1]) and zeros elsewhere. Stored zeros count as zeros.
// A column with rows left unstored is the scan of a zero followed by its
// stored values; a full column, the scan of its stored values.
// ---------------------------------------------------------------------------

struct SparseScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE void run(const int* p, SEXP values, int rows, int cols, bool na_rm,
                                      int* out) {
    Interrupts interrupts;
    for (int c = 0; c < cols; ++c) {
      const R_xlen_t stored = static_cast<R_xlen_t>(p[c + 1]) - p[c];
      interrupts.add(kColumnCost + stored);
      if (rows < 2) {
        out[c] = rows == 1;
      } else if (values == R_NilValue) {  // a pattern: ones where stored
        out[c] = stored == 0 || stored == rows;
      } else if (TYPEOF(values) == REALSXP) {
        out[c] = sparse_column<Isa, DoubleRule>(REAL(values) + p[c], stored, rows, na_rm);
      } else {
        out[c] = sparse_column<Isa, IntegerRule>(LOGICAL(values) + p[c], stored, rows, na_rm);
      }
    }
  }

  template <class Isa, class Rule>
  static KERUM_ALWAYS_INLINE bool sparse_column(const typename Rule::Element* stored, R_xlen_t count,
                                                int rows, bool na_rm) {
    Scan<Isa, Rule> scan(na_rm);
    const typename Rule::Element zero{};
    if (count < rows && !scan.feed(&zero, 1)) return false;
    return scan.feed(stored, count);
  }
};

}  // namespace

void read_region(SEXP x, R_xlen_t i, R_xlen_t n, void* buf) {
  R_xlen_t got = 0;
  unwind_protect([&] {
    switch (TYPEOF(x)) {
      case REALSXP:
        got = REAL_GET_REGION(x, i, n, static_cast<double*>(buf));
        break;
      case INTSXP:
        got = INTEGER_GET_REGION(x, i, n, static_cast<int*>(buf));
        break;
      case LGLSXP:
        got = LOGICAL_GET_REGION(x, i, n, static_cast<int*>(buf));
        break;
      case CPLXSXP:
        got = COMPLEX_GET_REGION(x, i, n, static_cast<Rcomplex*>(buf));
        break;
      case RAWSXP:
        got = RAW_GET_REGION(x, i, n, static_cast<Rbyte*>(buf));
        break;
      default:
        break;
    }
  });
  if (got != n) {
    Rcpp::stop("An ALTREP vector gave %d of the %d elements asked for from element %d on.", got,
               n, i + 1);
  }
}

bool is_integer64(SEXP x) {
  if (TYPEOF(x) != REALSXP || !Rf_isObject(x)) return false;
  SEXP classes = Rf_getAttrib(x, R_ClassSymbol);
  if (TYPEOF(classes) != STRSXP) return false;
  for (R_xlen_t k = 0; k < Rf_xlength(classes); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(classes, k)), "integer64") == 0) return true;
  }
  return false;
}

const char* instruction_set() { return kerum_simd::isa_name(kerum_simd::best_isa()); }

Rcpp::LogicalVector is_constant(SEXP x) {
  return Rcpp::LogicalVector::create(
      kerum_simd::dispatch<VectorScan>(x, length_of(x), false));
}

Rcpp::LogicalVector find_constants(SEXP x, int rows) {
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<MatrixScan>(x, rows, cols, false, constant.begin());
  return constant;
}

Rcpp::LogicalVector constant_groups(SEXP x, SEXP codes, int first, int groups, bool na_rm) {
  const R_xlen_t n = length_of(codes);
  const Groups by{codes, first, groups + 1};
  GroupScan scan(by, na_rm);
  Interrupts interrupts;
  if (TYPEOF(x) == VECSXP) {
    const bool data_frame = Rf_inherits(x, "data.frame");
    const R_xlen_t cols = Rf_xlength(x);
    Rcpp::LogicalVector constant(Rcpp::no_init(cols));
    for (R_xlen_t c = 0; c < cols; ++c) {
      SEXP column = VECTOR_ELT(x, c);
      const Kind kind = kind_of(column);
      if (kind == Kind::kOther ||
          (data_frame && Rf_length(Rf_getAttrib(column, R_DimSymbol)) >= 2)) {
        constant[c] = NA_LOGICAL;
        continue;
      }
      const R_xlen_t length = length_of(column);
      if (length != n) {
        Rcpp::stop("Column %d of `x` has %d elements, but `by` has %d.", c + 1, length, n);
      }
      scan.column(column, kind, 0, n, static_cast<int>(c), constant.begin(), interrupts);
    }
    scan.finish(constant.begin(), interrupts);
    return constant;
  }
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = Rf_nrows(x);
  const int cols = Rf_ncols(x);
  if (rows != n) Rcpp::stop("`x` has %d rows, but `by` has %d elements.", rows, n);
  const Kind kind = kind_of(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  for (int c = 0; c < cols; ++c) {
    scan.column(x, kind, column_offset(c, rows), n, c, constant.begin(), interrupts);
  }
  scan.finish(constant.begin(), interrupts);
  return constant;
}

Rcpp::List group_codes(SEXP vectors) {
  const R_xlen_t count = Rf_xlength(vectors);
  const R_xlen_t n = count == 0 ? 0 : length_of(VECTOR_ELT(vectors, 0));
  if (n > std::numeric_limits<int>::max()) {
    Rcpp::stop("`by` must have at most 2147483647 elements.");
  }
  Interrupts interrupts;
  for (R_xlen_t v = 0; v < count; ++v) {
    SEXP x = VECTOR_ELT(vectors, v);
    if (length_of(x) != n) Rcpp::stop("The vectors of `by` must have the same length.");
    if (kind_of(x) == Kind::kOther) {
      Rcpp::stop("The vectors of `by` must be atomic, not of type %s.", Rf_type2char(TYPEOF(x)));
    }
    if (!Rf_isFactor(x)) continue;
    if (const char* problem = factor_problem(x, n, interrupts)) {
      return Rcpp::List::create(Rcpp::_["bad"] = static_cast<int>(v + 1),
                                Rcpp::_["problem"] = problem);
    }
  }
  // A factor alone is its own codes where its levels are no more than its
  // rows; the groups' state is then O(rows). Otherwise its codes are
  // numbered as integers, so that unused levels cost nothing.
  if (count == 1 && Rf_isFactor(VECTOR_ELT(vectors, 0))) {
    SEXP factor = VECTOR_ELT(vectors, 0);
    const R_xlen_t levels = Rf_xlength(Rf_getAttrib(factor, R_LevelsSymbol));
    if (levels <= n) {
      return Rcpp::List::create(Rcpp::_["codes"] = factor, Rcpp::_["first"] = 1,
                                Rcpp::_["groups"] = static_cast<int>(levels), Rcpp::_["bad"] = 0);
    }
  }
  Rcpp::IntegerVector codes(Rcpp::no_init(n));
  int groups = 0;
  for (R_xlen_t v = 0; v < count; ++v) {
    SEXP x = VECTOR_ELT(vectors, v);
    const bool first = v == 0;
    groups = 0;
    switch (kind_of(x)) {
      case Kind::kDouble:
        fold_values<DoubleRule>(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kInteger:
        fold_values<IntegerRule>(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kInteger64:
        fold_values<Integer64Rule>(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kComplex:
        fold_values<ComplexRule>(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kRaw:
        fold_values<RawRule>(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kString:
        fold_strings(x, n, first, codes.begin(), &groups, interrupts);
        break;
      case Kind::kOther:
        break;
    }
  }
  return Rcpp::List::create(Rcpp::_["codes"] = codes, Rcpp::_["first"] = 1,
                            Rcpp::_["groups"] = groups, Rcpp::_["bad"] = 0);
}

Rcpp::LogicalVector sparse_columns(SEXP p, SEXP values, int rows, bool na_rm) {
  const R_xlen_t cols = Rf_xlength(p) - 1;
  if (TYPEOF(p) != INTSXP || cols < 0 || cols > std::numeric_limits<int>::max()) {
    Rcpp::stop("`p` must be the column pointers of a sparse matrix.");
  }
  const int* pointers = INTEGER(p);
  const R_xlen_t stored = values == R_NilValue ? R_XLEN_T_MAX : Rf_xlength(values);
  for (R_xlen_t c = 0; c < cols; ++c) {
    if (pointers[c] < 0 || pointers[c + 1] < pointers[c] || pointers[c + 1] - pointers[c] > rows) {
      Rcpp::stop("The column pointers of the sparse matrix are not valid.");
    }
  }
  if (cols >= 0 && (pointers[0] != 0 || pointers[cols] > stored)) {
    Rcpp::stop("The column pointers of the sparse matrix are not valid.");
  }
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<SparseScan>(pointers, values, rows, static_cast<int>(cols), na_rm,
                                   constant.begin());
  return constant;
}

Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm) {
  if (TYPEOF(x) == VECSXP) {
    Rcpp::LogicalVector constant(Rcpp::no_init(Rf_xlength(x)));
    kerum_simd::dispatch<ListScan>(x, na_rm, constant.begin());
    return constant;
  }
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = Rf_nrows(x);
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<MatrixScan>(x, rows, cols, na_rm, constant.begin());
  return constant;
}

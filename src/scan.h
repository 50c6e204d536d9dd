// Finding the first element that differs from a target: compared a
// register and a block at a time, with the instruction set that simd.h
// chooses (numbers and raw bytes by their bits, strings by their CHARSXP
// pointers, told apart one at a time only where they differ from the
// first's); and reading the elements where they lie, or a buffer at a time
// for ALTREP vectors. Used by the whole-column scans (constants.cpp); the
// grouped scans and the numbering read their elements through it.
#ifndef KERUM_SCAN_H
#define KERUM_SCAN_H

#include <cstring>

#include "rules.h"

namespace kerum {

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

// Elements read from a vector that R does not hold in memory, per call of
// its class's region method: the call's fixed cost (a method dispatch, and
// whatever the class does per call) is then small beside the 512 compares,
// and the buffer, 4 KB of doubles (8 KB of complex numbers), fits on the
// stack and in the first-level cache. The first read is of kFirstRead
// elements, so that data which differ early cost no full buffer.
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

// The elements of a list, read with VECTOR_ELT; the callers run under
// unwind protection.
template <>
struct Access<ListRule> {
  static const SEXP* data(SEXP) { return nullptr; }
  static void region(SEXP x, R_xlen_t i, R_xlen_t n, SEXP* buf) {
    for (R_xlen_t k = 0; k < n; ++k) buf[k] = VECTOR_ELT(x, i + k);
  }
};

// What the scans make of a column of a list or data frame: an atomic vector
// (scanned by its Kind), a list column (its elements compared by
// identical()), a POSIXlt column (compared as the POSIXct times it holds),
// or one they refuse: any other, and in a data frame, a matrix or data
// frame column.
enum class Column { kAtomic, kList, kPosixlt, kRefused };

// An atomic column's kind goes to `kind`.
inline Column column_of(SEXP column, bool data_frame, Kind* kind) {
  if (TYPEOF(column) != VECSXP) {
    *kind = kind_of(column);
    if (*kind == Kind::kOther) return Column::kRefused;
    return data_frame && Rf_length(Rf_getAttrib(column, R_DimSymbol)) >= 2 ? Column::kRefused
                                                                          : Column::kAtomic;
  }
  if (Rf_inherits(column, "POSIXlt")) return Column::kPosixlt;
  if (Rf_getAttrib(column, R_DimSymbol) != R_NilValue || Rf_inherits(column, "data.frame")) {
    return Column::kRefused;
  }
  // Plain lists, I(list(...)) and vctrs' list_of.
  SEXP classes = Rf_getAttrib(column, R_ClassSymbol);
  const bool as_is = TYPEOF(classes) == STRSXP && Rf_xlength(classes) == 1 &&
                     std::strcmp(CHAR(STRING_ELT(classes, 0)), "AsIs") == 0;
  return !Rf_isObject(column) || as_is || Rf_inherits(column, "list") ? Column::kList
                                                                      : Column::kRefused;
}

// What an element of a list column costs, in the units of Interrupts:
// identical() of two small objects takes tens to hundreds of nanoseconds,
// some hundreds of elements compared a register at a time.
constexpr std::int64_t kListElementCost = 256;

// Elements fed to a scan between two looks at the interrupt count, for
// data in memory: 2^17, a megabyte of doubles, which the registers compare
// in a few tens of microseconds, so that the look costs nothing beside it
// and the count reaches Interrupts' 2^21 in a few milliseconds.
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

// Forces a lambda inline, as KERUM_ALWAYS_INLINE does a function: the
// lambdas that read_pieces() calls hold scans, which must be compiled
// whole for the instruction set of the kernel that holds them.
#define KERUM_INLINE_LAMBDA __attribute__((always_inline))

// Calls f(elements, done, count) on the n elements of `x` from `start` on,
// in pieces, until f returns false; returns whether it never did. Elements
// that R holds in memory are passed where they lie, kPiece at a time;
// others are read into a buffer, kFirstRead first and then twice as many
// each time up to kBuffer, so that a column that differs early costs no
// full buffer. Each element counts `cost` for interrupts.
template <class Rule, class F>
KERUM_ALWAYS_INLINE bool read_pieces(SEXP x, R_xlen_t start, R_xlen_t n, std::int64_t cost,
                                     Interrupts& interrupts, F&& f) {
  typedef typename Rule::Element T;
  const T* data = data_of<Rule>(x);
  R_xlen_t step = data != nullptr ? kPiece : kFirstRead;
  T buf[kBuffer];
  for (R_xlen_t done = 0; done < n;) {
    const R_xlen_t piece = n - done < step ? n - done : step;
    if (!f(elements_at<Rule>(x, data, start + done, piece, buf), done, piece)) return false;
    interrupts.add(cost * piece);
    done += piece;
    if (step < kBuffer) step *= 2;
  }
  return true;
}

// Whether the `n` elements of `x` from `start` on are all equal, under the
// rule of Scan. Fewer than two elements are settled by the callers.
template <class Isa, class Rule>
KERUM_ALWAYS_INLINE bool run_is_constant(SEXP x, R_xlen_t start, R_xlen_t n, bool na_rm,
                                         Interrupts& interrupts) {
  typedef typename Rule::Element T;
  Scan<Isa, Rule> scan(na_rm);
  return read_pieces<Rule>(x, start, n, 1, interrupts,
                           [&](const T* elements, R_xlen_t, R_xlen_t count)
                               KERUM_INLINE_LAMBDA { return scan.feed(elements, count); });
}

// Whether the `n` elements of `x` (of `kind`) from `start` on are constant
// as a whole, by the best instruction set's scan (constants.cpp): one
// element is constant, none is not. A vector constant as a whole is
// constant within any groups of its elements, under the same rules, so
// the grouped scans try this first: where it holds, in a pass that costs a
// fraction of a nanosecond an element, no group need be looked up; where it
// fails, it mostly fails within the first elements.
bool constant_as_a_whole(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, bool na_rm,
                         Interrupts& interrupts);

}  // namespace kerum

#endif

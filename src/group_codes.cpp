// Numbering the groups of `by`: the rows of one or more vectors numbered
// 1, 2, ... by their combination of values, for the grouped scans of
// groups.cpp; with a factor's codes checked against its levels.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernels.h"
#include "scan.h"
#include "string_numbers.h"

namespace {

using namespace kerum;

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

// What a row costs, in the units of Interrupts (an element compared a
// register at a time, a fraction of a nanosecond, counts 1). A row
// numbered through a hash table takes 5 to 20 ns (a miss to memory where
// the table outgrows the caches): counting it 4 brings a check every 2^19
// rows, 10 ms at 20 ns a row. A row found by its place in a range costs
// about half that, and a row of the streaming pass that finds the range
// or checks a factor's codes, 1.
constexpr std::int64_t kHashedRowCost = 4, kPlacedRowCost = 2, kRangeRowCost = 1;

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

// A table from (group so far, value) to group number, the value being
// kWords words of its key: two for complex numbers, one for every other
// type (whose second word repeats the first, or is zero), so that a key
// takes 16 bytes. The numbers are counted in `count`, which the tables of
// one vector's values and of its missing values share.
template <int kWords>
class GroupTable {
 public:
  explicit GroupTable(int* count) : count_(count) {}

  KERUM_ALWAYS_INLINE int code(std::uint32_t before, const ValueKey& value,
                               Interrupts& interrupts) {
    Key key;
    key.w[0] = value.w0;
    if (kWords == 2) key.w[kWords - 1] = value.w1;
    key.before = before;
    const auto same = [&](const Slot& in) KERUM_INLINE_LAMBDA { return keys_[in.place].is(key); };
    const std::uint64_t hash = key.hash();
    // Most keys are in the slot where their probe starts (an empty slot's
    // key, the first, is none).
    const Slot& home = table_.home(hash);
    if (same(home)) return keys_[home.place].code;
    Slot* slot = table_.find(hash, same);
    if (!slot->empty()) return keys_[slot->place].code;
    return add(slot, key, interrupts);
  }

 private:
  struct Key {
    std::uint64_t w[kWords] = {};
    // The group so far; the first key's, none, matches no group.
    std::uint32_t before = 0xFFFFFFFFu;
    int code = 0;
    bool is(const Key& other) const {
      return w[0] == other.w[0] && w[kWords - 1] == other.w[kWords - 1] && before == other.before;
    }
    // The group so far enters times an odd constant (2^64 / phi), so that
    // it moves the high bits that the mix spreads.
    std::uint64_t hash() const {
      const std::uint64_t h = w[kWords - 1] + before * 0x9E3779B97F4A7C15ULL;
      return mix_bits(kWords == 2 ? w[0] ^ mix_bits(h) : h);
    }
  };
  // A slot holds its key's place in keys_, 0 where it is empty: 4 bytes,
  // so that the table, kept sparse, costs a quarter of what slots of whole
  // keys would to fill and to grow.
  struct Slot {
    std::uint32_t place = 0;
    bool empty() const { return place == 0; }
  };
  __attribute__((noinline)) int add(Slot* slot, Key key, Interrupts& interrupts) {
    key.code = ++*count_;
    const std::uint32_t place = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    // A larger table is filled anew from the keys, read in order.
    table_.add(slot, {place}, interrupts, [this](const auto& put) {
      for (std::uint32_t p = 1; p < keys_.size(); ++p) put(Slot{p}, keys_[p].hash());
    });
    return key.code;
  }
  OpenTable<Slot> table_;
  std::vector<Key> keys_{Key()};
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

// Folds the values of `x` into codes[0, n): those of the first vector of
// `by` (`first`) into codes that hold nothing yet. `count` ends as the
// number of groups.
// The first vector of `by`, where its values are whole numbers within a
// range no wider than its rows (integers, factors' codes, Dates): each
// value's code is found at its place in an array over the range, as a
// factor's is, with no hash. Two passes: the range (and whether the values
// are whole), then the codes. False, with nothing written, where the
// values do not fit.
template <class Rule>
struct WholeNumbers {
  static bool fold(SEXP, R_xlen_t, int*, int*, Interrupts&) { return false; }
};
template <class Rule>
struct WholeNumbersOf {
  typedef typename Rule::Element T;
  // Whole numbers within int's range; -0 is 0.
  static bool whole(T v, std::int64_t* out) {
    if (!(v >= -2147483647.0 && v <= 2147483647.0)) return false;
    *out = static_cast<std::int64_t>(v);
    return static_cast<T>(*out) == v;
  }
  static bool fold(SEXP x, R_xlen_t n, int* codes, int* count, Interrupts& interrupts) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max();  // none yet
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    const bool fits = read_pieces<Rule>(x, 0, n, kRangeRowCost, interrupts, [&](const T* v, R_xlen_t, R_xlen_t piece) {
      for (R_xlen_t k = 0; k < piece; ++k) {
        std::int64_t w;
        if (Rule::is_missing(v[k])) continue;
        if (!whole(v[k], &w)) return false;
        low = std::min(low, w);
        high = std::max(high, w);
      }
      return true;
    });
    if (!fits || (high >= low && high - low >= std::max<std::int64_t>(n, 1024))) return false;
    std::vector<int> code_of(high >= low ? static_cast<std::size_t>(high - low + 1) : 0, 0);
    int missing[2] = {0, 0};  // NA's code, NaN's
    read_pieces<Rule>(x, 0, n, kPlacedRowCost, interrupts, [&](const T* v, R_xlen_t done, R_xlen_t piece) {
      int* piece_codes = codes + done;
      for (R_xlen_t k = 0; k < piece; ++k) {
        int* slot;
        std::int64_t w = 0;
        if (Rule::is_missing(v[k])) {
          slot = &missing[missing_key<Rule>(v[k]).w0 == 1 ? 0 : 1];
        } else {
          whole(v[k], &w);
          slot = &code_of[static_cast<std::size_t>(w - low)];
        }
        if (*slot == 0) *slot = ++*count;
        piece_codes[k] = *slot;
      }
      return true;
    });
    return true;
  }
};
template <>
struct WholeNumbers<IntegerRule> : WholeNumbersOf<IntegerRule> {};
template <>
struct WholeNumbers<DoubleRule> : WholeNumbersOf<DoubleRule> {};

template <class Rule>
void fold(SEXP x, R_xlen_t n, bool first, int* codes, int* count, Interrupts& interrupts) {
  typedef typename Rule::Element T;
  if (first && WholeNumbers<Rule>::fold(x, n, codes, count, interrupts)) return;
  GroupTable<std::is_same<Rule, ComplexRule>::value ? 2 : 1> values(count), missing(count);
  read_pieces<Rule>(x, 0, n, kHashedRowCost, interrupts, [&](const T* elements, R_xlen_t done,
                                                           R_xlen_t piece) {
    int* piece_codes = codes + done;
    for (R_xlen_t k = 0; k < piece; ++k) {
      const std::uint32_t before = first ? 0 : static_cast<std::uint32_t>(piece_codes[k]);
      const T& v = elements[k];
      piece_codes[k] = Rule::is_missing(v) ? missing.code(before, missing_key<Rule>(v), interrupts)
                                           : values.code(before, value_key<Rule>(v), interrupts);
    }
    return true;
  });
}

// Strings: the first vector's codes are the strings' own numbers, with no
// table of groups.
template <>
void fold<StringRule>(SEXP x, R_xlen_t n, bool first, int* codes, int* count, Interrupts& interrupts) {
  StringNumbers numbers;
  GroupTable<1> table(count);
  std::uint32_t buf[kBuffer];
  read_pieces<StringRule>(x, 0, n, kHashedRowCost, interrupts, [&](const SEXP* strings, R_xlen_t done,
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
    return true;
  });
  if (first) *count = static_cast<int>(numbers.count());
}

// What is wrong with factor `x` of `n` codes, if anything: a factor's
// levels are a character vector, and its codes are NA or within them.
const char* factor_problem(SEXP x, R_xlen_t n, Interrupts& interrupts) {
  SEXP levels = Rf_getAttrib(x, R_LevelsSymbol);
  if (TYPEOF(levels) != STRSXP) return "is a factor without levels";
  const std::uint32_t count = static_cast<std::uint32_t>(Rf_xlength(levels));
  // The largest code less one, an NA code counting as 1 and a code below 1
  // as a large unsigned number: a maximum without a branch, which the
  // compiler keeps in registers (or vectors) as it streams the codes. With
  // no levels, any code but NA is outside.
  std::uint32_t largest = 0;
  bool coded = false;
  read_pieces<IntegerRule>(x, 0, n, kRangeRowCost, interrupts, [&](const int* codes, R_xlen_t,
                                                                  R_xlen_t piece) {
    // Local accumulators, which the compiler keeps in registers.
    std::uint32_t piece_largest = largest;
    int piece_coded = coded;
    for (R_xlen_t k = 0; k < piece; ++k) {
      const std::uint32_t code = static_cast<std::uint32_t>(codes[k] == NA_INTEGER ? 1 : codes[k]) - 1;
      piece_largest = code > piece_largest ? code : piece_largest;
      piece_coded |= codes[k] != NA_INTEGER;
    }
    largest = piece_largest;
    coded = piece_coded != 0;
    return true;
  });
  return (count == 0 ? coded : largest >= count) ? "has a code outside its levels" : nullptr;
}

}  // namespace

Rcpp::List group_codes(SEXP vectors) {
  const R_xlen_t count = Rf_xlength(vectors);
  // POSIXlt vectors are numbered as the POSIXct times they hold.
  std::vector<Rcpp::RObject> times(count);
  const auto vector_at = [&](R_xlen_t v) {
    SEXP x = element_of(vectors, v);
    if (Rf_inherits(x, "POSIXlt") && times[v] == R_NilValue) as_posixct(x, times[v]);
    return times[v] == R_NilValue ? x : static_cast<SEXP>(times[v]);
  };
  const R_xlen_t n = count == 0 ? 0 : length_of(vector_at(0));
  if (n > std::numeric_limits<int>::max()) {
    Rcpp::stop("`by` must have at most 2147483647 elements.");
  }
  Interrupts interrupts;
  for (R_xlen_t v = 0; v < count; ++v) {
    SEXP x = vector_at(v);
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
  if (count == 1 && Rf_isFactor(element_of(vectors, 0))) {
    SEXP factor = element_of(vectors, 0);
    const R_xlen_t levels = Rf_xlength(Rf_getAttrib(factor, R_LevelsSymbol));
    if (levels <= n) {
      return Rcpp::List::create(Rcpp::_["codes"] = factor, Rcpp::_["first"] = 1,
                                Rcpp::_["groups"] = static_cast<int>(levels), Rcpp::_["bad"] = 0);
    }
  }
  Rcpp::IntegerVector codes(Rcpp::no_init(n));
  int groups = 0;
  for (R_xlen_t v = 0; v < count; ++v) {
    SEXP x = vector_at(v);
    const bool first = v == 0;
    groups = 0;
    with_rule(kind_of(x), [&](auto rule) {
      fold<decltype(rule)>(x, n, first, codes.begin(), &groups, interrupts);
    });
  }
  return Rcpp::List::create(Rcpp::_["codes"] = codes, Rcpp::_["first"] = 1,
                            Rcpp::_["groups"] = groups, Rcpp::_["bad"] = 0);
}

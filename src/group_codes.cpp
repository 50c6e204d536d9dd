// Numbering the groups of `by`: the rows of one or more vectors numbered
// 1, 2, ... by their combination of values, for the grouped scans of
// groups.cpp; with a factor's codes checked against its levels.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernels.h"
#include "scan.h"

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

// An open-addressing hash table of slots, each probed from the slot that
// the high bits of its hash pick, linearly and without wrapping round: the
// kSpare slots past the end take the probes that run over, and the table
// grows before one would run past them, so the last slot is always empty
// and ends every probe. Linear probing finds a key in (1 + 1/(1 - a)) / 2
// probes on average at load a (Knuth): 1.07 at a = 1/8, 1.5 at a = 1/2.
// Rows in no order make every second probe a mispredicted branch, which
// costs more than a miss to the second-level cache: so the table is kept
// at most 1/8 full while it is smaller than kSparse slots (1 MB of
// 16-byte slots, about the second-level cache of a core), and at most half
// full from there on, where misses to memory cost most and the table's
// size counts: at most 256 bytes a key, at the step from one to the other.
// Slot has empty() and hash().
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
  // Whether the table is past the size that the caches of a core hold.
  bool beyond_caches() const { return slots_.size() > kSparse; }
  // The slot where a probe for `hash` starts.
  KERUM_ALWAYS_INLINE const Slot& home(std::uint64_t hash) const { return slots_[hash >> shift_]; }
  KERUM_ALWAYS_INLINE void fetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.data() + (hash >> shift_));
  }

  // Fills `slot`, the empty one that find() gave.
  void add(Slot* slot, const Slot& value, Interrupts& interrupts) {
    *slot = value;
    ++used_;
    const std::size_t size = std::size_t{1} << (64 - shift_);
    const std::size_t fill = size < kSparse ? 8 : 2;
    if (fill * used_ > size || slot - slots_.data() >= static_cast<std::ptrdiff_t>(size + kSpare - 2)) {
      grow(interrupts);
    }
  }

 private:
  // 64 slots (1 KB) at first. A cluster of filled slots that runs past the
  // end of the table runs into the kSpare slots after it; only one that
  // starts within 64 slots of the end and runs past them too makes the
  // table grow before it is half full.
  static constexpr int kFirstBits = 6;
  static constexpr std::size_t kFirst = std::size_t{1} << kFirstBits, kSpare = 64;
  static constexpr std::size_t kSparse = std::size_t{1} << 16;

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
  // their strings up all over the table: where it is beyond the caches,
  // the slots of a batch of rows are fetched together, so that their
  // reads from memory overlap (within the caches, the fetches cost more
  // than they save). Each new pointer is numbered at once, and its
  // string's encoding read after all n rows (a miss to memory for each
  // CHARSXP, which R's heap scatters): those reads overlap too, where one
  // at a time they took a third of the time.
  void number(const SEXP* strings, R_xlen_t n, std::uint32_t* numbers, Interrupts& interrupts) {
    // 32 reads in flight: more than the 20-odd misses a core can wait on
    // at once, and few enough that the batch's hashes stay in registers
    // and the first-level cache.
    constexpr R_xlen_t kBatch = 32;
    std::uint64_t hashes[kBatch];
    for (R_xlen_t from = 0; from < n; from += kBatch) {
      const R_xlen_t count = n - from < kBatch ? n - from : kBatch;
      for (R_xlen_t k = 0; k < count; ++k) hashes[k] = hash(strings[from + k]);
      if (table_.beyond_caches()) {
        for (R_xlen_t k = 0; k < count; ++k) table_.fetch(hashes[k]);
      }
      for (R_xlen_t k = 0; k < count; ++k) {
        const SEXP s = strings[from + k];
        // Most strings are in the slot where their probe starts.
        const Slot& home = table_.home(hashes[k]);
        if (home.key == s) {
          numbers[from + k] = home.number;
          continue;
        }
        Slot* slot = table_.find(hashes[k], [s](const Slot& in) { return in.key == s; });
        numbers[from + k] = slot->empty() ? add(slot, s, interrupts) : slot->number;
      }
    }
    if (unread_ < pointers_.size()) read_encodings();
    if (!by_pointer_.empty()) {
      for (R_xlen_t k = 0; k < n; ++k) numbers[k] = by_pointer_[numbers[k]];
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
  // A new pointer's number is its place among the pointers, which is its
  // string's number until two pointers are found to hold one text.
  __attribute__((noinline)) std::uint32_t add(Slot* slot, SEXP s, Interrupts& interrupts) {
    const std::uint32_t number = static_cast<std::uint32_t>(pointers_.size());
    pointers_.push_back(s);
    table_.add(slot, {s, number}, interrupts);
    return number;
  }

  // Numbers the strings of the pointers that have none yet, in the order
  // of the pointers, their headers fetched kAhead ahead.
  void read_encodings() {
    constexpr std::size_t kAhead = 16;
    const std::size_t end = pointers_.size();
    for (std::size_t k = unread_; k < end; ++k) {
      if (k + kAhead < end) __builtin_prefetch(pointers_[k + kAhead]);
      const std::uint32_t number = string_number(pointers_[k]);
      if (by_pointer_.empty() && number != k) {
        // Two pointers hold one text: from here on, pointers' numbers
        // are mapped to strings' numbers, those before k to themselves.
        by_pointer_.resize(k);
        std::iota(by_pointer_.begin(), by_pointer_.end(), std::uint32_t{0});
      }
      if (!by_pointer_.empty()) by_pointer_.push_back(number);
    }
    unread_ = end;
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

  std::uint32_t string_number(SEXP s) {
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
  // The pointers in the order of their numbers, those from unread_ on not
  // yet given strings' numbers; by_pointer_, once one text has two
  // pointers, maps the pointers' numbers to the strings'.
  std::vector<SEXP> pointers_;
  std::size_t unread_ = 0;
  std::vector<std::uint32_t> by_pointer_;
  std::uint32_t next_ = 0;
  Text first_text_ = Text::kOwn;
  std::vector<Slot> pending_;
  std::unordered_map<std::string, std::uint32_t> by_text_;
};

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

// Constancy within groups of rows: the scans that find_constants() and
// is_constant() make with `by`, from the codes that group_codes.cpp makes
// (or a factor's own). They read their elements as scan.h reads them, and
// compare them element by element or by the bits of each group's first.
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kernels.h"
#include "scan.h"
#include "string_numbers.h"

namespace {

using namespace kerum;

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

// What a row costs, in the units of Interrupts (an element compared a
// register at a time counts 1), where its group's state or first row is
// read from an array: a few nanoseconds, as the caches hold the array.
constexpr std::int64_t kStateRowCost = 2;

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
    std::vector<GroupState<Rule>>& states = std::get<std::vector<GroupState<Rule>>>(states_);
    if (states.empty()) states.resize(groups_);
    return states;
  }

 private:
  int groups_;
  std::tuple<std::vector<GroupState<DoubleRule>>, std::vector<GroupState<IntegerRule>>,
             std::vector<GroupState<Integer64Rule>>, std::vector<GroupState<ComplexRule>>,
             std::vector<GroupState<RawRule>>, std::vector<GroupState<StringRule>>,
             std::vector<GroupState<ListRule>>>
      states_;
};

// The element types whose columns are compared with the groups' first
// elements, two at a time: those of 4 or 8 bytes compared by their bits.
template <class Rule>
struct ComparedByFirst : std::false_type {};
template <>
struct ComparedByFirst<DoubleRule> : std::true_type {};
template <>
struct ComparedByFirst<IntegerRule> : std::true_type {};
template <>
struct ComparedByFirst<Integer64Rule> : std::true_type {};

struct Groups {
  SEXP codes;
  int first;
  int count;  // the groups, and last, that of missing codes
};

// Whether the `count` elements are constant within their groups, group(k)
// being element k's: each group keeps the target its first element set
// (with na_rm, its first element not missing), stamped with the column,
// and a group whose first element is missing is not constant once it has
// another (without na_rm).
template <class Rule, class Group>
KERUM_ALWAYS_INLINE bool scan_by_state(const typename Rule::Element* elements, R_xlen_t count,
                                       const Group& group, GroupState<Rule>* states, int stamp,
                                       bool na_rm) {
  typedef typename Rule::Element T;
  for (R_xlen_t k = 0; k < count; ++k) {
    GroupState<Rule>& state = states[group(k)];
    const T& v = elements[k];
    if (state.stamp != stamp) {
      if (Rule::is_missing(v)) {
        if (na_rm) continue;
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
      if (na_rm) continue;
      return false;
    }
    if (!Rule::same(v, state.target)) return false;
  }
  return true;
}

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
    if (constant_as_a_whole(x, kind, start, n, na_rm_, interrupts)) {
      check_codes(interrupts);
      out[index] = true;
      return;
    }
    const bool by_first = find_first_rows(interrupts) && in_memory(x);
    with_rule(kind, [&](auto rule) {
      typedef decltype(rule) Rule;
      scan_column<Rule>(x, start, n, index, out, by_first, interrupts, ComparedByFirst<Rule>());
    });
  }

  // Sets out[index] for a list column, element by element, under the
  // unwind protection that ListRule needs.
  void list_column(SEXP x, R_xlen_t n, int index, int* out, Interrupts& interrupts) {
    bool constant = false;
    unwind_protect([&] { constant = n > 0 && each<ListRule>(x, 0, n, index + 1, interrupts); });
    out[index] = constant;
  }

  // The columns still waiting for a partner, each alone.
  void finish(int* out, Interrupts& interrupts) {
    finish_one<DoubleRule>(waiting_[0], out, interrupts);
    finish_one<IntegerRule>(waiting_[1], out, interrupts);
    finish_one<Integer64Rule>(waiting_[2], out, interrupts);
  }

 private:
  template <class Rule>
  void scan_column(SEXP x, R_xlen_t start, R_xlen_t n, int index, int* out, bool by_first,
                   Interrupts& interrupts, std::true_type) {
    if (!by_first) return scan_column<Rule>(x, start, n, index, out, false, interrupts, std::false_type());
    Unpaired& waiting = waiting_[std::is_same<Rule, DoubleRule>::value    ? 0
                                : std::is_same<Rule, IntegerRule>::value ? 1
                                                                         : 2];
    pair_up<Rule>(waiting, x, start, index, out, interrupts);
  }
  template <class Rule>
  void scan_column(SEXP x, R_xlen_t start, R_xlen_t n, int index, int* out, bool,
                   Interrupts& interrupts, std::false_type) {
    out[index] = each<Rule>(x, start, n, index + 1, interrupts);
  }

  // The group of a code; the R functions make codes within range, and
  // other callers are refused.
  std::size_t group_of(int code) const {
    if (code == NA_INTEGER) return groups_.count - 1;
    const std::int64_t g = static_cast<std::int64_t>(code) - groups_.first;
    if (g < 0 || g >= groups_.count - 1) Rcpp::stop("`by` has a code outside its levels.");
    return static_cast<std::size_t>(g);
  }

  // Codes outside the groups are refused even where no scan reads them,
  // as where every column is constant as a whole: once, in a pass of their
  // own.
  void check_codes(Interrupts& interrupts) {
    if (codes_checked_) return;
    codes_checked_ = true;
    const R_xlen_t n = Rf_xlength(groups_.codes);
    int buf[kBuffer];
    for (R_xlen_t done = 0; done < n; done += kBuffer) {
      const R_xlen_t piece = n - done < kBuffer ? n - done : kBuffer;
      const int* codes = elements_at<IntegerRule>(groups_.codes, codes_, done, piece, buf);
      for (R_xlen_t k = 0; k < piece; ++k) group_of(codes[k]);
      interrupts.add(piece);
    }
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
    has_others_.assign(groups_.count, 0);
    R_xlen_t runs = 0;
    for (R_xlen_t from = 0; from < n; from += kPiece) {
      const R_xlen_t to = n - from < kPiece ? n : from + kPiece;
      for (R_xlen_t i = from; i < to; ++i) {
        const std::size_t g = group_of(codes_[i]);
        if (first_row_[g] < 0) {
          first_row_[g] = i;
        } else {
          has_others_[g] = 1;
        }
        runs += i == 0 || codes_[i] != codes_[i - 1];
      }
      interrupts.add(kStateRowCost * (to - from));
    }
    // Runs of rows of one group shorter than 4 on average, and more groups
    // than fit a core's caches (2^15 pairs of keys, 512 KB).
    scattered_ = runs > n / 4 && groups_.count > (1 << 15);
    // Without NA codes, and with the first code 0 or 1 (as factors and
    // group_codes() give them), a row's key is found by its code alone.
    by_code_ = first_row_[groups_.count - 1] < 0 && (groups_.first == 0 || groups_.first == 1);
    return true;
  }

  struct Unpaired {
    const void* data = nullptr;
    int index = -1;
  };

  template <class Rule>
  void pair_up(Unpaired& waiting, SEXP x, R_xlen_t start, int index, int* out,
               Interrupts& interrupts) {
    typedef typename Rule::Element T;
    const T* data = data_of<Rule>(x) + start;
    if (waiting.index < 0) {
      waiting = {data, index};
      return;
    }
    const T* columns[2] = {static_cast<const T*>(waiting.data), data};
    const int indices[2] = {waiting.index, index};
    waiting = Unpaired();
    bool constant[2];
    by_first<Rule>(columns, constant, interrupts);
    out[indices[0]] = constant[0];
    out[indices[1]] = constant[1];
  }

  template <class Rule>
  void finish_one(Unpaired& waiting, int* out, Interrupts& interrupts) {
    if (waiting.index < 0) return;
    const typename Rule::Element* column = static_cast<const typename Rule::Element*>(waiting.data);
    bool constant;
    by_first<Rule, 1>(&column, &constant, interrupts);
    out[waiting.index] = constant;
    waiting = Unpaired();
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
          if (has_others_[g] && Rule::is_missing(first)) constant[c] = false;
          keys[width * g + c] = bits_of<Rule>(first);
        }
      }
      interrupts.add(static_cast<std::int64_t>(to - from) * width);
    }
    R_xlen_t from = 0;
    if (width == 2 && constant[0] && constant[1]) {
      from = first_differing_block<Rule, 2, width>(columns, table.data(), 0, interrupts);
      if (from == kAllRows) return;
      // Which of the two differs in the block that starts at `from`.
      const R_xlen_t end = std::min(from + kRowBlock, Rf_xlength(groups_.codes));
      for (int c = 0; c < width; ++c) {
        constant[c] = first_differing_block<Rule, 1, width>(&columns[c], table.data() + c, from,
                                                    interrupts, end) == kAllRows;
      }
    }
    for (int c = 0; c < width; ++c) {
      if (!constant[c]) continue;
      constant[c] = first_differing_block<Rule, 1, width>(&columns[c], table.data() + c, from,
                                                  interrupts) == kAllRows;
      if (width == 2) return;  // the other differs
    }
  }

  static constexpr R_xlen_t kAllRows = -1;
  // Rows of a block, compared without a branch per row and folded into one
  // flag; a block that differs is compared again row by row, which costs
  // a few hundred nanoseconds beside the block's microsecond.
  static constexpr R_xlen_t kRowBlock = 256;

  // The first block of rows, from `from` on and before `end` (all rows by
  // default), in which an element of one of the `count` columns does not
  // have its group's key, keys[stride * slot + c]: kAllRows where there is
  // none. No branch per element.
  template <class Rule, int count, int stride>
  R_xlen_t first_differing_block(const typename Rule::Element* const* columns, const KeyBits<Rule>* keys,
                         R_xlen_t from, Interrupts& interrupts, R_xlen_t end = kAllRows) {
    if (end == kAllRows) end = Rf_xlength(groups_.codes);
    if (by_code_) {
      return first_differing_block<Rule, count, stride>(
          columns, keys, from, end, interrupts, [&](R_xlen_t k) { return codes_[k]; }, scattered_);
    }
    // Codes are within range (group_of() saw them all): as unsigned
    // numbers from the first, every code but NA is below NA's group.
    const unsigned na_group = static_cast<unsigned>(groups_.count - 1);
    const unsigned first_code = static_cast<unsigned>(groups_.first);
    return first_differing_block<Rule, count, stride>(
        columns, keys, from, end, interrupts,
        [&](R_xlen_t k) { return std::min(static_cast<unsigned>(codes_[k]) - first_code, na_group); },
        scattered_);
  }

  template <class Rule, int count, int stride, class Slot>
  static R_xlen_t first_differing_block(const typename Rule::Element* const* columns,
                                const KeyBits<Rule>* keys, R_xlen_t from, R_xlen_t end,
                                Interrupts& interrupts, Slot slot, bool scattered) {
    // Rows far from sorted by group read their keys all over the table:
    // these are fetched kAhead rows ahead: 64 rows at 2 to 5 ns a row are
    // 130 to 320 ns, longer than a read from memory takes (about 100 ns),
    // so the key is there when its row comes.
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
      const auto group = [&](R_xlen_t k) KERUM_INLINE_LAMBDA { return group_of(codes[k]); };
      if (!scan_by_state<Rule>(elements, piece, group, states.data(), stamp, na_rm_)) return false;
      interrupts.add(kStateRowCost * piece);
    }
    return true;
  }

  const Groups& groups_;
  const bool na_rm_;
  GroupStates states_;
  const int* codes_;
  std::vector<R_xlen_t> first_row_;
  std::vector<unsigned char> has_others_;
  std::vector<std::uint32_t> keys32_;
  std::vector<std::uint64_t> keys64_;
  bool by_code_ = false;
  bool codes_checked_ = false;
  bool scattered_ = false;
  Unpaired waiting_[3];  // of doubles, integers and integer64
};

}  // namespace

Rcpp::LogicalVector constant_groups(SEXP x, SEXP codes, int first, int groups, bool na_rm) {
  const R_xlen_t n = length_of(codes);
  const Groups by{codes, first, groups + 1};
  GroupScan scan(by, na_rm);
  Interrupts interrupts;
  if (TYPEOF(x) == VECSXP) {
    const bool data_frame = Rf_inherits(x, "data.frame");
    const R_xlen_t cols = length_of(x);
    Rcpp::LogicalVector constant(Rcpp::no_init(cols));
    for (R_xlen_t c = 0; c < cols; ++c) {
      SEXP column = element_of(x, c);
      Kind kind = Kind::kDouble;  // a POSIXlt column's times
      const Column what = column_of(column, data_frame, &kind);
      if (what == Column::kRefused) {
        constant[c] = NA_LOGICAL;
        continue;
      }
      Rcpp::RObject held;
      if (what == Column::kPosixlt) column = as_posixct(column, held);
      const R_xlen_t length = length_of(column);
      if (length != n) {
        Rcpp::stop("Column %d of `x` has %d elements, but `by` has %d.", c + 1, length, n);
      }
      if (what == Column::kList) {
        scan.list_column(column, n, static_cast<int>(c), constant.begin(), interrupts);
      } else {
        scan.column(column, kind, 0, n, static_cast<int>(c), constant.begin(), interrupts);
      }
    }
    scan.finish(constant.begin(), interrupts);
    return constant;
  }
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

namespace {

// What a row costs where its string is numbered and its element compared
// at once: a hashed row of group_codes.cpp (4) and a state's compare.
constexpr std::int64_t kNumberedRowCost = 4 + kStateRowCost;

// One vector within the groups of a character vector, in one pass: each
// piece's strings are numbered as group_codes() numbers them, into a
// buffer that the scan reads at once. No codes are written and read back
// for the rows (a fresh vector of them cost as much again as the
// numbering), and none are numbered past the first group that varies.
template <class Rule>
bool by_strings(SEXP x, SEXP strings, R_xlen_t n, bool na_rm, Interrupts& interrupts) {
  typedef typename Rule::Element T;
  const T* data = data_of<Rule>(x);
  StringNumbers numbers;
  std::vector<GroupState<Rule>> states;
  std::uint32_t groups[kBuffer];
  T buf[kBuffer];
  const auto group = [&](R_xlen_t k) KERUM_INLINE_LAMBDA { return groups[k]; };
  return read_pieces<StringRule>(
      strings, 0, n, kNumberedRowCost, interrupts,
      [&](const SEXP* piece_strings, R_xlen_t done, R_xlen_t piece) {
        for (R_xlen_t from = 0; from < piece; from += kBuffer) {
          const R_xlen_t count = std::min(kBuffer, piece - from);
          numbers.number(piece_strings + from, count, groups, interrupts);
          if (numbers.count() > states.size()) {
            states.resize(std::max<std::size_t>(numbers.count(), 2 * states.size()));
          }
          const T* elements = elements_at<Rule>(x, data, done + from, count, buf);
          if (!scan_by_state<Rule>(elements, count, group, states.data(), 1, na_rm)) return false;
        }
        return true;
      });
}

}  // namespace

bool constant_by_strings(SEXP x, SEXP strings, bool na_rm) {
  if (kind_of(x) == Kind::kOther) {
    Rcpp::stop("`x` must be an atomic vector, not of type %s.", Rf_type2char(TYPEOF(x)));
  }
  const R_xlen_t n = length_of(strings);
  if (length_of(x) != n) Rcpp::stop("`x` has %d elements, but `by` has %d.", length_of(x), n);
  if (n == 0) return false;
  Interrupts interrupts;
  if (constant_as_a_whole(x, kind_of(x), 0, n, na_rm, interrupts)) return true;
  return with_rule(kind_of(x), [&](auto rule) {
    return by_strings<decltype(rule)>(x, strings, n, na_rm, interrupts);
  });
}

// The whole-column scans: whether all the elements of a vector, or of each
// column of a matrix, list, data frame or sparse matrix, equal the first
// one, with the block compares of scan.h.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "kernels.h"
#include "scan.h"

namespace {

using namespace kerum;

// What a column costs beyond its elements, in the units of Interrupts (an
// element compared): its type and attributes read, its first elements, its
// result stored, some tens of nanoseconds, as much as a few tens of
// elements compared a register at a time. It matters only so that a frame
// of millions of empty or one-row columns still looks for interrupts.
constexpr std::int64_t kColumnCost = 16;

// One column of any kind; a column with a single element is constant, an
// empty one is not.
template <class Isa>
KERUM_ALWAYS_INLINE bool column_is_constant(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n,
                                            bool na_rm, Interrupts& interrupts) {
  if (n < 2) return n == 1;
  return with_rule(kind, [&](auto rule) KERUM_INLINE_LAMBDA {
    return run_is_constant<Isa, decltype(rule)>(x, start, n, na_rm, interrupts);
  });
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

// A list column: each element compared with the first present one by
// identical(), under unwind protection, as ListRule's callers must be.
inline bool list_is_constant(SEXP x, bool na_rm, Interrupts& interrupts) {
  bool constant = true;
  unwind_protect([&] {
    const R_xlen_t n = Rf_xlength(x);
    if (n < 2) {
      constant = n == 1;
      return;
    }
    SEXP target = nullptr;
    for (R_xlen_t i = 0; i < n && constant; ++i) {
      SEXP element = VECTOR_ELT(x, i);
      interrupts.add(kListElementCost);
      if (ListRule::is_missing(element)) {
        constant = na_rm;
      } else if (target == nullptr) {
        target = element;
      } else {
        constant = ListRule::same(element, target);
      }
    }
  });
  return constant;
}

// Each column of a list or data frame, settled here whatever it is (see
// column_of()); a column that no scan takes gets NA, for the R function to
// refuse.
struct ListScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE void run(SEXP x, bool na_rm, int* out) {
    Interrupts interrupts;
    const bool data_frame = Rf_inherits(x, "data.frame");
    const R_xlen_t cols = length_of(x);
    for (R_xlen_t c = 0; c < cols; ++c) {
      interrupts.add(kColumnCost);
      SEXP column = element_of(x, c);
      Kind kind = Kind::kOther;
      switch (column_of(column, data_frame, &kind)) {
        case Column::kAtomic:
          out[c] = column_is_constant<Isa>(column, kind, 0, length_of(column), na_rm, interrupts);
          break;
        case Column::kList:
          out[c] = list_is_constant(column, na_rm, interrupts);
          break;
        case Column::kPosixlt: {
          Rcpp::RObject held;
          SEXP times = as_posixct(column, held);
          out[c] = column_is_constant<Isa>(times, Kind::kDouble, 0, length_of(times), na_rm,
                                           interrupts);
          break;
        }
        case Column::kRefused:
          out[c] = NA_LOGICAL;
          break;
      }
    }
  }
};

// ---------------------------------------------------------------------------
// Sparse columns (Matrix's CsparseMatrix): column j holds the stored values
// values[p[j], p[j + 1]) and zeros elsewhere. Stored zeros count as zeros.
// A column with rows left unstored is the scan of a zero followed by its
// stored values; a full column, the scan of its stored values.
// ---------------------------------------------------------------------------

struct SparseScan {
  template <class Isa>
  // `values` points to the stored values, doubles where `doubles`, else
  // logicals; null for a pattern matrix.
  static KERUM_ALWAYS_INLINE void run(const int* p, const void* values, bool doubles, int rows,
                                      int cols, bool na_rm, int* out) {
    Interrupts interrupts;
    for (int c = 0; c < cols; ++c) {
      const R_xlen_t stored = static_cast<R_xlen_t>(p[c + 1]) - p[c];
      interrupts.add(kColumnCost + stored);
      if (rows < 2) {
        out[c] = rows == 1;
      } else if (values == nullptr) {  // a pattern: ones where stored
        out[c] = stored == 0 || stored == rows;
      } else if (doubles) {
        out[c] = sparse_column<Isa, DoubleRule>(static_cast<const double*>(values) + p[c], stored,
                                                rows, na_rm);
      } else {
        out[c] = sparse_column<Isa, IntegerRule>(static_cast<const int*>(values) + p[c], stored,
                                                 rows, na_rm);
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

namespace kerum {

namespace {
struct WholeScan {
  template <class Isa>
  static KERUM_ALWAYS_INLINE bool run(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, bool na_rm,
                                      Interrupts& interrupts) {
    return column_is_constant<Isa>(x, kind, start, n, na_rm, interrupts);
  }
};
}  // namespace

bool constant_as_a_whole(SEXP x, Kind kind, R_xlen_t start, R_xlen_t n, bool na_rm,
                         Interrupts& interrupts) {
  return kerum_simd::dispatch<WholeScan>(x, kind, start, n, na_rm, interrupts);
}

}  // namespace kerum

const char* instruction_set() { return kerum_simd::isa_name(kerum_simd::best_isa()); }

bool is_constant(SEXP x) {
  return kerum_simd::dispatch<VectorScan>(x, length_of(x), false);
}

Rcpp::LogicalVector find_constants(SEXP x, int rows) {
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<MatrixScan>(x, rows, cols, false, constant.begin());
  return constant;
}

Rcpp::LogicalVector sparse_columns(SEXP p, SEXP values, int rows, bool na_rm) {
  const R_xlen_t cols = length_of(p) - 1;
  if (TYPEOF(p) != INTSXP || cols < 0 || cols > std::numeric_limits<int>::max()) {
    Rcpp::stop("`p` must be the column pointers of a sparse matrix.");
  }
  // The slots' data, which an ALTREP vector may fail to give.
  const int* pointers = nullptr;
  const void* stored_values = nullptr;
  unwind_protect([&] {
    pointers = INTEGER_RO(p);
    if (values != R_NilValue) {
      stored_values = TYPEOF(values) == REALSXP ? static_cast<const void*>(REAL_RO(values))
                                                : static_cast<const void*>(LOGICAL_RO(values));
    }
  });
  const R_xlen_t stored = values == R_NilValue ? R_XLEN_T_MAX : length_of(values);
  for (R_xlen_t c = 0; c < cols; ++c) {
    if (pointers[c] < 0 || pointers[c + 1] < pointers[c] || pointers[c + 1] - pointers[c] > rows) {
      Rcpp::stop("The column pointers of the sparse matrix are not valid.");
    }
  }
  if (cols >= 0 && (pointers[0] != 0 || pointers[cols] > stored)) {
    Rcpp::stop("The column pointers of the sparse matrix are not valid.");
  }
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<SparseScan>(pointers, stored_values, TYPEOF(values) == REALSXP, rows,
                                   static_cast<int>(cols), na_rm, constant.begin());
  return constant;
}

Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm) {
  if (TYPEOF(x) == VECSXP) {
    Rcpp::LogicalVector constant(Rcpp::no_init(length_of(x)));
    kerum_simd::dispatch<ListScan>(x, na_rm, constant.begin());
    return constant;
  }
  const int rows = Rf_nrows(x);
  const int cols = Rf_ncols(x);
  Rcpp::LogicalVector constant(Rcpp::no_init(cols));
  kerum_simd::dispatch<MatrixScan>(x, rows, cols, na_rm, constant.begin());
  return constant;
}

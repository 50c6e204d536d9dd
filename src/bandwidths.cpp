// The bandwidth kernel: the matrix scales[j] / pow(values[i], exponents[j]).
//
// Each column takes one route, by its scale and exponent:
// - a missing scale, an exponent of zero, a missing exponent: the rule for
//   missing values below decides every entry;
// - the exponents 1, -1, 2 and 0.5: exact operations, rounded once
//   (scale / v, scale * v, and scale / v^2 and scale / sqrt(v) through an
//   exact product or quotient as two doubles);
// - other finite exponents: the fast path, scale * 2^(-e log2 v), where
//   every operand is in a range for which its error is bounded well below
//   half a unit in the last place;
// - everything else, and every entry that a route is not made for (zero,
//   negative, subnormal, infinite or missing values, results that would
//   overflow or be subnormal): scale / pow(v, e), whose special values are
//   C's.
// The arithmetic of the vector routes, and its error budget, is in
// bandwidth_math.h; the rule for missing values, the choice of a column's
// route, the plain forms and the vector routes over the row arrays in
// bandwidth_routes.h; and the advice for a large result's pages in
// huge_pages.h. This file walks the grid a block at a time.
//
// The grid is computed a block of columns and a block of rows at a time, so
// that the memory it needs beyond its result is the same for every shape.
//
// Where the arithmetic fuses a * b + c all the same (clang under
// -ffp-contract=fast, which overrides simd.h's pragma), or the fast path is
// not built (bandwidth_math.h says where), the vector routes are not used:
// general exponents go to pow, and the exact routes for 2 and 0.5 to their
// plain forms, scale / (v * v) and scale / sqrt(v).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

// kernels.h brings Rcpp, whose headers come before the pragmas of simd.h.
#include "kernels.h"
#include "bandwidth_math.h"
#include "bandwidth_routes.h"
#include "huge_pages.h"
#include "simd.h"

// A lambda forced inline like the templates it sits in, so that the AVX2
// instantiation stays whole (tools/check-avx2.sh).
#define KERUM_LAMBDA_INLINE __attribute__((always_inline))

namespace {

using namespace kerum_math;
using namespace kerum_routes;

// ---------------------------------------------------------------------------
// Blocks. The grid is filled a block of up to kCols columns and kRows rows
// at a time: the logarithms of a block of rows (2 x 16 KB) stay in the
// second level cache while every column of the block of columns is filled
// for them. Short blocks of rows would write each column in many short
// runs, which costs far more than the cache misses they save. 256 columns
// keep a block's own memory (their routes, and for short grids their
// groups, about 40 KB) beside the logarithms in the same cache.
// ---------------------------------------------------------------------------

constexpr int kRows = 2048;
constexpr int kCols = 256;
// Grids of at most kWideRows rows are filled across their columns: at 8
// rows a column fills two AVX2 vectors exactly, and the terms of its column
// cost about as much as its entries. The rows, repeated over a block of
// columns, fit the row arrays.
constexpr int kWideRows = 8;
static_assert(kWideRows * kCols <= kRows, "a short grid's repeated rows fit a block of rows");

// A column of a block: its route, and whether its entries take the route's
// vector form (else its plain form).
struct Column {
  Route route;
  bool vector;
  double scale, exponent;
};

inline Column make_column(double scale, double exponent, bool vector) {
  const Route route = route_of(scale, exponent, vector);
  return {route, by_vector(route, scale, vector), scale, exponent};
}

// The working memory of the kernel, allocated once per call: one block of
// rows (their values, padded to whole vectors, and log2 of each as a
// double-double; rows that are not
// positive normal doubles get NaN, which fails every entry of theirs over
// to pow), the lanes of each vector to redo, and one block of columns.
struct Block {
  // The rows' values: value_buffer, or the caller's own doubles where a
  // whole block of them lies in memory as it is, which saves their copy.
  const double* values;
  double value_buffer[kRows];
  double hi[kRows];
  double lo[kRows];
  unsigned char redo[kRows];
  // A block of columns' scales and exponents: the buffers, or the caller's
  // own doubles where they lie in memory as they are (read_columns).
  const double* scales;
  const double* exponents;
  double scale_buffer[kCols + 4];
  double exponent_buffer[kCols + 4];
  Column columns[kCols];
  // For short grids, a run's scales and exponents (shared_run), with room
  // for a vector past the end, and the column terms of each of its vectors:
  // computed in a loop of their own, as gcc otherwise assembles them in the
  // run's loop through memory in halves and stalls on reading them whole.
  double run_scales[kRows + 4];
  double run_exponents[kRows + 4];
  // For exact_columns, the block's entries in the result's order.
  double staged[kWideRows * kCols];
  // For tall grids of several columns of 0.5, and for short grids' runs of
  // it, half_rows() of each row (HalfArraysRoute), and whether they are
  // there for the block of rows.
  double half_root[kRows], half_d[kRows], half_j[kRows];
  bool half_arrays;
  // (new aligns the block to 16 bytes only; the terms start at the first
  // multiple of 32.)
  unsigned char run_terms[kRows * 4 * sizeof(double) + 32];
  // For short grids, the columns of each vector route side by side: their
  // positions in the block, and their scales and exponents.
  struct Group {
    int count;
    int positions[kCols];
    double scales[kCols + 4];
    double exponents[kCols + 4];
  } groups[kVectorRoutes];
};

#ifdef KERUM_FAST_BANDWIDTHS
// log2 of block.values[0, count), count a multiple of the width, kLogChunk
// rows at a time: first their table entries, into a small buffer that stays
// in the first level cache, then their logarithms. Looked up inside the
// logarithm's loop, each entry waits on its index and load at the head of
// the longest chain, which stalls the loop (a quarter of the whole
// kernel's time on a single column).
constexpr int kLogChunk = 32;
template <class Set>
KERUM_ALWAYS_INLINE void row_logs(Block& block, int count, const Tables& t) {
  constexpr int width = Set::kWidth;
  static_assert(kLogChunk % width == 0, "a chunk holds whole vectors");
  const LogTerms<Set> terms;
  alignas(64) double c[kLogChunk], hi[kLogChunk], lo[kLogChunk];
  for (int start = 0; start < count; start += kLogChunk) {
    const double* values = block.values + start;
    const int rows = std::min(kLogChunk, count - start);
    for (int i = 0; i < rows; i += width) {
      const LogEntries<Set> entries = log2_entries<Set>(Set::load(values + i), t);
      Set::store(c + i, entries.c);
      Set::store(hi + i, entries.hi);
      Set::store(lo + i, entries.lo);
    }
    for (int i = 0; i < rows; i += width) {
      const LogEntries<Set> entries{Set::load(c + i), Set::load(hi + i), Set::load(lo + i)};
      const RowLogs<Set> logs = log2_vector<Set>(Set::load(values + i), terms, entries);
      Set::store(block.hi + start + i, logs.hi);
      Set::store(block.lo + start + i, logs.lo);
    }
  }
}
#endif

// half_rows() of block.values[0, count), count a multiple of the width,
// into the half arrays.
template <class Set>
KERUM_ALWAYS_INLINE void fill_half_arrays(Block& block, int count) {
  for (int i = 0; i < count; i += Set::kWidth) {
    const HalfRows<Set> half = half_rows<Set>(Set::load(block.values + i));
    Set::store(block.half_root + i, half.root);
    Set::store(block.half_d + i, half.d);
    Set::store(block.half_j + i, Set::from(half.j));
  }
}

// f(route) with the vector route's struct: the one place that maps a
// Route to its arithmetic.
template <class Set, class F>
KERUM_ALWAYS_INLINE void with_vector_route(Route route, const F& f) {
  switch (route) {
    case Route::kOne:
      return f(OneRoute<Set>{});
    case Route::kMinusOne:
      return f(MinusOneRoute<Set>{});
    case Route::kTwo:
      return f(TwoRoute<Set>{});
    case Route::kHalf:
      return f(HalfRoute<Set>{});
#ifdef KERUM_FAST_BANDWIDTHS
    case Route::kFast:
      return f(FastRoute<Set>{tables()});
#endif
    default:
      return;
  }
}

// A run of entries by one vector route, a vector of lanes down the block's
// row arrays at a time: out[0, count) gets them, and block.redo[vector] the
// lanes of each vector that must take the plain form instead. terms_at(i)
// gives the terms of the lanes from i on. Returns whether any lane must be
// redone. Two vectors at a time, which are independent, so that the
// processor overlaps their long chains.
template <class Set, class VectorRoute, class TermsAt>
KERUM_ALWAYS_INLINE int vector_run(Block& block, int count, double* out, const VectorRoute& route,
                                   const TermsAt& terms_at) {
  typedef typename Set::V V;
  constexpr int width = Set::kWidth;
  int any = 0;
  int i = 0;
  for (; count - i >= 2 * width; i += 2 * width) {
    V first, second;
    // By reference: gcc copies a struct of vectors in halves, and then
    // stalls on reading them whole.
    const auto& terms1 = terms_at(i);
    const auto& terms2 = terms_at(i + width);
    const int redo1 = route.entries(block, Down<Set>{i}, terms1, first);
    const int redo2 = route.entries(block, Down<Set>{i + width}, terms2, second);
    Set::store(out + i, first);
    Set::store(out + i + width, second);
    block.redo[i / width] = static_cast<unsigned char>(redo1);
    block.redo[i / width + 1] = static_cast<unsigned char>(redo2);
    any |= redo1 | redo2;
  }
  for (; i < count; i += width) {
    V entry;
    const auto& terms = terms_at(i);
    const int redo = route.entries(block, Down<Set>{i}, terms, entry);
    if (count - i >= width) {
      Set::store(out + i, entry);
    } else {
      double lanes[width];
      Set::store(lanes, entry);
      for (int l = 0; l < count - i; ++l) out[i + l] = lanes[l];
    }
    block.redo[i / width] = static_cast<unsigned char>(redo);
    any |= redo;
  }
  return any;
}

// ---------------------------------------------------------------------------
// The grid.
// ---------------------------------------------------------------------------

struct Grid {
  const Numbers& values;
  const Numbers& scales;
  const Numbers& exponents;
  double* out;
  int n, m;
  bool vector_routes;  // whether the vector routes are used
};

// The lanes of out[0, count) that block.redo marks, by the plain form:
// lane i's scale and exponent are scales[i * step] and exponents[i * step]
// (a step of 0: the same for every lane).
template <class Set>
KERUM_ALWAYS_INLINE void redo_lanes(const Block& block, int count, double* out, Route route,
                                    const double* scales, int step, const double* exponents) {
  constexpr int width = Set::kWidth;
  for (int vector = 0; vector * width < count; ++vector) {
    const int lanes = block.redo[vector];
    if (!lanes) continue;
    for (int l = 0; l < width; ++l) {
      const int i = vector * width + l;
      if ((lanes >> l & 1) && i < count) {
        out[i] = plain_entry(route, scales[i * step], block.values[i], exponents[i * step]);
      }
    }
  }
}

// The entries of one column for a block of rows.
template <class Set>
KERUM_ALWAYS_INLINE void fill_column_block(Block& block, const Column& col, int rows,
                                           double* out) {
  const double* v = block.values;
  const double scale = col.scale;
  const double exponent = col.exponent;
  if (!col.vector) {
    switch (col.route) {
      case Route::kMissingScale: {
        const double entry = quiet(scale);
        for (int i = 0; i < rows; ++i) out[i] = entry;
        return;
      }
      case Route::kScale:
        for (int i = 0; i < rows; ++i) out[i] = scale;
        return;
      case Route::kMissingExponent:
        for (int i = 0; i < rows; ++i) {
          out[i] = is_one(v[i]) ? scale : missing_entry(v[i], exponent);
        }
        return;
      default:
        for (int i = 0; i < rows; ++i) out[i] = plain_entry(col.route, scale, v[i], exponent);
        return;
    }
  }
  int redo = 0;
  const auto run = [&](const auto& route) KERUM_LAMBDA_INLINE {
    const auto terms = route.terms(Set::set(scale), Set::set(exponent));
    redo = vector_run<Set>(block, rows, out, route,
                           [terms](int) KERUM_LAMBDA_INLINE { return terms; });
  };
  if (col.route == Route::kHalf && block.half_arrays) {
    run(HalfArraysRoute<Set>{});
  } else {
    with_vector_route<Set>(col.route, run);
  }
  if (redo) redo_lanes<Set>(block, rows, out, col.route, &scale, 0, &exponent);
}

// Grids of a few rows are filled across columns instead (fill_short): the
// lanes of a vector are entries of several columns, which saves the work of
// a vector per column (and its unused lanes). The arithmetic of each lane
// is the same either way, and so are the bits.
// Groups the block's columns of the vector routes by route, with their
// scales and exponents side by side, padded to whole vectors with the last
// of them.
template <class Set>
KERUM_ALWAYS_INLINE void group_by_route(Block& block, int cols) {
  constexpr int width = Set::kWidth;
  for (Block::Group& group : block.groups) group.count = 0;
  for (int c = 0; c < cols; ++c) {
    const Column& col = block.columns[c];
    if (!col.vector) continue;
    Block::Group& group = block.groups[static_cast<int>(col.route)];
    group.positions[group.count] = c;
    group.scales[group.count] = col.scale;
    group.exponents[group.count] = col.exponent;
    ++group.count;
  }
  for (Block::Group& group : block.groups) {
    for (int g = group.count; g % width != 0; ++g) {
      group.scales[g] = group.scales[group.count - 1];
      group.exponents[g] = group.exponents[group.count - 1];
    }
  }
}

// The short grid's `count` columns at `positions`, all of vector route
// `route`, whose scales and exponents are side by side in `scales` and
// `exponents`: the entries of every row, a vector of columns at a time; the
// lanes to redo take the plain form.
template <class Set>
KERUM_ALWAYS_INLINE void wide_route(const Block& block, const Grid& grid, int first,
                                    const int* positions, const double* scales,
                                    const double* exponents, int count, int rows, Route route) {
  constexpr int width = Set::kWidth;
  with_vector_route<Set>(route, [&](const auto& vector_route) KERUM_LAMBDA_INLINE {
    for (int k = 0; k < count; k += width) {
      const int lanes = count - k < width ? count - k : width;
      const auto terms = vector_route.terms(Set::load(scales + k), Set::load(exponents + k));
      double* out[width];
      for (int l = 0; l < lanes; ++l) {
        out[l] = grid.out + column_offset(first + positions[k + l], grid.n);
      }
      for (int i = 0; i < rows; ++i) {
        typename Set::V entry;
        const int redo = vector_route.entries(block, Across<Set>{i}, terms, entry);
        double values[width];
        Set::store(values, entry);
        for (int l = 0; l < lanes; ++l) out[l][i] = values[l];
        if (!redo) continue;
        for (int l = 0; l < lanes; ++l) {
          if (!(redo >> l & 1)) continue;
          const Column& col = block.columns[positions[k + l]];
          out[l][i] = plain_entry(route, col.scale, block.values[i], col.exponent);
        }
      }
    }
  });
}

// Points block.scales and block.exponents at the block of columns from
// `first`, which are read past the block's end, a vector at most, in the
// last vector of columns: the caller's doubles where they are in memory and
// that vector is still inside them, which saves a copy of every column;
// else a copy, padded with the last column.
template <class Set>
KERUM_ALWAYS_INLINE void read_columns(const Grid& grid, Block& block, int first, int cols) {
  const int padded = (cols + Set::kWidth - 1) / Set::kWidth * Set::kWidth;
  const bool inside = first + padded <= grid.m;
  const auto point = [&](const Numbers& numbers, double* buffer) -> const double* {
    const double* doubles = numbers.doubles();
    if (doubles != nullptr && inside) return doubles + first;
    numbers.read(first, cols, buffer);
    for (int c = cols; c < padded; ++c) buffer[c] = buffer[cols - 1];
    return buffer;
  };
  block.scales = point(grid.scales, block.scale_buffer);
  block.exponents = point(grid.exponents, block.exponent_buffer);
}

// Grids of more than kWideRows rows: every column of the grid, a block of
// columns and a block of rows at a time.
template <class Set>
KERUM_ALWAYS_INLINE void fill_tall(const Grid& grid, Block& block, Interrupts& interrupts) {
  constexpr int width = Set::kWidth;
  const double* doubles = grid.values.doubles();
  for (int first = 0; first < grid.m; first += kCols) {
    const int cols = std::min(kCols, grid.m - first);
    read_columns<Set>(grid, block, first, cols);
    bool logs = false;
    int halves = 0;
    for (int c = 0; c < cols; ++c) {
      const Column& col = block.columns[c] =
          make_column(block.scales[c], block.exponents[c], grid.vector_routes);
      logs |= col.route == Route::kFast;
      halves += col.route == Route::kHalf && col.vector;
    }
    // A single column of 0.5 computes its rows' terms as cheaply itself.
    block.half_arrays = halves > 1;
    for (R_xlen_t start = 0; start < grid.n; start += kRows) {
      const int rows = static_cast<int>(std::min<R_xlen_t>(kRows, grid.n - start));
      const int padded = (rows + width - 1) / width * width;
      if (doubles != nullptr && rows == padded) {
        block.values = doubles + start;
      } else {
        grid.values.read(start, rows, block.value_buffer);
        for (int i = rows; i < padded; ++i) block.value_buffer[i] = 1.0;
        block.values = block.value_buffer;
      }
#ifdef KERUM_FAST_BANDWIDTHS
      if (logs) row_logs<Set>(block, padded, tables());
#endif
      if (block.half_arrays) fill_half_arrays<Set>(block, padded);
      for (int c = 0; c < cols; ++c) {
        double* out = grid.out + column_offset(first + c, grid.n) + start;
        fill_column_block<Set>(block, block.columns[c], rows, out);
        interrupts.add(rows * cost_of(block.columns[c].route));
      }
    }
  }
}

// A short grid's block of columns that all take vector route `route`: one
// run down the row arrays, which repeat the rows in the result's order,
// with each column's scale and exponent repeated over its rows beside
// them; the result is written as it lies, n * cols entries in a row.
template <class Set>
KERUM_ALWAYS_INLINE void shared_run(Block& block, const Grid& grid, int first, int cols,
                                    Route route) {
  constexpr int width = Set::kWidth;
  const int n = grid.n;
  const int count = n * cols;
  // Whole vectors of each column's scale and exponent, the next column's
  // overwriting what passes its rows. The last column's vectors may end
  // before the run's last vector does (3 rows of 3 columns are 9 entries,
  // 3 vectors of 4, and the last column's one vector ends at entry 10), so
  // the lanes to the end of that vector take the last column's too: every
  // lane computed holds a real column.
  for (int c = 0; c < cols; ++c) {
    const typename Set::V scale = Set::set(block.scales[c]);
    const typename Set::V exponent = Set::set(block.exponents[c]);
    for (int i = 0; i < n; i += width) {
      Set::store(block.run_scales + c * n + i, scale);
      Set::store(block.run_exponents + c * n + i, exponent);
    }
  }
  for (int e = count; e < (count + width - 1) / width * width; ++e) {
    block.run_scales[e] = block.scales[cols - 1];
    block.run_exponents[e] = block.exponents[cols - 1];
  }
  double* out = grid.out + column_offset(first, n);
  int redo = 0;
  const auto run = [&](const auto& vector_route) KERUM_LAMBDA_INLINE {
    typedef typename std::decay<decltype(vector_route)>::type::Terms Terms;
    // A run has at most kRows entries, kRows / width vectors, each with
    // terms of at most four vectors of width doubles.
    static_assert(sizeof(Terms) <= 4 * sizeof(double) * width &&
                      alignof(Terms) <= 32,
                  "a run's terms fit block.run_terms");
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block.run_terms);
    Terms* terms = reinterpret_cast<Terms*>((at + 31) & ~std::uintptr_t{31});
    for (int e = 0; e < count; e += width) {
      terms[e / width] =
          vector_route.terms(Set::load(block.run_scales + e), Set::load(block.run_exponents + e));
    }
    redo = vector_run<Set>(block, count, out, vector_route,
                           [terms](int e) KERUM_LAMBDA_INLINE -> const Terms& {
                             return terms[e / Set::kWidth];
                           });
  };
  if (route == Route::kHalf && block.half_arrays) {
    run(HalfArraysRoute<Set>{});
  } else {
    with_vector_route<Set>(route, run);
  }
  if (redo) redo_lanes<Set>(block, count, out, route, block.run_scales, 1, block.run_exponents);
}

// A short grid's block of columns that all take exact routes, mixed, if
// they do (exact_routes); returns whether they did. A column of a few rows
// fills no vector of its own, so each route goes across its columns, as
// wide_route() does, but with its rows' terms computed once for the grid
// (its sqrt for 0.5, its exact square for 2) and without a branch per
// column. The entries go to a buffer that stays in the first level cache,
// then to the result in order: stored straight into the result, the
// scattered entries would each wait on a line of memory.
template <class Set>
KERUM_ALWAYS_INLINE bool exact_columns(Block& block, const Grid& grid,
                                       const ExactRows<Set, kWideRows>& rows, int first, int cols) {
  constexpr int width = Set::kWidth;
  const int n = grid.n;
  std::uint64_t columns[kExactRoutes][kCols / 64];
  if (!exact_routes<Set>(block.scales, block.exponents, cols, grid.vector_routes, columns)) {
    return false;
  }
  for (int r = 0; r < kExactRoutes; ++r) {
    Block::Group& group = block.groups[r];
    int count = 0;
    for (int word = 0; word < kCols / 64; ++word) {
      for (std::uint64_t bits = columns[r][word]; bits; bits &= bits - 1) {
        const int c = word * 64 + __builtin_ctzll(bits);
        group.positions[count] = c;
        group.scales[count] = block.scales[c];
        ++count;
      }
    }
    if (count == 0) continue;
    for (int g = count; g % width != 0; ++g) {
      group.positions[g] = group.positions[count - 1];
      group.scales[g] = group.scales[count - 1];
    }
    exact_across<Set>(static_cast<Route>(r), rows, block.values, n, group.positions, group.scales,
                      count, block.staged);
  }
  double* out = grid.out + column_offset(first, n);
  const int entries = n * cols;
  int e = 0;
  for (; e + width <= entries; e += width) Set::store(out + e, Set::load(block.staged + e));
  for (; e < entries; ++e) out[e] = block.staged[e];
  return true;
}

// A short grid's row array: rows[0, n) repeated over the positions of
// kCols columns.
inline void repeat_rows(double* rows, int n) {
  for (int e = n; e < n * kCols; ++e) rows[e] = rows[e - n];
}

// Grids of kWideRows rows or fewer. The rows are read once, and their
// values and logarithms repeated over the positions of kCols columns; a
// block of columns that share a vector route is then one run
// (shared_run), one of the exact routes alone route by route across its
// columns (exact_columns), and one of other routes the same way
// (wide_route), its other columns one by one.
template <class Set>
KERUM_ALWAYS_INLINE void fill_short(const Grid& grid, Block& block, Interrupts& interrupts) {
  constexpr int width = Set::kWidth;
  const int n = grid.n;
  const int padded = (n + width - 1) / width * width;
  double* values = block.value_buffer;
  block.values = values;
  grid.values.read(0, n, values);
  for (int i = n; i < padded; ++i) values[i] = 1.0;
#ifdef KERUM_FAST_BANDWIDTHS
  if (grid.vector_routes) {
    row_logs<Set>(block, padded, tables());
    repeat_rows(block.hi, n);
    repeat_rows(block.lo, n);
  }
#endif
  repeat_rows(values, n);
  block.half_arrays = false;
  const ExactRows<Set, kWideRows> rows(values, n);
  for (int first = 0; first < grid.m; first += kCols) {
    const int cols = std::min(kCols, grid.m - first);
    read_columns<Set>(grid, block, first, cols);
    const Route shared =
        shared_route<Set>(block.scales, block.exponents, cols, grid.vector_routes);
    if (shared == Route::kHalf && !block.half_arrays) {
      // half_rows() of each row, repeated like the values, at the first
      // run of 0.5, whose vectors would else each take their square roots.
      fill_half_arrays<Set>(block, padded);
      repeat_rows(block.half_root, n);
      repeat_rows(block.half_d, n);
      repeat_rows(block.half_j, n);
      block.half_arrays = true;
    }
    if (shared != Route::kPow) {
      shared_run<Set>(block, grid, first, cols, shared);
      interrupts.add(std::int64_t{n} * cols * cost_of(shared));
      continue;
    }
    if (exact_columns<Set>(block, grid, rows, first, cols)) {
      interrupts.add(std::int64_t{n} * cols * cost_of(Route::kTwo));
      continue;
    }
    for (int c = 0; c < cols; ++c) {
      const Column& col = block.columns[c] =
          make_column(block.scales[c], block.exponents[c], grid.vector_routes);
      if (col.vector) continue;
      fill_column_block<Set>(block, col, n, grid.out + column_offset(first + c, n));
      interrupts.add(n * cost_of(col.route));
    }
    group_by_route<Set>(block, cols);
    for (int r = 0; r < kVectorRoutes; ++r) {
      const Block::Group& group = block.groups[r];
      if (group.count == 0) continue;
      const Route route = static_cast<Route>(r);
      wide_route<Set>(block, grid, first, group.positions, group.scales, group.exponents,
                      group.count, n, route);
      interrupts.add(std::int64_t{n} * group.count * cost_of(route));
    }
  }
}

struct GridFill {
  template <class Set>
  static KERUM_ALWAYS_INLINE void run(const Grid& grid, Block& block, Interrupts& interrupts) {
    if (grid.n <= kWideRows) {
      fill_short<Set>(grid, block, interrupts);
    } else {
      fill_tall<Set>(grid, block, interrupts);
    }
  }
};

}  // namespace

bool fast_bandwidths() { return vector_routes(); }

Rcpp::NumericMatrix get_bandwidths(const Numbers& values, const Numbers& scales,
                                   const Numbers& exponents) {
  const int n = static_cast<int>(values.size());
  const int m = static_cast<int>(scales.size());
  // Every element is written below, so the matrix is not zero-filled first.
  Rcpp::NumericMatrix bandwidths(Rcpp::no_init(n, m));
  kerum_pages::advise_huge_pages(bandwidths.begin(), static_cast<std::size_t>(n) * m);
  if (n == 0 || m == 0) return bandwidths;
  // Too large for the stack of every platform's threads.
  std::unique_ptr<Block> block(new Block);
  const Grid grid{values, scales, exponents, bandwidths.begin(), n, m, vector_routes()};
  Interrupts interrupts;
  kerum_simd::dispatch<GridFill>(grid, *block, interrupts);
  return bandwidths;
}

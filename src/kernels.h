// The package's numeric kernels. The entry routines in init.cpp convert R's
// arguments to these parameter types, call the kernels and turn any
// exception they throw into an R error.
#ifndef KERUM_KERNELS_H
#define KERUM_KERNELS_H

#include <Rcpp.h>

#include <cstdint>
#include <exception>
#include <type_traits>

// Offset of column `col` in a column-major matrix of `rows` rows. The counts
// are R integers, but their product can pass 2^31, so it is formed in R's
// 64-bit length type.
constexpr R_xlen_t column_offset(int col, int rows) {
  return static_cast<R_xlen_t>(col) * rows;
}
// Checked when compiled: the largest offset, which overflows int.
static_assert(sizeof(R_xlen_t) < 8 ||
                  column_offset(2147483647, 2147483647) == 4611686014132420609LL,
              "column offsets must be formed in 64 bits");

// Runs f(), which calls R functions that may raise an R error (reading an
// ALTREP vector, translating a string, allocating), so that the error
// becomes a C++ exception, Rcpp::LongjumpException: the destructors of the
// C++ objects alive run, nothing stays preserved, and END_RCPP resumes the
// error with R_ContinueUnwind. A C++ exception thrown by f() is carried out
// of R's frames and thrown again here. Each call costs an allocation and an
// R context, so it wraps pieces of work, not single elements.
template <class F>
void unwind_protect(F&& f) {
  typedef typename std::remove_reference<F>::type Callback;
  struct Call {
    Callback* callback;
    std::exception_ptr failure;
    static SEXP run(void* data) {
      Call* call = static_cast<Call*>(data);
      try {
        (*call->callback)();
      } catch (...) {
        call->failure = std::current_exception();
      }
      return R_NilValue;
    }
  };
  Call call{&f, nullptr};
  Rcpp::unwindProtect(&Call::run, &call);
  if (call.failure) std::rethrow_exception(call.failure);
}

// R's length of `x`. An ALTREP class's Length method may raise an R error,
// so for ALTREP vectors it runs under unwind protection.
inline R_xlen_t length_of(SEXP x) {
  if (!ALTREP(x)) return Rf_xlength(x);
  R_xlen_t n = 0;
  unwind_protect([&] { n = Rf_xlength(x); });
  return n;
}

// Checks for a user interrupt (Ctrl-C) every few milliseconds of work, from
// a count of work done that the kernels keep: an element scanned counts 1,
// an entry computed as many as it costs against that (see the callers).
// Rcpp::checkUserInterrupt() throws Rcpp::internal::InterruptedException,
// which END_RCPP turns into R's interrupt. A check costs about a
// microsecond; 2^21 units take one to a few milliseconds.
class Interrupts {
 public:
  void add(std::int64_t work) {
    done_ += work;
    if (done_ >= kEvery) {
      done_ = 0;
      Rcpp::checkUserInterrupt();
    }
  }

  // How many items of work `cost` each fit between two checks, at least
  // one: loops over many small items count them a group at a time.
  static std::int64_t per_check(std::int64_t cost) {
    return cost >= kEvery ? 1 : kEvery / cost;
  }

 private:
  static constexpr std::int64_t kEvery = std::int64_t{1} << 21;
  std::int64_t done_ = 0;
};

// Reads elements [i, i + n) of `x`, a double, integer, logical, complex or
// raw vector, into `buf` through R's region accessor, which reads an ALTREP
// vector without expanding it. An ALTREP class's reads can raise an R
// error, so this runs under unwind protection; a class that gives fewer
// elements than asked for is an error too.
void read_region(SEXP x, R_xlen_t i, R_xlen_t n, void* buf);

// bit64's integer64 keeps 64-bit integers in the storage of a double
// vector, INT64_MIN being NA. Recognised by a scan of the class attribute,
// as inherits() does for S3 classes, so that no R code runs and subclasses
// count.
constexpr std::int64_t kInteger64Na = INT64_MIN;
bool is_integer64(SEXP x);

// The constancy kernels read double, integer and logical vectors where they
// lie: in place, or through R's region accessors for vectors whose data are
// not in memory (ALTREP), so nothing is copied or expanded.

// TRUE when all elements of `x`, a double, integer or logical vector, are
// equal: IEEE `==` for doubles (so any NaN or NA makes it FALSE), and for
// integers and logicals equality with NA equal to nothing. An empty or
// one-element vector is constant. integer64 vectors are compared as the
// 64-bit integers they hold.
Rcpp::LogicalVector is_constant(SEXP x);

// One logical per column of `x`, a double, integer or logical matrix of
// `rows` rows, TRUE when every element of the column equals its first one;
// a one-row matrix gives TRUE and a zero-row matrix FALSE for every column.
Rcpp::LogicalVector find_constants(SEXP x, int rows);

// One logical per column of `x`, which is a list of atomic vectors (each
// read whole), or an atomic matrix of any type (its columns). Strings are
// compared as R's `==` compares them, complex numbers by both parts. With
// `na_rm`, missing values are left out first, so a column of only missing
// values is constant. Columns with no elements are not constant. An element
// of the list that is not an atomic vector, or is a matrix column of a data
// frame, gives NA.
Rcpp::LogicalVector constant_columns(SEXP x, bool na_rm);

// One logical per column of `x` (a list of atomic vectors or an atomic
// matrix, as for constant_columns()), TRUE when the column is constant
// within every group of rows: the group of row i is codes[i] - first, of
// `groups` in all, and an NA code a group of its own besides. A group of
// one row is constant; a column with no rows is not.
Rcpp::LogicalVector constant_groups(SEXP x, SEXP codes, int first, int groups, bool na_rm);

// Numbers the rows of the vectors of list `vectors`, all of one length, by
// their combination of values: list(codes, first, groups, bad = 0), codes
// in first, ..., groups (an NA code where a factor's is; a factor alone
// with no more levels than rows is its own codes, otherwise every code is
// numbered in order of first appearance). Values compare as in the scans;
// NA and NaN are two values. A factor whose levels are not a character
// vector, or with a code outside them, gives list(bad = k, problem), k its
// place in `vectors`.
Rcpp::List group_codes(SEXP vectors);

// One logical per column of a sparse column matrix of `rows` rows, given by
// its column pointers `p` and stored `values` (double or logical; NULL for a
// pattern matrix, whose stored entries are ones): TRUE where the column is
// constant, stored zeros counting as zeros.
Rcpp::LogicalVector sparse_columns(SEXP p, SEXP values, int rows, bool na_rm);

// A numeric argument of the bandwidth kernel, read where it lies, a piece
// at a time: a double, integer, logical or integer64 vector (an ALTREP one
// through region reads), of which the kernel reads the first size()
// elements, or a single number that serves every one of them. Made by the
// entry routines, which convert complex and raw vectors first.
class Numbers {
 public:
  Numbers(SEXP x, R_xlen_t size);
  R_xlen_t size() const { return size_; }
  // Elements [start, start + n) as doubles, into `out`.
  void read(R_xlen_t start, R_xlen_t n, double* out) const;

 private:
  void read_elements(R_xlen_t start, R_xlen_t n, double* out) const;
  enum class Storage { kDouble, kInteger, kInteger64 };
  SEXP x_;
  R_xlen_t size_;
  Storage storage_;
  bool repeated_;
  double single_;     // the element that serves every position, if repeated
  const void* data_;  // null where R does not hold the elements in memory
};

// The n x m matrix scales[j] / pow(values[i], exponents[j]) for n values and
// m scales, both at most INT_MAX, and at least m exponents.
Rcpp::NumericMatrix get_bandwidths(const Numbers& values, const Numbers& scales,
                                   const Numbers& exponents);

// The instruction set the kernels use on this processor: "avx2", "sse2"
// or "portable".
const char* instruction_set();

// Whether this build uses the fast path for general exponents (it does not
// where the compiler may fuse or reorder floating-point operations).
bool fast_bandwidths();

#endif

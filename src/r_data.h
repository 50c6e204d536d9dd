// Reading R's data from C++: unwind protection for the R calls that can
// raise an error, interrupts, region reads of ALTREP vectors, integer64,
// and the numbers that the bandwidth kernel reads. Shared by the entry
// routines (init.cpp) and the kernels, so that neither includes the other.
#ifndef KERUM_R_DATA_H
#define KERUM_R_DATA_H

#include <Rcpp.h>

#include <cstdint>
#include <exception>
#include <type_traits>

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

// The element i of a list: an ALTREP list's Elt method may raise an R
// error, so it is read under unwind protection.
inline SEXP element_of(SEXP x, R_xlen_t i) {
  if (!ALTREP(x)) return VECTOR_ELT(x, i);
  SEXP element = R_NilValue;
  unwind_protect([&] { element = VECTOR_ELT(x, i); });
  return element;
}

// Element i of a logical vector, read likewise: an ALTREP vector's under
// unwind protection, any other's where it lies.
inline int logical_at(SEXP x, R_xlen_t i) {
  if (!ALTREP(x)) return LOGICAL_RO(x)[i];
  int value = NA_LOGICAL;
  unwind_protect([&] { value = LOGICAL_ELT(x, i); });
  return value;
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

// `x`, a POSIXlt vector, as the POSIXct times it holds, by R's
// as.POSIXct(); the result is held in `held`.
SEXP as_posixct(SEXP x, Rcpp::RObject& held);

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
  // The elements themselves where they are doubles in memory, one per
  // position, else null: a plain double vector, or an ALTREP one that
  // gives its data pointer.
  const double* doubles() const {
    return storage_ == Storage::kDouble && !repeated_ ? static_cast<const double*>(data_) : nullptr;
  }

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

#endif

// Reading R's data: region reads of ALTREP vectors, integer64, and the
// numbers that the bandwidth kernel reads.
#include <algorithm>
#include <cstring>

#include "r_data.h"

// Brings R vectors into plain C++ buffers of doubles for the bandwidth kernel. The Numbers
// constructor fixes the storage kind, the data pointer and whether one element serves every
// position; each later read follows those choices. Data in memory are copied directly, while
// vectors without a pointer go through region reads, which run under unwind protection and throw
// if they come up short.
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
  // The class attribute is fetched only for double vectors with the object bit set, so plain
  // numbers leave here at once.
  if (TYPEOF(x) != REALSXP || !Rf_isObject(x)) return false;
  SEXP classes = Rf_getAttrib(x, R_ClassSymbol);
  if (TYPEOF(classes) != STRSXP) return false;
  for (R_xlen_t k = 0; k < Rf_xlength(classes); ++k) {
    if (std::strcmp(CHAR(STRING_ELT(classes, k)), "integer64") == 0) return true;
  }
  return false;
}

SEXP as_posixct(SEXP x, Rcpp::RObject& held) {
  SEXP times = R_NilValue;
  unwind_protect([&] {
    SEXP call = PROTECT(Rf_lang2(Rf_install("as.POSIXct"), x));
    // Evaluating in the base environment finds base's as.POSIXct before one a user has defined.
    // The result is unprotected until `held` takes it, so nothing that allocates may come between.
    times = Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
  });
  held = times;
  return times;
}

Numbers::Numbers(SEXP x, R_xlen_t size)
    : x_(x), size_(size), repeated_(false), single_(0), data_(nullptr) {
  // Logicals share the integer branch because R stores both as int with the same NA.
  storage_ = TYPEOF(x) != REALSXP ? Storage::kInteger
             : is_integer64(x)    ? Storage::kInteger64
                                  : Storage::kDouble;
  // An ALTREP class may raise an error even here.
  unwind_protect([&] { data_ = DATAPTR_OR_NULL(x); });
  // A single element that serves every position is read once.
  if (length_of(x) < size) {
    // Needs storage_ and data_ already set. With one scale and five exponents, size is 5 and
    // length 1, so element 0 is kept for all five; length 1 with size 1 is read normally.
    read_elements(0, 1, &single_);
    repeated_ = true;
  }
}

void Numbers::read(R_xlen_t start, R_xlen_t n, double* out) const {
  if (repeated_) {
    std::fill(out, out + n, single_);
  } else {
    read_elements(start, n, out);
  }
}

void Numbers::read_elements(R_xlen_t start, R_xlen_t n, double* out) const {
  switch (storage_) {
    case Storage::kDouble:
      if (data_ != nullptr) {
        std::memcpy(out, static_cast<const double*>(data_) + start, n * sizeof(double));
      } else {
        read_region(x_, start, n, out);
      }
      return;
    case Storage::kInteger64: {
      // The 64-bit integers by value, as bit64's as.double() gives them:
      // rounded to the nearest double beyond 2^53, NA as NA.
      if (data_ != nullptr) {
        std::memcpy(out, static_cast<const double*>(data_) + start, n * sizeof(double));
      } else {
        read_region(x_, start, n, out);
      }
      // `out` still holds raw integer bits here, converted in place: the bits of 5 would read as a
      // tiny denormal, and become 5.0.
      for (R_xlen_t i = 0; i < n; ++i) {
        std::int64_t v;
        std::memcpy(&v, out + i, sizeof v);
        out[i] = v == kInteger64Na ? NA_REAL : static_cast<double>(v);
      }
      return;
    }
    case Storage::kInteger: {
      // Integers and logicals, NA as NA; an ALTREP vector a buffer at a
      // time.
      const auto convert_ints = [](const int* in, R_xlen_t count, double* to) {
        for (R_xlen_t i = 0; i < count; ++i) to[i] = in[i] == NA_INTEGER ? NA_REAL : in[i];
      };
      if (data_ != nullptr) {
        convert_ints(static_cast<const int*>(data_) + start, n, out);
        return;
      }
      constexpr R_xlen_t kBuffer = 512;
      int buffer[kBuffer];
      // For n = 1200 the pieces are 512, 512 and 176, each costing one protected call.
      for (R_xlen_t done = 0; done < n; done += kBuffer) {
        const R_xlen_t piece = std::min(kBuffer, n - done);
        read_region(x_, start + done, piece, buffer);
        convert_ints(buffer, piece, out + done);
      }
      return;
    }
  }
}

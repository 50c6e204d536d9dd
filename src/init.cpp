// Entry routines called from R through .Call, and their registration.
//
// Each routine checks and converts its arguments with Rcpp's standard
// conversions (the constancy routines read double, integer and logical
// storage as it is), calls its kernel inside a random-number scope and hands
// back the kernel's result; BEGIN_RCPP / END_RCPP turn any exception into an
// R error condition, resume an R error caught by unwind protection, and turn
// a user interrupt into R's.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <cstring>
#include <limits>

#include "kernels.h"

namespace {

// The storage types that Rcpp's conversion to a double vector takes; it
// throws its conversion error for any other.
bool converts_to_double(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// Rcpp's conversion to a double vector (r_cast, which coerces), with the
// data pointer taken, so that whatever can raise an R error happens here:
// coercion allocates and can warn (complex numbers lose their imaginary
// parts, an error under options(warn = 2)), and an ALTREP vector may fail
// to give its data. Called under unwind protection, where no C++ object
// with a destructor may be alive across an R call; the result is not
// protected, and the caller holds it before anything else is allocated.
SEXP coerced_doubles(SEXP x) {
  SEXP out = Rcpp::r_cast<REALSXP>(x);
  REAL(out);
  return out;
}

Rcpp::NumericVector convert(SEXP x) {
  SEXP out = R_NilValue;
  unwind_protect([&] { out = coerced_doubles(x); });
  return Rcpp::NumericVector(out);
}

// Double, integer and logical storage is scanned where it lies, without a
// copy, and needs no handle: R keeps the argument alive for the call. Any
// other type goes through Rcpp's conversion to a double vector, held in
// `converted`.
SEXP as_scannable(SEXP x, Rcpp::RObject& converted) {
  switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
      return x;
    default:
      if (!converts_to_double(x)) Rcpp::as<Rcpp::NumericVector>(x);  // throws
      converted = convert(x);
      return converted;
  }
}

// A matrix whose dim attribute does not match its length, which R's dim<-
// refuses to make but unserialize() makes, is refused before it is read.
void check_matrix(SEXP x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const int rows = INTEGER(dim)[0];
  const int cols = INTEGER(dim)[1];
  const R_xlen_t length = Rf_xlength(x);
  if (rows < 0 || cols < 0 || static_cast<R_xlen_t>(rows) * cols != length) {
    Rcpp::stop("`x` is not a valid matrix: its dimensions (%d x %d) do not match its length (%d).",
               rows, cols, length);
  }
}

// The first `count` elements of an ALTREP vector of a type that converts to
// double, read without expanding the rest (1:1e10 would need 80 GB).
SEXP head(SEXP x, R_xlen_t count) {
  Rcpp::Shield<SEXP> out(Rf_allocVector(TYPEOF(x), count));
  read_region(x, 0, count, const_cast<void*>(DATAPTR_OR_NULL(out)));
  return out;
}

// bit64's integer64 as doubles, by value, as its as.double() gives them:
// rounded to the nearest double beyond 2^53, NA as NA.
SEXP integer64_as_doubles(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  SEXP out = Rf_allocVector(REALSXP, n);
  const double* storage = REAL(x);
  double* values = REAL(out);
  for (R_xlen_t i = 0; i < n; ++i) {
    std::int64_t v;
    std::memcpy(&v, storage + i, sizeof v);
    values[i] = v == kInteger64Na ? NA_REAL : static_cast<double>(v);
  }
  return out;
}

// An argument of get_bandwidths() as the double vector whose first `count`
// elements the kernel reads: integer64 by value, an ALTREP vector only as
// far as it is read, anything else by Rcpp's conversion.
Rcpp::NumericVector bandwidth_argument(SEXP x, R_xlen_t count) {
  SEXP out = R_NilValue;
  unwind_protect([&] {
    Rcpp::Shield<SEXP> source(ALTREP(x) && Rf_xlength(x) > count ? head(x, count) : x);
    out = is_integer64(x) ? integer64_as_doubles(source) : coerced_doubles(source);
  });
  return Rcpp::NumericVector(out);
}

// `na_rm` must be a single TRUE or FALSE.
bool as_flag(SEXP x, const char* name) {
  int value = NA_LOGICAL;
  if (TYPEOF(x) == LGLSXP && Rf_xlength(x) == 1) {
    unwind_protect([&] { value = LOGICAL_ELT(x, 0); });
  }
  if (value == NA_LOGICAL) Rcpp::stop("`%s` must be TRUE or FALSE.", name);
  return value != 0;
}

}  // namespace

extern "C" SEXP _kerum_find_constants(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::RObject converted;
  SEXP x = as_scannable(xSEXP, converted);
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  check_matrix(x);
  const int rows = INTEGER(Rf_getAttrib(x, R_DimSymbol))[0];
  result = Rcpp::wrap(find_constants(x, rows));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_is_constant(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::RObject converted;
  SEXP x = as_scannable(xSEXP, converted);
  result = Rcpp::wrap(is_constant(x));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_get_bandwidths(SEXP valuesSEXP, SEXP scalesSEXP,
                                      SEXP exponentsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // Types first, the last argument first, whatever order the compiler
  // evaluates function arguments in (Rcpp's conversion throws its error);
  // then the lengths, before anything is converted: only as many exponents
  // as scales are read, and the result's dimensions are R integers.
  for (SEXP x : {exponentsSEXP, scalesSEXP, valuesSEXP}) {
    if (!converts_to_double(x)) Rcpp::as<Rcpp::NumericVector>(x);  // throws
  }
  const R_xlen_t n = Rf_xlength(valuesSEXP);
  const R_xlen_t m = Rf_xlength(scalesSEXP);
  if (n > std::numeric_limits<int>::max() || m > std::numeric_limits<int>::max()) {
    Rcpp::stop("`values` and `scales` must each have at most 2147483647 elements.");
  }
  if (Rf_xlength(exponentsSEXP) < m) {
    Rcpp::stop("`exponents` must have at least as many elements as `scales`.");
  }
  Rcpp::NumericVector exponents = bandwidth_argument(exponentsSEXP, m);
  Rcpp::NumericVector scales = bandwidth_argument(scalesSEXP, m);
  Rcpp::NumericVector values = bandwidth_argument(valuesSEXP, n);
  result = Rcpp::wrap(get_bandwidths(values, scales, exponents));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_constant_columns(SEXP xSEXP, SEXP na_rmSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool na_rm = as_flag(na_rmSEXP, "na_rm");
  if (TYPEOF(xSEXP) != VECSXP && Rf_isMatrix(xSEXP)) check_matrix(xSEXP);
  result = Rcpp::wrap(constant_columns(xSEXP, na_rm));
  return result;
  END_RCPP
}

// How this build computes: the instruction set the kernels use on this
// processor, and whether general exponents have the fast path. For the
// tests and the benchmarks.
extern "C" SEXP _kerum_configuration() {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  result = Rcpp::List::create(Rcpp::_["instruction_set"] = instruction_set(),
                              Rcpp::_["fast_bandwidths"] = fast_bandwidths());
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_kerum_find_constants", (DL_FUNC)&_kerum_find_constants, 1},
    {"_kerum_is_constant", (DL_FUNC)&_kerum_is_constant, 1},
    {"_kerum_get_bandwidths", (DL_FUNC)&_kerum_get_bandwidths, 3},
    {"_kerum_constant_columns", (DL_FUNC)&_kerum_constant_columns, 2},
    {"_kerum_configuration", (DL_FUNC)&_kerum_configuration, 0},
    {NULL, NULL, 0}};

extern "C" void R_init_kerum(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

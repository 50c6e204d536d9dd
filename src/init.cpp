// Entry routines called from R through .Call, and their registration.
//
// Each routine converts its arguments with Rcpp's standard conversions (the
// constancy routines read double, integer and logical storage as it is),
// calls its kernel inside a random-number scope and hands back the kernel's
// result; BEGIN_RCPP / END_RCPP turn any exception into an R error condition.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "kernels.h"

namespace {

// Double, integer and logical storage is scanned where it lies, without a
// copy, and needs no handle: R keeps the argument alive for the call. Any
// other type goes through Rcpp's conversion to a double vector, held in
// `converted`, which coerces complex and raw vectors and throws Rcpp's
// conversion error for the rest.
SEXP as_scannable(SEXP x, Rcpp::RObject& converted) {
  switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
      return x;
    default:
      converted = Rcpp::as<Rcpp::NumericVector>(x);
      return converted;
  }
}

}  // namespace

extern "C" SEXP _kerum_find_constants(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::RObject converted;
  SEXP x = as_scannable(xSEXP, converted);
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int rows = INTEGER_ELT(Rf_getAttrib(x, R_DimSymbol), 0);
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
  // Converted one by one, last to first, so that a bad `exponents` is
  // reported before the rest whatever order the compiler evaluates function
  // arguments in.
  Rcpp::NumericVector exponents = Rcpp::as<Rcpp::NumericVector>(exponentsSEXP);
  Rcpp::NumericVector scales = Rcpp::as<Rcpp::NumericVector>(scalesSEXP);
  Rcpp::NumericVector values = Rcpp::as<Rcpp::NumericVector>(valuesSEXP);
  result = Rcpp::wrap(get_bandwidths(values, scales, exponents));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_constant_columns(SEXP xSEXP, SEXP na_rmSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool na_rm = Rcpp::as<bool>(na_rmSEXP);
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

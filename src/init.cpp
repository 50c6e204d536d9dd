// Entry routines called from R through .Call, and their registration.
//
// Each routine converts its arguments with Rcpp's standard conversions, calls
// its kernel inside a random-number scope and hands back the kernel's result;
// BEGIN_RCPP / END_RCPP turn any exception into an R error condition.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "kernels.h"

extern "C" SEXP _kerum_find_constants(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type x(xSEXP);
  result = Rcpp::wrap(find_constants(x));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_is_constant(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
  result = Rcpp::wrap(is_constant(x));
  return result;
  END_RCPP
}

extern "C" SEXP _kerum_get_bandwidths(SEXP valuesSEXP, SEXP scalesSEXP,
                                      SEXP exponentsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // Converted last to first, so a bad `exponents` is reported before the rest.
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type exponents(exponentsSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type scales(scalesSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type values(valuesSEXP);
  result = Rcpp::wrap(get_bandwidths(values, scales, exponents));
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_kerum_find_constants", (DL_FUNC)&_kerum_find_constants, 1},
    {"_kerum_is_constant", (DL_FUNC)&_kerum_is_constant, 1},
    {"_kerum_get_bandwidths", (DL_FUNC)&_kerum_get_bandwidths, 3},
    {NULL, NULL, 0}};

extern "C" void R_init_kerum(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

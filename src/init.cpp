// Entry routines called from R through .Call, and their registration.
//
// Each routine checks and converts its arguments with Rcpp's standard
// conversions (the constancy routines read double, integer and logical
// storage as it is), calls its kernel (kernels.h) in the one frame that
// routine() gives them all, and hands back the kernel's result.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cstdint>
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

// Double, integer and logical storage is read where it lies, without a
// copy, and needs no handle: R keeps the argument alive for the call.
// Complex and raw vectors go through Rcpp's conversion to a double vector
// (complex numbers keep their real parts, with R's warning), held in
// `converted`; any other type gets Rcpp's conversion error.
SEXP readable(SEXP x, Rcpp::RObject& converted) {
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
  const R_xlen_t length = length_of(x);
  if (rows < 0 || cols < 0 || static_cast<R_xlen_t>(rows) * cols != length) {
    Rcpp::stop("`x` is not a valid matrix: its dimensions (%d x %d) do not match its length (%d).",
               rows, cols, length);
  }
}

// The columns that the constancy scans take: a list's elements, or a
// matrix's, checked first.
void check_columns(SEXP x) {
  if (TYPEOF(x) == VECSXP) return;
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  check_matrix(x);
}

// A body's result as R's: an Rcpp value as the SEXP it holds, a bool as
// R's own TRUE or FALSE, which allocate nothing.
inline SEXP as_sexp(SEXP x) { return x; }
inline SEXP as_sexp(bool x) { return Rf_ScalarLogical(x); }
template <class T>
SEXP as_sexp(const T& x) {
  return Rcpp::wrap(x);
}

// The frame of every routine: BEGIN_RCPP / END_RCPP turn any exception
// into an R error condition, resume an R error caught by unwind protection,
// and turn a user interrupt into R's. The three routines of the original
// interface also open a random-number scope, as Rcpp's generated routines
// do and their callers may rely on; the routines the R functions call draw
// no random numbers and open none, so that a call neither reads nor creates
// .Random.seed (and costs the 1 µs the scope does).
//
// Without the scope, the result is handed back as it is: nothing after the
// body can allocate, so it needs no protection (each Rcpp handle costs
// an allocation, a few percent of a call that stops early). With it, the
// scope's end writes .Random.seed, which allocates, so the result is held.
enum class Scope { random_numbers, none };

template <Scope scope = Scope::none, class Body>
SEXP routine(Body&& body) {
  BEGIN_RCPP
  if (scope == Scope::random_numbers) {
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    result = body();
    return result;
  }
  return as_sexp(body());
  END_RCPP
}

// The entry routines of get_bandwidths(), which differ in how the lengths
// of `scales` and `exponents` combine. `_kerum_get_bandwidths` reads as many
// exponents as scales; `_kerum_bandwidth_grid` recycles: their lengths are
// equal, or one of them is 1 and that element serves every column. Types
// first, the last argument first, whatever order the compiler evaluates
// function arguments in (Rcpp's conversion throws its error); then the
// lengths, before anything is read, and the result's dimensions are R
// integers.
Rcpp::NumericMatrix bandwidths(SEXP values, SEXP scales, SEXP exponents, bool recycle) {
  for (SEXP x : {exponents, scales, values}) {
    if (!converts_to_double(x)) Rcpp::as<Rcpp::NumericVector>(x);  // throws
  }
  const R_xlen_t n = length_of(values);
  const R_xlen_t s = length_of(scales);
  const R_xlen_t e = length_of(exponents);
  R_xlen_t m = s;
  if (recycle) {
    if (s != e && s != 1 && e != 1) {
      Rcpp::stop("`scales` and `exponents` must have the same length, or one of them one element.");
    }
    m = s == 1 ? e : s;
  } else if (e < m) {
    Rcpp::stop("`exponents` must have at least as many elements as `scales`.");
  }
  // The columns come from `scales`, or from `exponents` where a single
  // scale is recycled: the error names the argument that is too long.
  const char* too_long = n > std::numeric_limits<int>::max()   ? "values"
                         : m <= std::numeric_limits<int>::max() ? nullptr
                         : m == s                              ? "scales"
                                                               : "exponents";
  if (too_long != nullptr) Rcpp::stop("`%s` must have at most 2147483647 elements.", too_long);
  Rcpp::RObject converted[3];
  const Numbers exponent_numbers(readable(exponents, converted[0]), m);
  const Numbers scale_numbers(readable(scales, converted[1]), m);
  const Numbers value_numbers(readable(values, converted[2]), n);
  return get_bandwidths(value_numbers, scale_numbers, exponent_numbers);
}

// `na_rm` must be a single TRUE or FALSE.
bool as_flag(SEXP x, const char* name) {
  int value = NA_LOGICAL;
  if (TYPEOF(x) == LGLSXP && length_of(x) == 1) value = logical_at(x, 0);
  if (value == NA_LOGICAL) Rcpp::stop("`%s` must be TRUE or FALSE.", name);
  return value != 0;
}

// The columns of a matrix, and a vector, read as doubles.
Rcpp::LogicalVector matrix_constants(SEXP xSEXP) {
  Rcpp::RObject converted;
  SEXP x = readable(xSEXP, converted);
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  check_matrix(x);
  return Rcpp::wrap(find_constants(x, INTEGER(Rf_getAttrib(x, R_DimSymbol))[0]));
}

bool vector_constant(SEXP xSEXP) {
  Rcpp::RObject converted;
  return is_constant(readable(xSEXP, converted));
}

}  // namespace

extern "C" SEXP _kerum_find_constants(SEXP xSEXP) {
  return routine<Scope::random_numbers>([&] { return matrix_constants(xSEXP); });
}

extern "C" SEXP _kerum_is_constant(SEXP xSEXP) {
  return routine<Scope::random_numbers>([&] { return vector_constant(xSEXP); });
}

extern "C" SEXP _kerum_get_bandwidths(SEXP valuesSEXP, SEXP scalesSEXP,
                                      SEXP exponentsSEXP) {
  return routine<Scope::random_numbers>(
      [&] { return bandwidths(valuesSEXP, scalesSEXP, exponentsSEXP, false); });
}

// find_constants() of a numeric matrix without `na.rm` or `by`: the kernel
// of _kerum_find_constants, without its random-number scope.
extern "C" SEXP _kerum_matrix_constants(SEXP xSEXP) {
  return routine([&] { return matrix_constants(xSEXP); });
}

// is_constant()'s common call, in the one R call it makes first: for a
// double, integer or logical vector where `na_rm` is FALSE and `by` NULL,
// the code 1 where it is constant and 2 where it is not; 3 for every other
// call, which the R function then checks and dispatches. The codes are made
// once, when the library is loaded (R_init_kerum), so that the call
// allocates nothing.
static SEXP vector_codes[3];

extern "C" SEXP _kerum_vector_constant(SEXP xSEXP, SEXP na_rmSEXP, SEXP bySEXP) {
  return routine([&]() -> SEXP {
    const int type = TYPEOF(xSEXP);
    const bool numbers = type == REALSXP || type == INTSXP || type == LGLSXP;
    const bool plain = bySEXP == R_NilValue && TYPEOF(na_rmSEXP) == LGLSXP &&
                       length_of(na_rmSEXP) == 1;
    if (!numbers || !plain || logical_at(na_rmSEXP, 0) != 0) return vector_codes[2];
    // Read as it is: these types need no conversion.
    return vector_codes[is_constant(xSEXP) ? 0 : 1];
  });
}

// get_bandwidths() as the R function calls it: a single scale or exponent
// serves every column, without being copied.
extern "C" SEXP _kerum_bandwidth_grid(SEXP valuesSEXP, SEXP scalesSEXP, SEXP exponentsSEXP) {
  return routine([&] { return bandwidths(valuesSEXP, scalesSEXP, exponentsSEXP, true); });
}

extern "C" SEXP _kerum_constant_columns(SEXP xSEXP, SEXP na_rmSEXP) {
  return routine([&] {
    const bool na_rm = as_flag(na_rmSEXP, "na_rm");
    check_columns(xSEXP);
    return constant_columns(xSEXP, na_rm);
  });
}

// find_constants() and is_constant() with `by`: the columns of `x` within
// the groups whose integer codes group_codes() made, `first` the code of
// the first group and `groups` their number, NA codes' group left out.
extern "C" SEXP _kerum_constant_groups(SEXP xSEXP, SEXP codesSEXP, SEXP firstSEXP,
                                       SEXP groupsSEXP, SEXP na_rmSEXP) {
  return routine([&] {
    const bool na_rm = as_flag(na_rmSEXP, "na_rm");
    const int first = Rcpp::as<int>(firstSEXP);
    const int groups = Rcpp::as<int>(groupsSEXP);
    if (TYPEOF(codesSEXP) != INTSXP || first == NA_INTEGER || groups == NA_INTEGER || groups < 0) {
      Rcpp::stop("`codes` must be an integer vector of group codes, with their first and count.");
    }
    check_columns(xSEXP);
    return constant_groups(xSEXP, codesSEXP, first, groups, na_rm);
  });
}

// find_constants() and is_constant() with `by` a single character vector
// and one vector to scan, whose groups need no codes.
extern "C" SEXP _kerum_constant_by_strings(SEXP xSEXP, SEXP stringsSEXP, SEXP na_rmSEXP) {
  return routine([&] {
    const bool na_rm = as_flag(na_rmSEXP, "na_rm");
    if (TYPEOF(stringsSEXP) != STRSXP) Rcpp::stop("`by` must be a character vector.");
    return constant_by_strings(xSEXP, stringsSEXP, na_rm);
  });
}

// The group codes of `by`, a list of vectors of the same length, for
// _kerum_constant_groups: see group_codes().
extern "C" SEXP _kerum_group_codes(SEXP bySEXP) {
  return routine([&] {
    if (TYPEOF(bySEXP) != VECSXP) Rcpp::stop("`by` must be a list of vectors.");
    return group_codes(bySEXP);
  });
}

// find_constants() of Matrix's sparse column matrices, given their slots:
// column pointers `p`, stored values `x` (NULL for a pattern matrix) and the
// number of rows.
extern "C" SEXP _kerum_sparse_columns(SEXP pSEXP, SEXP valuesSEXP, SEXP rowsSEXP,
                                      SEXP na_rmSEXP) {
  return routine([&] {
    const bool na_rm = as_flag(na_rmSEXP, "na_rm");
    const int rows = Rcpp::as<int>(rowsSEXP);
    if (rows == NA_INTEGER || rows < 0) Rcpp::stop("`nrow` must be a count of rows.");
    if (valuesSEXP != R_NilValue && TYPEOF(valuesSEXP) != REALSXP && TYPEOF(valuesSEXP) != LGLSXP) {
      Rcpp::stop("The stored values of a sparse matrix must be double or logical.");
    }
    return sparse_columns(pSEXP, valuesSEXP, rows, na_rm);
  });
}

// How this build computes: the instruction set the kernels use on this
// processor, and whether general exponents have the fast path. For the
// tests and the benchmarks.
extern "C" SEXP _kerum_configuration() {
  return routine([&] {
    return Rcpp::List::create(Rcpp::_["instruction_set"] = instruction_set(),
                              Rcpp::_["fast_bandwidths"] = fast_bandwidths());
  });
}

// R's table holds every routine as a DL_FUNC. A routine is cast to it
// through void (*)(void), the type that gcc's and clang's
// -Wcast-function-type take as matching every function type, so the casts
// are warning-free; R calls each routine with its own type again.
template <class Routine>
DL_FUNC as_dl_func(Routine* routine) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(routine));
}

static const R_CallMethodDef call_routines[] = {
    {"_kerum_find_constants", as_dl_func(&_kerum_find_constants), 1},
    {"_kerum_is_constant", as_dl_func(&_kerum_is_constant), 1},
    {"_kerum_get_bandwidths", as_dl_func(&_kerum_get_bandwidths), 3},
    {"_kerum_constant_columns", as_dl_func(&_kerum_constant_columns), 2},
    {"_kerum_configuration", as_dl_func(&_kerum_configuration), 0},
    {"_kerum_bandwidth_grid", as_dl_func(&_kerum_bandwidth_grid), 3},
    {"_kerum_constant_groups", as_dl_func(&_kerum_constant_groups), 5},
    {"_kerum_sparse_columns", as_dl_func(&_kerum_sparse_columns), 4},
    {"_kerum_group_codes", as_dl_func(&_kerum_group_codes), 1},
    {"_kerum_matrix_constants", as_dl_func(&_kerum_matrix_constants), 1},
    {"_kerum_vector_constant", as_dl_func(&_kerum_vector_constant), 3},
    {"_kerum_constant_by_strings", as_dl_func(&_kerum_constant_by_strings), 3},
    {NULL, NULL, 0}};

extern "C" void R_init_kerum(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  // Kept for the session, and marked so that R copies a code before
  // anything could change it.
  for (int code = 0; code < 3; ++code) {
    vector_codes[code] = Rf_ScalarInteger(code + 1);
    R_PreserveObject(vector_codes[code]);
    MARK_NOT_MUTABLE(vector_codes[code]);
  }
}

// A library unloaded (and perhaps loaded again) lets its codes go.
extern "C" void R_unload_kerum(DllInfo*) {
  for (SEXP code : vector_codes) R_ReleaseObject(code);
}

// ALTREP vectors for the tests, whose elements are not in memory: reads
// that raise an R error, reads that give fewer elements than asked for, and
// a constant of any length (1e10 included). Compiled with
// Rcpp::sourceCpp() by helper-altrep.R.
#include <Rcpp.h>
#include <R_ext/Altrep.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// data1: the length, as a double; data2: the value, a double.
R_xlen_t length_of(SEXP x) { return static_cast<R_xlen_t>(REAL(R_altrep_data1(x))[0]); }
double value_of(SEXP x) { return REAL(R_altrep_data2(x))[0]; }

R_xlen_t length_method(SEXP x) { return length_of(x); }
const void* no_data_or_null(SEXP) { return nullptr; }

// Every read fails.
void* failing_data(SEXP, Rboolean) { Rf_error("kerum test: the data are gone"); }
double failing_real_elt(SEXP, R_xlen_t) { Rf_error("kerum test: the data are gone"); }
R_xlen_t failing_real_region(SEXP, R_xlen_t, R_xlen_t, double*) {
  Rf_error("kerum test: the data are gone");
}
SEXP failing_string_elt(SEXP, R_xlen_t) { Rf_error("kerum test: the data are gone"); }
const void* failing_data_or_null(SEXP) { Rf_error("kerum test: the data are gone"); }

// The value everywhere.
void* constant_data(SEXP, Rboolean) { Rf_error("kerum test: this vector has no data pointer"); }
double constant_elt(SEXP x, R_xlen_t) { return value_of(x); }
R_xlen_t constant_region(SEXP x, R_xlen_t i, R_xlen_t n, double* buf) {
  const R_xlen_t count = std::min(n, length_of(x) - i);
  std::fill(buf, buf + count, value_of(x));
  return count;
}

// The value, but half the elements asked for at a time.
R_xlen_t short_region(SEXP x, R_xlen_t i, R_xlen_t n, double* buf) {
  const R_xlen_t count = std::min(n, length_of(x) - i) / 2;
  std::fill(buf, buf + count, value_of(x));
  return count;
}

R_altrep_class_t make_real_class(const char* name, R_altvec_Dataptr_method_t data,
                                 R_altreal_Elt_method_t elt,
                                 R_altreal_Get_region_method_t region) {
  R_altrep_class_t c = R_make_altreal_class(name, "kerumtest", R_getEmbeddingDllInfo());
  R_set_altrep_Length_method(c, length_method);
  R_set_altvec_Dataptr_method(c, data);
  R_set_altvec_Dataptr_or_null_method(c, no_data_or_null);
  R_set_altreal_Elt_method(c, elt);
  R_set_altreal_Get_region_method(c, region);
  return c;
}

// Every read fails, and so does the question whether the data are in
// memory (Dataptr_or_null), which callers ask before they read.
R_altrep_class_t make_failing_pointer_class() {
  R_altrep_class_t c = make_real_class("kerum_failing_pointer", failing_data, failing_real_elt,
                                       failing_real_region);
  R_set_altvec_Dataptr_or_null_method(c, failing_data_or_null);
  return c;
}

R_altrep_class_t make_string_class() {
  R_altrep_class_t c =
      R_make_altstring_class("kerum_failing_string", "kerumtest", R_getEmbeddingDllInfo());
  R_set_altrep_Length_method(c, length_method);
  R_set_altvec_Dataptr_method(c, failing_data);
  R_set_altvec_Dataptr_or_null_method(c, no_data_or_null);
  R_set_altstring_Elt_method(c, failing_string_elt);
  return c;
}

}  // namespace

// An ALTREP vector of `length` elements: "failing" doubles, whose every
// read raises an R error; a "constant" of `value`; "short" reads of it that
// give half the elements asked for; or "failing_string", strings whose
// every read fails; or "failing_pointer" doubles, whose Dataptr_or_null
// method fails too.
// [[Rcpp::export]]
SEXP altrep_vector(std::string kind, double length, double value = 0) {
  static const R_altrep_class_t failing =
      make_real_class("kerum_failing", failing_data, failing_real_elt, failing_real_region);
  static const R_altrep_class_t constant =
      make_real_class("kerum_constant", constant_data, constant_elt, constant_region);
  static const R_altrep_class_t short_reads =
      make_real_class("kerum_short", constant_data, constant_elt, short_region);
  static const R_altrep_class_t failing_string = make_string_class();
  static const R_altrep_class_t failing_pointer = make_failing_pointer_class();
  R_altrep_class_t c;
  if (kind == "failing") {
    c = failing;
  } else if (kind == "constant") {
    c = constant;
  } else if (kind == "short") {
    c = short_reads;
  } else if (kind == "failing_string") {
    c = failing_string;
  } else if (kind == "failing_pointer") {
    c = failing_pointer;
  } else {
    Rcpp::stop("unknown kind");
  }
  Rcpp::NumericVector data1 = Rcpp::NumericVector::create(length);
  Rcpp::NumericVector data2 = Rcpp::NumericVector::create(value);
  return R_new_altrep(c, data1, data2);
}

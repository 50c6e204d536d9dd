// References for the bandwidth tests and bench/accuracy.R. The exact one: scale /
// value^exponent in double-double arithmetic (about 106 significant bits),
// written with IEEE double operations and fma() only, so that it gives the
// same answer on every platform, whatever its long double is. Compiled with
// Rcpp::sourceCpp().
//
// Error of the reference, relative: each double-double operation is within
// about 2^-104; log(v) takes some 30 of them, so it is within 2^-99, and
// y = -e log(v), at most 750 in size here, within 2^-89 absolutely; exp(y)
// is then within 2^-88 of its value. That is 2^-36 of a unit in the last
// place of a double: nothing next to the errors measured.
#include <Rcpp.h>
#include <cmath>

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

struct DD {
  double hi, lo;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
DD fast_two_sum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}
DD two_prod(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}
DD add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  s = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(s.hi, s.lo + t.lo);
}
DD neg(DD a) { return {-a.hi, -a.lo}; }
DD mul(DD a, DD b) {
  const DD p = two_prod(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
DD mul(DD a, double b) { return mul(a, DD{b, 0.0}); }
DD div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = add(a, neg(mul(b, q1)));
  const double q2 = r.hi / b.hi;
  r = add(r, neg(mul(b, q2)));
  const double q3 = r.hi / b.hi;
  return add(fast_two_sum(q1, q2), DD{q3, 0.0});
}

// log(2), to 2^-107.
const DD kLn2 = {0.6931471805599453, 2.3190468138462996e-17};

// log(v) for a positive normal v: v = 2^k m with m in [sqrt(1/2), sqrt(2)),
// and log(m) = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.172, from its
// series: 2 (t + t^3 / 3 + ...), 25 terms being enough for 2^-120.
DD log_dd(double v) {
  int k;
  double m = std::frexp(v, &k);  // v = m 2^k, m in [0.5, 1)
  if (m < 0.7071067811865476) {
    m *= 2;
    --k;
  }
  const DD t = div(DD{m - 1.0, 0.0}, two_sum(m, 1.0));
  const DD t2 = mul(t, t);
  DD sum = {0.0, 0.0};
  for (int term = 49; term >= 1; term -= 2) {
    sum = add(div(DD{1.0, 0.0}, DD{static_cast<double>(term), 0.0}), mul(sum, t2));
  }
  return add(mul(mul(t, sum), 2.0), mul(kLn2, static_cast<double>(k)));
}

// exp(y) = 2^n exp(r), r = y - n log 2 in [-0.35, 0.35]; exp(r) - 1 from
// its series at r / 1024, then squared back ten times as
// (e^2s - 1) = (e^s - 1) (e^s + 1). Returns the double-double of exp(r),
// with n apart, so that nothing overflows.
DD exp_dd(DD y, int* n) {
  *n = static_cast<int>(std::nearbyint(y.hi / kLn2.hi));
  const DD r = add(y, neg(mul(kLn2, static_cast<double>(*n))));
  const DD s = {std::ldexp(r.hi, -10), std::ldexp(r.lo, -10)};
  DD em1 = {0.0, 0.0};
  for (int term = 12; term >= 1; --term) {
    em1 = mul(add(DD{1.0, 0.0}, em1), div(s, DD{static_cast<double>(term), 0.0}));
  }
  for (int k = 0; k < 10; ++k) em1 = mul(em1, add(em1, DD{2.0, 0.0}));
  return add(DD{1.0, 0.0}, em1);
}

// The spacing of doubles at the double nearest x, which is normal: the
// unit in the last place of the correctly rounded result.
double ulp_at(double x) {
  int e;
  std::frexp(x, &e);  // |x| in [2^(e - 1), 2^e)
  return std::ldexp(1.0, e - 1 - 52);
}

}  // namespace

// The error of entry g of a positive normal value v, in units in the last
// place of the correctly rounded scale / v^e, given log(v); infinite where
// g is not finite. `normal` is set to whether the exact result and v^e are
// both normal doubles, the entries whose errors mean the same everywhere.
double ulp_error(double g, const DD& log_v, double scale, double exponent, bool* normal) {
  // The exact value is 2^k times `exact`; both it and the entry are
  // compared at 2^-k, which is exact for normal doubles.
  int k;
  const DD y = mul(log_v, -exponent);
  const DD exact = mul(exp_dd(y, &k), scale);
  const double size = std::fabs(std::ldexp(exact.hi, k));
  const double power = -y.hi / kLn2.hi;  // log2 of v^e, to a few ulps
  *normal = size >= 2.2250738585072014e-308 && size < 1.7e308 && power >= -1022 && power < 1024;
  if (!std::isfinite(g)) return R_PosInf;
  // g - hi is exact when g is near, and the error large anyway if not.
  return std::fabs((std::ldexp(g, -k) - exact.hi) - exact.lo) / ulp_at(exact.hi);
}

// The largest error of got[i, j], in units in the last place of the
// correctly rounded scales[j] / values[i]^exponents[j], over every entry;
// infinite if an entry or the exact value is not a normal double in size,
// or v^e is not, where the comparison would not mean the same. The values
// must be positive normal doubles.
// [[Rcpp::export]]
double ref_max_ulp(Rcpp::NumericMatrix got, Rcpp::NumericVector values,
                   Rcpp::NumericVector scales, Rcpp::NumericVector exponents) {
  const int n = values.size(), m = scales.size();
  std::vector<DD> logs(n);
  for (int i = 0; i < n; ++i) logs[i] = log_dd(values[i]);
  double worst = 0;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      bool normal;
      const double error = ulp_error(got[i + static_cast<R_xlen_t>(j) * n], logs[i], scales[j],
                                     exponents[j], &normal);
      if (!normal) return R_PosInf;
      if (error > worst) worst = error;
    }
  }
  return worst;
}

// For bench/accuracy.R: over the entries of got whose exact result and v^e
// are normal doubles (values positive normal), how many there are, the
// largest error in units in the last place, and how many are more than
// half a unit off.
// [[Rcpp::export]]
Rcpp::NumericVector ref_ulp_summary(Rcpp::NumericMatrix got, Rcpp::NumericVector values,
                                    Rcpp::NumericVector scales, Rcpp::NumericVector exponents) {
  const int n = values.size(), m = scales.size();
  std::vector<DD> logs(n);
  for (int i = 0; i < n; ++i) logs[i] = log_dd(values[i]);
  double measured = 0, worst = 0, above_half = 0;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      bool normal;
      const double error = ulp_error(got[i + static_cast<R_xlen_t>(j) * n], logs[i], scales[j],
                                     exponents[j], &normal);
      if (!normal) continue;
      ++measured;
      if (error > worst) worst = error;
      if (error > 0.5) ++above_half;
    }
  }
  return Rcpp::NumericVector::create(Rcpp::_["measured"] = measured, Rcpp::_["max_ulp"] = worst,
                                     Rcpp::_["above_half"] = above_half);
}

// C's own pow(v[i], e[i]), either of length one serving every element: the
// reference of the tests that mean C's pow, whatever R's ^ does (R 4.6
// takes x^3 and x^4 by multiplication, for one). C99's Annex F makes
// pow(x, +-0) and pow(1, y) one for every x and y, NaNs included; glibc
// gives NaN for a signalling NaN there (R's NA_real_ is one), so those two
// rules are applied first.
// [[Rcpp::export]]
Rcpp::NumericVector ref_c_pow(Rcpp::NumericVector v, Rcpp::NumericVector e) {
  const R_xlen_t n = v.size() == 1 ? e.size() : v.size();
  Rcpp::NumericVector powers(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double x = v[v.size() == 1 ? 0 : i], y = e[e.size() == 1 ? 0 : i];
    powers[i] = y == 0 || x == 1 ? 1.0 : std::pow(x, y);
  }
  return powers;
}

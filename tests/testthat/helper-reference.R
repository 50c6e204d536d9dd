# Plain-R references the kernels are checked against, and small helpers for
# calling the registered routines directly.

ref_is_constant <- function(x) {
  x <- as.double(x)
  length(x) < 2L || isTRUE(all(x[-1L] == x[[1L]]))
}

ref_find_constants <- function(x) {
  storage.mode(x) <- "double"
  if (nrow(x) == 0L) {
    return(rep(FALSE, ncol(x)))
  }
  if (nrow(x) == 1L) {
    return(rep(TRUE, ncol(x)))
  }
  vapply(seq_len(ncol(x)), function(j) ref_is_constant(x[, j]), logical(1))
}

# The registered routine objects that useDynLib() puts in the namespace; R
# checks the argument count of calls made through them.
routine <- function(name) {
  get(name, envir = asNamespace("kerum"))
}

call_routine <- function(name, ...) {
  .Call(routine(name), ...)
}

# C's pow(v, e) for a vector v and one exponent e, in plain R: R's ^ where it
# agrees with C (finite, non-zero operands), and the special cases of C99
# Annex F written out where R's ^ has rules of its own (signed zeros, -Inf,
# infinite exponents, and which missing value wins when both are missing).
c_pow <- function(v, e) {
  v <- as.double(v)
  p <- v^e
  missing_v <- is.na(v)
  if (is.na(e)) {
    p[] <- e
    p[missing_v] <- v[missing_v]
  } else if (e == 0) {
    return(rep(1, length(v)))
  } else {
    p[missing_v] <- v[missing_v]
    odd <- is.finite(e) && abs(e) < 2^53 && e %% 2 == 1
    zero <- !missing_v & v == 0
    p[zero] <- if (e > 0) {
      if (odd) v[zero] else 0
    } else {
      if (odd) 1 / v[zero] else Inf
    }
    minus_inf <- !missing_v & v == -Inf
    p[minus_inf] <- if (e > 0) {
      if (odd) -Inf else Inf
    } else {
      if (odd) -0 else 0
    }
    if (is.infinite(e)) {
      size <- abs(v)
      p[!missing_v & size < 1] <- if (e > 0) 0 else Inf
      p[!missing_v & size > 1] <- if (e > 0) Inf else 0
      p[!missing_v & size == 1] <- 1
    }
  }
  p[!missing_v & v == 1] <- 1
  p
}

# The matrix of pow(values[i], exponents[j]) for the columns j of `scales`.
ref_powers <- function(values, scales, exponents) {
  exponents <- as.double(exponents)
  columns <- lapply(seq_along(scales), function(j) c_pow(values, exponents[[j]]))
  matrix(as.double(unlist(columns)), nrow = length(values), ncol = length(scales))
}

# The exponent of the power of two at or below |x|, for finite non-zero x
# (log2 alone can round up to the next power near its edge).
binade <- function(x) {
  e <- floor(log2(abs(x)))
  e - (2^e > abs(x)) + (2^(e + 1) <= abs(x))
}

# The spacing of doubles just above and just below |x|, for finite non-zero
# x; below a power of two it is half as large, down to the subnormals.
spacing_above <- function(x) {
  2^(pmax(binade(x), -1022) - 52)
}
spacing_below <- function(x) {
  e <- binade(x)
  2^(pmax(e, -1022) - 52 - (abs(x) == 2^e & e > -1022))
}

# Distance of `got` from `expected` in units of the last place of `expected`.
ulps <- function(got, expected) {
  abs(got - expected) / spacing_above(expected)
}

# Same shape, the same missing values of the same kinds, and the same signed
# zeros and infinities.
expect_same_specials <- function(got, expected, label) {
  expect_identical(dim(got), dim(expected), label = label)
  expect_identical(is.na(got), is.na(expected), label = label)
  expect_identical(is.nan(got), is.nan(expected), label = label)
  special <- !is.na(expected) & (expected == 0 | is.infinite(expected))
  expect_identical(!is.na(got) & (got == 0 | is.infinite(got)), special, label = label)
  # 1 / x tells -0 from +0 and keeps the sign of an infinity.
  expect_identical(sign(1 / got[special]), sign(1 / expected[special]), label = label)
  !is.na(expected) & !special
}

# Bandwidths that match `expected` exactly in their special values and
# within `max_ulps` units in the last place elsewhere.
expect_bandwidths <- function(got, expected, max_ulps = 1) {
  label <- deparse(substitute(got))
  finite <- expect_same_specials(got, expected, label)
  expect_lte(max(0, ulps(got[finite], expected[finite])), max_ulps, label = label)
}

# Bandwidths that are scales[j] / p, rounded, for some p within one unit in
# the last place of C's pow(values[i], exponents[j]), and that match it
# exactly in their special values.
expect_pow_bandwidths <- function(got, values, scales, exponents) {
  label <- deparse(substitute(got))
  powers <- ref_powers(values, scales, exponents)
  s <- rep(as.double(scales), each = length(values))
  expected <- s / powers
  finite <- expect_same_specials(got, matrix(expected, nrow(powers), ncol(powers)), label)
  p <- powers[finite]
  # The neighbours of p keep its sign, down to a signed zero.
  away <- s[finite] / (sign(p) * (abs(p) + spacing_above(p)))
  toward <- s[finite] / (sign(p) * (abs(p) - spacing_below(p)))
  inside <- got[finite] >= pmin(away, toward) & got[finite] <= pmax(away, toward)
  expect_true(all(inside), label = paste(label, "within one unit in the last place of pow"))
}

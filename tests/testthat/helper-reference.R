# Plain-R references the kernels are checked against, and small helpers for
# calling the registered routines directly.

# integer64 vectors as bit64 makes them: 64-bit integers in the storage of
# a double vector, NA being the smallest integer. Built here from whole
# numbers (at most 2^53 in size) so that the tests need no bit64.
as_integer64 <- function(x) {
  bits <- vapply(x, function(v) {
    if (is.na(v)) {
      return(c(rep(as.raw(0), 7), as.raw(0x80)))
    }
    # Two's complement: the bytes of -v - 1, inverted.
    negative <- v < 0
    if (negative) v <- -v - 1
    bytes <- (v %/% 256^(0:7)) %% 256
    as.raw(if (negative) 255 - bytes else bytes)
  }, raw(8))
  structure(readBin(as.vector(bits), "double", length(x)), class = "integer64")
}

# The 64-bit integers of an integer64 vector as strings of their bytes, with
# NA as NA.
integer64_keys <- function(x) {
  bytes <- matrix(writeBin(unclass(x), raw()), nrow = 8L)
  keys <- apply(bytes, 2L, paste, collapse = "")
  keys[keys == "0000000000000080"] <- NA
  keys
}

ref_is_constant <- function(x, na.rm = FALSE) {
  if (inherits(x, "integer64")) {
    x <- integer64_keys(x)
  }
  x <- as.vector(unclass(x))
  if (is.numeric(x) || is.logical(x)) x <- as.double(x)
  if (na.rm) x <- x[!is.na(x)]
  length(x) < 2L || isTRUE(all(x[-1L] == x[[1L]]))
}

# For a matrix or a data frame.
ref_find_constants <- function(x, na.rm = FALSE) {
  columns <- if (is.data.frame(x)) {
    as.list(x)
  } else {
    lapply(seq_len(ncol(x)), function(j) x[, j])
  }
  rows <- nrow(x)
  constant <- vapply(columns, function(column) {
    rows == 1L || (rows > 1L && ref_is_constant(column, na.rm))
  }, logical(1))
  names(constant) <- if (is.data.frame(x)) names(x) else colnames(x)
  constant
}

# The numbers of `x` in every storage type that holds them exactly: double,
# and integer and logical where they fit (NaN becomes the integer NA).
storages <- function(x) {
  out <- list(double = x)
  present <- x[!is.na(x)]
  if (all(is.finite(present) & present == round(present) & abs(present) < 2^31)) {
    out$integer <- suppressWarnings(as.integer(x))
  }
  if (all(present %in% c(0, 1))) out$logical <- as.logical(x)
  out
}

# The registered routine objects that useDynLib() puts in the namespace; R
# checks the argument count of calls made through them.
routine <- function(name) {
  get(name, envir = asNamespace("kerum"))
}

call_routine <- function(name, ...) {
  .Call(routine(name), ...)
}

# The references of ref-bandwidths.cpp, an environment: C's own pow and an
# exact double-double reference. Compiled once per test run, as R compiles,
# without the flags of a user's Makevars, which may reorder the
# double-double arithmetic; a test that needs them is skipped where they
# do not compile.
compiled_reference <- local({
  compiled <- NULL
  function() {
    if (is.null(compiled)) {
      makevars <- tempfile()
      file.create(makevars)
      old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
      Sys.setenv(R_MAKEVARS_USER = makevars)
      on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old))
      compiled <<- tryCatch({
        env <- new.env()
        Rcpp::sourceCpp(test_path("ref-bandwidths.cpp"), env = env)
        env
      }, error = function(e) FALSE)
    }
    if (isFALSE(compiled)) skip("the references of ref-bandwidths.cpp do not compile here")
    compiled
  }
})

# C's pow(v, e), element by element, either of length one serving all: C's
# own, compiled, never R's ^, which has rules of its own (signed zeros,
# -Inf, infinite exponents) and, from R 4.6, its own rounding for some
# integral exponents.
c_pow <- function(v, e) {
  compiled_reference()$ref_c_pow(as.double(v), as.double(e))
}

# The matrix of pow(values[i], exponents[j]) for the columns j of `scales`.
ref_powers <- function(values, scales, exponents) {
  n <- length(values)
  m <- length(scales)
  e <- rep(as.double(exponents)[seq_len(m)], each = n)
  matrix(c_pow(rep(as.double(values), times = m), e), nrow = n, ncol = m)
}

# Each entry s / v^e as get_bandwidths() computes it where no vector route
# takes it (its plain form): s / pow(v, e), but for the exponents with
# routes of their own, which take s / v, s / (1 / v) and s / (v * v).
plain_route <- function(v, s, e) {
  plain <- s / c_pow(v, e)
  e <- rep_len(e, length(plain))
  v <- rep_len(v, length(plain))
  s <- rep_len(s, length(plain))
  by_rule <- list(`1` = s / v, `-1` = s / (1 / v), `2` = s / (v * v))
  for (exponent in names(by_rule)) {
    at <- !is.na(e) & e == as.numeric(exponent)
    plain[at] <- by_rule[[exponent]][at]
  }
  plain
}

# The bits of doubles, as 16 hexadecimal digits each: "7ff00000000007a2"
# for NA_real_.
double_bits <- function(x) {
  bytes <- matrix(writeBin(as.double(x), raw(), endian = "little"), nrow = 8L)
  apply(bytes[8:1, , drop = FALSE], 2L, paste, collapse = "")
}

# NaNs made quiet, as IEEE arithmetic makes them: the top bit of the
# significand set, sign and payload kept.
quiet_nan <- function(x) {
  bytes <- writeBin(as.double(x), raw(), endian = "little")
  top <- seq(7L, by = 8L, length.out = length(x))
  bytes[top] <- bytes[top] | as.raw(0x08)
  readBin(bytes, "double", length(x), endian = "little")
}

# The NaN of entries that no missing operand decides (0 / 0, a negative
# value to a non-integral power): the same bits on every platform.
default_nan <- readBin(as.raw(c(0, 0, 0, 0, 0, 0, 0xf8, 0x7f)), "double", 1L, endian = "little")

# `expected`, the entries scales[j] / values[i]^exponents[j] worked out some
# other way, with each missing one replaced by the NaN that get_bandwidths()
# gives it by its rule: a missing scale passes on its NaN; otherwise an
# exponent of zero or a value of one gives the scale; otherwise the value's
# NaN, or else the exponent's; otherwise, where the arithmetic gives NaN,
# default_nan.
with_rule_nans <- function(expected, values, scales, exponents) {
  n <- length(values)
  m <- length(scales)
  v <- rep(as.double(values), times = m)
  s <- rep(as.double(scales), each = n)
  e <- rep(as.double(exponents)[seq_len(m)], each = n)
  out <- as.vector(expected)
  missing_s <- is.na(s)
  open <- !missing_s & !(!is.na(e) & e == 0) & !(!is.na(v) & v == 1)
  by_value <- open & is.na(v)
  by_exponent <- open & !is.na(v) & is.na(e)
  computed <- open & !is.na(v) & !is.na(e) & is.na(out)
  out[computed] <- default_nan
  out[by_exponent] <- quiet_nan(e[by_exponent])
  out[by_value] <- quiet_nan(v[by_value])
  out[missing_s] <- quiet_nan(s[missing_s])
  matrix(out, n, m)
}

# What get_bandwidths() gives, from the plain-R pow above and the rule for
# missing values, up to the rounding of pow and of the division.
ref_bandwidths <- function(values, scales, exponents) {
  powers <- ref_powers(values, scales, exponents)
  quotients <- rep(as.double(scales), each = length(values)) / powers
  with_rule_nans(quotients, values, scales, exponents)
}

# 2^k for integers k, exactly: from the bits of the exponent, times a power
# of two that keeps it exact for the subnormals; 0 below 2^-1074 and Inf
# above 2^1023.
pow2 <- function(k) {
  field <- pmin(pmax(k, -1022), 1024) + 1023
  bytes <- rbind(matrix(as.raw(0), 6L, length(k)), as.raw((field %% 16) * 16), as.raw(field %/% 16))
  power <- readBin(as.vector(bytes), "double", length(k), endian = "little")
  below <- k < -1022
  if (any(below)) power[below] <- power[below] * pow2(pmax(k[below], -1075) + 1022)
  power
}

# The exponent of the power of two at or below |x|, for finite non-zero x
# (log2 alone can round up to the next power near its edge).
binade <- function(x) {
  e <- floor(log2(abs(x)))
  e - (pow2(e) > abs(x)) + (pow2(pmin(e + 1, 1023)) <= abs(x) & e < 1023)
}

# The spacing of doubles just above and just below |x|, for finite non-zero
# x; below a power of two it is half as large, down to the subnormals.
spacing_above <- function(x) {
  pow2(pmax(binade(x), -1022) - 52)
}
spacing_below <- function(x) {
  e <- binade(x)
  pow2(pmax(e, -1022) - 52 - (abs(x) == pow2(e) & e > -1022))
}

# Distance of `got` from `expected` in units of the last place of `expected`.
ulps <- function(got, expected) {
  abs(got - expected) / spacing_above(expected)
}

# Same shape, the same missing values with the same bits, and the same
# signed zeros and infinities.
expect_same_specials <- function(got, expected, label) {
  expect_identical(dim(got), dim(expected), label = label)
  expect_identical(is.na(got), is.na(expected), label = label)
  expect_identical(is.nan(got), is.nan(expected), label = label)
  missing <- is.na(got) & is.na(expected)
  expect_identical(double_bits(got[missing]), double_bits(expected[missing]), label = label)
  special <- !is.na(expected) & (expected == 0 | is.infinite(expected))
  expect_identical(!is.na(got) & (got == 0 | is.infinite(got)), special, label = label)
  # 1 / x tells -0 from +0 and keeps the sign of an infinity.
  expect_identical(sign(1 / got[special]), sign(1 / expected[special]), label = label)
  !is.na(expected) & !special
}

# Bandwidths that match `expected` exactly in their special values (its
# missing ones as with_rule_nans() gives them) and within `max_ulps` units
# in the last place elsewhere.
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
  finite <- expect_same_specials(got, ref_bandwidths(values, scales, exponents), label)
  p <- powers[finite]
  # The neighbours of p keep its sign, down to a signed zero.
  away <- s[finite] / (sign(p) * (abs(p) + spacing_above(p)))
  toward <- s[finite] / (sign(p) * (abs(p) - spacing_below(p)))
  inside <- got[finite] >= pmin(away, toward) & got[finite] <= pmax(away, toward)
  expect_true(all(inside), label = paste(label, "within one unit in the last place of pow"))
}

# The groups of `by` (a vector or a list of vectors) as R's own match()
# numbers them, with the rules of the scans: -0 is 0, and NA and NaN are
# two groups, as match() keeps them.
ref_groups <- function(by) {
  vectors <- if (is.list(by) && !is.object(by) || is.data.frame(by)) by else list(by)
  numbered <- lapply(vectors, function(v) {
    if (is.factor(v)) v <- as.integer(v)
    v <- as.vector(v)
    if (is.double(v)) v[!is.na(v) & v == 0] <- 0
    match(v, unique(v))
  })
  combined <- do.call(paste, numbered)
  match(combined, unique(combined))
}

# find_constants(x, by = by) from the rule: constant within every group.
ref_find_groups <- function(x, by, na.rm = FALSE) {
  columns <- if (is.data.frame(x)) as.list(x) else lapply(seq_len(ncol(x)), function(j) x[, j])
  groups <- ref_groups(by)
  constant <- vapply(columns, function(column) {
    length(column) > 0L &&
      all(vapply(split(seq_along(column), groups), function(rows) {
        ref_is_constant(column[rows], na.rm)
      }, logical(1)))
  }, logical(1))
  names(constant) <- if (is.data.frame(x)) names(x) else colnames(x)
  constant
}

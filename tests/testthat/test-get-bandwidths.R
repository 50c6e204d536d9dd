test_that("get_bandwidths() gives the IEEE results of a table of cases", {
  cases <- list(
    # values, scales, exponents, expected
    list(c(1, 2, 4), c(1, 10), c(1, 0.5), cbind(c(1, 0.5, 0.25), c(10, sqrt(50), 5))),
    list(4, 3, 0, 3),
    list(4, 3, -0, 3),
    list(0, 1, 1, Inf),
    list(0, 0, 1, NaN),
    list(0, 1, -1, 0),
    list(-0, 1, 1, -Inf),
    list(-0, 1, 3, -Inf),
    list(-0, 1, 2, Inf),
    list(-0, 1, 0.5, Inf),
    list(-8, 1, 1 / 3, NaN),
    list(-2, 1, 3, -1 / 8),
    list(-Inf, 1, 0.5, 0),
    list(-Inf, 1, -0.5, Inf),
    list(Inf, 1, 2, 0),
    list(Inf, 1, -1, Inf),
    list(2, 1, Inf, 0),
    list(0.5, 1, Inf, Inf),
    list(-1, 1, Inf, 1),
    list(1, 7, Inf, 7),
    # An exponent of zero and a value of one win over missing operands ...
    list(NA, 5, 0, 5),
    list(NaN, 5, 0, 5),
    list(1, 5, NA, 5),
    list(1, 5, NaN, 5),
    # ... otherwise the missing value's own kind comes through.
    list(NA, 5, 2, NA_real_),
    list(NaN, 5, 2, NaN),
    list(NA, 5, 1.7, NA_real_),
    list(NaN, 5, 0.5, NaN),
    list(NA, 5, -1, NA_real_),
    list(2, 5, NA, NA_real_),
    list(2, 5, NaN, NaN),
    list(2, NA, 1, NA_real_),
    list(2, NaN, 0.3, NaN),
    list(NA, NaN, 2, NaN),
    list(NaN, NA, 2, NA_real_),
    list(1, NA, 0, NA_real_)
  )
  for (case in cases) {
    expected <- matrix(case[[4]], length(case[[1]]), length(case[[2]]))
    expected <- with_rule_nans(expected, case[[1]], case[[2]], case[[3]])
    expect_bandwidths(get_bandwidths(case[[1]], case[[2]], case[[3]]), expected)
  }
})

test_that("missing entries have the same bits on every platform", {
  # NaNs of every kind as operands: R's NA (whose payload is 1954, and which
  # is signalling) and NaN, a NaN with its sign bit set and one with another
  # payload; every route's exponents; and entries whose arithmetic makes a
  # NaN of its own, whose bits the processor would choose.
  nan_of <- function(hex) {
    readBin(as.raw(strtoi(substring(hex, seq(15, 1, -2), seq(16, 2, -2)), 16L)), "double", 1L,
            endian = "little")
  }
  nans <- c(NA, NaN, nan_of("fff8000000000000"), nan_of("7ff4000000000123"))
  values <- c(nans, 1, 0, -0, -8, -4, 2.5, Inf)
  columns <- expand.grid(scale = c(nans, 0, Inf, -3, 2^-1000),
                         exponent = c(nans, 0, 1, 2, -1, 0.5, 1 / 3, -1.7, 7.5, 1e300))
  scales <- columns$scale
  exponents <- columns$exponent
  got <- get_bandwidths(values, scales, exponents)
  expected <- ref_bandwidths(values, scales, exponents)
  missing <- is.na(expected)
  expect_identical(is.na(got), missing)
  expect_identical(double_bits(got[missing]), double_bits(expected[missing]))
  # Every case of the rule came up: each operand's NaN passed on, and the
  # default NaN.
  seen <- unique(double_bits(got[missing]))
  expect_setequal(seen, c(double_bits(quiet_nan(nans)), "7ff8000000000000"))
})

test_that("get_bandwidths() agrees with C's pow within one unit in the last place", {
  set.seed(20261222)
  values <- c(
    1, 0, -0, Inf, -Inf, NA, NaN, -1, -2.5, -3,
    runif(40, 0, 2), 10^runif(40, -300, 300), -10^runif(20, -5, 5), round(runif(10, -50, 50))
  )
  exponents <- c(0, -0, 1, 2, -1, 0.5, -0.5, 3, -2, 1 / 3, Inf, -Inf, NA, NaN, runif(30, -3, 3))
  scales <- c(1, 0, -2, NA, NaN, Inf, 10^runif(length(exponents) - 6, -10, 10))
  expect_pow_bandwidths(get_bandwidths(values, scales, exponents), values, scales, exponents)
})

test_that("get_bandwidths() handles empty, integer and over-long arguments", {
  expect_identical(get_bandwidths(numeric(), c(1, 2), c(1, 1)), matrix(numeric(), 0, 2))
  expect_identical(get_bandwidths(c(1, 2, 3), numeric(), numeric()), matrix(numeric(), 3, 0))
  expect_identical(get_bandwidths(numeric(), numeric(), numeric()), matrix(numeric(), 0, 0))
  expect_identical(get_bandwidths(c(1L, 2L), 4L, 2L), matrix(c(4, 1), 2, 1))
  expect_identical(get_bandwidths(c(TRUE, TRUE), 3, 1), matrix(3, 2, 1))
  # A matrix of values is read as the vector of its elements.
  expect_identical(get_bandwidths(matrix(c(1, 4), 1), 2, 1), matrix(c(2, 0.5), 2, 1))
  # Exponents beyond the number of scales are ignored.
  expect_identical(get_bandwidths(4, c(2, 8), c(0.5, 1, 99, NA)), matrix(c(1, 2), 1, 2))
})

test_that("one exponent serves every scale; fewer than the scales are refused", {
  expect_identical(get_bandwidths(c(1, 4), c(2, 6), 0.5), get_bandwidths(c(1, 4), c(2, 6), c(0.5, 0.5)))
  expect_identical(get_bandwidths(c(1, 4), numeric(), 0.5), matrix(numeric(), 2, 0))
  msg <- "`exponents` must have at least as many elements as `scales`, or exactly one."
  expect_error(get_bandwidths(1:3, c(1, 2, 3), c(1, 2)), msg, fixed = TRUE, class = "kerum_error_length")
  expect_error(get_bandwidths(1:3, 1, numeric()), msg, fixed = TRUE, class = "kerum_error_length")
  # The routine itself refuses too, rather than read past the end, and does
  # not recycle.
  msg <- "`exponents` must have at least as many elements as `scales`."
  for (exponents in list(c(1, 2), 1)) {
    err <- tryCatch(call_routine("_kerum_get_bandwidths", 1:3, c(1, 2, 3), exponents), error = identity)
    expect_identical(conditionMessage(err), msg)
    expect_s3_class(err, c("Rcpp::exception", "C++Error", "error", "condition"), exact = TRUE)
  }
})

test_that("the differences from R's ^ that the help page lists hold", {
  cases <- list(
    # values, exponent, get_bandwidths(), scale / R's ^
    list(-0, 1, -Inf, Inf),
    list(-Inf, 0.5, 0, NaN),
    list(-2, Inf, 0, NaN),
    list(-1, Inf, 1, NaN),
    list(-Inf, -1, -Inf, Inf)
  )
  for (case in cases) {
    label <- paste0("(", case[[1]], ")^", case[[2]])
    expect_identical(get_bandwidths(case[[1]], 1, case[[2]]), matrix(case[[3]]), label = label)
    expect_identical(1 / case[[1]]^case[[2]], case[[4]], label = label)
  }
})

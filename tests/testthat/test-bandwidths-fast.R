# General exponents take a fast path, scale * 2^(-e log2 v), that rounds
# once; entries outside its range go to scale / pow(v, e) as before. Set
# KERUM_LONG_TESTS=true for a randomized comparison a hundred times larger.

long_run <- identical(Sys.getenv("KERUM_LONG_TESTS"), "true")

skip_unless_fast_path <- function() {
  skip_if_not(call_routine("_kerum_configuration")$fast_bandwidths,
              "this build has no fast path (the compiler may reorder floating-point operations)")
}

test_that("the fast path gives the same bits on every build", {
  # fixtures/fast-path.bin holds a grid of the fast path's entries and the
  # bits that the AVX2 build on x86-64 computes for them (written by
  # `Rscript tools/bandwidth-bits.R fixture tests/testthat/fixtures/fast-path.bin`
  # from the package's root). SSE2, portable and clang builds, and every
  # other machine, must match it bit for bit.
  skip_unless_fast_path()
  file <- test_path("fixtures", "fast-path.bin")
  x <- readBin(file, "double", file.size(file) / 8, endian = "little")
  n <- x[1]
  m <- x[2]
  values <- x[2 + seq_len(n)]
  scales <- x[2 + n + seq_len(m)]
  exponents <- x[2 + n + m + seq_len(m)]
  expected <- matrix(x[2 + n + 2 * m + seq_len(n * m)], n, m)
  got <- get_bandwidths(values, scales, exponents)
  differ <- which(double_bits(got) != double_bits(expected))
  first <- arrayInd(differ[1], dim(got))
  expect(length(differ) == 0L, sprintf(
    "%d of %d entries differ; the first is [%d, %d] (value %.17g, scale %.17g, exponent %.17g): %s, not %s",
    length(differ), length(got), first[1], first[2], values[first[1]], scales[first[2]],
    exponents[first[2]], double_bits(got[differ[1]]), double_bits(expected[differ[1]])
  ))
})

test_that("each row of the fast path is computed on its own", {
  # Blocks and chunks of rows must not change an entry: a grid of more rows
  # than a block holds at once, row by row, and in pieces of ragged lengths
  # all agree.
  set.seed(4242)
  values <- c(exp(runif(2050, -20, 20)), 1 + (-5:4) * 2^-52)
  exponents <- c(runif(6, -3, 3), 1 / 3, -2 / 3)
  scales <- c(runif(6, 0.1, 10), -7.25, 2^-800)
  whole <- get_bandwidths(values, scales, exponents)
  rows <- lapply(values, function(v) get_bandwidths(v, scales, exponents))
  expect_identical(whole, do.call(rbind, rows))
  cuts <- c(0, 1, 4, 7, 2055, 2060)
  pieces <- lapply(seq_len(length(cuts) - 1L), function(k) {
    get_bandwidths(values[(cuts[k] + 1):cuts[k + 1]], scales, exponents)
  })
  expect_identical(whole, do.call(rbind, pieces))
})

test_that("grids of a few rows give the entries of taller ones, by every route", {
  # Grids of up to 8 rows are filled across their columns, in one run where
  # a block of columns shares a route: each must agree with the same rows of
  # a taller grid, over more columns than a block holds, with entries that
  # their route is not made for (non-normal values, results that overflow or
  # are subnormal) and columns of another route in between.
  set.seed(77)
  values <- c(2.5, 1e-200, 7, -3, 0, 5e-324, 1 + 2^-52, 1e300)
  m <- 600
  scales <- sample(c(-1, 1), m, replace = TRUE) * 2^runif(m, -30, 30)
  routes <- list(runif(m, -3, 3), rep(2, m), rep(0.5, m), rep(1, m), rep(-1, m),
                 rep_len(c(1.7, 2, 0.5, -1, 1, 0.3), m))
  for (exponents in routes) {
    # In the second block only: a column of another exponent, or a missing
    # scale, whose NA must not become the NaN of a route's arithmetic.
    for (other in c("none", "exponent", "scale")) {
      e <- exponents
      s <- scales
      if (other == "exponent") e[300] <- if (identical(e[1], 2)) 0.5 else 2
      if (other == "scale") s[300] <- NA
      tall <- get_bandwidths(rep(values, 2), s, e)
      for (n in seq_along(values)) {
        expect_identical(get_bandwidths(values[seq_len(n)], s, e), tall[seq_len(n), , drop = FALSE],
                         label = sprintf("%d rows, exponents %g, ..., other %s", n, e[1], other))
      }
    }
  }
})

test_that("short grids of mixed exact exponents give the entries of taller ones", {
  # Blocks of columns whose exponents are 1, -1, 2 and 0.5, in turn or in
  # no order, are filled route by route across their columns and then
  # copied out: every entry must be the one a tall grid gives, with
  # missing, infinite, zero, subnormal and negative values and scales in
  # its lanes, up to the grid's last entry.
  set.seed(78)
  values <- c(NA, 2.5, -0, 5e-324, Inf, 1e-200, NaN, 7, -3, 0, 1, 1e300, -Inf)
  m <- 555
  scales <- sample(c(-1, 1), m, replace = TRUE) * 2^runif(m, -30, 30)
  odd <- c(Inf, 0, -0, 5e-324, -Inf, -2^-1060)
  cases <- list(
    list(exponents = rep_len(c(0.5, 1, 2, -1), m), odd_at = integer(0)),
    list(exponents = rep_len(c(1, 2, -1, 2, 0.5), m), odd_at = integer(0)),
    list(exponents = sample(c(0.5, 1, 2, -1), m, replace = TRUE), odd_at = integer(0)),
    # 1 and -1 take by vector every scale that is no NaN: infinite, zero
    # and subnormal ones too.
    list(exponents = rep_len(c(-1, 1, 1), m), odd_at = seq(5, m, by = 7))
  )
  for (case in cases) {
    s <- scales
    s[case$odd_at] <- rep_len(odd, length(case$odd_at))
    e <- case$exponents
    for (first in c(1, 6)) {
      rows <- values[first - 1 + seq_len(8)]
      tall <- get_bandwidths(c(rows, rep(3, 9)), s, e)
      for (n in seq_len(8)) {
        expect_identical(get_bandwidths(rows[seq_len(n)], s, e), tall[seq_len(n), , drop = FALSE],
                         label = sprintf("%d rows from %d, exponents %g, ...", n, first, e[1]))
      }
    }
  }
})

test_that("entries outside the fast path's range are scale / pow(v, e) exactly", {
  # Each case is one column; expected is the old route, from C's pow, with
  # the missing values of the rule.
  cases <- list(
    # values, scale, exponent
    # Not positive normal doubles.
    list(c(-2, -3, -0.5, -1e10), 1.5, 3),
    list(c(-2, -3, -0.5, -1e10), 1.5, -3),
    list(c(-2, -8), 1, 1 / 3),
    list(c(5e-324, 2.5e-320, 2^-1022 * (1 - 2^-52)), 1, 0.3),
    list(c(0, -0, Inf, -Inf, NA, NaN), 2, 1.7),
    list(c(0, -0, Inf, -Inf, NA, NaN), 2, -1.3),
    # Scales that are zero, subnormal or not finite.
    list(c(3, 7.5), 0, 1.3),
    list(c(3, 7.5), -0, 1.3),
    list(c(3, 7.5), 5e-320, -1.3),
    list(c(3, 7.5), Inf, 1.3),
    list(c(3, 7.5), NA, 1.3),
    list(c(3, 7.5), NaN, 1.3),
    # pow(v, e) overflows (the result is zero although it need not be),
    # underflows, or is subnormal.
    list(5.9064938598668951e-205, 415103.65550805087, -1.527453669346869),
    list(c(1e200, 1e-200), 1, 5.5),
    list(c(1e200, 1e-200), 1, -5.5),
    list(2^-1000, 1, 1.03),
    # Results that overflow, are subnormal or underflow.
    list(c(1e-10, 1e-20), 1e300, 1.5),
    list(c(1e10, 1e20), 1e-300, 1.5),
    list(1e100, 1e-200, 3.1),
    # Exponents too large in magnitude.
    list(c(3, 0.2), 1, 1e300),
    list(c(3, 0.2), 1, -1e300),
    list(c(3, 0.2), 1, Inf)
  )
  for (case in cases) {
    got <- get_bandwidths(case[[1]], case[[2]], case[[3]])
    expected <- ref_bandwidths(case[[1]], case[[2]], case[[3]])
    expect_identical(double_bits(got), double_bits(expected),
                     label = paste(deparse(case), collapse = ""))
  }
  # Within a column, rows on both sides of the range: only the entries
  # outside it change route.
  v <- c(2.5, 1e-200, 7, -3, 11, 5e-324)
  got <- get_bandwidths(v, 3, 5.5)
  outside <- c(2, 4, 6)
  expect_identical(got[outside, 1], 3 / c_pow(v[outside], 5.5))
  expect_identical(got[-outside, 1], drop(get_bandwidths(v[-outside], 3, 5.5)))
  expect_bandwidths(got[-outside, , drop = FALSE], matrix(3 / c_pow(v[-outside], 5.5)))
})

test_that("every route is within half an ulp (and a little) of an exact reference", {
  skip_on_cran()
  skip_unless_fast_path()
  ref_max_ulp <- compiled_reference()$ref_max_ulp
  set.seed(5150)
  size <- if (long_run) 100L else 1L
  worst <- 0
  for (round in seq_len(size)) {
    # Every entry stays in the fast path's range: |e log2 v| <= 1000 and
    # scales within 2^+-12; then values next to 1 with large exponents.
    scales <- sample(c(-1, 1), 50, replace = TRUE) * 2^runif(50, -12, 12)
    # And the exponents with exact routes of their own, over the values for
    # which pow(v, e) is normal.
    grids <- list(
      list(values = 2^runif(200, -1000, 1000), exponents = runif(50, -1, 1)),
      list(values = 1 + runif(200, -1e-3, 1e-3), exponents = runif(50, -400, 400)),
      list(values = 2^runif(200, -1000, 1000), exponents = rep(c(1, -1, 0.5), length.out = 50)),
      list(values = 2^runif(200, -500, 500), exponents = rep(2, 50))
    )
    for (g in grids) {
      got <- get_bandwidths(g$values, scales, g$exponents)
      worst <- max(worst, ref_max_ulp(got, g$values, scales, g$exponents))
    }
  }
  # Rounded once from a value within about 1/256 of an ulp of the exact
  # one; the reference is good to 2^-36 ulp.
  if (long_run) message(sprintf("fast path: largest error %.6f ulp", worst))
  expect_lte(worst, 0.5 + 1 / 64, label = sprintf("largest error %.6f ulp; error", worst))
})

test_that("the fast path's range ends exactly at its limits", {
  # On each side of each limit, entries whose pow route is more than half an
  # ulp (and a little) off for some of them: inside, every entry must be as
  # accurate as the fast path; outside, every entry must be the pow route's,
  # bit for bit. A limit moved either way would fail one of the two.
  skip_on_cran()
  skip_unless_fast_path()
  ref_max_ulp <- compiled_reference()$ref_max_ulp
  fast_ulps <- 0.5 + 1 / 64
  set.seed(777)
  count <- 60
  # Entries scale * v^(-e) with -e log2 v at `power`, one per value.
  at_power <- function(power, scale) {
    v <- 2^runif(count, 2, 10)
    list(v = v, s = rep(scale, count), e = -power / log2(v))
  }
  # Entries of a given value or scale, with -e log2 v in [-5, 2].
  of_value <- function(v) {
    e <- -runif(count, -5, 2) / log2(v)
    list(v = rep(v, count), s = rep(1.3, count), e = e)
  }
  # Entries of a given scale, with -e log2 v in [0.5, 5], so that the
  # smallest normal scale's results stay normal.
  of_scale <- function(s) {
    v <- 2^runif(count, 2, 10)
    list(v = v, s = rep(s, count), e = -runif(count, 0.5, 5) / log2(v))
  }
  # Entries of the exponent e, with values 2^k (1 + spread u).
  of_exponent <- function(e, k, scale, spread = 1) {
    list(v = 2^k * (1 + spread * runif(count)), s = rep(scale, count), e = rep(e, count))
  }
  # Each limit: entries just inside, entries just outside. pow(v, e) =
  # 2^(-power) and the result must be normal doubles; scales and values too.
  limits <- list(
    `pow(v, e) at least the smallest normal` = list(at_power(1022 - 1 / 1024, 1.3 * 2^-900),
                                                   at_power(1022 + 1 / 1024, 1.3 * 2^-900)),
    `pow(v, e) below 2^1024` = list(at_power(-1024 + 1 / 1024, 1.3 * 2^900),
                                    at_power(-1024 - 1 / 1024, 1.3 * 2^900)),
    `result below 2^1024` = list(at_power(1013.3, 1.5 * 2^10), at_power(1014, 1.5 * 2^10)),
    `result at least the smallest normal` = list(at_power(-1012.5, 1.5 * 2^-10),
                                                 at_power(-1013.5, 1.5 * 2^-10)),
    `scale normal` = list(of_scale(2^-1022), of_scale(2^-1022 - 2^-1074)),
    `value at least the smallest normal` = list(of_value(2^-1022), of_value(2^-1022 - 2^-1074)),
    # The exact routes of 2 and -1 stop where pow(v, e) stops being normal.
    `exponent 2, value at least 2^-511` = list(of_exponent(2, -511, 1.3 * 2^-20),
                                               of_exponent(2, -512, 1.3 * 2^-20)),
    `exponent 2, value below 2^512` = list(of_exponent(2, 511, 1.3 * 2^20),
                                           of_exponent(2, 512, 1.3 * 2^20)),
    `exponent -1, value at most 2^1022` = list(of_exponent(-1, 1021, 1.3 * 2^-1000),
                                               of_exponent(-1, 1022, 1.3 * 2^-1000)),
    # ... and where the result stops being normal: here s / sqrt(v) about
    # 1.5 2^-1021 inside, 1.5 2^-1023 outside.
    `exponent 0.5, result at least the smallest normal` =
      list(of_exponent(0.5, 1000, 1.5 * 2^-521, 1e-3), of_exponent(0.5, 1000, 1.5 * 2^-523, 1e-3))
  )
  for (limit in names(limits)) {
    for (side in 1:2) {
      g <- limits[[limit]][[side]]
      got <- mapply(get_bandwidths, g$v, g$s, g$e)
      pow_route <- plain_route(g$v, g$s, g$e)
      errors <- function(x) mapply(function(x, v, s, e) ref_max_ulp(matrix(x), v, s, e), x, g$v, g$s, g$e)
      label <- paste(limit, if (side == 1) "inside" else "outside")
      expect_gt(max(errors(pow_route)), fast_ulps, label = paste(label, ": the pow route's worst error"))
      if (side == 1) {
        expect_lte(max(errors(got)), fast_ulps, label = paste(label, ": the worst error"))
      } else {
        expect_identical(double_bits(got), double_bits(pow_route), label = label)
      }
    }
  }
})

# General exponents take a fast path, scale * 2^(-e log2 v), that rounds
# once; entries outside its range go to scale / pow(v, e) as before. Set
# KERUM_LONG_TESTS=true for a randomized comparison a hundred times larger.

long_run <- identical(Sys.getenv("KERUM_LONG_TESTS"), "true")

skip_unless_fast_path <- function() {
  skip_if_not(call_routine("_kerum_configuration")$fast_bandwidths,
              "this build has no fast path (the compiler may reorder floating-point operations)")
}

# A grid whose every entry takes the fast path, built from the random number
# generator and operations that are exact on every machine (uniform numbers
# in [0, 1) have 32 bits, and are only shifted, scaled by small integers and
# powers of two, and added to 1), so that it is the same everywhere: values
# 2^k (1 + u), values next to 1 and powers of two; more rows than a block of
# the kernel holds, and a ragged last chunk.
fast_grid <- function() {
  set.seed(4242)
  values <- c(
    2^sample(-40:40, 2000, replace = TRUE) * (1 + runif(2000)),
    1 + (-25:25) * 2^-52, 1 + (-10:10) * 2^-30, 2^(-5:5)
  )
  exponents <- c((runif(30) - 0.5) * 6, (runif(6) - 0.5) * 800 * 2^-20, 1 / 3, -2 / 3, 3, -0.5)
  scales <- c((1 + runif(length(exponents) - 2)) * 2^sample(-3:3, length(exponents) - 2, TRUE),
              -7.25, 2^-900)
  list(values = values, scales = scales, exponents = exponents)
}

test_that("the fast path gives the same bits on every build", {
  # The checksum of the grid's result on x86-64 with AVX2; the SSE2 and
  # portable builds (KERUM_NO_AVX2, KERUM_PORTABLE), clang's and any
  # other machine's must match it bit for bit.
  skip_unless_fast_path()
  g <- fast_grid()
  got <- get_bandwidths(g$values, g$scales, g$exponents)
  expect_identical(dim(got), c(length(g$values), length(g$scales)))
  file <- tempfile()
  on.exit(unlink(file))
  writeBin(as.vector(got), file, endian = "little")
  expect_identical(unname(tools::md5sum(file)), "4c30acc75e754279319df50f533b16c2")
})

test_that("each row of the fast path is computed on its own", {
  # Blocks and chunks of rows must not change an entry: the grid at once,
  # row by row, and in pieces of ragged lengths all agree.
  g <- fast_grid()
  values <- g$values[1:2060]
  whole <- get_bandwidths(values, g$scales, g$exponents)
  rows <- lapply(values, function(v) get_bandwidths(v, g$scales, g$exponents))
  expect_identical(whole, do.call(rbind, rows))
  cuts <- c(0, 1, 4, 7, 2055, 2060)
  pieces <- lapply(seq_len(length(cuts) - 1L), function(k) {
    get_bandwidths(values[(cuts[k] + 1):cuts[k + 1]], g$scales, g$exponents)
  })
  expect_identical(whole, do.call(rbind, pieces))
})

test_that("entries outside the fast path's range are scale / pow(v, e) exactly", {
  # Each case is one column; expected is the old route, in R (whose ^ is C's
  # pow for these operands, and c_pow() where it is not), with the missing
  # values of the rule.
  cases <- list(
    # values, scale, exponent
    # Not positive normal doubles.
    list(c(-2, -3, -0.5, -1e10), 1.5, 3),
    list(c(-2, -3, -0.5, -1e10), 1.5, -3),
    list(c(-2, -8), 1, 1 / 3),
    list(c(5e-324, 2.5e-320, 2^-1022 * (1 - 2^-52)), 1, 0.3),
    list(c(0, -0, Inf, -Inf, NA, NaN), 2, 1.7),
    list(c(0, -0, Inf, -Inf, NA, NaN), 2, -1.3),
    # Scales that are zero, not finite, or beyond 2^-960 and 2^1020.
    list(c(3, 7.5), 0, 1.3),
    list(c(3, 7.5), -0, 1.3),
    list(c(3, 7.5), Inf, 1.3),
    list(c(3, 7.5), NA, 1.3),
    list(c(3, 7.5), NaN, 1.3),
    list(c(3, 7.5), 1e-300, 1.3),
    list(c(7.5, 20), 1e307, -1.3),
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
  expect_bandwidths(got[-outside, , drop = FALSE], matrix(3 / v[-outside]^5.5))
})

test_that("the fast path is within half an ulp (and a little) of an exact reference", {
  skip_on_cran()
  skip_unless_fast_path()
  # The reference is compiled as R compiles, without the flags of a user's
  # Makevars, which may reorder its double-double arithmetic.
  makevars <- tempfile()
  file.create(makevars)
  old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
  Sys.setenv(R_MAKEVARS_USER = makevars)
  on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old))
  Rcpp::sourceCpp(test_path("ref-bandwidths.cpp"), env = environment())
  set.seed(5150)
  size <- if (long_run) 100L else 1L
  worst <- 0
  for (round in seq_len(size)) {
    # Every entry stays in the fast path's range: |e log2 v| <= 1000 and
    # scales within 2^+-12; then values next to 1 with large exponents.
    scales <- sample(c(-1, 1), 50, replace = TRUE) * 2^runif(50, -12, 12)
    grids <- list(
      list(values = 2^runif(200, -1000, 1000), exponents = runif(50, -1, 1)),
      list(values = 1 + runif(200, -1e-3, 1e-3), exponents = runif(50, -400, 400))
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

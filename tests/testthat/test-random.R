# Randomized comparisons with the plain-R references, with fixed seeds. Set
# KERUM_LONG_TESTS=true for a run a hundred times larger before a release.

long_run <- identical(Sys.getenv("KERUM_LONG_TESTS"), "true")
rounds <- function(n) if (long_run) 100L * n else n

# Special values, repeated so that equal neighbours are common.
constancy_pool <- c(0, -0, 1, -1, 2.5, NA, NaN, Inf, -Inf)

# A vector that is mostly one value from the pool, with a few elements
# replaced by pool values (which may equal it), at random places.
mostly_constant <- function(n) {
  x <- rep(sample(constancy_pool, 1L), n)
  changes <- min(n, sample(0:2, 1L))
  x[sample.int(n, changes)] <- sample(constancy_pool, changes, replace = TRUE)
  x
}

test_that("is_constant() agrees with the reference on random vectors", {
  set.seed(101)
  n <- rounds(4000L)
  lengths <- sample(c(0:70, 100:140, 1000), n, replace = TRUE)
  vectors <- lapply(lengths, mostly_constant)
  got <- vapply(vectors, is_constant, logical(1))
  expect_identical(got, vapply(vectors, ref_is_constant, logical(1)))
  # Both answers were drawn often.
  expect_gt(min(mean(got), mean(!got)), 0.2)
})

test_that("find_constants() agrees with the reference on random matrices", {
  set.seed(202)
  matrices <- lapply(seq_len(rounds(1500L)), function(i) {
    rows <- sample(c(0:40, 70), 1L)
    cols <- sample(0:6, 1L)
    columns <- lapply(seq_len(cols), function(j) mostly_constant(rows))
    matrix(as.double(unlist(columns)), rows, cols)
  })
  expect_identical(lapply(matrices, find_constants), lapply(matrices, ref_find_constants))
})

test_that("get_bandwidths() agrees with C's pow on random grids", {
  set.seed(303)
  random_magnitudes <- function(n) {
    # From the subnormals to the edge of overflow, either sign.
    sample(c(-1, 1), n, replace = TRUE) * 10^runif(n, -320, 308)
  }
  for (i in seq_len(rounds(3L))) {
    values <- c(
      0, -0, 1, -1, Inf, -Inf, NA, NaN, .Machine$double.xmin, 5e-324,
      random_magnitudes(150), runif(100, 0, 3), round(runif(40, -40, 40))
    )
    exponents <- c(
      0, -0, 1, -1, 2, 0.5, -0.5, 3, -3, 1 / 3, Inf, -Inf, NA, NaN,
      runif(60, -4, 4), round(runif(20, -9, 9)), runif(20, -400, 400)
    )
    scales <- c(1, 0, -0, -3, Inf, -Inf, NA, NaN, random_magnitudes(length(exponents) - 8))
    expect_pow_bandwidths(get_bandwidths(values, scales, exponents), values, scales, exponents)
  }
})

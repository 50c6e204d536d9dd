# Randomized comparisons with the plain-R references, with fixed seeds. Set
# KERUM_LONG_TESTS=true for a run a hundred times larger before a release.

long_run <- identical(Sys.getenv("KERUM_LONG_TESTS"), "true")
rounds <- function(n) if (long_run) 100L * n else n

# Special values of each storage type, so that equal neighbours are common.
constancy_pools <- list(
  double = c(0, -0, 1, -1, 2.5, NA, NaN, Inf, -Inf),
  integer = c(0L, 1L, -1L, .Machine$integer.max, NA),
  logical = c(TRUE, FALSE, NA),
  character = c("a", "b", "", "NA", NA)
)

# A vector that is mostly one value from the pool, with a few elements
# replaced by pool values (which may equal it), at random places.
mostly_constant <- function(n, pool) {
  x <- rep(sample(pool, 1L), n)
  changes <- min(n, sample(0:2, 1L))
  x[sample.int(n, changes)] <- sample(pool, changes, replace = TRUE)
  x
}

test_that("is_constant() agrees with the reference on random vectors", {
  set.seed(101)
  for (type in names(constancy_pools)) {
    n <- rounds(1000L)
    lengths <- sample(c(0:70, 100:140, 1000), n, replace = TRUE)
    vectors <- lapply(lengths, mostly_constant, pool = constancy_pools[[type]])
    for (na.rm in c(FALSE, TRUE)) {
      got <- vapply(vectors, is_constant, logical(1), na.rm = na.rm)
      expect_identical(got, vapply(vectors, ref_is_constant, logical(1), na.rm = na.rm),
                       label = paste(type, "na.rm =", na.rm))
      # Both answers were drawn often.
      expect_gt(min(mean(got), mean(!got)), 0.1)
    }
  }
})

test_that("find_constants() agrees with the reference on random matrices and frames", {
  set.seed(202)
  for (type in names(constancy_pools)) {
    matrices <- lapply(seq_len(rounds(400L)), function(i) {
      rows <- sample(c(0:40, 70), 1L)
      cols <- sample(0:6, 1L)
      pool <- constancy_pools[[type]]
      columns <- lapply(seq_len(cols), function(j) mostly_constant(rows, pool))
      matrix(c(pool[0], unlist(columns)), rows, cols)
    })
    frames <- lapply(matrices, as.data.frame)
    for (na.rm in c(FALSE, TRUE)) {
      label <- paste(type, "na.rm =", na.rm)
      expect_identical(lapply(matrices, find_constants, na.rm = na.rm),
                       lapply(matrices, ref_find_constants, na.rm = na.rm), label = label)
      expect_identical(lapply(frames, find_constants, na.rm = na.rm),
                       lapply(frames, ref_find_constants, na.rm = na.rm), label = label)
    }
  }
})

test_that("find_constants(by =) agrees with the reference on random frames", {
  set.seed(404)
  by_pools <- list(
    integer = c(1L, 2L, 3L, NA),
    double = c(0, -0, 1.5, NA, NaN),
    # The same text in UTF-8 and latin1 (twins that are one group).
    character = c("a", "b", "", NA, "caf\u00e9", iconv("caf\u00e9", "UTF-8", "latin1"), "\u00e8"),
    factor = factor(c("x", "y", NA), levels = c("x", "y", "unused"))
  )
  for (type in names(constancy_pools)) {
    pool <- constancy_pools[[type]]
    for (i in seq_len(rounds(30L))) {
      rows <- sample(c(0:12, 300), 1L)
      by_type <- sample(names(by_pools), 1L)
      by <- sample(by_pools[[by_type]], rows, replace = TRUE)
      # Columns mostly constant within the groups, with a few changes.
      groups <- ref_groups(by)
      columns <- lapply(1:4, function(j) {
        values <- sample(pool, max(groups, 0L) + 1L, replace = TRUE)
        column <- values[groups]
        changes <- min(rows, sample(0:1, 1L))
        column[sample.int(rows, changes)] <- sample(pool, changes, replace = TRUE)
        column
      })
      frame <- as.data.frame(columns, col.names = paste0("c", 1:4))
      m <- matrix(c(pool[0], unlist(columns)), rows, 4L)
      two <- list(by, sample(c(TRUE, FALSE), rows, replace = TRUE))
      for (na.rm in c(FALSE, TRUE)) {
        label <- sprintf("%s by %s, %d rows, na.rm = %s", type, by_type, rows, na.rm)
        expect_identical(find_constants(frame, na.rm, by), ref_find_groups(frame, by, na.rm),
                         label = label)
        expect_identical(find_constants(m, na.rm, by), ref_find_groups(m, by, na.rm), label = label)
        expect_identical(find_constants(frame, na.rm, two), ref_find_groups(frame, two, na.rm),
                         label = label)
        # `by` second: its values folded into the groups of the first.
        expect_identical(find_constants(frame, na.rm, rev(two)), ref_find_groups(frame, rev(two), na.rm),
                         label = label)
      }
    }
  }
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

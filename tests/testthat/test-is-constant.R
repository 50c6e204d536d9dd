test_that("is_constant() follows IEEE equality in every storage type", {
  cases <- list(
    # x, constant, constant with na.rm = TRUE
    list(numeric(), TRUE, TRUE),
    list(5, TRUE, TRUE),
    list(NA_real_, TRUE, TRUE),
    list(NaN, TRUE, TRUE),
    list(c(2, 2, 2), TRUE, TRUE),
    list(c(2, 2, 3), FALSE, FALSE),
    list(c(1, 2, 1), FALSE, FALSE),
    list(c(0, -0), TRUE, TRUE),
    list(c(1, 0), FALSE, FALSE),
    list(c(Inf, Inf), TRUE, TRUE),
    list(c(-Inf, -Inf), TRUE, TRUE),
    list(c(Inf, -Inf), FALSE, FALSE),
    list(c(NA, NA), FALSE, TRUE),
    list(c(NaN, NaN), FALSE, TRUE),
    list(c(NA, NaN), FALSE, TRUE),
    list(c(1, NA), FALSE, TRUE),
    list(c(NA, 1), FALSE, TRUE),
    list(c(NA, 1, 1, NA, 1), FALSE, TRUE),
    list(c(NA, 1, 2), FALSE, FALSE),
    list(c(1, NA, 0), FALSE, FALSE),
    list(c(-5, -5, -5, -5, -5, -5, -5, -5, -5, -5), TRUE, TRUE),
    list(c(.Machine$double.xmin, .Machine$double.xmin / 2), FALSE, FALSE),
    list(c(1, 1 + .Machine$double.eps), FALSE, FALSE),
    list(matrix(3, 2, 2), TRUE, TRUE),
    list(c(a = 1, b = 1), TRUE, TRUE)
  )
  for (case in cases) {
    for (storage in names(stored <- storages(case[[1]]))) {
      x <- stored[[storage]]
      label <- paste(storage, deparse(x))
      # identical() also checks that the answer is a bare TRUE or FALSE.
      expect_identical(is_constant(x), case[[2]], label = label)
      expect_identical(is_constant(x, na.rm = TRUE), case[[3]], label = label)
    }
  }
})

test_that("is_constant() compares every atomic type by its own rule", {
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  cases <- list(
    # x, constant, constant with na.rm = TRUE
    list(c("a", "a", "a"), TRUE, TRUE),
    list(c("a", "a", "b"), FALSE, FALSE),
    list(c("a", "A"), FALSE, FALSE),
    list(c("NA", NA), FALSE, TRUE),
    list(c(NA, "NA"), FALSE, TRUE),
    list(c(NA_character_, NA_character_), FALSE, TRUE),
    list(c("caf\u00e9", latin1), TRUE, TRUE),
    list(c(latin1, "cafe"), FALSE, FALSE),
    list(c("x", "x", NA, "x"), FALSE, TRUE),
    list(c(1 + 2i, 1 + 2i), TRUE, TRUE),
    list(c(1 + 2i, 1 + 3i), FALSE, FALSE),
    list(c(1 + 2i, 2 + 2i), FALSE, FALSE),
    list(c(complex(real = NA, imaginary = 1), 1 + 1i), FALSE, TRUE),
    list(c(complex(real = 1, imaginary = NaN), 1 + 1i), FALSE, TRUE),
    list(c(0 + 0i, complex(real = -0, imaginary = -0)), TRUE, TRUE),
    list(as.raw(c(7, 7, 7)), TRUE, TRUE),
    list(as.raw(c(7, 7, 8)), FALSE, FALSE),
    list(factor(c("b", "b"), levels = c("a", "b")), TRUE, TRUE),
    list(factor(c("b", "a")), FALSE, FALSE),
    list(factor(c("b", NA, "b")), FALSE, TRUE),
    list(factor(c("lo", "lo"), levels = c("lo", "hi"), ordered = TRUE), TRUE, TRUE),
    list(as.Date(c("2026-12-22", "2026-12-22")), TRUE, TRUE),
    list(as.Date(c("2026-12-22", "2026-12-23")), FALSE, FALSE),
    list(as.POSIXct(c("2026-12-22 10:00", "2026-12-22 10:00", NA), tz = "UTC"), FALSE, TRUE),
    list(as.difftime(c(2, 2), units = "hours"), TRUE, TRUE),
    # 64-bit integers: -1 has the bits of a NaN, and NA those of -0.
    list(as_integer64(c(-1, -1)), TRUE, TRUE),
    list(as_integer64(c(0, NA)), FALSE, TRUE),
    list(as_integer64(c(NA, NA)), FALSE, TRUE),
    list(as_integer64(c(2^53, 2^53 - 1)), FALSE, FALSE),
    list(as_integer64(c(3, 3, NA, 3)), FALSE, TRUE),
    list(as_integer64(5), TRUE, TRUE),
    list(matrix(c("u", "u", "u", "u"), 2), TRUE, TRUE)
  )
  for (case in cases) {
    label <- paste(class(case[[1]])[[1]], deparse(unclass(case[[1]])))
    expect_identical(is_constant(case[[1]]), case[[2]], label = label)
    expect_identical(is_constant(case[[1]], na.rm = TRUE), case[[3]], label = label)
  }
})

test_that("is_constant() agrees with bit64's integer64", {
  skip_if_not_installed("bit64")
  for (values in list(c(-1, -1), c(0, NA), c(NA, NA), c(7, 7, 7), c(7, 8))) {
    x <- bit64::as.integer64(values)
    expect_identical(unclass(x), unclass(as_integer64(values)))
    expect_identical(is_constant(x), ref_is_constant(x), label = deparse(values))
    expect_identical(is_constant(x, na.rm = TRUE), ref_is_constant(x, na.rm = TRUE),
                     label = deparse(values))
  }
})

test_that("is_constant() reads ALTREP sequences without expanding them", {
  # 1:1e10 would need 80 GB if it were expanded.
  expect_false(is_constant(1:1e10))
  expect_false(is_constant(1:1e10, na.rm = TRUE))
  expect_false(is_constant(seq_len(2)))
  expect_true(is_constant(seq_len(1)))
  expect_true(is_constant(7:7))
  expect_false(is_constant(as.double(1:1e10)))
  expect_false(is_constant(as.character(1:1e5)))
  expect_true(is_constant(as.character(rep(4L, 1000))))
})

test_that("is_constant() finds a mismatch at every position", {
  # Lengths on both sides of every head and block boundary of the scans,
  # for each storage type; character and integer64 vectors are read through
  # buffers of 512 elements.
  constants <- list(double = 1, integer = 1L, logical = TRUE, character = "a",
                    complex = 1i, integer64 = as_integer64(1))
  mismatches <- list(double = list(2, NA, NaN, -0.5), integer = list(2L, NA), logical = list(FALSE, NA),
                     character = list("b", NA), complex = list(2i, NA),
                     integer64 = list(as_integer64(2), as_integer64(NA)))
  simd_lengths <- c(2:80, 127:130, 255:258, 1000)
  buffer_lengths <- c(2:9, 511:514, 1025)
  # The wrong answers are collected and compared once per type, which keeps
  # the test quick (an expectation costs far more than a scan).
  for (type in names(constants)) {
    lengths <- if (type %in% c("double", "integer", "logical")) simd_lengths else buffer_lengths
    wrong <- character()
    for (n in lengths) {
      x <- rep(constants[[type]], n)
      if (type == "integer64") x <- as_integer64(rep(1, n))
      if (!is_constant(x)) wrong <- c(wrong, sprintf("n = %d, constant", n))
      for (bad in mismatches[[type]]) {
        missing <- if (type == "integer64") is.na(integer64_keys(bad)) else is.na(bad)
        got <- vapply(seq_len(n), function(pos) {
          y <- x
          y[pos] <- bad
          if (type == "integer64") y <- structure(y, class = "integer64")
          c(is_constant(y), is_constant(y, na.rm = TRUE))
        }, logical(2))
        positions <- which(got[1, ] | got[2, ] != missing)
        if (length(positions) > 0L) {
          wrong <- c(wrong, sprintf("n = %d, %s at %s", n, format(bad), paste(positions, collapse = " ")))
        }
      }
    }
    expect_identical(wrong, character(), label = paste(type, "wrong answers"))
  }
})

test_that("is_constant() scans long vectors to the end", {
  x <- rep(-0, 1e6)
  x[[1]] <- 0
  expect_true(is_constant(x))
  x[[length(x)]] <- NA
  expect_false(is_constant(x))
})

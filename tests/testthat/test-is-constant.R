test_that("is_constant() follows IEEE equality on a table of cases", {
  cases <- list(
    list(numeric(), TRUE),
    list(5, TRUE),
    list(NA_real_, TRUE),
    list(NaN, TRUE),
    list(c(2, 2, 2), TRUE),
    list(c(2, 2, 3), FALSE),
    list(c(1, 2, 1), FALSE),
    list(c(0, -0), TRUE),
    list(c(Inf, Inf), TRUE),
    list(c(-Inf, -Inf), TRUE),
    list(c(Inf, -Inf), FALSE),
    list(c(NA, NA), FALSE),
    list(c(NaN, NaN), FALSE),
    list(c(NA, NaN), FALSE),
    list(c(1, NA), FALSE),
    list(c(NA, 1), FALSE),
    list(c(1L, 1L), TRUE),
    list(c(1L, NA), FALSE),
    list(c(TRUE, TRUE), TRUE),
    list(c(TRUE, FALSE), FALSE),
    list(c(.Machine$double.xmin, .Machine$double.xmin / 2), FALSE),
    list(c(1, 1 + .Machine$double.eps), FALSE),
    list(matrix(3, 2, 2), TRUE),
    list(c(a = 1, b = 1), TRUE)
  )
  for (case in cases) {
    # identical() also checks that the answer is a bare TRUE or FALSE.
    expect_identical(is_constant(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("is_constant() finds a mismatch at every position", {
  # Lengths on both sides of every head and block boundary of the scan.
  for (n in c(2:80, 127:130, 1000)) {
    x <- rep(1, n)
    expect_true(is_constant(x), label = paste("constant, n =", n))
    for (bad in list(2, NA_real_, NaN, -0.5)) {
      got <- vapply(seq_len(n), function(pos) {
        y <- x
        y[pos] <- bad
        is_constant(y)
      }, logical(1))
      expect_identical(got, rep(FALSE, n), label = paste("n =", n, "bad =", bad))
    }
  }
})

test_that("is_constant() scans long vectors to the end", {
  x <- rep(-0, 1e6)
  x[[1]] <- 0
  expect_true(is_constant(x))
  x[[length(x)]] <- NA
  expect_false(is_constant(x))
})

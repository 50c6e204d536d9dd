test_that("find_constants() handles the matrix shapes and values of a table", {
  named <- matrix(c(1, 1, 2, 3), 2, dimnames = list(NULL, c("a", "b")))
  cases <- list(
    list(cbind(c(1, 1, 1), c(1, 2, 1)), c(TRUE, FALSE)),
    list(matrix(c(1, NA, NaN, Inf), nrow = 1), rep(TRUE, 4)),
    list(matrix(numeric(), 0, 3), rep(FALSE, 3)),
    list(matrix(numeric(), 5, 0), logical()),
    list(matrix(numeric(), 0, 0), logical()),
    list(cbind(c(NA, NA), c(NaN, NaN), c(2, 2)), c(FALSE, FALSE, TRUE)),
    list(cbind(c(0, -0), c(-Inf, -Inf), c(Inf, -Inf)), c(TRUE, TRUE, FALSE)),
    list(matrix(c(1L, 1L, 1L, NA), 2), c(TRUE, FALSE)),
    list(matrix(c(TRUE, TRUE, FALSE, TRUE), 2), c(TRUE, FALSE)),
    list(named, c(TRUE, FALSE))
  )
  for (case in cases) {
    # identical() also checks that no names or other attributes come back.
    expect_identical(find_constants(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("find_constants() scans each column on its own", {
  for (rows in c(2:10, 30:40, 100)) {
    x <- matrix(7, rows, 3)
    expect_identical(find_constants(x), rep(TRUE, 3), label = paste("rows =", rows))
    got <- vapply(seq_len(rows), function(pos) {
      y <- x
      y[pos, 2] <- NA
      identical(find_constants(y), c(TRUE, FALSE, TRUE))
    }, logical(1))
    expect_true(all(got), label = paste("mismatch in the middle column, rows =", rows))
  }
})

test_that("find_constants() agrees with a plain-R reference on many shapes", {
  set.seed(1)
  pool <- c(0, -0, 1, NA, NaN, Inf)
  for (rows in 0:6) {
    for (cols in 0:4) {
      for (rep in 1:5) {
        # Mostly-constant columns, so both answers are common.
        x <- matrix(sample(pool, 1), rows, cols)
        x[sample.int(length(x), length(x) %/% 3)] <- sample(pool, 1)
        expect_identical(find_constants(x), ref_find_constants(x))
      }
    }
  }
})

test_that("find_constants() takes a data frame of numeric and logical columns", {
  df <- data.frame(a = c(1, 1), b = c(TRUE, TRUE), c = 1:2, d = c(NA, NA))
  expect_identical(find_constants(df), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(find_constants(df), find_constants(as.matrix(df)))
  expect_identical(find_constants(df[0, ]), rep(FALSE, 4))
  expect_identical(find_constants(df[1, ]), rep(TRUE, 4))
  expect_identical(find_constants(df[, 0]), logical())
  expect_identical(find_constants(data.frame()), logical())
})

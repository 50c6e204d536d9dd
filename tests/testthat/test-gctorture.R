test_that("the routines keep their objects protected under gctorture", {
  skip_on_cran()
  # Coerced arguments (complex here) are new objects, which must survive the
  # allocations that follow, and so must the strings translated to compare
  # two encodings; every allocation runs the collector here.
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  frame <- data.frame(s = c("caf\u00e9", latin1), f = factor(c("u", "v")), z = c(1i, 1i))
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  constant <- is_constant(c(3L, 3L, 3L))
  coerced <- call_routine("_kerum_is_constant", c(2 + 0i, 2 + 0i))
  columns <- find_constants(matrix(c(1L, 1L, 2L, 5L, 0L, 0L), 2))
  frame_columns <- find_constants(frame)
  bandwidths <- get_bandwidths(c(1L, 4L, 16L), c(2L, 10L), c(1L, 0L))
  refused <- tryCatch(.Call(routine("_kerum_is_constant"), "a"), error = conditionMessage)
  gctorture(FALSE)

  expect_identical(constant, TRUE)
  expect_identical(coerced, TRUE)
  expect_identical(columns, c(TRUE, FALSE, TRUE))
  expect_identical(frame_columns, c(s = TRUE, f = FALSE, z = TRUE))
  expect_identical(bandwidths, matrix(c(2, 0.5, 0.125, 10, 10, 10), 3, 2))
  expect_identical(refused, "Not compatible with requested type: [type=character; target=double].")
})

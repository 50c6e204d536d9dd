test_that("the routines keep their objects protected under gctorture", {
  skip_on_cran()
  # Integer arguments are coerced into new objects, which must survive the
  # allocations that follow; every allocation runs the collector here.
  gctorture(TRUE)
  constant <- is_constant(c(3L, 3L, 3L))
  varying <- is_constant(c(3L, 3L, 4L))
  columns <- find_constants(matrix(c(1L, 1L, 2L, 5L, 0L, 0L), 2))
  bandwidths <- get_bandwidths(c(1L, 4L, 16L), c(2L, 10L), c(1L, 0L))
  refused <- tryCatch(.Call(routine("_kerum_is_constant"), "a"), error = conditionMessage)
  gctorture(FALSE)

  expect_identical(constant, TRUE)
  expect_identical(varying, FALSE)
  expect_identical(columns, c(TRUE, FALSE, TRUE))
  expect_identical(bandwidths, matrix(c(2, 0.5, 0.125, 10, 10, 10), 3, 2))
  expect_identical(refused, "Not compatible with requested type: [type=character; target=double].")
})

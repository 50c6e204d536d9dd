test_that("remove_constants() drops the constant columns and keeps the class", {
  df <- data.frame(id = 1:3, site = "A", value = c(2.5, NA, 4), empty = NA, stamp = 3L)
  rownames(df) <- c("r1", "r2", "r3")
  expect_identical(remove_constants(df), df[c("id", "value", "empty")])
  expect_identical(remove_constants(df, na.rm = TRUE), df[c("id", "value")])
  expect_identical(rownames(remove_constants(df)), c("r1", "r2", "r3"))

  m <- cbind(a = 1:3, b = 7L, c = c(1L, NA, 1L))
  expect_identical(remove_constants(m), m[, c("a", "c"), drop = FALSE])
  # A matrix stays a matrix, with one column or none.
  expect_identical(remove_constants(m, na.rm = TRUE), m[, "a", drop = FALSE])
  expect_identical(dim(remove_constants(m[, "b", drop = FALSE])), c(3L, 0L))
  expect_identical(remove_constants(m[0, ]), m[0, ])
})

test_that("remove_constants() keeps tibbles and data.tables", {
  skip_if_not_installed("tibble")
  tb <- tibble::tibble(a = 1:2, b = "x", l = list(1, 1))
  expect_identical(remove_constants(tb), tb["a"])
  expect_s3_class(remove_constants(tb), "tbl_df")

  skip_if_not_installed("data.table")
  dt <- data.table::data.table(a = 1:2, b = "x", c = c(1.5, 2))
  kept <- remove_constants(dt)
  expect_s3_class(kept, "data.table")
  expect_identical(names(kept), c("a", "c"))
  # Room for data.table's `:=` to add columns in place, without a copy.
  expect_gt(data.table::truelength(kept), length(kept))
  expect_silent(data.table::set(kept, j = "d", value = 0))
  expect_identical(names(kept), c("a", "c", "d"))
  expect_identical(names(dt), c("a", "b", "c"))
})

test_that("remove_constants() keeps sparse matrices sparse", {
  skip_if_not_installed("Matrix")
  m <- Matrix::sparseMatrix(i = c(1, 2), j = c(1, 3), x = c(1, 2), dims = c(2, 3))
  kept <- remove_constants(m)
  expect_s4_class(kept, "dgCMatrix")
  expect_identical(as.matrix(kept), as.matrix(m)[, c(1, 3)])
})

test_that("remove_constants() errors carry its own call", {
  expect_kerum_error(remove_constants(1:3),
                     "`x` must be a matrix or a data frame, not an integer vector.", "type")
  expect_kerum_error(remove_constants(matrix(1), na.rm = NA),
                     "`na.rm` must be a single `TRUE` or `FALSE`, not `NA`.", "type")
})

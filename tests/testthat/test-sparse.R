# Matrix's sparse matrices: the answers of the same matrix made dense.

sparse_cases <- function() {
  # Column a: empty; b: full and constant; c: stored zeros only; d: one
  # value among zeros; e: empty; f: full with an NA; g: a stored zero and
  # a stored NA.
  m <- methods::new("dgCMatrix",
    Dim = c(4L, 7L), Dimnames = list(NULL, letters[1:7]),
    p = c(0L, 0L, 4L, 8L, 9L, 9L, 13L, 15L),
    i = c(0:3, 0:3, 1L, 0:3, 0L, 1L),
    x = c(5, 5, 5, 5, 0, 0, 0, 0, 7, 2, 2, NA, 2, 0, NA)
  )
  logical <- methods::new("lgCMatrix", Dim = m@Dim, Dimnames = m@Dimnames, p = m@p, i = m@i,
                          x = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, TRUE,
                                TRUE, TRUE, NA, TRUE, FALSE, NA))
  list(
    dgC = m,
    lgC = logical,
    ngC = methods::new("ngCMatrix", Dim = m@Dim, p = m@p, i = m@i),
    dgT = methods::as(m, "TsparseMatrix"),
    dge = methods::as(m, "unpackedMatrix"),
    dsC = Matrix::forceSymmetric(Matrix::crossprod(Matrix::Matrix(c(1, 0, 0, 1, 0, 0), 3))),
    dtC_unit = methods::new("dtCMatrix", Dim = c(3L, 3L), p = c(0L, 1L, 1L, 1L), i = 1L, x = 3,
                            uplo = "L", diag = "U"),
    one_row = m[1, , drop = FALSE],
    no_rows = m[0, , drop = FALSE],
    no_columns = m[, 0, drop = FALSE]
  )
}

test_that("find_constants() on sparse matrices agrees with the dense matrices", {
  skip_if_not_installed("Matrix")
  cases <- sparse_cases()
  # The stored zeros are there, and the unit diagonal is not stored.
  expect_true(any(cases$dgC@x == 0, na.rm = TRUE))
  expect_identical(cases$dtC_unit@diag, "U")
  for (name in names(cases)) {
    m <- cases[[name]]
    dense <- as.matrix(m)
    for (na.rm in c(FALSE, TRUE)) {
      expect_identical(find_constants(m, na.rm), find_constants(dense, na.rm),
                       label = paste(name, "na.rm =", na.rm))
    }
  }
  expect_identical(find_constants(cases$dgC),
                   c(a = TRUE, b = TRUE, c = TRUE, d = FALSE, e = TRUE, f = FALSE, g = FALSE))
  expect_identical(find_constants(cases$dgC, na.rm = TRUE)[c("f", "g")], c(f = TRUE, g = TRUE))
})

test_that("the column pointers of a sparse matrix are read, not trusted", {
  skip_if_not_installed("Matrix")
  sparse <- function(p, x, rows) .Call(kerum:::`_kerum_sparse_columns`, p, x, rows, FALSE)
  expect_identical(sparse(c(0L, 2L, 2L), c(1, 1), 2L), c(TRUE, TRUE))
  for (p in list(c(0L, 3L), c(1L, 2L), c(0L, 2L, 1L), c(0L, 5L), integer())) {
    expect_error(sparse(p, c(1, 1, 1, 1), 2L), "not valid|column pointers", label = deparse(p))
  }
})

test_that("sparse matrices take no `by`", {
  skip_if_not_installed("Matrix")
  expect_kerum_error(find_constants(Matrix::Diagonal(2), by = 1:2),
                     "`by` must be `NULL` when `x` is a sparse matrix.", "type")
})

test_that("is_constant() of a sparse matrix is that of all its elements", {
  skip_if_not_installed("Matrix")
  cases <- sparse_cases()
  full <- function(value, class) {
    methods::new(class, Dim = c(2L, 2L), p = c(0L, 2L, 4L), i = c(0L, 1L, 0L, 1L), x = rep_len(value, 4))
  }
  cases <- c(cases, list(
    # Every element stored: no zeros beyond them.
    full_same = full(5, "dgCMatrix"),
    full_na = full(c(5, 5, NA, 5), "dgCMatrix"),
    full_true = full(TRUE, "lgCMatrix"),
    full_pattern = methods::new("ngCMatrix", Dim = c(2L, 2L), p = c(0L, 2L, 4L), i = c(0L, 1L, 0L, 1L)),
    empty_pattern = methods::new("ngCMatrix", Dim = c(2L, 2L), p = c(0L, 0L, 0L)),
    zeros = Matrix::Matrix(0, 3, 2, sparse = TRUE),
    stored_zero_among_zeros = methods::new("dgCMatrix", Dim = c(2L, 2L), p = c(0L, 1L, 1L), i = 1L, x = -0),
    one_value_among_zeros = methods::new("dgCMatrix", Dim = c(2L, 2L), p = c(0L, 1L, 1L), i = 1L, x = 3),
    na_among_zeros = methods::new("dgCMatrix", Dim = c(2L, 2L), p = c(0L, 1L, 1L), i = 1L, x = NA_real_),
    false_among_zeros = methods::new("lgCMatrix", Dim = c(1L, 3L), p = c(0L, 1L, 1L, 1L), i = 0L, x = FALSE),
    single = methods::new("dgCMatrix", Dim = c(1L, 1L), p = c(0L, 1L), i = 0L, x = NA_real_),
    dense = Matrix::Matrix(c(2, 2, 2, 2), 2, 2),
    symmetric = Matrix::forceSymmetric(Matrix::Matrix(c(1, 0, 1, 1), 2, 2, sparse = TRUE))
  ))
  for (name in names(cases)) {
    m <- cases[[name]]
    for (na.rm in c(FALSE, TRUE)) {
      expect_identical(is_constant(m, na.rm), is_constant(as.matrix(m), na.rm),
                       label = paste(name, "na.rm =", na.rm))
    }
  }
  expect_true(is_constant(cases$full_same))
  expect_false(is_constant(cases$one_value_among_zeros))
  expect_true(is_constant(cases$na_among_zeros, na.rm = TRUE))
  # A matrix far too large to make dense.
  huge <- Matrix::sparseMatrix(i = c(1, 5e4), j = c(1, 9e4), x = c(2, 2), dims = c(1e5, 1e5))
  expect_false(is_constant(huge))
  expect_true(is_constant(huge * 0))
  expect_kerum_error(is_constant(cases$dgC, by = 1:28),
                     "`by` must be `NULL` when `x` is a sparse matrix.", "type")
})

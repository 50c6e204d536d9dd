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
  # Duplicated names stay as they were.
  dimnames(m) <- list(c("r1", "r2"), c("a", "b", "a"))
  expect_identical(dimnames(remove_constants(m)), list(c("r1", "r2"), c("a", "a")))
})

test_that("remove_constants() errors carry its own call", {
  expect_kerum_error(remove_constants(1:3),
                     "`x` must be a matrix or a data frame, not an integer vector.", "type")
  expect_kerum_error(remove_constants(matrix(1), na.rm = NA),
                     "`na.rm` must be a single `TRUE` or `FALSE`, not `NA`.", "type")
})

# What remove_constants() must give back: the columns `kept` of `x` with
# their names as they were, and every other attribute of `x` as it was.
expect_kept_columns <- function(result, x, kept, label) {
  expect_identical(lapply(kept, function(k) .subset2(result, match(k, kept))),
                   lapply(kept, function(k) .subset2(x, k)), label = label)
  expect_identical(names(result), names(x)[kept], label = label)
  # In any order, as identical() takes attributes.
  others <- function(object) {
    a <- attributes(object)
    a[sort(setdiff(names(a), c("names", ".internal.selfref")))]
  }
  expect_identical(others(result), others(x), label = label)
  expect_identical(isS4(result), isS4(x), label = label)
}

test_that("remove_constants() keeps the names and attributes of every kind of data frame", {
  df <- structure(
    list(a = 1:3, a = c(2, 2, 2), 4:6, c("u", "u", "u"), c(NA, 1, 1), k = c("p", "q", "p")),
    names = c("a", "a", "", "", "", "k"), row.names = c("r1", "r2", "r3"), class = "data.frame",
    note = "kept"
  )
  frames <- list(data.frame = df)
  # Row names stored compactly stay so.
  compact <- df
  attr(compact, "row.names") <- c(NA_integer_, -3L)
  frames$compact <- compact
  panel <- methods::setClass("KerumPanel", contains = "data.frame",
                             representation(source = "character"), where = new.env())
  frames$S4 <- panel(df, source = "survey")
  if (requireNamespace("tibble", quietly = TRUE)) {
    frames$tibble <- structure(tibble::as_tibble(compact, .name_repair = "minimal"), note = "kept")
  }
  for (name in names(frames)) {
    x <- frames[[name]]
    expect_kept_columns(remove_constants(x), x, c(1L, 3L, 5L, 6L), name)
    expect_kept_columns(remove_constants(x, na.rm = TRUE), x, c(1L, 3L, 6L), name)
    expect_kept_columns(remove_constants(x, by = x[[6]]), x, c(1L, 3L, 5L), name)
    expect_kept_columns(remove_constants(x, by = ~ k), x, c(1L, 3L, 5L, 6L), name)
  }
  expect_identical(.row_names_info(remove_constants(compact), 0L), c(NA_integer_, -3L))
  expect_identical(remove_constants(frames$S4)@source, "survey")
  expect_true(methods::validObject(remove_constants(frames$S4)))
  # A grouped data frame, grouped by a constant column and with all its
  # other columns constant, keeps its grouping column and its groups.
  grouped <- structure(group_frame(compact[c(2, 4, 6)], "k"), note = "kept")
  names(grouped)[1:2] <- c("", "")
  expect_kept_columns(remove_constants(grouped), grouped, 3L, "grouped_df")
})

test_that("remove_constants() keeps the attributes of matrices and ts matrices", {
  m <- matrix(c(1, 2, 3, 5, 5, 5, 7, 8, 9, 0, 0, 0), 3,
              dimnames = list(rows = c("x", "y", "z"), cols = c("a", "a", "", "b")))
  attr(m, "note") <- "kept"
  cases <- list(
    matrix = m,
    unnamed = unname(m),
    mts = stats::ts(unname(m), start = c(2020, 2), frequency = 4),
    mts_named = structure(stats::ts(m[, 1:3], start = 1990), note = "kept")
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    result <- remove_constants(x)
    kept <- c(1L, 3L)
    expect_identical(unclass(result)[seq_len(6)], unclass(x)[c(1:3, 7:9)], label = name)
    expect_identical(dim(result), c(3L, 2L), label = name)
    expect_identical(unname(dimnames(result)), if (!is.null(dimnames(x))) {
      list(rownames(x), colnames(x)[kept])
    }, label = name)
    if (!is.null(names(dimnames(x)))) {
      expect_identical(names(dimnames(result)), names(dimnames(x)), label = name)
    }
    others <- attributes(x)
    others[c("dim", "dimnames")] <- NULL
    expect_identical(attributes(result)[names(others)], others, label = name)
    expect_identical(dim(remove_constants(x[, 2, drop = FALSE])), c(3L, 0L), label = name)
  }
  # A ts matrix stays one, with its times.
  ts_result <- remove_constants(cases$mts)
  expect_s3_class(ts_result, "mts")
  expect_identical(stats::tsp(ts_result), stats::tsp(cases$mts))
  expect_identical(stats::time(ts_result), stats::time(cases$mts))
  # Within groups of rows, as find_constants() says.
  expect_identical(colnames(remove_constants(m, by = c(1, 1, 2))), c("a", "", "b")[c(1, 2)])
})

test_that("a keyed data.table keeps its key and indices as far as their columns stay", {
  skip_if_not_installed("data.table")
  dt <- data.table::data.table(a = c(1, 1, 2, 3), b = 5, c = c(4, 3, 2, 1), d = c(1, 2, 1, 2))
  cases <- list(
    # key, indices, the key and the indices of the result
    list(c("a", "c"), list("c", c("c", "d")), c("a", "c"), c("c", "c__d")),
    list(c("a", "b", "c"), list("b", c("d", "b"), "d"), "a", "d"),
    list(c("b", "a"), list(c("a", "b")), NULL, NULL),
    list(NULL, list("d"), NULL, "d"),
    list("b", NULL, NULL, NULL)
  )
  for (case in cases) {
    x <- data.table::copy(dt)
    if (!is.null(case[[1]])) data.table::setkeyv(x, case[[1]])
    for (columns in case[[2]]) data.table::setindexv(x, columns)
    label <- paste("key", paste(case[[1]], collapse = ","), "indices", deparse(case[[2]]))
    result <- remove_constants(x)
    expect_identical(names(result), c("a", "c", "d"), label = label)
    expect_identical(data.table::key(result), case[[3]], label = label)
    expect_identical(data.table::indices(result), case[[4]], label = label)
    # Each index kept is the order of the rows by its columns.
    for (index in case[[4]]) {
      name <- paste0("__", index)
      expect_identical(attr(attr(result, "index"), name), attr(attr(x, "index"), name), label = label)
    }
    # The result's columns are its own: `:=` on it leaves `x` alone.
    before <- data.table::copy(x)
    data.table::set(result, j = "a", value = 0)
    expect_identical(x$a, before$a, label = label)
    expect_identical(as.list(x), as.list(before), label = label)
  }
})

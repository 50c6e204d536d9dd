test_that("find_constants() handles the matrix shapes and values of a table", {
  cases <- list(
    # x, constant, constant with na.rm = TRUE
    list(cbind(c(1, 1, 1), c(1, 2, 1)), c(TRUE, FALSE), c(TRUE, FALSE)),
    list(matrix(c(1, NA, NaN, Inf), nrow = 1), rep(TRUE, 4), rep(TRUE, 4)),
    list(matrix(numeric(), 0, 3), rep(FALSE, 3), rep(FALSE, 3)),
    list(matrix(numeric(), 5, 0), logical(), logical()),
    list(matrix(numeric(), 0, 0), logical(), logical()),
    list(cbind(c(NA, NA), c(NaN, NaN), c(2, 2)), c(FALSE, FALSE, TRUE), c(TRUE, TRUE, TRUE)),
    list(cbind(c(NA, 1, 1), c(1, NA, 1), c(1, 1, NA), c(NA, 1, 2)),
         rep(FALSE, 4), c(TRUE, TRUE, TRUE, FALSE)),
    list(cbind(c(0, -0), c(-Inf, -Inf), c(Inf, -Inf)), c(TRUE, TRUE, FALSE), c(TRUE, TRUE, FALSE))
  )
  for (case in cases) {
    for (storage in names(stored <- storages(case[[1]]))) {
      x <- stored[[storage]]
      dim(x) <- dim(case[[1]])
      label <- paste(storage, deparse(x))
      # identical() also checks that no names or other attributes come back.
      expect_identical(find_constants(x), case[[2]], label = label)
      expect_identical(find_constants(x, na.rm = TRUE), case[[3]], label = label)
    }
  }
})

test_that("find_constants() names its answer by the columns", {
  named <- matrix(c(1, 1, 2, 3), 2, dimnames = list(c("r1", "r2"), c("a", "b")))
  expect_identical(find_constants(named), c(a = TRUE, b = FALSE))
  expect_identical(find_constants(named, na.rm = TRUE), c(a = TRUE, b = FALSE))
  expect_identical(find_constants(matrix(c("x", "x"), 2, dimnames = list(NULL, "s"))), c(s = TRUE))
  expect_identical(find_constants(unname(named)), c(TRUE, FALSE))
  expect_identical(find_constants(data.frame(p = 1, q = "a")), c(p = TRUE, q = TRUE))
  unnamed <- structure(list(c(1, 1), c(2, 3)), class = "data.frame", row.names = 1:2)
  expect_identical(find_constants(unnamed), c(TRUE, FALSE))
})

test_that("find_constants() compares matrices of every atomic type", {
  cases <- list(
    list(cbind(c("a", "a"), c("a", "b"), c(NA, "a")), c(TRUE, FALSE, FALSE), c(TRUE, FALSE, TRUE)),
    list(cbind(c(1i, 1i), c(1i, 2i), c(NA, 1i)), c(TRUE, FALSE, FALSE), c(TRUE, FALSE, TRUE)),
    list(matrix(as.raw(c(1, 1, 1, 2)), 2), c(TRUE, FALSE), c(TRUE, FALSE)),
    list(matrix(character(), 0, 2), c(FALSE, FALSE), c(FALSE, FALSE))
  )
  for (case in cases) {
    expect_identical(find_constants(case[[1]]), case[[2]], label = deparse(case[[1]]))
    expect_identical(find_constants(case[[1]], na.rm = TRUE), case[[3]], label = deparse(case[[1]]))
  }
})

test_that("find_constants() scans each column on its own", {
  for (rows in c(2:10, 30:40, 64:66, 100)) {
    for (x in list(matrix(7, rows, 3), matrix(7L, rows, 3), matrix(TRUE, rows, 3))) {
      label <- paste(typeof(x), "rows =", rows)
      expect_identical(find_constants(x), rep(TRUE, 3), label = label)
      got <- vapply(seq_len(rows), function(pos) {
        y <- x
        y[pos, 2] <- NA
        identical(find_constants(y), c(TRUE, FALSE, TRUE)) &&
          identical(find_constants(y, na.rm = TRUE), rep(TRUE, 3))
      }, logical(1))
      expect_true(all(got), label = paste("missing value in the middle column,", label))
    }
  }
})

test_that("find_constants() agrees with a plain-R reference on many shapes", {
  set.seed(1)
  pools <- list(c(0, -0, 1, NA, NaN, Inf), c(0L, 1L, NA), c(TRUE, FALSE, NA))
  for (pool in pools) {
    shapes <- expand.grid(rows = 0:6, cols = 0:4, rep = 1:5)
    matrices <- Map(function(rows, cols) {
      # Mostly-constant columns, so both answers are common.
      x <- matrix(sample(pool, 1), rows, cols)
      x[sample.int(length(x), length(x) %/% 3)] <- sample(pool, 1)
      x
    }, shapes$rows, shapes$cols)
    for (na.rm in c(FALSE, TRUE)) {
      expect_identical(lapply(matrices, find_constants, na.rm = na.rm),
                       lapply(matrices, ref_find_constants, na.rm = na.rm),
                       label = paste(typeof(pool), "na.rm =", na.rm))
    }
  }
})

# One column of each type that data frames hold, from two values and the
# type's missing value.
column_pools <- list(
  double = c(1.5, -2, NA),
  integer = c(3L, 4L, NA),
  logical = c(TRUE, FALSE, NA),
  factor = factor(c("x", "y", NA)),
  ordered = factor(c("lo", "hi", NA), levels = c("lo", "hi"), ordered = TRUE),
  Date = as.Date(c("2026-12-22", "2026-12-23", NA)),
  POSIXct = as.POSIXct(c("2026-12-22 10:00", "2026-12-22 11:00", NA), tz = "UTC"),
  difftime = as.difftime(c(1, 2, NA), units = "hours"),
  character = c("a", "b", NA),
  complex = c(1 + 2i, 1 + 3i, NA),
  # Raw has no missing value: its third value repeats the first.
  raw = as.raw(c(1, 2, 1)),
  integer64 = as_integer64(c(-1, 0, NA))
)

frame_of <- function(picks) {
  columns <- lapply(column_pools, function(pool) {
    column <- pool[picks]
    if (inherits(pool, "integer64")) column <- structure(column, class = "integer64")
    column
  })
  structure(columns, class = "data.frame", row.names = .set_row_names(length(picks)))
}

test_that("find_constants() takes a data frame with a column of every type", {
  cases <- list(
    # rows of the pools, constant, constant with na.rm = TRUE
    list(c(1, 1, 1), TRUE, TRUE),
    list(c(1, 1, 2), FALSE, FALSE),
    list(c(2, 1, 1), FALSE, FALSE),
    list(c(3, 1, 1), FALSE, TRUE),
    list(c(1, 3, 1), FALSE, TRUE),
    list(c(1, 1, 3), FALSE, TRUE),
    list(c(3, 3, 3), FALSE, TRUE),
    list(c(2, 3), FALSE, TRUE),
    list(c(1, 3, 2), FALSE, FALSE),
    list(3, TRUE, TRUE),
    list(1, TRUE, TRUE),
    list(integer(), FALSE, FALSE)
  )
  for (case in cases) {
    df <- frame_of(case[[1]])
    expected <- rep(c(case[[2]], case[[3]]), each = length(column_pools))
    # Raw columns have no missing values: their third value equals the first.
    raw_rows <- case[[1]]
    raw_rows[raw_rows == 3] <- 1
    raw_constant <- length(raw_rows) == 1L || (length(raw_rows) > 1L && all(raw_rows == raw_rows[[1]]))
    expected[names(column_pools) == "raw"] <- raw_constant
    expected[length(column_pools) + which(names(column_pools) == "raw")] <- raw_constant
    got <- c(find_constants(df), find_constants(df, na.rm = TRUE))
    expect_identical(unname(got), expected, label = deparse(case[[1]]))
    expect_identical(names(got), rep(names(column_pools), 2))
    expect_identical(find_constants(df), ref_find_constants(df), label = deparse(case[[1]]))
    expect_identical(find_constants(df, na.rm = TRUE), ref_find_constants(df, na.rm = TRUE),
                     label = deparse(case[[1]]))
  }
})

test_that("data frames, tibbles and data.tables give the same answers", {
  df <- frame_of(c(1, 1, 3))
  expected <- find_constants(df)
  # A data.table is a data frame with a class of its own in front.
  dt <- structure(df, class = c("data.table", "data.frame"))
  expect_identical(find_constants(dt), expected)
  skip_if_not_installed("tibble")
  expect_identical(find_constants(tibble::as_tibble(df)), expected)
})

test_that("find_constants() on a data frame equals find_constants() on its matrix", {
  df <- data.frame(a = c(1, 1), b = c(TRUE, TRUE), c = 1:2, d = c(NA, NA))
  expect_identical(find_constants(df), c(a = TRUE, b = TRUE, c = FALSE, d = FALSE))
  expect_identical(find_constants(df), find_constants(as.matrix(df)))
  expect_identical(find_constants(df[0, ]), c(a = FALSE, b = FALSE, c = FALSE, d = FALSE))
  expect_identical(find_constants(df[1, ]), c(a = TRUE, b = TRUE, c = TRUE, d = TRUE))
  expect_identical(find_constants(df[, 0]), setNames(logical(), character()))
  expect_identical(find_constants(data.frame()), setNames(logical(), character()))
})

test_that("POSIXlt columns compare as times, list columns by identical()", {
  same_time <- as.POSIXlt(c("2026-01-01 12:00:00", "2026-01-01 12:00:00"), tz = "UTC")
  elsewhere <- as.POSIXlt(as.POSIXct(same_time), tz = "Asia/Tokyo")
  # The same instant written in two zones is one time.
  mixed <- same_time
  mixed$hour[2] <- elsewhere$hour[2]
  mixed$mday[2] <- elsewhere$mday[2]
  mixed$zone <- NULL
  later <- as.POSIXlt(c("2026-01-01 12:00:00", "2026-01-01 12:00:01"), tz = "UTC")
  missing <- as.POSIXlt(c("2026-01-01 12:00:00", NA), tz = "UTC")
  frame <- data.frame(n = 1:2)
  frame$same <- same_time
  frame$later <- later
  frame$missing <- missing
  frame$lists <- list(list(a = 1, b = "x"), list(a = 1, b = "x"))
  frame$differ <- list(1L, 1)
  frame$nas <- list(NA, NA_real_)
  frame$asis <- I(list(c(1, 2), c(1, 2)))
  expected <- c(n = FALSE, same = TRUE, later = FALSE, missing = FALSE, lists = TRUE,
                differ = FALSE, nas = FALSE, asis = TRUE)
  expect_identical(find_constants(frame), expected)
  expected[c("missing", "nas")] <- TRUE
  expect_identical(find_constants(frame, na.rm = TRUE), expected)
  expect_identical(find_constants(frame, by = c(1, 2)), expected | TRUE)
  expect_identical(find_constants(frame[0, ]), vapply(expected, function(e) FALSE, NA))
  expect_identical(find_constants(frame[1, ]), vapply(expected, function(e) TRUE, NA))

  # Within groups, a factor's NA rows included.
  lists <- data.frame(id = 1:4)
  lists$l <- list(1, 1, "a", "b")
  expect_identical(find_constants(lists["l"], by = factor(c("x", "x", NA, NA))), c(l = FALSE))
  expect_identical(find_constants(lists["l"], by = factor(c("x", "x", NA, "y"))), c(l = TRUE))
  expect_identical(find_constants(lists["l"], by = c(1, 1, NA, NA)), c(l = FALSE))

  expect_true(is_constant(same_time))
  expect_false(is_constant(later))
  expect_true(is_constant(missing, na.rm = TRUE))
  expect_true(is_constant(later, by = 1:2))
})

test_that("a missing element of a list column equals nothing, as in atomic columns", {
  cases <- list(
    # column, by, na.rm, expected
    list(list(NA, NA), NULL, FALSE, FALSE),
    list(list(NaN, NaN), NULL, FALSE, FALSE),
    list(list(NA_character_, NA_character_), NULL, FALSE, FALSE),
    list(list(1, NA), NULL, FALSE, FALSE),
    list(list(NA), NULL, FALSE, TRUE),                  # one element
    list(list(NA, NA), NULL, TRUE, TRUE),                # left out
    list(list(NA, 1, 1), NULL, TRUE, TRUE),
    list(list(c(NA, NA), c(NA, NA)), NULL, FALSE, TRUE), # not a single missing value
    list(list(NA, 1, 1), c(1, 2, 2), FALSE, TRUE),       # missing alone in its group
    list(list(NA, NA, 1), c(1, 1, 2), FALSE, FALSE),
    list(list(NA, NA, 1), c(1, 1, 2), TRUE, TRUE),
    list(list(NA, 2, 1, 1), c(1, 1, 2, 2), FALSE, FALSE),
    list(list(NA, 2, 1, 1), c(1, 1, 2, 2), TRUE, TRUE)
  )
  for (case in cases) {
    frame <- data.frame(id = seq_along(case[[1]]))
    frame$l <- case[[1]]
    label <- paste(deparse(case[[1]]), "by", deparse(case[[2]]), "na.rm =", case[[3]])
    expect_identical(find_constants(frame["l"], case[[3]], case[[2]]), c(l = case[[4]]), label = label)
  }
})

test_that("get_bandwidths() gives the IEEE results of a table of cases", {
  cases <- list(
    # values, scales, exponents, expected
    list(c(1, 2, 4), c(1, 10), c(1, 0.5), cbind(c(1, 0.5, 0.25), c(10, sqrt(50), 5))),
    list(4, 3, 0, 3),
    list(4, 3, -0, 3),
    list(0, 1, 1, Inf),
    list(0, 0, 1, NaN),
    list(0, 1, -1, 0),
    list(-0, 1, 1, -Inf),
    list(-0, 1, 3, -Inf),
    list(-0, 1, 2, Inf),
    list(-0, 1, 0.5, Inf),
    list(-8, 1, 1 / 3, NaN),
    list(-2, 1, 3, -1 / 8),
    list(-Inf, 1, 0.5, 0),
    list(-Inf, 1, -0.5, Inf),
    list(Inf, 1, 2, 0),
    list(Inf, 1, -1, Inf),
    list(2, 1, Inf, 0),
    list(0.5, 1, Inf, Inf),
    list(-1, 1, Inf, 1),
    list(1, 7, Inf, 7),
    # An exponent of zero and a value of one win over missing operands ...
    list(NA, 5, 0, 5),
    list(NaN, 5, 0, 5),
    list(1, 5, NA, 5),
    list(1, 5, NaN, 5),
    # ... otherwise the missing value's own kind comes through.
    list(NA, 5, 2, NA_real_),
    list(NaN, 5, 2, NaN),
    list(NA, 5, 1.7, NA_real_),
    list(NaN, 5, 0.5, NaN),
    list(NA, 5, -1, NA_real_),
    list(2, 5, NA, NA_real_),
    list(2, 5, NaN, NaN),
    list(2, NA, 1, NA_real_),
    list(2, NaN, 0.3, NaN),
    list(NA, NaN, 2, NaN),
    list(NaN, NA, 2, NA_real_),
    list(1, NA, 0, NA_real_)
  )
  for (case in cases) {
    expected <- matrix(case[[4]], length(case[[1]]), length(case[[2]]))
    expected <- with_rule_nans(expected, case[[1]], case[[2]], case[[3]])
    expect_bandwidths(get_bandwidths(case[[1]], case[[2]], case[[3]]), expected)
  }
})

test_that("missing entries have the same bits on every platform", {
  # NaNs of every kind as operands: R's NA (whose payload is 1954, and which
  # is signalling) and NaN, a NaN with its sign bit set and one with another
  # payload; every route's exponents; and entries whose arithmetic makes a
  # NaN of its own, whose bits the processor would choose.
  nan_of <- function(hex) {
    readBin(as.raw(strtoi(substring(hex, seq(15, 1, -2), seq(16, 2, -2)), 16L)), "double", 1L,
            endian = "little")
  }
  nans <- c(NA, NaN, nan_of("fff8000000000000"), nan_of("7ff4000000000123"))
  values <- c(nans, 1, 0, -0, -8, -4, 2.5, Inf)
  columns <- expand.grid(scale = c(nans, 0, Inf, -3, 2^-1000),
                         exponent = c(nans, 0, 1, 2, -1, 0.5, 1 / 3, -1.7, 7.5, 1e300))
  scales <- columns$scale
  exponents <- columns$exponent
  got <- get_bandwidths(values, scales, exponents)
  expected <- ref_bandwidths(values, scales, exponents)
  missing <- is.na(expected)
  expect_identical(is.na(got), missing)
  expect_identical(double_bits(got[missing]), double_bits(expected[missing]))
  # Every case of the rule came up: each operand's NaN passed on, and the
  # default NaN.
  seen <- unique(double_bits(got[missing]))
  expect_setequal(seen, c(double_bits(quiet_nan(nans)), "7ff8000000000000"))
})

test_that("get_bandwidths() agrees with C's pow within one unit in the last place", {
  set.seed(20261222)
  values <- c(
    1, 0, -0, Inf, -Inf, NA, NaN, -1, -2.5, -3,
    runif(40, 0, 2), 10^runif(40, -300, 300), -10^runif(20, -5, 5), round(runif(10, -50, 50))
  )
  exponents <- c(0, -0, 1, 2, -1, 0.5, -0.5, 3, -2, 1 / 3, Inf, -Inf, NA, NaN, runif(30, -3, 3))
  scales <- c(1, 0, -2, NA, NaN, Inf, 10^runif(length(exponents) - 6, -10, 10))
  expect_pow_bandwidths(get_bandwidths(values, scales, exponents), values, scales, exponents)
})

test_that("get_bandwidths() handles empty, integer and over-long arguments", {
  expect_identical(get_bandwidths(numeric(), c(1, 2), c(1, 1)), matrix(numeric(), 0, 2))
  expect_identical(get_bandwidths(c(1, 2, 3), numeric(), numeric()), matrix(numeric(), 3, 0))
  expect_identical(get_bandwidths(numeric(), numeric(), numeric()), matrix(numeric(), 0, 0))
  expect_identical(get_bandwidths(c(1L, 2L), 4L, 2L), matrix(c(4, 1), 2, 1))
  expect_identical(get_bandwidths(c(TRUE, TRUE), 3, 1), matrix(3, 2, 1))
  # A matrix of values is read as the vector of its elements.
  expect_identical(get_bandwidths(matrix(c(1, 4), 1), 2, 1), matrix(c(2, 0.5), 2, 1))
  # The routine of the old interface ignores exponents beyond the scales.
  expect_identical(call_routine("_kerum_get_bandwidths", 4, c(2, 8), c(0.5, 1, 99, NA)),
                   matrix(c(1, 2), 1, 2))
})

test_that("scales and exponents read where they lie give the entries of their copies", {
  # Double scales and exponents are read in place, a block of columns at a
  # time, except the last block where its last vector would pass their end;
  # integer ones are copied. The same whole numbers either way must give
  # the same entries, in every block, for short and tall grids.
  set.seed(91)
  values <- c(3, 0.25, NA, 7, -2, 0, 1.5, Inf, 11, 0.1, 2^-1070)
  # rows, columns, and which of scales and exponents are doubles
  cases <- list(
    list(3, 1000, c(TRUE, TRUE)), list(3, 257, c(TRUE, FALSE)), list(3, 514, c(FALSE, TRUE)),
    list(2, 259, c(TRUE, TRUE)), list(11, 258, c(TRUE, TRUE)), list(11, 513, c(FALSE, TRUE)),
    list(5, 3, c(TRUE, TRUE))
  )
  for (case in cases) {
    n <- case[[1]]
    m <- case[[2]]
    scales <- sample(c(-9:-1, 1:9, NA), m, replace = TRUE)
    exponents <- sample(c(1L, 2L, -1L, 3L, -2L, 0L, NA), m, replace = TRUE)
    copied <- get_bandwidths(values[seq_len(n)], scales, exponents)
    read <- get_bandwidths(values[seq_len(n)], if (case[[3]][1]) as.double(scales) else scales,
                           if (case[[3]][2]) as.double(exponents) else exponents)
    expect_identical(read, copied, label = sprintf("%d x %d, doubles %s", n, m,
                                                   paste(case[[3]], collapse = " ")))
  }
})

test_that("a single scale or exponent is recycled over the other's elements", {
  # Powers of two and the exponents 1, 2 and -1 make every element exact.
  values <- c(1, 2, 4, 0.5)
  cases <- list(
    # scales, exponents, and the scale and exponent of each column
    list(3, 2, 3, 2),
    list(3, c(1, 2, -1), c(3, 3, 3), c(1, 2, -1)),
    list(c(1, 3, 5), -1, c(1, 3, 5), c(-1, -1, -1)),
    list(c(1, 3, 5), c(1, 2, -1), c(1, 3, 5), c(1, 2, -1)),
    list(numeric(), 2, numeric(), numeric()),
    list(3, numeric(), numeric(), numeric())
  )
  for (case in cases) {
    column_scales <- case[[3]]
    column_exponents <- case[[4]]
    expected <- outer(values, seq_along(column_scales),
                      function(v, j) column_scales[j] / v^column_exponents[j])
    expect_identical(get_bandwidths(values, case[[1]], case[[2]]), expected,
                     label = paste(length(case[[1]]), "scales and", length(case[[2]]), "exponents"))
  }
  # Recycled like the elements themselves, missing ones included.
  expect_identical(get_bandwidths(c(2, NA), NaN, c(1, 2)), matrix(NaN, 2, 2))
  expect_identical(get_bandwidths(c(2, NA), c(1, 2), NA), matrix(NA_real_, 2, 2))
})

test_that("the result is named as outer() names it, without copying names over", {
  rows <- c(a = 1, b = 2)
  # values, scales, exponents, dimnames
  cases <- list(
    list(1:2, c(1, 2), c(1, 2), NULL),
    list(rows, c(1, 2), c(1, 2), list(c("a", "b"), NULL)),
    list(1:2, c(s = 1, t = 2), c(1, 2), list(NULL, c("s", "t"))),
    list(1:2, c(1, 2), c(e = 1, f = 2), list(NULL, c("e", "f"))),
    list(rows, c(s = 1, t = 2), c(e = 1, f = 2), list(c("a", "b"), c("s", "t"))),
    # A single element names the columns only where it is the only column.
    list(1:2, c(s = 1), c(e = 1), list(NULL, "s")),
    list(1:2, 1, c(e = 1), list(NULL, "e")),
    list(1:2, c(s = 1), c(e = 1, f = 2, g = 3), list(NULL, c("e", "f", "g"))),
    list(1:2, c(s = 1), c(1, 2, 3), NULL),
    list(rows, c(s = 1, t = 2), c(e = 1), list(c("a", "b"), c("s", "t"))),
    list(1:2, c(1, 2), c(e = 1), NULL),
    # Names of nothing name nothing.
    list(setNames(numeric(), character()), c(s = 1), 1, list(NULL, "s")),
    list(setNames(numeric(), character()), setNames(numeric(), character()), 1, NULL)
  )
  for (case in cases) {
    got <- get_bandwidths(case[[1]], case[[2]], case[[3]])
    label <- deparse(case[1:3])
    # No dimnames at all, rather than list(NULL, NULL), where nothing has names.
    expected <- list(dim = dim(got))
    expected$dimnames <- case[[4]]
    expect_identical(attributes(got), expected, label = label)
    expect_identical(unname(got), get_bandwidths(unname(case[[1]]), unname(case[[2]]),
                                                 unname(case[[3]])), label = label)
  }
})


# The rows of the help page's table of where pow() and R's ^ differ, read
# from the installed help: value, exponent, get_bandwidths(), R's ^, each as
# the code that gives it.
help_pow_table <- function() {
  rd <- tryCatch(tools::Rd_db("kerum")[["get_bandwidths.Rd"]], error = function(e) NULL)
  find_tabular <- function(x) {
    if (identical(attr(x, "Rd_tag"), "\\tabular")) return(x)
    for (piece in if (is.list(x)) x) {
      found <- find_tabular(piece)
      if (!is.null(found)) return(found)
    }
    NULL
  }
  tabular <- find_tabular(rd)
  if (is.null(tabular)) return(NULL)
  rows <- list()
  row <- character()
  cell <- ""
  for (piece in tabular[[2]]) {
    tag <- attr(piece, "Rd_tag")
    if (tag %in% c("\\tab", "\\cr")) {
      row <- c(row, trimws(cell))
      cell <- ""
      if (tag == "\\cr") {
        rows <- c(rows, list(row))
        row <- character()
      }
    } else {
      cell <- paste0(cell, paste(unlist(piece), collapse = ""))
    }
  }
  # Less the header and the column of rules.
  lapply(rows[-1], `[`, -1)
}

test_that("get_bandwidths() and R's ^ differ where and as the help page says", {
  # value, exponent, get_bandwidths(value, 1, exponent), 1 / value^exponent
  cases <- list(
    # Signed zeros.
    list(-0, 1, -Inf, Inf),
    list(-0, 3, -Inf, Inf),
    list(-0, -1, -0, 0),
    list(-Inf, -1, -Inf, Inf),
    # A negative value with a non-integral exponent.
    list(-Inf, 0.5, 0, NaN),
    list(-Inf, 1 / 3, 0, NaN),
    list(-Inf, -0.5, Inf, NaN),
    # An infinite exponent of a negative value.
    list(-2, Inf, 0, NaN),
    list(-1, Inf, 1, NaN),
    list(-0.5, Inf, Inf, NaN),
    list(-2, -Inf, Inf, NaN),
    list(-Inf, Inf, 0, NaN)
  )
  # identical() takes -0 for 0; 1 / x tells them apart.
  same <- function(x, y) identical(x, y) && identical(sign(1 / x), sign(1 / y))
  for (case in cases) {
    label <- sprintf("value %g, exponent %g", case[[1]], case[[2]])
    expect_true(same(drop(get_bandwidths(case[[1]], 1, case[[2]])), case[[3]]), label = label)
    expect_true(same(1 / case[[1]]^case[[2]], case[[4]]), label = label)
  }
  rows <- help_pow_table()
  skip_if(is.null(rows), "the installed help page cannot be read")
  expect_length(rows, length(cases))
  for (k in seq_len(min(length(rows), length(cases)))) {
    documented <- lapply(rows[[k]], function(cell) eval(str2lang(cell), baseenv()))
    expect_true(all(mapply(same, documented, cases[[k]])),
                label = paste("help page row", k, ":", paste(rows[[k]], collapse = " | ")))
  }
})

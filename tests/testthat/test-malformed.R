# Objects that R's own functions would not make, and arguments at the edges
# of what the routines take: refused with an error that names the problem,
# never read out of bounds.

# `x` with its dim attribute patched to `dim` through its serialization, as
# unserialize() makes of a damaged or hostile file (readRDS() too); R's
# dim<- refuses such an object.
lying_matrix <- function(x, dim) {
  bytes <- serialize(x, NULL, xdr = TRUE)
  ints <- function(v) writeBin(as.integer(v), raw(), endian = "big")
  old <- c(ints(2L), ints(dim(x)))
  at <- which(vapply(seq_len(length(bytes) - length(old) + 1L), function(i) {
    identical(bytes[i - 1L + seq_along(old)], old)
  }, logical(1)))
  stopifnot(length(at) == 1L)
  bytes[at + 4:11] <- ints(dim)
  unserialize(bytes)
}

test_that("a matrix whose dimensions do not match its length is refused", {
  cases <- list(
    list(matrix(1, 100, 1), c(100L, 100000L)),
    list(matrix(1L, 100, 1), c(100L, 100000L)),
    list(matrix("a", 100, 1), c(100L, 100000L)),
    list(matrix(1 + 1i, 100, 1), c(100L, 100000L)),
    list(matrix(1, 100, 1), c(-1L, -100L)),
    list(matrix(1, 100, 1), c(NA, 1L)),
    list(matrix(1, 100, 1), c(50L, 1L))
  )
  for (case in cases) {
    x <- lying_matrix(case[[1]], case[[2]])
    label <- paste(typeof(x), paste(case[[2]], collapse = " x "))
    expect_identical(dim(x), case[[2]], label = label)
    message <- sprintf("`x` is not a valid matrix: its dimensions (%s x %s) do not match its length (100).",
                       case[[2]][1], case[[2]][2])
    message <- gsub("NA", "-2147483648", message, fixed = TRUE)
    for (na.rm in c(FALSE, TRUE)) {
      expect_error(find_constants(x, na.rm = na.rm), message, fixed = TRUE, label = label)
    }
    if (is.numeric(x)) {
      expect_error(call_routine("_kerum_find_constants", x), message, fixed = TRUE, label = label)
    }
    expect_error(call_routine("_kerum_constant_columns", x, FALSE), message, fixed = TRUE,
                 label = label)
    # As a vector it is what it holds.
    expect_true(is_constant(x), label = label)
  }
})

test_that("na_rm must be a single TRUE or FALSE", {
  for (na_rm in list(NA, 0.5, 2L, factor("a"), as.raw(1), c(TRUE, FALSE), logical(), NULL, "TRUE")) {
    err <- tryCatch(call_routine("_kerum_constant_columns", list(1:2), na_rm), error = identity)
    expect_identical(conditionMessage(err), "`na_rm` must be TRUE or FALSE.", label = deparse(na_rm))
  }
  expect_identical(call_routine("_kerum_constant_columns", list(c(1, NA, 1)), TRUE), TRUE)
  expect_identical(call_routine("_kerum_constant_columns", list(c(1, NA, 1)), FALSE), FALSE)
})

test_that("get_bandwidths() checks lengths before it converts, and reads only the exponents it needs", {
  # 1:1e10 would take 80 GB as doubles.
  # The error names the argument that is too long.
  too_long <- function(arg) sprintf("`%s` must have at most 2147483647 elements.", arg)
  cases <- list(
    list("_kerum_get_bandwidths", list(1:1e10, 1, 0.3), "values"),
    list("_kerum_get_bandwidths", list(2, 1:1e10, 1:1e10), "scales"),
    list("_kerum_bandwidth_grid", list(2, 1:1e10, 1), "scales"),
    list("_kerum_bandwidth_grid", list(2, 1, 1:1e10), "exponents"),
    list("_kerum_bandwidth_grid", list(1:1e10, 1, 1:1e10), "values")
  )
  for (case in cases) {
    err <- tryCatch(do.call(call_routine, c(case[[1]], case[[2]])), error = identity)
    expect_identical(conditionMessage(err), too_long(case[[3]]), label = case[[3]])
  }
  expect_error(get_bandwidths(2, 1, 1:1e10), too_long("exponents"), fixed = TRUE)
  expect_identical(call_routine("_kerum_get_bandwidths", c(2, 4), 8, 1:1e10), matrix(c(4, 2)))
  expect_identical(call_routine("_kerum_get_bandwidths", c(2, 4), c(8, 8), 1:1e10),
                   cbind(c(4, 2), c(2, 0.5)))
  # The R function needs every exponent, and refuses lengths that do not
  # recycle before it reads any.
  expect_error(get_bandwidths(c(2, 4), c(8, 8), 1:1e10), class = "kerum_error_length")
})

test_that("get_bandwidths() takes integer64 by value", {
  # The same numbers as integer64 (in any argument) and as doubles.
  numbers <- list(
    list(c(4, 16), 1, 0.5),
    list(c(4, 16), 2, 0.5),
    list(c(4, 16), 1, 1),
    list(c(4, NA, -8), c(3, NA), c(2, -1)),
    list(c(2^53, -2^53), 1, -1)
  )
  for (case in numbers) {
    expected <- get_bandwidths(case[[1]], case[[2]], case[[3]])
    whole <- vapply(case, function(x) all(is.na(x) | x == round(x)), logical(1))
    for (position in which(whole)) {
      args <- case
      args[[position]] <- as_integer64(args[[position]])
      expect_identical(do.call(get_bandwidths, args), expected,
                       label = paste(deparse(case), "with integer64 argument", position))
    }
  }
  # Beyond 2^53 the values round, as bit64's as.double() rounds them.
  skip_if_not_installed("bit64")
  big <- bit64::as.integer64(c("9007199254740993", "-9223372036854775807"))
  expected <- suppressWarnings(bit64::as.double.integer64(big))
  expect_identical(get_bandwidths(big, 1, -1), matrix(expected))
})

test_that("complex numbers reach the routines' double conversion as R coerces them", {
  # The R functions compare both parts; the routines convert to double as R
  # does, keeping the real parts, with R's warning.
  x <- c(1 + 1i, 1 + 2i)
  expect_false(is_constant(x))
  warning <- "imaginary parts discarded in coercion"
  expect_warning(expect_true(call_routine("_kerum_is_constant", x)), warning)
  expect_warning(expect_identical(call_routine("_kerum_find_constants", cbind(x, x + 1)),
                                  c(TRUE, TRUE)), warning)
  expect_warning(expect_identical(call_routine("_kerum_get_bandwidths", 2 + 1i, 6, 1), matrix(3)),
                 warning)
  # A warning turned into an error leaves the routine like any R error.
  old <- options(warn = 2)
  on.exit(options(old))
  for (k in 1:3) {
    err <- tryCatch(call_routine("_kerum_is_constant", x), error = identity)
    expect_match(conditionMessage(err), warning, fixed = TRUE)
  }
  options(old)
  expect_true(call_routine("_kerum_is_constant", c(2, 2)))
})

test_that("integer64 is told by its class attribute, without running R code", {
  # A class with a package attribute would make R's own class tests look for
  # that package (and attach it); a subclass of integer64 is integer64.
  attached <- search()
  x <- structure(c(1, 1), class = structure("foo", package = "splines"))
  expect_true(is_constant(x))
  expect_true(is_constant(structure(c(1, 1), class = structure("foo", package = "nosuchpkg"))))
  expect_identical(search(), attached)
  meters <- methods::setClass("KerumMeters", contains = "numeric", where = new.env())
  expect_true(is_constant(meters(c(2, 2))))
  expect_false(is_constant(meters(c(2, 3))))
  subclass <- structure(unclass(as_integer64(c(0, NA))), class = c("myint64", "integer64"))
  expect_false(is_constant(subclass))
  expect_true(is_constant(subclass, na.rm = TRUE))
})

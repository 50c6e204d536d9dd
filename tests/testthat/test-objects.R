# Every kind of R object, in every argument position of every routine,
# called through .Call: each either converts and gives the right answer or
# fails with Rcpp's conversion error, and never crashes.

probe_class <- methods::setClass("KerumProbe", representation(x = "numeric"), where = new.env())

r_objects <- list(
  `NULL` = NULL,
  symbol = quote(x),
  pairlist = pairlist(1, 2),
  closure = function(x) x,
  environment = new.env(),
  language = quote(f(x)),
  builtin = sum,
  special = `if`,
  logical = c(TRUE, TRUE),
  integer = 1:3,
  double = c(2.5, 2.5),
  complex = c(1 + 0i, 2 + 0i),
  character = c("a", "a"),
  list = list(1, 1),
  expression = expression(1),
  raw = as.raw(c(7, 7)),
  externalptr = methods::new("externalptr"),
  S4 = probe_class(x = 1),
  factor = factor(c("b", "b", "a")),
  Date = as.Date("2026-12-22") + c(0, 0),
  data.frame = data.frame(a = 1:2),
  matrix = matrix(c(1L, 1L, 2L, 3L), 2),
  array = array(1, c(2, 2, 2)),
  empty_double = numeric(),
  empty_integer = integer(),
  empty_logical = logical(),
  empty_matrix = matrix(numeric(), 0, 2)
)

converts <- function(x) typeof(x) %in% c("logical", "integer", "double", "complex", "raw")
as_doubles <- function(x) {
  # What R's coercion gives: the codes of a factor, the days of a Date.
  if (is.complex(x)) Re(x) else as.double(unclass(x))
}
incompatible <- function(x) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", typeof(x))
}
outcome <- function(expr) {
  tryCatch(expr, error = function(e) list(message = conditionMessage(e), class = class(e)[[1]]))
}
failure <- function(message, class = "Rcpp::not_compatible") {
  list(message = message, class = class)
}

test_that("_kerum_is_constant takes every kind of object", {
  for (type in names(r_objects)) {
    x <- r_objects[[type]]
    expected <- if (converts(x)) ref_is_constant(as_doubles(x)) else failure(incompatible(x))
    expect_identical(outcome(call_routine("_kerum_is_constant", x)), expected, label = type)
  }
})

test_that("_kerum_find_constants takes every kind of object", {
  for (type in names(r_objects)) {
    x <- r_objects[[type]]
    expected <- if (!converts(x)) {
      failure(incompatible(x))
    } else if (!is.matrix(x)) {
      failure("Not a matrix.", "Rcpp::not_a_matrix")
    } else {
      ref_find_constants(x)
    }
    expect_identical(outcome(call_routine("_kerum_find_constants", x)), expected, label = type)
  }
})

test_that("_kerum_get_bandwidths takes every kind of object in every position", {
  fine <- list(c(1, 2, 4), c(1, 10), c(1, 0.5, 2, -1, 0.25, 3, 0, 1.5))
  for (position in 1:3) {
    for (type in names(r_objects)) {
      args <- fine
      args[position] <- list(r_objects[[type]])
      label <- paste(type, "as argument", position)
      got <- outcome(do.call(call_routine, c("_kerum_get_bandwidths", args), quote = TRUE))
      if (!converts(args[[position]])) {
        expect_identical(got, failure(incompatible(args[[position]])), label = label)
      } else if (length(args[[3]]) < length(args[[2]])) {
        expected <- failure("`exponents` must have at least as many elements as `scales`.", "Rcpp::exception")
        expect_identical(got, expected, label = label)
      } else {
        args <- lapply(args, as_doubles)
        expect_pow_bandwidths(got, args[[1]], args[[2]], args[[3]])
      }
    }
  }
})

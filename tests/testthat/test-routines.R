# The registered .Call routines themselves, called without the R wrappers.

test_that("R finds exactly the registered routines, with their argument counts", {
  routines <- getDLLRegisteredRoutines("kerum")
  calls <- routines$.Call
  expect_identical(
    unname(vapply(calls, function(r) r$name, "")),
    c("_kerum_find_constants", "_kerum_is_constant", "_kerum_get_bandwidths",
      "_kerum_constant_columns", "_kerum_configuration", "_kerum_bandwidth_grid",
      "_kerum_constant_groups", "_kerum_sparse_columns", "_kerum_group_codes",
      "_kerum_matrix_constants", "_kerum_vector_constant", "_kerum_constant_by_strings")
  )
  expect_identical(unname(vapply(calls, function(r) r$numParameters, 1L)),
                   c(1L, 1L, 3L, 2L, 0L, 3L, 5L, 4L, 1L, 1L, 3L, 3L))
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)

  # Dynamic lookup is off: nothing but the table resolves by name.
  expect_true(is.loaded("_kerum_is_constant", PACKAGE = "kerum"))
  for (name in c("is_constant", "find_constants", "get_bandwidths", "constant_columns", "R_init_kerum")) {
    expect_false(is.loaded(name, PACKAGE = "kerum"), label = name)
  }
  expect_identical(.Call("_kerum_is_constant", c(1, 1), PACKAGE = "kerum"), TRUE)
  expect_error(.Call(routine("_kerum_is_constant"), 1, 2), "Incorrect number of arguments")
})

test_that("arguments of other storage types are coerced to double", {
  # A constant and a varying vector of each type; double, integer and
  # logical storage is read as it is, the others are coerced.
  cases <- list(
    double = list(c(1.5, 1.5), c(1.5, 2)),
    integer = list(c(7L, 7L), c(7L, NA)),
    logical = list(c(TRUE, TRUE), c(TRUE, FALSE)),
    raw = list(as.raw(c(3, 3)), as.raw(c(3, 4))),
    complex = list(c(2 + 0i, 2 + 0i), c(2 + 0i, 3 + 0i))
  )
  for (type in names(cases)) {
    same <- cases[[type]][[1]]
    varying <- cases[[type]][[2]]
    expect_identical(call_routine("_kerum_is_constant", same), TRUE, label = type)
    expect_identical(call_routine("_kerum_is_constant", varying), FALSE, label = type)
    m <- cbind(same, varying, same)
    expect_identical(call_routine("_kerum_find_constants", m), c(TRUE, FALSE, TRUE), label = type)
  }
})

test_that("unconvertible arguments fail with Rcpp's conversion conditions", {
  # Every type of R object is tried in test-objects.R; here the condition
  # classes, and which argument is reported first.
  not_compatible <- c("Rcpp::not_compatible", "C++Error", "error", "condition")
  not_a_matrix <- c("Rcpp::not_a_matrix", "C++Error", "error", "condition")
  incompatible <- function(type) {
    sprintf("Not compatible with requested type: [type=%s; target=double].", type)
  }
  is <- "_kerum_is_constant"
  find <- "_kerum_find_constants"
  bw <- "_kerum_get_bandwidths"
  cases <- list(
    list(is, list(c("a", "a")), incompatible("character"), not_compatible),
    list(find, list(data.frame(a = 1:2)), incompatible("list"), not_compatible),
    list(find, list(matrix("a", 2, 2)), incompatible("character"), not_compatible),
    list(find, list(c(1, 1)), "Not a matrix.", not_a_matrix),
    list(find, list(1:4), "Not a matrix.", not_a_matrix),
    list(find, list(array(1, c(2, 2, 2))), "Not a matrix.", not_a_matrix),
    list(bw, list("a", 1, 1), incompatible("character"), not_compatible),
    list(bw, list(1, list(), 1), incompatible("list"), not_compatible),
    list(bw, list(1, 1, NULL), incompatible("NULL"), not_compatible),
    # The last argument is converted first.
    list(bw, list("a", list(), NULL), incompatible("NULL"), not_compatible),
    list(bw, list("a", list(), 1), incompatible("list"), not_compatible)
  )
  for (case in cases) {
    label <- paste(case[[1]], deparse(case[[2]])[[1]])
    err <- tryCatch(do.call(call_routine, c(case[[1]], case[[2]])), error = identity)
    expect_identical(conditionMessage(err), case[[3]], label = label)
    expect_identical(class(err), case[[4]], label = label)
  }
})

test_that("routines leave their arguments and the random-number state alone", {
  set.seed(42)
  seed <- .Random.seed
  x <- c(1, 1, 2)
  m <- matrix(c(1, 1, 1, 2), 2)
  copies <- list(x = x + 0, m = m + 0)
  if (capabilities("profmem")) {
    # A double argument reaches the kernel without being duplicated.
    tracemem(x)
    tracemem(m)
    on.exit(untracemem(x), add = TRUE)
    on.exit(untracemem(m), add = TRUE)
  }
  expect_silent(call_routine("_kerum_is_constant", x))
  expect_silent(call_routine("_kerum_find_constants", m))
  expect_error(call_routine("_kerum_find_constants", x), "Not a matrix.", fixed = TRUE)
  expect_identical(list(x = x, m = m), copies)
  expect_identical(.Random.seed, seed)
})

test_that("the routines allocate their result, and a copy of .Random.seed if they have the scope", {
  # Arguments of every storage type are read where they lie; the only other
  # allocation is the random-number scope's copy of .Random.seed, made by
  # R's PutRNGstate() on the way out, in the three routines that have one.
  skip_if_not(capabilities("profmem"))
  set.seed(1)
  large <- list(
    double = rep(2, 1e6), integer = rep(2L, 1e6), logical = rep(TRUE, 1e6),
    double_matrix = matrix(2, 1e4, 100), integer_matrix = matrix(2L, 1e4, 100),
    frame = data.frame(a = rep(1L, 1e6), b = rep(1, 1e6), c = rep("a", 1e6), d = rep(NA, 1e6)),
    sequence = 1:1e10
  )
  calls <- list(
    list(quote(call_routine("_kerum_is_constant", large$double)), TRUE),
    list(quote(call_routine("_kerum_is_constant", large$integer)), TRUE),
    list(quote(call_routine("_kerum_is_constant", large$logical)), TRUE),
    list(quote(call_routine("_kerum_is_constant", large$sequence)), FALSE),
    list(quote(call_routine("_kerum_find_constants", large$double_matrix)), rep(TRUE, 100)),
    list(quote(call_routine("_kerum_find_constants", large$integer_matrix)), rep(TRUE, 100)),
    list(quote(call_routine("_kerum_get_bandwidths", large$double, 2, 1)), NULL),
    list(quote(call_routine("_kerum_vector_constant", large$double, FALSE, NULL)), 1L),
    list(quote(call_routine("_kerum_vector_constant", large$sequence, FALSE, NULL)), 2L),
    list(quote(call_routine("_kerum_matrix_constants", large$integer_matrix)), rep(TRUE, 100)),
    list(quote(call_routine("_kerum_constant_columns", large$frame, TRUE)), rep(TRUE, 4)),
    list(quote(call_routine("_kerum_bandwidth_grid", large$double, 2, 1)), NULL)
  )
  scoped <- c("_kerum_is_constant", "_kerum_find_constants", "_kerum_get_bandwidths")
  log <- tempfile()
  on.exit(unlink(log), add = TRUE)
  for (call in calls) {
    utils::Rprofmem(log, threshold = 0)
    answer <- eval(call[[1]])
    utils::Rprofmem(NULL)
    label <- deparse(call[[1]])
    if (!is.null(call[[2]])) expect_identical(answer, call[[2]], label = label)
    lines <- grep("new page", readLines(log), value = TRUE, invert = TRUE)
    sizes <- as.numeric(sub(" :.*", "", lines))
    expected <- as.numeric(utils::object.size(as.vector(answer)))
    if (as.character(call[[1]][[2]]) %in% scoped) {
      expected <- c(expected, as.numeric(utils::object.size(.Random.seed)))
    }
    expect_true(all(sizes %in% expected) && sum(sizes) <= sum(expected), label = label)
  }
})

test_that("_kerum_constant_columns settles every column, and marks those it refuses", {
  times <- as.POSIXlt(c("2026-01-01 12:00:00", "2026-01-01 12:00:00"), tz = "UTC")
  frame <- structure(
    list(1:2, list(1, 2), matrix(1:4, 2), c("a", "a"), NULL, sum, list(1, 1), times,
         matrix(list(1, 1, 1, 1), 2), data.frame(a = 1:2)),
    class = "data.frame", row.names = 1:2
  )
  expect_identical(call_routine("_kerum_constant_columns", frame, FALSE),
                   c(FALSE, FALSE, NA, TRUE, NA, NA, TRUE, TRUE, NA, NA))
  # Outside a data frame, a matrix is read whole.
  expect_identical(call_routine("_kerum_constant_columns", list(matrix(1, 2, 2), 1:2), FALSE),
                   c(TRUE, FALSE))
  expect_identical(call_routine("_kerum_constant_columns", matrix(c("a", "a", "a", "b"), 2), FALSE),
                   c(TRUE, FALSE))
  err <- tryCatch(call_routine("_kerum_constant_columns", c(1, 1), FALSE), error = identity)
  expect_identical(conditionMessage(err), "Not a matrix.")
  err <- tryCatch(call_routine("_kerum_constant_columns", list(1), "yes"), error = identity)
  expect_s3_class(err, "C++Error")
})

test_that("_kerum_vector_constant answers only the plain call, and gives 3 for the rest", {
  # x, na_rm, by, code: 1 constant, 2 not, 3 for the R function to settle
  cases <- list(
    list(c(1, 1), FALSE, NULL, 1L),
    list(c(1L, 2L), FALSE, NULL, 2L),
    list(c(TRUE, TRUE), FALSE, NULL, 1L),
    list(c(1, 1), TRUE, NULL, 3L),
    list(c(1, 1), NA, NULL, 3L),
    list(c(1, 1), c(FALSE, FALSE), NULL, 3L),
    list(c(1, 1), "FALSE", NULL, 3L),
    list(c(1, 1), 0, NULL, 3L),
    list(c(1, 1), FALSE, c(1, 2), 3L),
    list(c("a", "a"), FALSE, NULL, 3L),
    list(list(1, 1), FALSE, NULL, 3L)
  )
  for (case in cases) {
    expect_identical(call_routine("_kerum_vector_constant", case[[1]], case[[2]], case[[3]]),
                     case[[4]], label = deparse(case[1:3]))
  }
})

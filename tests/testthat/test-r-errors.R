# R errors raised inside the routines, here by ALTREP vectors whose reads
# fail, reach the caller with their own message, and leave nothing behind:
# no memory held, no scope left open.

used_mb <- function() sum(gc(full = TRUE)[, 2])

# The message of the error that ends call(), which must fail.
message_of <- function(call) tryCatch({
  call()
  "no error"
}, error = conditionMessage)

# Each of `calls`, functions that fail with the test classes' error, is
# called 100 times; the memory that memory() measures (named figures in
# MB) must grow by no more than `limits`. What the first two calls
# allocate once (the byte compiler's work) is no leak.
expect_failures_leave_nothing <- function(calls, memory, limits) {
  for (name in names(calls)) {
    message_of(calls[[name]])
    message_of(calls[[name]])
    before <- memory()
    messages <- vapply(1:100, function(k) message_of(calls[[name]]), "")
    grown <- memory() - before
    for (what in names(limits)[!is.na(grown[names(limits)])]) {
      expect_lte(grown[[what]], limits[[what]],
                 label = paste(name, ":", what, "memory grown by 100 failed calls (MB)"))
    }
    expect_identical(unique(messages), "kerum test: the data are gone", label = name)
  }
}

test_that("an R error inside a routine reaches the caller and leaves nothing behind", {
  skip_without_altrep()
  failing <- altrep_vector("failing", 1e3)
  short_failing <- altrep_vector("failing", 100)
  failing_strings <- altrep_vector("failing_string", 1e3)
  # Each call below holds C++ objects of its own when the error comes: the
  # result of 1e4 columns, or of 1e5 bandwidths.
  frame <- structure(rep(list(failing), 1e4), class = "data.frame", row.names = c(NA, -1e3L))
  calls <- list(
    vector = function() is_constant(failing),
    vector_na_rm = function() is_constant(failing, na.rm = TRUE),
    strings = function() is_constant(failing_strings),
    frame = function() find_constants(frame),
    frame_na_rm = function() find_constants(frame, na.rm = TRUE),
    values = function() get_bandwidths(failing, seq_len(100), 0.5),
    scales = function() get_bandwidths(seq_len(1e3), short_failing, 0.5),
    exponents = function() get_bandwidths(seq_len(1e3) + 0.5, rep(2, 100), short_failing)
  )
  expect_failures_leave_nothing(calls, function() c(heap = used_mb()), c(heap = 1))
  # The routines answer as before.
  expect_true(is_constant(c(2, 2)))
  expect_identical(find_constants(data.frame(a = c(1, 1), b = 1:2)), c(a = TRUE, b = FALSE))
  expect_identical(get_bandwidths(4, 2, 0.5), matrix(1))
})

# The resident memory of this process, in MB (Linux), which counts what
# C++ allocates as well as R's heap; NA elsewhere, under a sanitizer or
# valgrind, whose allocators keep freed memory (AddressSanitizer's
# quarantine holds 256 MB), and under an emulator such as qemu-user, whose
# code translated as new paths run counts as the process's (50 MB over
# the calls below, in a new process).
resident_mb <- function() {
  if (!file.exists("/proc/self/status") || grepl("asan|vgpreload", Sys.getenv("LD_PRELOAD")) ||
      identical(Sys.getenv("KERUM_EMULATED"), "true")) {
    return(NA_real_)
  }
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

test_that("an R error from asking where an ALTREP vector's data are leaves nothing behind", {
  skip_without_altrep()
  n <- 5e4
  bad <- altrep_vector("failing_pointer", n)
  frame <- structure(list(a = seq_len(n) + 0, b = bad), class = "data.frame", row.names = c(NA, -n))
  # Each call holds C++ objects when the error comes: the table that
  # numbered the first vector of `by` (n groups), or the result of the
  # columns before.
  calls <- list(
    by_second = function() is_constant(rep(1, n), by = list(seq_len(n), bad)),
    by_strings = function() is_constant(rep(1, n), by = list(as.character(seq_len(n)), bad)),
    grouped_column = function() find_constants(frame, by = seq_len(n) %% 7),
    column = function() find_constants(frame),
    vector = function() is_constant(bad),
    bandwidths = function() get_bandwidths(bad, 1, 0.5)
  )
  expect_failures_leave_nothing(calls, function() c(heap = used_mb(), resident = resident_mb()),
                                c(heap = 1, resident = 40))
})

test_that("the routines of the original interface enter and leave the random-number scope, even after an error", {
  # The scope loads R's random-number state on the way in and stores it on
  # the way out, which creates .Random.seed where there is none; a scope left
  # open by an error would keep every later one (of any Rcpp package) from
  # doing either.
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = globalenv()))
  calls <- list(
    function() call_routine("_kerum_is_constant", c(1, 1)),
    function() call_routine("_kerum_find_constants", matrix(1, 2, 2)),
    function() call_routine("_kerum_get_bandwidths", 2, 1, 1)
  )
  failing <- altrep_vector("failing", 10)
  for (k in seq_along(calls)) {
    if (!is.null(failing)) try(is_constant(failing), silent = TRUE)
    try(call_routine("_kerum_is_constant", "not a number"), silent = TRUE)
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    calls[[k]]()
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE), label = k)
  }
})

test_that("the R functions neither create nor change .Random.seed", {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = globalenv()))
  frame <- data.frame(a = c(1, 1, 2), b = c("x", "x", "x"), g = c(1, 1, 2))
  calls <- list(
    quote(is_constant(c(1, 1))),
    quote(is_constant(c(1, NA), na.rm = TRUE)),
    quote(is_constant(c("a", "a"))),
    quote(is_constant(c(1, 2, 2), by = c(1, 2, 2))),
    quote(find_constants(matrix(1, 2, 2))),
    quote(find_constants(frame)),
    quote(find_constants(frame, by = ~ g)),
    quote(remove_constants(frame)),
    quote(get_bandwidths(c(2, 3), 1, c(1, 0.3))),
    quote(get_bandwidths(c(2, 3), c(1, 2), 0.3)),
    quote(try(is_constant(list(sum)), silent = TRUE)),
    quote(try(get_bandwidths("a", 1, 1), silent = TRUE))
  )
  if (requireNamespace("Matrix", quietly = TRUE)) {
    calls <- c(calls, quote(find_constants(Matrix::Matrix(1, 2, 2, sparse = TRUE))))
  }
  suppressWarnings(rm(".Random.seed", envir = globalenv()))
  for (call in calls) {
    eval(call)
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE), label = deparse(call))
  }
  set.seed(3)
  seed <- .Random.seed
  for (call in calls) eval(call)
  expect_identical(.Random.seed, seed)
})

test_that("an ALTREP vector that gives fewer elements than asked for is an error", {
  skip_without_altrep()
  short <- altrep_vector("short", 1e4, 2)
  # The first read is of a few elements; the class gives half of them.
  message <- "An ALTREP vector gave 4 of the 8 elements asked for from element 1 on."
  expect_error(is_constant(short), message, fixed = TRUE)
  expect_error(find_constants(data.frame(a = short)), message, fixed = TRUE)
  expect_error(get_bandwidths(2, 1, altrep_vector("short", 1, 2)), "gave 0 of the 1 elements asked for",
               fixed = TRUE)
  # A constant read whole is constant.
  expect_true(is_constant(altrep_vector("constant", 1e5 + 3, 2)))
  expect_true(is_constant(altrep_vector("constant", 1e5 + 3, 2), na.rm = TRUE))
})

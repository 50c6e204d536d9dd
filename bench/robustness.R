# What R errors and interrupts inside the routines cost: the memory that
# failed calls leave behind, and how long a long call goes on after Ctrl-C.
#
# Usage: Rscript bench/robustness.R     (or make robustness; needs kerum
# installed, and a compiler for the test's ALTREP classes)
#
# - Leaks: 40 calls each of find_constants() on a data frame of 2e5 columns,
#   is_constant() and get_bandwidths(), all on ALTREP vectors whose reads
#   raise an R error; R's used memory (gc()) before and after, after two
#   calls of each beforehand.
# - Interrupts: a child R process runs a long call, is sent SIGINT 1.5 s
#   after the call starts, and reports how long the call went on after the
#   signal and whether its result was assigned. The calls: a 2e4 x 5e4 grid
#   of bandwidths on the pow route (1e9 entries, 8 GB), is_constant() of an
#   ALTREP constant of 1e10 elements, find_constants() of a data frame of
#   1e6 such columns of 1e4 elements, and three of the grouping code: a
#   frame of 1e8 rows by a factor of 1e7 levels (its first pass over the
#   codes), the numbering of 2e8 rows of two vectors, and of 2e7 distinct
#   strings.

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
classes <- file.path(here, "..", "tests", "testthat", "altrep-classes.cpp")
cache <- file.path(tempdir(), "kerum-altrep")
suppressPackageStartupMessages(library(kerum))
Rcpp::sourceCpp(classes, cacheDir = cache)

used_mb <- function() {
  g <- gc(full = TRUE)
  sum(g[, 2])
}

cat("Leaks: 120 failed calls\n")
failing <- altrep_vector("failing", 1e3)
frame <- structure(rep(list(failing), 2e5), class = "data.frame", row.names = c(NA, -1e3L),
                   names = paste0("v", seq_len(2e5)))
fail_all <- function() {
  try(find_constants(frame), silent = TRUE)
  try(is_constant(failing), silent = TRUE)
  try(get_bandwidths(failing, 1, 0.3), silent = TRUE)
}
for (k in 1:2) fail_all()  # what the first calls allocate once (the JIT too) is no leak
before <- used_mb()
for (k in 1:40) fail_all()
after <- used_mb()
cat(sprintf("  used memory %.1f MB before, %.1f MB after: %+.1f MB\n", before, after, after - before))

cat("Interrupts: SIGINT 1.5 s after the call starts\n")
child <- function(label, setup, call) {
  dir <- tempfile("kerum-interrupt")
  dir.create(dir)
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(kerum))",
    sprintf("Rcpp::sourceCpp(%s, cacheDir = %s)", deparse(classes), deparse(cache)),
    setup,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(file.path(dir, "pid"))),
    "started <- proc.time()[[3]]",
    sprintf("outcome <- tryCatch({ result <- %s; 'finished' }, interrupt = function(e) 'interrupted')", call),
    "ended <- proc.time()[[3]]",
    sprintf("writeLines(c(outcome, ended - started, exists('result')), %s)", deparse(file.path(dir, "out")))
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE)
  while (!file.exists(file.path(dir, "pid")) || length(readLines(file.path(dir, "pid"))) == 0) {
    Sys.sleep(0.05)
  }
  pid <- as.integer(readLines(file.path(dir, "pid")))
  Sys.sleep(1.5)
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(file.path(dir, "out")) || length(readLines(file.path(dir, "out"))) < 3) {
    Sys.sleep(0.05)
  }
  out <- readLines(file.path(dir, "out"))
  cat(sprintf("  %-55s %s after %.2f s: %.2f s after the signal; result assigned: %s\n",
              label, out[1], as.numeric(out[2]), as.numeric(out[2]) - 1.5, out[3]))
}
child("get_bandwidths() of 1e9 entries on the pow route",
      "values <- -runif(2e4, 1, 1e6); scales <- rep(1, 5e4)",
      "get_bandwidths(values, scales, 1 / 5)")
child("is_constant() of an ALTREP constant of 1e10",
      "x <- altrep_vector('constant', 1e10, 2)",
      "is_constant(x)")
child("find_constants() of 1e6 ALTREP columns of 1e4",
      paste("x <- altrep_vector('constant', 1e4, 2);",
            "frame <- structure(rep(list(x), 1e6), class = 'data.frame', row.names = c(NA, -1e4L),",
            "names = paste0('v', seq_len(1e6)))"),
      "find_constants(frame)")
child("find_constants() of 1e8 rows by a factor of 1e7 levels",
      paste("f <- structure(sample.int(1e7, 1e8, TRUE), levels = as.character(1:1e7), class = 'factor');",
            "frame <- data.frame(a = rep(1, 1e8))"),
      "find_constants(frame, by = f)")
child("numbering 2e8 rows of two vectors of `by`",
      "a <- rep_len(1:1000, 2e8)",
      ".Call('_kerum_group_codes', list(a, a), PACKAGE = 'kerum')")
child("is_constant() by 2e7 distinct strings",
      "s <- as.character(sample.int(2e7)); x <- rep(1, 2e7)",
      "is_constant(x, by = s)")

# Runs the test suite against the kerum installed in the library path, as the
# sanitizer and valgrind stages do; fails on any failing test.
#
# Usage: Rscript tools/run-tests.R [test directory [file filter]]
# The filter, a regular expression, picks the files test-<filter>.R.
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) >= 1L) args[[1L]] else "tests/testthat"
filter <- if (length(args) >= 2L) paste0("^", args[[2L]], "$") else NULL
Sys.setenv(NOT_CRAN = "true")
library(testthat)
test_dir(dir, filter = filter, package = "kerum", load_package = "installed",
         reporter = "summary", stop_on_failure = TRUE)

# Runs the test suite against the kerum installed in the library path, as the
# sanitizer and valgrind stages do; fails on any failing test.
#
# Usage: Rscript tools/run-tests.R [test directory]
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1L]] else "tests/testthat"
Sys.setenv(NOT_CRAN = "true")
library(testthat)
test_dir(dir, package = "kerum", load_package = "installed",
         reporter = "summary", stop_on_failure = TRUE)

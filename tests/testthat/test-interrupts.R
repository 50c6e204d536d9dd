# A long call stops on Ctrl-C: an R process runs it and is sent SIGINT
# shortly after the call starts. The call must end by R's interrupt, with
# nothing assigned, and R must go on. (How soon it stops is measured by
# bench/robustness.R, not here.)
#
# The child is started as a terminal starts it, with SIGINT at its default.
# system2(wait = FALSE) runs it behind a shell's `&`, which ignores SIGINT
# in it, and an R that starts with SIGINT ignored keeps it so (from R 4.5),
# so it goes through `env --default-signal=INT` (GNU coreutils 8.31 and
# later); where env cannot do that, the tests are skipped.
skip_without_default_sigint <- function() {
  skip_on_cran()
  skip_on_os("windows")
  works <- suppressWarnings(system2("env", c("--default-signal=INT", "true"),
                                    stdout = FALSE, stderr = FALSE))
  skip_if(works != 0L, "env cannot start a child with SIGINT at its default")
}

# Runs `setup` and then `call` in a new R process, interrupts it `after`
# seconds into the call, and returns what the process saw: "interrupted"
# or "finished", whether the result was assigned, and whether R went on to
# evaluate the next expression.
interrupted_call <- function(setup, call, after = 0.5) {
  dir <- tempfile("kerum-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file <- function(name) normalizePath(file.path(dir, name), mustWork = FALSE)
  writeLines(c(
    "suppressPackageStartupMessages(library(kerum))",
    setup,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(file("pid"))),
    sprintf("outcome <- tryCatch({ result <- %s; 'finished' }, interrupt = function(e) 'interrupted')",
            call),
    "went_on <- is_constant(c(1, 1))",
    sprintf("writeLines(c(outcome, exists('result'), went_on), %s)", deparse(file("out")))
  ), file("child.R"))
  system2("env", c("--default-signal=INT", shQuote(file.path(R.home("bin"), "Rscript")),
                   shQuote(file("child.R"))),
          wait = FALSE, stdout = file("log"), stderr = file("errors"))
  read_when_there <- function(name, lines, seconds) {
    for (k in seq_len(seconds * 20)) {
      if (file.exists(file(name))) {
        got <- readLines(file(name))
        if (length(got) >= lines) return(got)
      }
      Sys.sleep(0.05)
    }
    stop("the child process wrote no ", name, ":\n",
         paste(readLines(file("errors")), collapse = "\n"))
  }
  pid <- as.integer(read_when_there("pid", 1, 120))
  Sys.sleep(after)
  tools::pskill(pid, tools::SIGINT)
  out <- read_when_there("out", 3, 300)
  list(outcome = out[1], assigned = as.logical(out[2]), went_on = as.logical(out[3]))
}

stopped <- list(outcome = "interrupted", assigned = FALSE, went_on = TRUE)

test_that("long scans stop on an interrupt", {
  skip_without_default_sigint()
  skip_without_altrep()
  # Built in the child from the same compiled classes.
  setup <- sprintf(
    "Rcpp::sourceCpp(%s, cacheDir = %s)",
    deparse(normalizePath(test_path("altrep-classes.cpp"))), deparse(altrep_env$cache)
  )
  # 1e10 elements read a buffer at a time take seconds.
  expect_identical(interrupted_call(c(setup, "x <- altrep_vector('constant', 1e10, 2)"),
                                    "is_constant(x)"), stopped)
  # So do 1e6 columns of 1e4 elements.
  frame <- paste(
    "frame <- structure(rep(list(altrep_vector('constant', 1e4, 2)), 1e6),",
    "class = 'data.frame', row.names = c(NA, -1e4L))"
  )
  expect_identical(interrupted_call(c(setup, frame), "find_constants(frame)"), stopped)
})

test_that("long grouped scans stop on an interrupt, numbering the groups or scanning them", {
  skip_without_default_sigint()
  # Building 1e8 rows takes the child longer than the wait for it where the
  # processor is emulated (tools/arm64.sh, under qemu-user, says so).
  skip_if(identical(Sys.getenv("KERUM_EMULATED"), "true"), "the processor is emulated")
  # 2e8 rows of two vectors to number take seconds; so do 10 columns of
  # 1e8 rows within the groups of a factor.
  expect_identical(interrupted_call("a <- rep_len(1:1000, 1e8)",
                                    ".Call('_kerum_group_codes', list(a, a), PACKAGE = 'kerum')"),
                   stopped)
  frame <- paste(
    "f <- structure(rep_len(1:1e6, 1e8), levels = as.character(1:1e6), class = 'factor');",
    "frame <- structure(rep(list(rep_len(1:1e6, 1e8)), 10), class = 'data.frame',",
    "row.names = c(NA, -1e8L), names = letters[1:10])"
  )
  expect_identical(interrupted_call(frame, "find_constants(frame, by = f)"), stopped)
})

test_that("long bandwidth grids stop on an interrupt", {
  skip_without_default_sigint()
  # 1e8 entries on the pow route (negative values) take over a second, and
  # 800 MB of which little is written before the interrupt.
  expect_identical(interrupted_call("values <- -(1:1e4) - 0.5; scales <- rep(1, 1e4)",
                                    "get_bandwidths(values, scales, 1 / 5)", after = 0.3), stopped)
})

# A long call stops on Ctrl-C: an R process runs it and is sent SIGINT
# shortly after the call starts. The call must end by R's interrupt, with
# nothing assigned, and R must go on. (How soon it stops is measured by
# bench/robustness.R, not here.)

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
  system2(file.path(R.home("bin"), "Rscript"), file("child.R"), wait = FALSE,
          stdout = file("log"), stderr = file("errors"))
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
  skip_on_cran()
  skip_on_os("windows")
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

test_that("long bandwidth grids stop on an interrupt", {
  skip_on_cran()
  skip_on_os("windows")
  # 1e8 entries on the pow route (negative values) take over a second, and
  # 800 MB of which little is written before the interrupt.
  expect_identical(interrupted_call("values <- -(1:1e4) - 0.5; scales <- rep(1, 1e4)",
                                    "get_bandwidths(values, scales, 1 / 5)", after = 0.3), stopped)
})

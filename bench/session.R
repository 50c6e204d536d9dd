# What a user sees in a default session: get_bandwidths() on the 1000 x 1000
# grid of general exponents that bench.R times, beside matrix(0, 1000, 1000),
# each the median of bench::mark() in a new R session with glibc's malloc as
# it comes (its mmap on), in several sessions. bench.R switches mmap off
# (MALLOC_MMAP_MAX_=0), so that it times the arithmetic, not page faults.
#
# Usage: Rscript bench/session.R [sessions]      (kerum and bench installed)

args <- commandArgs(trailingOnly = TRUE)
sessions <- if (length(args) >= 1L) as.integer(args[[1L]]) else 10L

one_session <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages({ library(kerum); library(bench) })",
  "set.seed(1); n <- 1000; m <- 1000",
  "values <- exp(runif(n, 0, 10)); scales <- runif(m, 0.1, 10); general <- runif(m, -1.5, 1.5)",
  "r <- bench::mark(get_bandwidths(values, scales, general), matrix(0, n, m), check = FALSE,",
  "                 min_iterations = 50, min_time = 1, filter_gc = FALSE)",
  "cat(1e3 * as.numeric(r$median), '\\n')"
), one_session)

# The sessions inherit this environment, but for malloc settings such as
# the one bench.R runs under.
Sys.unsetenv(grep("^MALLOC_", names(Sys.getenv()), value = TRUE))

times <- t(vapply(seq_len(sessions), function(s) {
  out <- system2(file.path(R.home("bin"), "Rscript"), one_session, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]])
}, numeric(2)))
colnames(times) <- c("get_bandwidths", "matrix(0, n, m)")

cat(sprintf("%s, R %s, kerum %s; medians in ms, one row per new session:\n",
            Sys.info()[["nodename"]], getRversion(), utils::packageVersion("kerum")))
print(round(times, 2))
cat(sprintf("\nget_bandwidths 1000 x 1000: %.1f to %.1f ms; matrix(0, 1000, 1000): %.1f to %.1f ms\n",
            min(times[, 1]), max(times[, 1]), min(times[, 2]), max(times[, 2])))

# Compares get_bandwidths() between builds and machines, bit for bit: writes
# a grid of inputs, computes the bandwidths of such a grid with the kerum
# installed, or compares two results, naming the first entry that differs.
# The grid holds the entries whose bits kerum promises to be the same on
# every platform: general exponents on the fast path, the cheaper exponents
# 0, 1, 2, -1 and 0.5, and missing, zero, negative and infinite operands
# (not the entries left to the C library's pow(), which may round
# differently from one library to the next).
#
# Usage: Rscript tools/bandwidth-bits.R inputs FILE
#        Rscript tools/bandwidth-bits.R compute INPUTS FILE
#        Rscript tools/bandwidth-bits.R compare FILE FILE
#        Rscript tools/bandwidth-bits.R fixture tests/testthat/fixtures/fast-path.bin
# All files are little-endian doubles. The last form writes the test
# suite's fixture anew (run it with the AVX2 build on x86-64): a smaller
# grid of the fast path alone, 300 values over all of its table's
# intervals, with the entries that the installed kerum computes for it.

args <- commandArgs(trailingOnly = TRUE)
read_doubles <- function(file) {
  readBin(file, "double", file.size(file) / 8, endian = "little")
}

if (identical(args[1], "inputs")) {
  # Every general exponent's entry of a positive value stays on the fast
  # path: |e log2 v| <= 15 * 58 and scales within 2^+-100.
  set.seed(13)
  values <- c(exp(runif(3000, -40, 40)), 1 + runif(100, -1e-9, 1e-9),
              NA, NaN, 0, -0, -2, Inf, -Inf, 1)
  scales <- c(runif(70, -10, 10), 2^runif(20, -100, 100), NA, NaN, 0)
  exponents <- c(runif(60, -3, 3), runif(20, -15, 15), 0, 1, 2, -1, 0.5, NA, NaN, 1.5, -2.5, 1 / 3,
                 2 / 3, 0.25, 3)
  writeBin(c(length(values), length(scales), values, scales, exponents), args[2],
           endian = "little")
} else if (identical(args[1], "fixture")) {
  set.seed(4242)
  values <- 2^((0:299 + runif(300)) / 300 - 0.5) * 2^sample(-40:40, 300, replace = TRUE)
  exponents <- c(runif(8, -3, 3), 1 / 3, -2 / 3)
  scales <- c(runif(8, 0.1, 10), -7.25, 2^-800)
  got <- kerum::get_bandwidths(values, scales, exponents)
  writeBin(c(length(values), length(scales), values, scales, exponents, as.vector(got)), args[2],
           endian = "little")
} else if (identical(args[1], "compute")) {
  x <- read_doubles(args[2])
  n <- x[1]
  m <- x[2]
  values <- x[2 + seq_len(n)]
  scales <- x[2 + n + seq_len(m)]
  exponents <- x[2 + n + m + seq_len(m)]
  got <- kerum::get_bandwidths(values, scales, exponents)
  writeBin(as.vector(got), args[3], endian = "little")
} else if (identical(args[1], "compare")) {
  a <- readBin(args[2], "raw", file.size(args[2]))
  b <- readBin(args[3], "raw", file.size(args[3]))
  if (length(a) != length(b)) stop("the results have different sizes", call. = FALSE)
  differ <- which(colSums(matrix(a != b, nrow = 8L)) > 0)
  if (length(differ) > 0L) {
    hex <- function(bytes, k) paste(rev(bytes[8 * (k - 1) + 1:8]), collapse = "")
    k <- differ[1]
    stop(sprintf("%d of %d entries differ; the first is entry %d: %s against %s",
                 length(differ), length(a) / 8, k, hex(a, k), hex(b, k)), call. = FALSE)
  }
  cat(sprintf("all %d entries have the same bits\n", length(a) / 8))
} else {
  stop("usage: bandwidth-bits.R inputs FILE | compute INPUTS FILE | compare FILE FILE", call. = FALSE)
}

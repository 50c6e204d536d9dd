# Accuracy of get_bandwidths() against a long double reference, next to
# today's route scale / pow(v, e) on the same entries: the largest error in
# units in the last place of the correctly rounded result, and the share of
# entries with more than half a unit. About 10^7 entries, in grids that
# cover the fast path's ground and its edges.
#
# Usage: Rscript bench/accuracy.R   (or make accuracy; needs the package
# installed, and a long double with a 64-bit significand, as on x86-64)

suppressPackageStartupMessages(library(kerum))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
Rcpp::sourceCpp(file.path(here, "accuracy.cpp"))

set.seed(42)
magnitude <- function(n, lo, hi) 2^runif(n, lo, hi)
signed <- function(x) sample(c(-1, 1), length(x), replace = TRUE) * x
grids <- list(
  "benchmark: e^U(0, 12), e in +-1.5" = list(
    values = exp(runif(2000, 0, 12)), scales = runif(1000, 0.1, 10),
    exponents = runif(1000, -1.5, 1.5)),
  "values 2^-1074 to 2^1024, e in +-1.5" = list(
    values = c(magnitude(1990, -1074, 1024), 5e-324, .Machine$double.xmax,
               .Machine$double.xmin, 2^-1022 * (1 - 2^-52), 1, 2, 0.5, 3, 10, 1e-300),
    scales = signed(magnitude(1000, -100, 100)), exponents = runif(1000, -1.5, 1.5)),
  "values 2^-8 to 2^8, e in +-400" = list(
    values = magnitude(2000, -8, 8), scales = signed(magnitude(1000, -500, 500)),
    exponents = runif(1000, -400, 400)),
  "results overflowing, underflowing or subnormal" = list(
    values = magnitude(2000, -1074, 1024), scales = signed(magnitude(1000, -1074, 1024)),
    exponents = runif(1000, -1.2, 1.2)),
  "values near 1, e in +-400" = list(
    values = c(1 + runif(1000, -2^-20, 2^-20), 1 + (-500:499) * 2^-52),
    scales = magnitude(500, -20, 20), exponents = runif(500, -400, 400)),
  "negative values, integral exponents" = list(
    values = c(-magnitude(1000, -50, 50), -round(runif(1000, 1, 1000))),
    scales = signed(magnitude(500, -20, 20)), exponents = round(runif(500, -400, 400)))
)

rows <- list()
for (name in names(grids)) {
  g <- grids[[name]]
  for (route in c("scale / pow(v, e)", "get_bandwidths()")) {
    got <- if (route == "get_bandwidths()") {
      get_bandwidths(g$values, g$scales, g$exponents)
    } else {
      pow_bandwidths(g$values, g$scales, g$exponents)
    }
    s <- ulp_summary(got, g$values, g$scales, g$exponents)
    rows[[length(rows) + 1L]] <- data.frame(grid = name, route = route, entries = length(got),
      measured = s[["measured"]], max_ulp = s[["max_ulp"]], above_half = s[["above_half"]],
      normal = s[["measured_normal"]], max_ulp_normal = s[["max_ulp_normal"]],
      above_half_normal = s[["above_half_normal"]], special_mismatch = s[["special_mismatch"]])
  }
}
table <- do.call(rbind, rows)
total <- do.call(rbind, lapply(split(table, table$route), function(t) {
  data.frame(grid = "all grids", route = t$route[[1]], entries = sum(t$entries),
             measured = sum(t$measured), max_ulp = max(t$max_ulp),
             above_half = sum(t$above_half), normal = sum(t$normal),
             max_ulp_normal = max(t$max_ulp_normal), above_half_normal = sum(t$above_half_normal),
             special_mismatch = sum(t$special_mismatch))
}))
table <- rbind(table, total[order(total$route, decreasing = TRUE), ])
table$above_half <- sprintf("%.4f%%", 100 * table$above_half / table$measured)
table$above_half_normal <- sprintf("%.4f%%", 100 * table$above_half_normal / table$normal)
table$max_ulp <- signif(table$max_ulp, 6)
table$max_ulp_normal <- signif(table$max_ulp_normal, 6)
options(width = 160)
cat("Error in units in the last place against (long double) s / powl(v, e), over\n",
    "the entries whose correctly rounded result is finite ('measured'; 'above_half'\n",
    "is the share with more than half a unit), and over those of them where pow(v, e)\n",
    "and the result are normal doubles ('normal'). An infinite error is a zero or\n",
    "infinity where the result is finite: pow(v, e) overflowed or underflowed.\n",
    "special_mismatch counts the other entries (NaN, +-Inf) that differ from the\n",
    "reference.\n\n", sep = "")
print(table[, c("grid", "route", "entries", "measured", "max_ulp", "above_half",
                "normal", "max_ulp_normal", "above_half_normal", "special_mismatch")],
      row.names = FALSE)

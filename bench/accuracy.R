# Accuracy of get_bandwidths() against an exact reference (double-double,
# tests/testthat/ref-bandwidths.cpp), next to scale / pow(v, e) on the same
# entries: over the entries whose exact result and pow(v, e) are normal
# doubles, the largest error in units in the last place of the correctly
# rounded result, and the share more than half a unit off. About 10^7
# entries, in grids that cover every route and its edges.
#
# Usage: Rscript bench/accuracy.R   (or make accuracy; needs kerum installed)

suppressPackageStartupMessages(library(kerum))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
Rcpp::sourceCpp(file.path(here, "accuracy.cpp"))
Rcpp::sourceCpp(file.path(here, "..", "tests", "testthat", "ref-bandwidths.cpp"))

set.seed(42)
magnitude <- function(n, lo, hi) 2^runif(n, lo, hi)
signed <- function(x) sample(c(-1, 1), length(x), replace = TRUE) * x
exponents_of <- function(e, n) rep(e, length.out = n)
grids <- list(
  "general: benchmark values e^U(0, 12), e in +-1.5" = list(
    values = exp(runif(2000, 0, 12)), scales = runif(1000, 0.1, 10),
    exponents = runif(1000, -1.5, 1.5)),
  "general: values 2^-1022 to 2^1024, e in +-1" = list(
    values = c(magnitude(1995, -1022, 1024), .Machine$double.xmax, .Machine$double.xmin, 1, 2,
               0.5),
    scales = signed(magnitude(1000, -100, 100)), exponents = runif(1000, -1, 1)),
  "general: values 2^-8 to 2^8, e in +-400" = list(
    values = magnitude(2000, -8, 8), scales = signed(magnitude(1000, -500, 500)),
    exponents = runif(1000, -400, 400)),
  "general: values near 1, e in +-400" = list(
    values = c(1 + runif(1000, -2^-20, 2^-20), 1 + (-500:499) * 2^-52),
    scales = magnitude(500, -20, 20), exponents = runif(500, -400, 400)),
  "general: results near overflow and the subnormals" = list(
    values = magnitude(2000, -1022, 1024), scales = signed(magnitude(1000, -1022, 1024)),
    exponents = runif(1000, -1.2, 1.2)),
  "exponent 1" = list(values = magnitude(2000, -1022, 1024),
                      scales = signed(magnitude(500, -1022, 1024)), exponents = exponents_of(1, 500)),
  "exponent -1" = list(values = magnitude(2000, -1022, 1024),
                       scales = signed(magnitude(500, -1022, 1024)), exponents = exponents_of(-1, 500)),
  "exponent 2" = list(values = magnitude(2000, -520, 520),
                      scales = signed(magnitude(500, -1022, 1024)), exponents = exponents_of(2, 500)),
  "exponent 0.5" = list(values = magnitude(2000, -1022, 1024),
                        scales = signed(magnitude(500, -1022, 1024)), exponents = exponents_of(0.5, 500))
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
    s <- ref_ulp_summary(got, g$values, g$scales, g$exponents)
    rows[[length(rows) + 1L]] <- data.frame(grid = name, route = route, entries = length(got),
      measured = s[["measured"]], max_ulp = s[["max_ulp"]], above_half = s[["above_half"]])
  }
}
table <- do.call(rbind, rows)
total <- do.call(rbind, lapply(split(table, table$route), function(t) {
  data.frame(grid = "all grids", route = t$route[[1]], entries = sum(t$entries),
             measured = sum(t$measured), max_ulp = max(t$max_ulp), above_half = sum(t$above_half))
}))
table <- rbind(table, total[order(total$route, decreasing = TRUE), ])
table$above_half <- sprintf("%.4f%%", 100 * table$above_half / table$measured)
table$max_ulp <- signif(table$max_ulp, 6)
options(width = 160)
cat("Error in units in the last place against the exact value, over the entries\n",
    "whose exact result and pow(v, e) are normal doubles ('measured'); 'above_half'\n",
    "is the share more than half a unit off. The reference is within 2^-36 ulp.\n\n", sep = "")
print(table, row.names = FALSE)

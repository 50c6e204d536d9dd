# A tour of kerum on R's own data sets.
library(kerum)

# Is a vector constant? Only when all its elements are equal: a missing value
# equals nothing.
is_constant(mtcars$cyl)
is_constant(rep(4, 10))
is_constant(c(4, 4, NA))
# ... unless missing values are left out first.
is_constant(c(4, 4, NA), na.rm = TRUE)
# Any atomic vector: strings, factors, dates.
is_constant(rownames(mtcars))
is_constant(iris$Species[1:50])

# Which columns of a data frame are constant? Among the four-cylinder cars
# with a manual gearbox, the engine shape is not the same everywhere, but the
# number of cylinders and the gearbox are.
manual_fours <- mtcars[mtcars$cyl == 4 & mtcars$am == 1, ]
names(which(find_constants(manual_fours)))

# Columns of any atomic type: the measurements of one iris species vary, its
# species column does not.
find_constants(iris[iris$Species == "setosa", ])

# A column of only missing values is not constant, unless missing values
# are left out: then it is, like any column whose values that are there agree.
survey <- data.frame(id = 1:3, site = c("A", "A", NA), notes = NA)
find_constants(survey)
find_constants(survey, na.rm = TRUE)

# Bandwidths: element [i, j] is scales[j] / values[i]^exponents[j]. Here the
# values are sample sizes and each column a rule of thumb, with the spread of
# the Old Faithful eruption times (in minutes). The rows take the names of
# the sizes, the columns those of the rules.
x <- faithful$eruptions
spread <- min(sd(x), IQR(x) / 1.34)
sizes <- round(10^seq(1, 5, by = 0.25))
names(sizes) <- sizes
rules <- data.frame(
  rule = c("Silverman", "Scott", "root-n", "1/n"),
  scale = c(0.9 * spread, 3.49 * sd(x), spread, spread),
  exponent = c(1 / 5, 1 / 3, 1 / 2, 1)
)
bandwidths <- get_bandwidths(sizes, setNames(rules$scale, rules$rule), rules$exponent)
head(bandwidths)

# A single scale serves several exponents, which name the columns.
get_bandwidths(c(100, 1000), 0.9 * spread, c("n^-1/5" = 1 / 5, "n^-1/3" = 1 / 3, "n^-1/2" = 1 / 2))

# At the sample's own size the first rule equals bw.nrd0() to rounding, if
# not always to the bit: bw.nrd0() rounds the power and then the product,
# where kerum's element is rounded once, from within 2^-60 of the exact value.
silverman <- drop(get_bandwidths(length(x), 0.9 * spread, 1 / 5))
all.equal(silverman, bw.nrd0(x))
print(c(kerum = silverman, bw.nrd0 = bw.nrd0(x)), digits = 17)

# The curves on log scales, every decade labelled in plain numbers.
decades <- function(range) 10^seq(floor(log10(range[[1]])), ceiling(log10(range[[2]])))
plain <- function(x) format(x, scientific = FALSE, drop0trailing = TRUE, trim = TRUE, big.mark = ",")
colours <- palette.colors(NULL, "Okabe-Ito")[c(1, 6, 7, 4)]
# Each line's rule, its power of n raised.
formulas <- expression(
  "Silverman (densities): 0.9 min(sd, IQR/1.34)" ~ n^{-1/5},
  "Scott (histograms): 3.49 sd" ~ n^{-1/3},
  "root-n rate: min(sd, IQR/1.34)" ~ n^{-1/2},
  "1/n rate: min(sd, IQR/1.34)" ~ n^{-1}
)
png_file <- file.path(getwd(), "kerum-bandwidths.png")
png(png_file, width = 800, height = 520, res = 96)
old_par <- par(mar = c(4.5, 6.5, 3, 1))
# Room below the lowest line for the legend.
y_range <- range(bandwidths) * c(1 / 4, 1)
matplot(sizes, bandwidths,
  type = "l", lty = 1:4, lwd = 2, log = "xy", col = colours, axes = FALSE, ylim = y_range,
  xlab = "sample size n (observations)", ylab = "",
  main = "Rule-of-thumb bandwidths for the Old Faithful eruption times"
)
x_decades <- decades(range(sizes))
y_decades <- decades(y_range)
axis(1, at = x_decades, labels = plain(x_decades))
axis(2, at = y_decades, labels = plain(y_decades), las = 1)
axis(2, at = outer(2:9, y_decades), labels = FALSE, tcl = -0.25)
title(ylab = "bandwidth (minutes)", line = 5)
box()
legend("bottomleft", legend = formulas, col = colours, lty = 1:4, lwd = 2, bty = "n")
par(old_par)
invisible(dev.off())
cat("Bandwidth curves drawn to", png_file, "\n")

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
# the Old Faithful eruption times.
x <- faithful$eruptions
spread <- min(sd(x), IQR(x) / 1.34)
sizes <- round(10^seq(1, 5, by = 0.25))
rules <- data.frame(
  rule = c("density, n^(-1/5)", "histogram, n^(-1/3)", "n^(-1/2)", "n^(-1)"),
  scale = c(0.9 * spread, 3.49 * sd(x), spread, spread),
  exponent = c(1 / 5, 1 / 3, 1 / 2, 1)
)
bandwidths <- get_bandwidths(sizes, rules$scale, rules$exponent)
colnames(bandwidths) <- rules$rule
head(cbind(n = sizes, bandwidths))

# At the sample's own size the first rule is bw.nrd0().
c(kerum = get_bandwidths(length(x), 0.9 * spread, 1 / 5), bw.nrd0 = bw.nrd0(x))

png_file <- file.path(getwd(), "kerum-bandwidths.png")
png(png_file, width = 720, height = 480, res = 96)
matplot(sizes, bandwidths,
  type = "l", lty = 1, lwd = 2, log = "xy", col = 1:4,
  xlab = "sample size n", ylab = "bandwidth",
  main = "Rule-of-thumb bandwidths for the Old Faithful eruptions"
)
legend("bottomleft", legend = rules$rule, col = 1:4, lty = 1, lwd = 2, bty = "n")
invisible(dev.off())
cat("Bandwidth curves drawn to", png_file, "\n")

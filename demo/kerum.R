# A tour of kerum on R's own data sets.
library(kerum)

# Is a vector constant? Only when all its elements are equal: a missing value
# equals nothing.
is_constant(mtcars$cyl)
is_constant(rep(4, 10))
is_constant(c(4, 4, NA))

# Which columns of a data frame are constant? Among the four-cylinder cars
# with a manual gearbox, the engine shape is not the same everywhere, but the
# number of cylinders and the gearbox are.
manual_fours <- mtcars[mtcars$cyl == 4 & mtcars$am == 1, ]
names(manual_fours)[find_constants(manual_fours)]

# The same for a matrix: the measurements of one iris species have no
# constant column, a column of species codes does.
setosa <- as.matrix(iris[iris$Species == "setosa", 1:4])
find_constants(cbind(setosa, code = 1))

# The R functions' own errors: message, condition class and the user's call.

test_that("the constancy functions refuse what they cannot compare", {
  cases <- list(
    list(quote(is_constant(list(1, 1))), "`x` must be an atomic vector, not a list."),
    list(quote(is_constant(NULL)), "`x` must be an atomic vector, not NULL."),
    list(quote(is_constant(sum)), "`x` must be an atomic vector, not a function."),
    list(quote(is_constant(1, na.rm = NA)),
         "`na.rm` must be a single `TRUE` or `FALSE`, not `NA`."),
    list(quote(is_constant(1, na.rm = "yes")),
         "`na.rm` must be a single `TRUE` or `FALSE`, not a character vector."),
    list(quote(find_constants(c(1, 1))), "`x` must be a matrix or a data frame, not a double vector."),
    list(quote(find_constants(1:4)), "`x` must be a matrix or a data frame, not an integer vector."),
    list(quote(find_constants(array(1, c(2, 2, 2)))),
         "`x` must be a matrix or a data frame, not a double array."),
    list(quote(find_constants(matrix(list(1, 2), 1))),
         "`x` must be a matrix or a data frame, not a list matrix."),
    list(quote(find_constants(matrix(1), na.rm = c(TRUE, FALSE))),
         "`na.rm` must be a single `TRUE` or `FALSE`, not a logical vector."),
    list(quote(find_constants(data.frame(a = 1:2, m = I(matrix(1:4, 2))))),
         "Column `m` of `x` must be an atomic vector or a list, not an integer matrix of class <AsIs>."),
    list(quote(find_constants(structure(list(a = 1:2, m = matrix(list(1, 1, 2, 2), 2)),
                                        class = "data.frame", row.names = 1:2))),
         "Column `m` of `x` must be an atomic vector or a list, not a list matrix."),
    list(quote(find_constants(structure(list(a = 1:2, m = matrix(list(1, 1, 2, 2), 2)),
                                        class = "data.frame", row.names = 1:2), by = 1:2)),
         "Column `m` of `x` must be an atomic vector or a list, not a list matrix."),
    list(quote(find_constants(structure(list(a = 1:2, d = data.frame(x = 1:2)),
                                        class = "data.frame", row.names = 1:2))),
         "Column `d` of `x` must be an atomic vector or a list, not an object of class <data.frame>."),
    list(quote(find_constants(structure(list(1, sum), class = "data.frame", row.names = 1L))),
         "Column 2 of `x` must be an atomic vector or a list, not a function."),
    list(quote(find_constants(matrix(1:4, 2), by = sum)), "`by` must be an atomic vector, not a function."),
    list(quote(find_constants(matrix(1:4, 2), by = list(1:2, list(1, 2)))),
         "`by[[2]]` must be an atomic vector, not a list.")
  )
  for (case in cases) {
    eval(bquote(expect_kerum_error(.(case[[1]]), .(case[[2]]), "type")))
  }
})

test_that("get_bandwidths() refuses arguments it cannot compute with", {
  lengths <- "`scales` and `exponents` must have the same length, or one of them a single element."
  cases <- list(
    list(quote(get_bandwidths("10", 1, 1)),
         "`values` must be a numeric or logical vector, not a character vector.", "type"),
    list(quote(get_bandwidths(10, list(1), 1)),
         "`scales` must be a numeric or logical vector, not a list.", "type"),
    list(quote(get_bandwidths(10, 1, NULL)),
         "`exponents` must be a numeric or logical vector, not NULL.", "type"),
    list(quote(get_bandwidths(10, factor("a"), 1)),
         "`scales` must be a numeric or logical vector, not an object of class <factor>.", "type"),
    list(quote(get_bandwidths(10, c(1, 2, 3), c(0.2, 0.5))), lengths, "length"),
    list(quote(get_bandwidths(10, c(1, 2), c(0.2, 0.5, 1))), lengths, "length"),
    list(quote(get_bandwidths(10, numeric(), c(0.2, 0.5))), lengths, "length"),
    list(quote(get_bandwidths(10, c(1, 2), numeric())), lengths, "length")
  )
  for (case in cases) {
    eval(bquote(expect_kerum_error(.(case[[1]]), .(case[[2]]), .(case[[3]]))))
  }
})

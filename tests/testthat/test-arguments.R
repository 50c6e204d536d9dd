test_that("the R functions refuse arguments they cannot compare", {
  expect_snapshot(error = TRUE, {
    is_constant("a")
    is_constant(list(1, 1))
    is_constant(NULL)
    is_constant(factor("a"))
    is_constant(1i)
    find_constants(c(1, 1))
    find_constants(1:4)
    find_constants(array(1, c(2, 2, 2)))
    find_constants(matrix("a"))
    find_constants(data.frame(a = 1, b = "x"))
    find_constants(data.frame(a = 1, f = factor("x")))
    find_constants(structure(list(1, "x"), class = "data.frame", row.names = 1L))
    find_constants(data.frame(a = 1:2, m = I(matrix(1:4, 2))))
  })
})

test_that("get_bandwidths() refuses arguments it cannot compute with", {
  expect_snapshot(error = TRUE, {
    get_bandwidths("10", 1, 1)
    get_bandwidths(10, list(1), 1)
    get_bandwidths(10, 1, NULL)
    get_bandwidths(10, c(1, 2), 0.2)
  })
})

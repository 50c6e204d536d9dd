# The R functions' own errors: message, condition class and the user's call.
expect_kerum_error <- function(expr, message, kind) {
  err <- tryCatch(expr, error = identity)
  label <- deparse(substitute(expr))
  expect_s3_class(err, c(paste0("kerum_error_", kind), "kerum_error", "error", "condition"),
                  exact = TRUE)
  expect_identical(conditionMessage(err), message, label = label)
  # The call is the user's, not that of a helper inside the package.
  expect_identical(conditionCall(err), substitute(expr), label = label)
}

#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib kerum, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL

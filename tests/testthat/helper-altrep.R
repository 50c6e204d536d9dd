# ALTREP vectors from altrep-classes.cpp, compiled on first use (once per
# test run, in a cache that child processes can reuse); NULL where it cannot
# be compiled, and the tests that need it are skipped.
altrep_env <- new.env()

altrep_vector <- function(kind, length, value = 0) {
  if (is.null(altrep_env$make)) {
    altrep_env$cache <- file.path(tempdir(), "kerum-altrep")
    altrep_env$make <- tryCatch({
      env <- new.env()
      Rcpp::sourceCpp(test_path("altrep-classes.cpp"), env = env, cacheDir = altrep_env$cache)
      env$altrep_vector
    }, error = function(e) FALSE)
  }
  if (isFALSE(altrep_env$make)) {
    return(NULL)
  }
  altrep_env$make(kind, length, value)
}

skip_without_altrep <- function() {
  skip_on_cran()
  skip_if(is.null(altrep_vector("constant", 2)), "the test ALTREP classes do not compile here")
}

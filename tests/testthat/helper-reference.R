# Plain-R references the kernels are checked against, and small helpers for
# calling the registered routines directly.

ref_is_constant <- function(x) {
  x <- as.double(x)
  length(x) < 2L || isTRUE(all(x[-1L] == x[[1L]]))
}

ref_find_constants <- function(x) {
  storage.mode(x) <- "double"
  if (nrow(x) == 0L) {
    return(rep(FALSE, ncol(x)))
  }
  if (nrow(x) == 1L) {
    return(rep(TRUE, ncol(x)))
  }
  vapply(seq_len(ncol(x)), function(j) ref_is_constant(x[, j]), logical(1))
}

# The registered routine objects that useDynLib() puts in the namespace; R
# checks the argument count of calls made through them.
routine <- function(name) {
  get(name, envir = asNamespace("kerum"))
}

call_routine <- function(name, ...) {
  .Call(routine(name), ...)
}

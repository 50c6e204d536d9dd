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

# scales[j] / values^exponents[j] with C's pow() rules where R's ^ has its
# own: when both operands are missing, pow() passes on the value's kind of
# missing value. (Signed zeros, -Inf and infinite exponents differ too; the
# callers keep those out of their data.)
ref_bandwidths <- function(values, scales, exponents) {
  values <- as.double(values)
  columns <- lapply(seq_along(scales), function(j) {
    p <- values^exponents[[j]]
    if (is.na(exponents[[j]])) {
      p[is.na(values)] <- values[is.na(values)]
    }
    scales[[j]] / p
  })
  matrix(unlist(columns), nrow = length(values), ncol = length(scales))
}

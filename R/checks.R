# Argument checks shared by the exported functions. Each stops with the call
# of the exported function, so the user sees where the bad argument went in.
# The exported functions test `is.numeric(x) || is.logical(x)` themselves and
# call these only to fail: a call of an R function costs as much as the whole
# scan of a short vector.

stop_not_numeric <- function(x, arg, call = sys.call(-1)) {
  stop_bad_argument(
    sprintf("`%s` must be a numeric or logical vector, not %s.", arg, describe(x)),
    call
  )
}

stop_bad_argument <- function(message, call) {
  stop(simpleError(message, call))
}

# "a character vector", "an integer matrix", "a list", "an object of class
# <Date>", ...
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", class(x)[[1L]]))
  }
  if (is.atomic(x)) {
    type <- typeof(x)
    article <- if (type == "integer") "an" else "a"
    shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
    return(sprintf("%s %s %s", article, type, shape))
  }
  switch(typeof(x),
    list = "a list",
    closure = ,
    builtin = ,
    special = "a function",
    sprintf("an object of type '%s'", typeof(x))
  )
}

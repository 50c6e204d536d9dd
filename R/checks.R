# Argument checks shared by the exported functions. The errors are
# conditions of class `kerum_error_<kind>`, `kerum_error`, `error` and
# `condition`, so that callers can catch them without matching their text;
# each names the argument and carries the user's call. The kinds: "type"
# (an argument of the wrong kind), "length" and "value" (of the right kind,
# but naming what is not there, or not fitting the rest).
#
# The exported functions test their arguments inline and call these only to
# fail: a call of an R function costs as much as the whole scan of a short
# vector.

abort_kerum <- function(message, kind, call) {
  condition <- structure(
    list(message = message, call = call),
    class = c(paste0("kerum_error_", kind), "kerum_error", "error", "condition")
  )
  stop(condition)
}

stop_input_type <- function(x, what, arg, call = sys.call(-1L)) {
  abort_kerum(sprintf("`%s` must be %s, not %s.", arg, what, describe(x)), "type", call)
}

# For arguments that must be TRUE or FALSE, such as `na.rm`.
stop_not_flag <- function(x, arg, call = sys.call(-1L)) {
  stop_input_type(x, "a single `TRUE` or `FALSE`", arg, call)
}

# Column `bad` of data frame `x`, which no scan takes, named or numbered.
stop_bad_column <- function(x, bad, call = sys.call(-1L)) {
  name <- names(x)[bad]
  column <- if (length(name) == 0L || is.na(name) || !nzchar(name)) {
    sprintf("Column %d of `x`", bad)
  } else {
    sprintf("Column `%s` of `x`", name)
  }
  message <- sprintf("%s must be an atomic vector or a list, not %s.", column, describe(x[[bad]]))
  abort_kerum(message, "type", call)
}

stop_by_length <- function(by, rows, what, call) {
  abort_kerum(
    sprintf("`by` must have one element per %s of `x` (%.0f), not %.0f.", what, rows, length(by)),
    "length", call
  )
}

# "a character vector", "an integer matrix", "a list", "an object of class
# <POSIXlt>", "a double matrix of class <AsIs>", "`NA`", ...
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (identical(x, NA)) {
    return("`NA`")
  }
  if (is.atomic(x)) {
    type <- typeof(x)
    article <- if (type == "integer") "an" else "a"
    shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
    if (!is.object(x)) {
      return(sprintf("%s %s %s", article, type, shape))
    }
    if (shape != "vector") {
      return(sprintf("%s %s %s of class <%s>", article, type, shape, class(x)[[1L]]))
    }
  }
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", class(x)[[1L]]))
  }
  switch(typeof(x),
    list = if (is.matrix(x)) "a list matrix" else if (is.array(x)) "a list array" else "a list",
    closure = ,
    builtin = ,
    special = "a function",
    sprintf("an object of type '%s'", typeof(x))
  )
}

# Group codes for the `by` argument of find_constants() and is_constant():
# list(codes, first, groups), the codes an integer vector with one element
# per row, `first` the code of the first group and `groups` the number of
# groups, besides the group of NA codes. They are made once, in C++,
# whatever the number of columns: a factor with no more levels than rows
# is its own codes, any other `by` is numbered.
group_codes <- function(by, rows, what, call) {
  vectors <- if (is.list(by) && !is.object(by) || is.data.frame(by)) unclass(by) else list(by)
  if (length(vectors) == 0L) {
    abort_kerum("`by` must hold at least one vector.", "length", call)
  }
  arg <- function(k) if (length(vectors) == 1L && !is.list(by)) "by" else sprintf("by[[%d]]", k)
  for (k in seq_along(vectors)) {
    v <- vectors[[k]]
    # POSIXlt times are numbered, in C++, as the POSIXct times they hold.
    if ((!is.atomic(v) || is.null(v)) && !inherits(v, "POSIXlt")) {
      stop_input_type(v, "an atomic vector", arg(k), call)
    }
    if (length(v) != rows) stop_by_length(v, rows, what, call)
  }
  coded <- .Call(`_kerum_group_codes`, vectors)
  if (coded$bad > 0L) {
    abort_kerum(sprintf("`%s` %s.", arg(coded$bad), coded$problem), "value", call)
  }
  coded
}

# The scans of the columns of `x` (a list or a matrix, of `rows` rows)
# within the groups of `by`, or whole where `by` is NULL. One vector by a
# single character vector is scanned as its strings are numbered, in one
# pass: there the codes of every row, written and read back, would cost as
# much as the numbering itself.
scan_within <- function(x, na.rm, by, rows, what, call) {
  if (is.null(by)) {
    return(scan_columns(x, na.rm, NULL))
  }
  strings <- single_strings(by)
  if (!is.null(strings) && is.list(x) && length(x) == 1L && is.atomic(x[[1L]]) &&
        is.null(dim(x[[1L]]))) {
    if (length(strings) != rows) stop_by_length(strings, rows, what, call)
    return(.Call(`_kerum_constant_by_strings`, x[[1L]], strings, na.rm))
  }
  scan_columns(x, na.rm, group_codes(by, rows, what, call))
}

# `by` where it is one character vector (alone, or the one vector of a
# list), else NULL.
single_strings <- function(by) {
  if (is.list(by) && !is.object(by) || is.data.frame(by)) {
    by <- if (length(by) == 1L) by[[1L]]
  }
  if (typeof(by) == "character") by
}

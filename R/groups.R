# Group codes for the `by` argument of find_constants() and is_constant():
# list(codes, first, groups), the codes an integer vector with one element
# per row, `first` the code of the first group and `groups` the number of
# groups, the last being that of missing codes (NA). A factor's codes serve
# as they are; any other `by` is numbered once, in C++, whatever the number
# of columns.
group_codes <- function(by, rows, what, call) {
  if (is.factor(by) && typeof(by) == "integer") {
    if (length(by) != rows) stop_by_length(by, rows, what, call)
    return(list(by, 1L, nlevels(by) + 1L))
  }
  vectors <- if (is.list(by) && !is.object(by) || is.data.frame(by)) unclass(by) else list(by)
  if (length(vectors) == 0L) {
    abort_kerum("`by` must hold at least one vector.", "length", call)
  }
  for (k in seq_along(vectors)) {
    v <- vectors[[k]]
    if (inherits(v, "POSIXlt")) vectors[[k]] <- v <- as.POSIXct(v)
    if (!is.atomic(v) || is.null(v)) {
      arg <- if (length(vectors) == 1L && !is.list(by)) "by" else sprintf("by[[%d]]", k)
      stop_input_type(v, "an atomic vector", arg, call)
    }
    if (length(v) != rows) stop_by_length(v, rows, what, call)
  }
  coded <- .Call(`_kerum_group_codes`, vectors)
  list(coded$codes, 1L, coded$groups + 1L)
}

stop_by_length <- function(by, rows, what, call) {
  abort_kerum(
    sprintf("`by` must have one element per %s of `x` (%.0f), not %.0f.", what, rows, length(by)),
    "length", call
  )
}

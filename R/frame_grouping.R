# The groups of the rows of a data frame, for find_constants() and
# remove_constants(): list(by, columns), `by` what group_codes() numbers
# (NULL for no groups) and `columns` the positions of the columns of `x`
# that hold the groups. Those columns are not scanned, as collapse leaves
# them out of varying() on a grouped data frame or with `by = ~ g`.
#
# The groups come from a grouped data frame's own `groups` attribute, from
# `by` naming columns (a one-sided formula, or a character vector of names
# that is not one label per row), or from `by` as it is, which holds no
# column of `x`.
frame_grouping <- function(x, by, call) {
  if (inherits(x, "grouped_df")) {
    if (!is.null(by)) {
      abort_kerum(paste(
        "`by` must be `NULL` when `x` is a grouped data frame, whose own groups are used;",
        "to group by `by` instead, ungroup `x` first."
      ), "type", call)
    }
    return(grouped_df_grouping(x, call))
  }
  if (inherits(by, "formula")) {
    return(column_grouping(x, formula_columns(by, call), call))
  }
  if (is.character(by) && !is.object(by) && is.null(dim(by))) {
    rows <- .row_names_info(x, 2L)
    if (length(by) != rows) {
      return(column_grouping(x, by, call))
    }
    # One label per row, unless each could as well be a column's name. The
    # first element settles it for any real column of labels, cheaply.
    if (rows > 0L && by[[1L]] %in% names(x) && all(by %in% names(x))) {
      abort_kerum(paste(
        "`by` has one element per row of `x`, each the name of a column: write `~ a + b`",
        "to group by columns, or `list(by)` for one label per row."
      ), "type", call)
    }
  }
  list(by = by, columns = integer())
}

# Groups held in the columns of `x` named by `names`.
column_grouping <- function(x, names, call) {
  if (length(names) == 0L) {
    abort_kerum("`by` must name at least one column of `x`.", "length", call)
  }
  columns <- match(names, names(x))
  if (anyNA(columns)) {
    unknown <- names[is.na(columns)][[1L]]
    abort_kerum(sprintf("`by` names `%s`, which is not a column of `x`.", unknown), "value", call)
  }
  columns <- unique(columns)
  # One column goes as itself, so that a factor's codes serve as they are.
  by <- if (length(columns) == 1L) x[[columns]] else .subset(x, columns)
  list(by = by, columns = columns)
}

# The column names of a one-sided formula such as `~ g` or `~ g1 + g2`.
formula_columns <- function(formula, call) {
  names <- if (length(formula) == 2L) formula_terms(formula[[2L]])
  if (is.null(names)) {
    abort_kerum(sprintf(
      "`by` must be a one-sided formula of column names, such as `~ g1 + g2`, not `%s`.",
      paste(deparse(formula), collapse = " ")
    ), "type", call)
  }
  names
}

# The names in `a + b + ...`, or NULL where anything else stands.
formula_terms <- function(term) {
  if (is.name(term)) {
    return(as.character(term))
  }
  if (is.call(term) && identical(term[[1L]], as.name("+")) && length(term) == 3L) {
    left <- formula_terms(term[[2L]])
    right <- formula_terms(term[[3L]])
    if (!is.null(left) && !is.null(right)) {
      return(c(left, right))
    }
  }
  NULL
}

# A grouped data frame, as dplyr lays it out: its `groups` attribute is a
# data frame of the grouping columns' values and, last, `.rows`, the rows of
# each group. Read directly, so that dplyr is not needed; the groups become
# the codes of a factor, which group_codes() takes as they are.
grouped_df_grouping <- function(x, call) {
  groups <- attr(x, "groups", exact = TRUE)
  rows <- .row_names_info(x, 2L)
  malformed <- function() {
    abort_kerum(paste(
      "`x` is a grouped data frame whose `groups` attribute does not give each row",
      "one group by columns of `x`."
    ), "value", call)
  }
  # Without its list_of class, whose methods lengths() would call for
  # every group.
  group_rows <- if (is.list(groups)) unclass(groups[[".rows"]])
  if (!is.list(group_rows)) malformed()
  members <- unlist(group_rows, use.names = FALSE)
  if (is.null(members)) members <- integer()
  if (length(members) != rows || !is.numeric(members)) malformed()
  codes <- rep(NA_integer_, rows)
  # A missing row number fails, one beyond the rows lengthens `codes`, and
  # a zero, a negative number or a row in two groups leaves a row in none.
  tryCatch(
    codes[members] <- rep.int(seq_along(group_rows), lengths(group_rows)),
    error = function(e) malformed(), warning = function(w) malformed()
  )
  if (length(codes) != rows || anyNA(codes)) malformed()
  columns <- match(setdiff(names(groups), ".rows"), names(x))
  if (anyNA(columns)) malformed()
  by <- structure(codes, levels = as.character(seq_along(group_rows)), class = "factor")
  list(by = by, columns = columns)
}

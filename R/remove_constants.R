#' Remove the constant columns of a matrix or data frame
#'
#' `remove_constants()` returns `x` without the columns that
#' [find_constants()] calls constant, keeping its class: a data frame, tibble,
#' grouped data frame, data.table, or an S4 class that contains a data frame
#' stays one, a matrix stays a matrix (a `ts` matrix a `ts` matrix), even with
#' one column left (or none), and a sparse matrix stays sparse.
#'
#' The columns that are kept keep their names as they were, duplicated or
#' empty names included, and `x` keeps every other attribute: its rows and
#' row names, its class and any attributes of its own (a `ts` matrix its
#' `tsp`). Only what must change changes: the names of a data frame, the
#' `dim` and `dimnames` of a matrix. A data.table keeps its key as far as its
#' columns are kept (the longest leading part of the key whose columns all
#' remain) and each index whose columns all remain, and its columns are
#' copied, as data.table's own `[` copies them, so that `:=` on the result
#' leaves `x` as it was. Sparse matrices are subset by the Matrix package's
#' `[`.
#'
#' With `by`, or a grouped data frame, a column is removed when it is
#' constant within every group, as [find_constants()] says; the columns that
#' hold the groups are not scanned and always stay, as dplyr keeps the
#' grouping columns in `select()`, so that a grouped data frame keeps its
#' groups as they were. A rowwise data frame (dplyr's `rowwise_df`) is
#' scanned whole, as `collapse::varying()` scans it, but keeps the
#' identifying columns that its groups name.
#'
#' Unlike `janitor::remove_constant()`, which leaves missing values out
#' whatever its `na.rm` says and so removes a column of only `NA`s even
#' with `na.rm = FALSE`, `remove_constants()` keeps such a column unless
#' `na.rm = TRUE`: under the default rule a missing value equals nothing.
#' Columns with a single row are constant and are removed, as janitor does.
#'
#' @inheritParams find_constants
#' @return `x` with only the columns that are not constant (and those that
#'   hold its groups), in their order, with their names, and with the rows
#'   and other attributes of `x`.
#' @seealso [find_constants()] for which columns are constant.
#' @export
#' @examples
#' df <- data.frame(id = 1:3, site = "A", value = c(2.5, NA, 4), empty = NA)
#' remove_constants(df)
#' remove_constants(df, na.rm = TRUE)
#'
#' m <- cbind(a = 1:3, b = 7L)
#' remove_constants(m)
#'
#' # What varies within each chick; the grouping column stays.
#' head(remove_constants(ChickWeight, by = ~ Chick))
remove_constants <- function(x, na.rm = FALSE, by = NULL) {
  constant <- constant_columns_of(x, na.rm, by, sys.call())
  # which() passes over the columns that hold the groups (NA): they stay.
  removed <- which(constant)
  if (is.data.frame(x)) {
    # A rowwise data frame is scanned whole, but the identifying columns its
    # groups name stay, or dplyr could not rebuild its rows.
    if (inherits(x, "rowwise_df")) {
      removed <- setdiff(removed, match(names(attr(x, "groups", exact = TRUE)), names(x)))
    }
    return(remove_frame_columns(x, removed))
  }
  kept <- seq_len(ncol(x))
  if (length(removed) > 0L) kept <- kept[-removed]
  result <- x[, kept, drop = FALSE]
  if (isS4(x)) {
    return(result)
  }
  # `[` keeps only dim and dimnames, or for a ts matrix makes it another
  # class: the other attributes of `x` (a ts matrix's class and tsp among
  # them) are given back.
  others <- attributes(x)
  others[c("dim", "dimnames", "names")] <- NULL
  if (length(others) > 0L) {
    dimnames <- if (!is.null(dimnames(result))) list(dimnames = dimnames(result))
    attributes(result) <- c(list(dim = dim(result)), dimnames, others)
  }
  result
}

# Data frame `x` without the columns `removed`, with the names of the others
# and every other attribute as they were: the columns are deleted from the
# list itself, which `[.data.frame` would rename and strip.
remove_frame_columns <- function(x, removed) {
  result <- x
  class <- attr(x, "class", exact = TRUE)
  oldClass(result) <- NULL
  if (length(removed) > 0L) result[removed] <- NULL
  attr(result, "class") <- class
  # Setting the class drops an S4 object's flag, which its slots need.
  if (isS4(x)) result <- asS4(result)
  if (inherits(x, "data.table")) result <- with_table_keys(result, x)
  result
}

# A data.table's key as far as its leading columns remain, and the indices
# whose columns all remain: the rows are as they were, so the orders hold.
# The columns are copied, and the list given the spare slots that `:=` needs.
with_table_keys <- function(result, x) {
  kept <- names(result)
  key <- attr(x, "sorted", exact = TRUE)
  if (!is.null(key)) {
    leading <- key[cumsum(!key %in% kept) == 0L]
    attr(result, "sorted") <- if (length(leading) > 0L) leading
  }
  index <- attr(x, "index", exact = TRUE)
  if (!is.null(index)) {
    # An index on columns a and b is named "__a__b".
    for (name in names(attributes(index))) {
      columns <- strsplit(sub("^__", "", name), "__", fixed = TRUE)[[1L]]
      if (!all(columns %in% kept)) attr(index, name) <- NULL
    }
    attr(result, "index") <- if (length(attributes(index)) > 0L) index
  }
  data.table::copy(result)
}

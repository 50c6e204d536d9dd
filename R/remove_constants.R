#' Remove the constant columns of a matrix or data frame
#'
#' `remove_constants()` returns `x` without the columns that
#' [find_constants()] calls constant, keeping its class: a data frame, tibble
#' or data.table stays one, and a matrix stays a matrix, even with one
#' column left (or none).
#'
#' Unlike `janitor::remove_constant()`, which leaves missing values out
#' whatever its `na.rm` says and so removes a column of only `NA`s even
#' with `na.rm = FALSE`, `remove_constants()` keeps such a column unless
#' `na.rm = TRUE`: under the default rule a missing value equals nothing.
#' Columns with a single row are constant and are removed, as janitor does.
#'
#' @inheritParams find_constants
#' @return `x` with only the columns that are not constant, in their order,
#'   with their names, and with the rows and other attributes of `x`.
#' @seealso [find_constants()] for which columns are constant.
#' @export
#' @examples
#' df <- data.frame(id = 1:3, site = "A", value = c(2.5, NA, 4), empty = NA)
#' remove_constants(df)
#' remove_constants(df, na.rm = TRUE)
#'
#' m <- cbind(a = 1:3, b = 7L)
#' remove_constants(m)
remove_constants <- function(x, na.rm = FALSE) {
  constant <- constant_columns_of(x, na.rm, NULL, sys.call())
  keep <- which(!constant)
  if (!is.data.frame(x)) {
    return(x[, keep, drop = FALSE])
  }
  # A data.table is subset as a data frame (kerum is not data.table-aware),
  # and then given back the spare column slots that data.table's `:=`
  # needs.
  kept <- x[keep]
  if (inherits(x, "data.table")) kept <- data.table::setalloccol(kept)
  kept
}

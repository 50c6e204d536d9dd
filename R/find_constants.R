#' Find the constant columns of a matrix
#'
#' `find_constants()` tells, for each column of a numeric or logical matrix
#' or data frame, whether all its elements are equal.
#'
#' Elements are compared as doubles with IEEE equality, as in
#' [is_constant()]: a column with a missing value (`NA` or `NaN`) among two
#' or more elements is not constant. The scan of each column stops at its
#' first element that differs from the column's first one.
#'
#' Columns with a single row are constant, whatever their value; columns of
#' a matrix with no rows are not. (This differs from [is_constant()], which
#' calls an empty vector constant.)
#'
#' @param x A numeric or logical matrix, or a data frame whose columns are
#'   all numeric or logical.
#' @return A logical vector with one element per column of `x`, without
#'   names, `TRUE` for the constant columns.
#' @seealso [is_constant()] for a single vector.
#' @export
#' @examples
#' m <- cbind(c(1, 1, 1), c(1, 2, 1))
#' find_constants(m)
#'
#' # A missing value breaks constancy.
#' find_constants(cbind(c(NA, NA), c(3, 3)))
#'
#' # Columns of a data frame; select the constant ones by position.
#' manual_fours <- mtcars[mtcars$cyl == 4 & mtcars$am == 1, ]
#' names(manual_fours)[find_constants(manual_fours)]
find_constants <- function(x) {
  if (is.data.frame(x)) {
    x <- data_frame_values(x)
  } else if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop_bad_argument(
      sprintf("`x` must be a numeric or logical matrix or a data frame, not %s.", describe(x)),
      sys.call()
    )
  }
  .Call(`_kerum_find_constants`, x)
}

# The matrix of a data frame's values, after checking that every column is a
# plain vector that can be compared as doubles (a matrix column would add
# columns of its own).
data_frame_values <- function(x, call = sys.call(-1)) {
  ok <- vapply(x, function(column) {
    (is.numeric(column) || is.logical(column)) && is.null(dim(column))
  }, logical(1))
  if (!all(ok)) {
    bad <- which(!ok)[[1L]]
    name <- names(x)[bad]
    label <- if (length(name) == 0L || is.na(name) || !nzchar(name)) {
      sprintf("Column %d", bad)
    } else {
      sprintf("Column `%s`", name)
    }
    stop_bad_argument(
      sprintf("%s of `x` must be a numeric or logical vector, not %s.", label, describe(x[[bad]])),
      call
    )
  }
  if (length(x) == 0L) {
    return(matrix(logical(), nrow = nrow(x), ncol = 0L))
  }
  matrix(unlist(x, use.names = FALSE), nrow = nrow(x), ncol = length(x))
}

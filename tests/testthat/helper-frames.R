# A grouped data frame as dplyr lays one out, made without dplyr: the
# `groups` attribute is a tibble of the distinct values of the grouping
# columns, sorted, with `.rows`, a vctrs list_of of each group's rows, last.
group_frame <- function(df, vars, drop = TRUE) {
  keys <- unclass(df)[vars]
  order <- do.call(order, unname(keys))
  first <- !duplicated(df[order, vars, drop = FALSE])
  group <- cumsum(first)[order(order)]
  rows <- unname(split(seq_len(nrow(df)), group))
  groups <- lapply(keys, function(key) key[order][first])
  groups$.rows <- structure(rows, ptype = integer(), class = c("vctrs_list_of", "vctrs_vctr", "list"))
  groups <- structure(groups, row.names = c(NA, -length(rows)), .drop = drop,
                      class = c("tbl_df", "tbl", "data.frame"))
  attr(df, "groups") <- groups
  class(df) <- c("grouped_df", "tbl_df", "tbl", "data.frame")
  df
}

# `x` with the groups attribute of a grouped data frame made from `keys`,
# a list of the grouping columns' values, and `rows`, each group's rows.
with_groups <- function(x, keys, rows) {
  groups <- c(keys, list(.rows = structure(rows, ptype = integer(),
                                           class = c("vctrs_list_of", "vctrs_vctr", "list"))))
  attr(x, "groups") <- structure(groups, row.names = c(NA, -length(rows)), .drop = TRUE,
                                 class = c("tbl_df", "tbl", "data.frame"))
  x
}

# A rowwise data frame as dplyr's rowwise(df, vars) lays one out: one group
# per row, with the identifying columns `vars`.
rowwise_frame <- function(df, vars) {
  rows <- as.list(seq_len(nrow(df)))
  df <- with_groups(df, unclass(df)[vars], rows)
  attr(attr(df, "groups"), ".drop") <- NULL
  class(df) <- c("rowwise_df", "tbl_df", "tbl", "data.frame")
  df
}

# Groups held in the columns of a data frame: a grouped data frame, `by`
# as a formula or as column names. The grouping columns are not scanned.

panel <- data.frame(
  id = c(3L, 1L, 3L, 2L, 1L, 2L),
  site = c("b", "a", "b", "a", "a", "a"),
  time = 1:6,
  dose = c(5, 2, 5, 7, 2, 7),
  arm = c(1, 1, 1, 1, 1, 2),
  note = NA
)

test_that("a formula, column names and a grouped data frame give the same groups", {
  # Rows of a group are not next to each other, so the groups must come
  # from the grouping columns, not from runs of rows.
  cases <- list(
    list(vars = "id", expected = c(site = TRUE, time = FALSE, dose = TRUE, arm = FALSE, note = FALSE)),
    list(vars = c("id", "site"), expected = c(time = FALSE, dose = TRUE, arm = FALSE, note = FALSE)),
    list(vars = c("site", "arm"), expected = c(id = FALSE, time = FALSE, dose = FALSE, note = FALSE)),
    list(vars = "note", expected = c(id = FALSE, site = FALSE, time = FALSE, dose = FALSE, arm = FALSE))
  )
  for (case in cases) {
    formula <- stats::as.formula(paste("~", paste(case$vars, collapse = " + ")))
    label <- paste(case$vars, collapse = ", ")
    expect_identical(find_constants(panel, by = formula), case$expected, label = label)
    expect_identical(find_constants(panel, by = case$vars), case$expected, label = label)
    expect_identical(find_constants(group_frame(panel, case$vars)), case$expected, label = label)
    # The same groups given as vectors report the grouping columns too.
    vectors <- find_constants(panel, by = panel[case$vars])
    expect_identical(vectors[names(case$expected)], case$expected, label = label)
    expect_true(all(vectors[setdiff(case$vars, "note")]), label = label)
    if (!"note" %in% case$vars) {
      expect_true(find_constants(group_frame(panel, case$vars), na.rm = TRUE)[["note"]], label = label)
    }
  }
})

test_that("a grouped data frame's groups are read as it holds them", {
  grouped <- group_frame(panel, "id")
  # Groups in another order, and an empty group (dplyr's .drop = FALSE).
  grouped <- with_groups(grouped, list(id = c(3L, 1L, 2L, 9L)),
                         list(c(1L, 3L), c(2L, 5L), c(4L, 6L), integer()))
  expected <- c(site = TRUE, time = FALSE, dose = TRUE, arm = FALSE, note = FALSE)
  expect_identical(find_constants(grouped), expected)
  # The groups are those of the attribute, not of the column's values.
  regrouped <- with_groups(grouped, list(id = 1:3), list(1:2, 3:4, 5:6))
  expect_identical(find_constants(regrouped)[c("dose", "time")], c(dose = FALSE, time = FALSE))
  regrouped <- with_groups(grouped, list(id = 1:4), list(c(1L, 3L), c(2L, 5L), 4L, 6L))
  expect_identical(find_constants(regrouped)[c("arm", "dose")], c(arm = TRUE, dose = TRUE))
  # No rows, and a frame grouped by every row.
  expect_identical(find_constants(group_frame(panel[0, ], "id")), replace(expected, TRUE, FALSE))
  expect_true(all(find_constants(group_frame(panel, "time"))))
})

test_that("a character `by` is read as labels with one element per row, else as names", {
  labels <- c("p", "q", "p", "q", "q", "p")
  expect_identical(find_constants(panel[c("id", "site")], by = labels), c(id = FALSE, site = FALSE))
  expect_identical(find_constants(panel["dose"], by = c("p", "q", "p", "r", "q", "r")), c(dose = TRUE))
  # A length other than the rows': column names.
  expect_identical(find_constants(panel[1:3, ], by = "site"),
                   c(id = TRUE, time = FALSE, dose = TRUE, arm = TRUE, note = FALSE))
  expect_identical(find_constants(panel[1:3, ], by = c("id", "site", "arm", "id")),
                   c(time = FALSE, dose = TRUE, note = FALSE))
  # A matrix takes a character `by` as labels, and `list()` makes labels
  # of what would be names.
  expect_identical(find_constants(as.matrix(panel[c("dose", "arm")]), by = as.character(panel$id)),
                   c(dose = TRUE, arm = FALSE))
  expect_identical(find_constants(panel[1:2, c("site", "dose")], by = list(c("site", "dose"))),
                   c(site = TRUE, dose = TRUE))
})

test_that("remove_constants() keeps the grouping columns and a grouped data frame's groups", {
  grouped <- group_frame(panel, c("site", "arm"))
  # Both grouping columns would be constant within their own groups.
  kept <- remove_constants(grouped, na.rm = TRUE)
  expect_identical(names(kept), c("id", "site", "time", "dose", "arm"))
  expect_identical(class(kept), class(grouped))
  expect_identical(attr(kept, "groups"), attr(grouped, "groups"))
  expect_identical(remove_constants(group_frame(panel, "id")), group_frame(panel[c(1, 3, 5, 6)], "id"))
  for (by in list(~ id, "id")) {
    expect_identical(remove_constants(panel, by = by), panel[c(1, 3, 5, 6)], label = deparse(by))
  }
  expect_identical(remove_constants(panel, by = ~ id + site), panel[c(1:3, 5:6)])
  # Grouped by a constant column, which stays.
  expect_identical(names(remove_constants(group_frame(panel, "note"))),
                   c("id", "site", "time", "dose", "arm", "note"))
})

test_that("a rowwise data frame is scanned whole and keeps its identifying columns", {
  expect_identical(find_constants(rowwise_frame(panel, c("site", "arm"))), find_constants(panel))
  # Constant, site and arm; named by the groups, site stays.
  rowwise <- rowwise_frame(panel[c(2, 4), ], "site")
  expect_identical(names(remove_constants(rowwise)), c("id", "site", "time", "dose", "note"))
  expect_identical(attr(remove_constants(rowwise), "groups"), attr(rowwise, "groups"))
  expect_identical(names(remove_constants(rowwise_frame(panel[c(2, 4), ], character()))),
                   c("id", "time", "dose", "note"))
})

test_that("groups named wrongly get classed errors with the user's call", {
  grouped <- group_frame(panel, "id")
  cases <- list(
    list(quote(find_constants(grouped, by = ~ site)), paste(
      "`by` must be `NULL` when `x` is a grouped data frame, whose own groups are used;",
      "to group by `by` instead, ungroup `x` first."), "type"),
    list(quote(remove_constants(grouped, by = panel$site)), paste(
      "`by` must be `NULL` when `x` is a grouped data frame, whose own groups are used;",
      "to group by `by` instead, ungroup `x` first."), "type"),
    list(quote(find_constants(panel, by = dose ~ id)),
         "`by` must be a one-sided formula of column names, such as `~ g1 + g2`, not `dose ~ id`.",
         "type"),
    list(quote(find_constants(panel, by = ~ id * site)),
         "`by` must be a one-sided formula of column names, such as `~ g1 + g2`, not `~id * site`.",
         "type"),
    list(quote(find_constants(panel, by = ~ factor(id))),
         "`by` must be a one-sided formula of column names, such as `~ g1 + g2`, not `~factor(id)`.",
         "type"),
    list(quote(find_constants(panel, by = ~ id + visit)),
         "`by` names `visit`, which is not a column of `x`.", "value"),
    list(quote(remove_constants(panel, by = c("site", NA))),
         "`by` names `NA`, which is not a column of `x`.", "value"),
    list(quote(find_constants(panel, by = character())),
         "`by` must name at least one column of `x`.", "length"),
    list(quote(find_constants(panel[1:2, ], by = c("dose", "id"))), paste(
      "`by` has one element per row of `x`, each the name of a column: write `~ a + b`",
      "to group by columns, or `list(by)` for one label per row."), "type"),
    list(quote(find_constants(as.matrix(panel[3:4]), by = ~ time)),
         "`by` can name columns (`~ g`) only where `x` is a data frame.", "type"),
    # A column no scan takes is numbered among all the columns of `x`.
    list(quote(find_constants(structure(list(g = 1:2, 3:4, sum), names = c("g", "", ""),
                                        class = "data.frame", row.names = 1:2), by = ~ g)),
         "Column 3 of `x` must be an atomic vector or a list, not a function.", "type")
  )
  for (case in cases) {
    eval(bquote(expect_kerum_error(.(case[[1]]), .(case[[2]]), .(case[[3]]))))
  }
})

test_that("a grouped data frame whose groups do not fit its rows is refused", {
  malformed <- paste("`x` is a grouped data frame whose `groups` attribute does not give each",
                     "row one group by columns of `x`.")
  grouped <- group_frame(panel, "id")
  rows <- attr(grouped, "groups")$.rows
  broken <- list(
    too_few = with_groups(grouped, list(id = 1:3), list(rows[[1]], rows[[2]], rows[[3]][-1])),
    twice = with_groups(grouped, list(id = 1:3), list(rows[[1]], c(rows[[1]][1], rows[[2]][-1]), rows[[3]])),
    outside = with_groups(grouped, list(id = 1:3), list(rows[[1]], rows[[2]], c(rows[[3]][1], 7L))),
    zero = with_groups(grouped, list(id = 1:3), list(rows[[1]], rows[[2]], c(0L, rows[[3]][1]))),
    missing = with_groups(grouped, list(id = 1:3), list(rows[[1]], rows[[2]], c(rows[[3]][1], NA))),
    no_column = with_groups(grouped, list(person = 1:3), rows),
    no_rows = structure(grouped, groups = attr(grouped, "groups")["id"]),
    none = structure(grouped, groups = NULL)
  )
  for (name in names(broken)) {
    x <- broken[[name]]
    eval(bquote(expect_kerum_error(find_constants(x), .(malformed), "value")))
  }
})

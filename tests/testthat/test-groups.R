# Constancy within groups: the `by` argument of find_constants() and
# is_constant().

test_that("the rules of groups hold at their edges", {
  cases <- list(
    # x, by, na.rm, expected
    list(c(1, 2), c("a", "b"), FALSE, TRUE),               # groups of one row
    list(c(NA, NaN), c("a", "b"), FALSE, TRUE),            # missing alone in its group
    list(c(NA, 1), c("a", "a"), FALSE, FALSE),             # missing first, then a value
    list(c(1, NA), c("a", "a"), FALSE, FALSE),
    list(c(NA, NA), c("a", "a"), FALSE, FALSE),
    list(c(NA, NA), c("a", "a"), TRUE, TRUE),              # only missing values, left out
    list(c(NA, 1, 1, NA), rep("a", 4), TRUE, TRUE),
    list(c(0, -0), c(1, 1), FALSE, TRUE),                  # -0 is 0 in x ...
    list(c(1, 2), c(0, -0), FALSE, FALSE),                 # ... and in by
    list(c(1, 2), c(NA, NaN), FALSE, TRUE),                # NA and NaN: two groups
    list(c(1, 2, 1), c(NA, NaN, NA), FALSE, TRUE),
    list(c(1, 2, 2), c(NA, NaN, NA), FALSE, FALSE),
    list(c(1, 2, 2), c(NA, NaN, NaN), FALSE, TRUE),
    list(c(1, 2, 1, 2), complex(real = c(NA, NaN, NA, NaN), imaginary = 1), FALSE, TRUE),
    list(c(1, 2, 3), list(c(NA, NaN, NA), c(1, 1, 2)), FALSE, TRUE),
    list(c(1, 2, 1), list(c(1, 1, 1), c(NA, NaN, NA)), FALSE, TRUE),
    list(c(1, 2, 2), c(NA, "b", "b"), FALSE, TRUE),        # NA: a group of its own
    list(c(1, 2, 1), c(NA, "b", NA), FALSE, TRUE),
    list(c(1, 2, 3), c(NA, "b", NA), FALSE, FALSE),
    list(c(5, 5, 6, 6), factor(c("p", "p", "q", "q"), levels = c("q", "none", "p")), FALSE, TRUE),
    list(c(5, 5, 6, 7), factor(c("p", "p", NA, NA)), FALSE, FALSE),
    list(c(5, 5, 6, 6), list(c(1, 1, 2, 2), c("a", "a", "a", "a")), FALSE, TRUE),
    list(c(5, 5, 6, 6), list(c(1, 1, 1, 1), c("a", "a", "b", "b")), FALSE, TRUE),
    list(c(5, 6, 6, 6), list(c(1, 1, 2, 2), c("a", "a", "a", "a")), FALSE, FALSE),
    list(c(5, 5, 6, 6), data.frame(u = c(1, 1, 2, 2)), FALSE, TRUE),
    list(c(1, 1, 2, 2), as.Date(c("2026-01-01", "2026-01-01", "2026-01-02", "2026-01-02")), FALSE, TRUE),
    list(c(1, 1, 2, 2), as.POSIXlt(c("2026-01-01", "2026-01-01", "2026-01-02", "2026-01-02"),
                                   tz = "UTC"), FALSE, TRUE),
    list(c(1L, 1L, 2L, 3L), c(TRUE, TRUE, FALSE, FALSE), FALSE, FALSE),
    list(c("u", "u", "v"), c(2L, 2L, 9L), FALSE, TRUE),
    list(c(1 + 2i, 1 + 2i, 3i), c(1, 1, 2), FALSE, TRUE),
    list(c(1 + 2i, 1 + 3i, 3i), c(1, 1, 2), FALSE, FALSE),
    list(as.raw(c(1, 1, 2)), c(1, 1, 2), FALSE, TRUE),
    list(as.raw(c(1, 3, 2)), c(1, 1, 2), FALSE, FALSE),
    list(numeric(), character(), FALSE, TRUE)
  )
  for (case in cases) {
    x <- case[[1]]
    label <- paste(deparse(x), "by", deparse(case[[2]]), "na.rm =", case[[3]])
    expect_identical(is_constant(x, case[[3]], case[[2]]), case[[4]], label = label)
    # One column of a frame and of a matrix: the same answer, but that a
    # column of no rows is not constant.
    expected <- case[[4]] && length(x) > 0L
    expect_identical(unname(find_constants(data.frame(x = I(x)), case[[3]], case[[2]])), expected,
                     label = label)
    expect_identical(find_constants(matrix(x), case[[3]], case[[2]]), expected, label = label)
  }
})

test_that("groups that vary late, in long columns of every kind", {
  # Rows sorted by group and shuffled; the first difference at each place
  # around the blocks of the scans, and in the last row.
  n <- 3000L
  sorted <- rep(seq_len(30L), each = 100L)
  set.seed(505)
  for (by in list(sorted, sample(sorted), factor(sorted), as.character(sorted))) {
    groups <- ref_groups(by)
    base <- list(
      double = groups * 0.5,
      integer = groups,
      character = as.character(groups),
      complex = complex(real = groups, imaginary = 1)
    )
    for (kind in names(base)) {
      x <- base[[kind]]
      expect_true(is_constant(x, by = by), label = kind)
      for (at in c(2L, 256L, 257L, 512L, 1000L, n)) {
        changed <- x
        changed[at] <- if (is.character(x)) "other" else x[at] + 1L
        expect_false(is_constant(changed, by = by), label = paste(kind, at))
        expect_identical(find_constants(data.frame(a = x, b = I(changed)), by = by),
                         c(a = TRUE, b = FALSE), label = paste(kind, at))
      }
    }
  }
})

test_that("integer64 columns and groups compare as 64-bit integers", {
  skip_if_not_installed("bit64")
  big <- bit64::as.integer64(c("9007199254740993", "9007199254740992", "9007199254740993"))
  # As doubles the two numbers are one; as 64-bit integers they differ.
  expect_false(is_constant(big, by = c(1, 1, 1)))
  expect_true(is_constant(big, by = c(1, 2, 1)))
  expect_identical(find_constants(data.frame(v = c(1, 2, 1)), by = big), c(v = TRUE))
  expect_identical(find_constants(data.frame(v = c(1, 2, 3)), by = big), c(v = FALSE))
  expect_true(is_constant(c(1, 1, 2), by = bit64::as.integer64(c(NA, NA, 3))))
})

test_that("strings in `by` are grouped by their text, whatever their encoding", {
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  bytes <- "caf\xe9"
  Encoding(bytes) <- "bytes"
  expect_identical(Encoding(c(latin1, "caf\u00e9")), c("latin1", "UTF-8"))
  expect_true(is_constant(c(1, 1, 2), by = c(latin1, "caf\u00e9", "x")))
  expect_false(is_constant(c(1, 2, 2), by = c(latin1, "caf\u00e9", "x")))
  # A "bytes" string is only the same as itself.
  expect_true(is_constant(c(1, 2, 1), by = c(latin1, bytes, latin1)))
  expect_true(is_constant(c(1, 1, 2), by = c(bytes, bytes, latin1)))
})

test_that("strings in `by` are one group exactly when `==` says so, in any order", {
  # The same text in UTF-8, latin1 and (in a UTF-8 session) the native
  # encoding; "bytes" strings, ASCII strings, "" and NA.
  u8 <- "caf\u00e9"
  l1 <- iconv(u8, "UTF-8", "latin1")
  native <- u8
  Encoding(native) <- "unknown"
  bytes <- l1
  Encoding(bytes) <- "bytes"
  other <- iconv("\u00e8", "UTF-8", "latin1")
  strings <- c(u8, l1, native, bytes, other, iconv(other, "latin1", "UTF-8"), "cafe", "", "a",
               NA, "NA")
  same <- outer(strings, strings, function(a, b) ifelse(is.na(a) | is.na(b), is.na(a) & is.na(b), a == b))
  set.seed(707)
  orders <- c(list(seq_along(strings), rev(seq_along(strings))),
              replicate(20, sample(seq_along(strings)), simplify = FALSE))
  for (order in orders) {
    by <- strings[order]
    codes <- call_routine("_kerum_group_codes", list(c(by, by)))$codes
    label <- paste(order, collapse = " ")
    expect_identical(outer(codes, codes, "=="), same[c(order, order), c(order, order)], label = label)
    # The codes count from 1 in order of first appearance.
    expect_identical(codes[!duplicated(codes)], seq_len(max(codes)), label = label)
    # Rows whose strings are equal are one group for the scans.
    x <- match(codes, codes)
    expect_true(is_constant(x, by = c(by, by)), label = label)
    expect_true(is_constant(c(x, 0), by = c(by, by, "z")), label = label)
  }
  # The cases of a scan that took an earlier string's group: the twins in
  # their own group, "" in another.
  expect_false(is_constant(c(1, 2, 1), by = c("a", u8, l1)))
  expect_true(is_constant(c(1, 2, 2), by = c("a", u8, l1)))
  expect_identical(call_routine("_kerum_group_codes", list(c("a", u8, l1, "")))$codes, c(1L, 2L, 2L, 3L))
  # With a second vector, the strings' numbers are folded into its groups.
  expect_identical(call_routine("_kerum_group_codes", list(c(1, 1, 1, 2), c(u8, l1, "", l1)))$codes,
                   c(1L, 1L, 2L, 3L))
})

test_that("strings in two encodings are one group when rows apart hold them", {
  # Strings are read hundreds of rows at a time: here a text's second
  # encoding comes in a later read than its first, after the first reads
  # have been numbered by pointer alone, and new texts follow it.
  u8 <- c("caf\u00e9", "na\u00efve", "\u00e9t\u00e9")
  l1 <- iconv(u8, "UTF-8", "latin1")
  filler <- sprintf("s%04d", 1:3000)
  cases <- list(
    c(u8[1], filler[1:1500], l1[1], filler[1501:3000], u8[2], l1[2]),
    c(filler[1:700], u8, filler[701:1400], l1[3:1], u8[1], filler[1:700], filler[1401:3000]),
    c(l1[1], filler[1:2000], u8[2:3], filler[2001:2100], l1[2], u8[1])
  )
  for (k in seq_along(cases)) {
    by <- cases[[k]]
    codes <- call_routine("_kerum_group_codes", list(by))$codes
    expect_identical(codes, ref_groups(by), label = sprintf("case %d", k))
    expect_identical(call_routine("_kerum_group_codes", list(rep(1L, length(by)), by))$codes,
                     ref_groups(by), label = sprintf("case %d, second vector", k))
  }
})

test_that("one vector by one character vector agrees with the reference and with codes", {
  # One vector by strings is scanned as the strings are numbered; with a
  # second vector in `by`, the same groups go through codes. 1200 groups
  # over 4000 rows, NA among them, so that the groups outgrow the first
  # reads; each column breaks its group at places around the reads.
  set.seed(808)
  n <- 4000L
  labels <- sprintf("g%04d", seq_len(1200L))
  s <- sample(c(labels, NA), n, TRUE)
  group <- match(s, unique(s))
  u8 <- "caf\u00e9"
  columns <- list(
    double = group / 4,
    integer = group,
    logical = group %% 2L == 0L,
    complex = complex(real = group, imaginary = -1),
    character = ifelse(group %% 2L == 0L, u8, iconv(u8, "UTF-8", "latin1")),
    raw = as.raw(group %% 256L),
    factor = factor(group %% 7L)
  )
  first <- match(unique(group), group)
  late <- which(duplicated(group))
  for (kind in names(columns)) {
    x <- columns[[kind]]
    variants <- list(same = x)
    for (at in c(late[[1L]], 513L, late[[length(late)]])) {
      changed <- x
      changed[at] <- x[[if (group[[at]] == group[[1L]]) 2L else 1L]]
      variants[[paste("changed at", at)]] <- changed
    }
    # A missing first element of a group that has others, and missing
    # elements elsewhere, which na.rm leaves out.
    if (kind != "raw") {
      missing_first <- x
      missing_first[first[group[late[[1L]]]]] <- NA
      variants$`missing first` <- missing_first
    }
    for (variant in names(variants)) {
      v <- variants[[variant]]
      for (na.rm in c(FALSE, TRUE)) {
        label <- paste(kind, variant, na.rm)
        expected <- ref_find_groups(data.frame(a = v), s, na.rm)
        expect_identical(find_constants(data.frame(a = v), na.rm = na.rm, by = s), expected,
                         label = label)
        expect_identical(find_constants(data.frame(a = v), na.rm = na.rm, by = list(s, 1L + 0L * group)),
                         expected, label = label)
        expect_identical(is_constant(v, na.rm = na.rm, by = s), unname(expected), label = label)
      }
    }
  }
  # R's deferred strings (as.character() of numbers) read through
  # STRING_ELT, and a compact sequence through its region method.
  expect_true(is_constant(rep(1:3, length.out = n), by = as.character(rep(1:3, length.out = n))))
  expect_false(is_constant(seq_len(n), by = as.character(rep(1:3, length.out = n))))
  expect_true(is_constant(seq_len(n), by = as.character(seq_len(n))))
  # No rows, and one.
  expect_identical(find_constants(data.frame(a = double()), by = character()), c(a = FALSE))
  expect_true(is_constant(double(), by = character()))
  expect_true(is_constant(NA, by = NA_character_))
})

test_that("whole numbers in `by` are numbered by their place in their range, others by hash", {
  # Codes in order of first appearance, as match() numbers them, on both
  # sides of every edge of the numbering by range: whole doubles (-0 is 0;
  # NA and NaN apart), a value that is not whole coming late, ranges as
  # wide as the rows and wider, and values beyond int.
  cases <- list(
    c(0, -0, 2, NA, NaN, 2, NA, NaN),
    c(1, 3, 1, 3, 2.5, 1),
    c(2147483647, -2147483647, 5, 5),
    c(-2147483648, 1, 1),
    c(1e10, 1, 1e10),
    c(5L, NA, 5L, -3L),
    c(TRUE, NA, FALSE, TRUE),
    as.double(c(0:2047, 0:2047)),
    c(0, 2048, rep(1, 2046)),
    c(0, 2049, rep(1, 2046)),
    c(-1e6, 1e6, -1e6),
    as.Date(c("2026-01-01", NA, "2026-01-01", "1970-01-01"))
  )
  for (by in cases) {
    label <- paste(deparse(head(by, 8)), collapse = "")
    codes <- call_routine("_kerum_group_codes", list(by))$codes
    expect_identical(codes, ref_groups(by), label = label)
    # And as the second vector, whose values are folded into the first's.
    codes <- call_routine("_kerum_group_codes", list(rep(1L, length(by)), by))$codes
    expect_identical(codes, ref_groups(by), label = label)
  }
})

test_that("a factor in `by` is checked the same way on every path", {
  broken <- list(
    five = structure(c(1L, 5L, 5L), levels = c("a", "b"), class = "factor"),
    zero = structure(c(1L, 0L, 1L), levels = c("a", "b"), class = "factor"),
    negative = structure(c(-1L, 1L, 1L), levels = c("a", "b"), class = "factor"),
    none = structure(c(1L, 1L, 2L), class = "factor")
  )
  message <- c(five = "has a code outside its levels", zero = "has a code outside its levels",
               negative = "has a code outside its levels", none = "is a factor without levels")
  frames <- list(list = data.frame(l = I(list(1, 2, 2))), double = data.frame(d = c(1, 2, 2)),
                 none = data.frame(row.names = 1:3))
  for (name in names(broken)) {
    f <- broken[[name]]
    for (frame in names(frames)) {
      for (na.rm in c(FALSE, TRUE)) {
        err <- tryCatch(find_constants(frames[[frame]], na.rm, by = f), error = identity)
        expect_s3_class(err, "kerum_error_value")
        expect_identical(conditionMessage(err), sprintf("`by` %s.", message[[name]]),
                         label = paste(name, frame, na.rm))
      }
    }
    expect_error(is_constant(c(1, 2, 2), by = f), sprintf("`by` %s.", message[[name]]),
                 fixed = TRUE, class = "kerum_error_value")
    expect_error(find_constants(matrix(1, 3, 2), by = list(1:3, f)),
                 sprintf("`by[[2]]` %s.", message[[name]]), fixed = TRUE, class = "kerum_error_value")
  }
  # A factor of only missing codes and no level is a factor all the same.
  expect_true(is_constant(c(1, 1), by = factor(c(NA, NA))))
  expect_false(is_constant(c(1, 2), by = factor(c(NA, NA))))
})

test_that("a factor with more levels than rows is numbered by the codes it uses", {
  levels <- as.character(seq_len(1e6))
  many <- structure(c(3L, 1000000L, 3L, NA, NA, 17L), levels = levels, class = "factor")
  expect_true(is_constant(c(1, 2, 1, 4, 4, 5), by = many))
  expect_false(is_constant(c(1, 2, 1, 4, 3, 5), by = many))
  expect_false(is_constant(c(1, 2, 3, 4, 4, 5), by = many))
  frame <- data.frame(a = c(1, 2, 1, 4, 4, 5), b = c(1, 1, 1, 1, 1, 2), l = I(list(1, 2, 1, 4, 4, 5)))
  expect_identical(find_constants(frame, by = many), c(a = TRUE, b = TRUE, l = TRUE))
  frame$b[3] <- 9
  expect_identical(find_constants(frame, by = many), c(a = TRUE, b = FALSE, l = TRUE))
  expect_identical(find_constants(frame, by = factor(many)), c(a = TRUE, b = FALSE, l = TRUE))
})

test_that("ALTREP columns and codes are read without being expanded", {
  skip_without_altrep()
  n <- 2000L
  column <- altrep_vector("constant", n, 7)
  expect_true(is_constant(column, by = rep(1:4, length.out = n)))
  expect_identical(find_constants(data.frame(a = 1:n), by = 1:n), c(a = TRUE))
  expect_identical(find_constants(data.frame(a = 1:n), by = rep(1L, n)), c(a = FALSE))
  expect_false(is_constant(1:n, by = rep(1:2, each = n / 2)))
  expect_true(is_constant(rep(1:2, each = n / 2), by = rep(1:2, each = n / 2)))
})

test_that("wrong `by` gets a classed error with the user's call", {
  expect_kerum_error(find_constants(data.frame(a = 1:3), by = 1:2),
                     "`by` must have one element per row of `x` (3), not 2.", "length")
  expect_kerum_error(find_constants(matrix(1:6, 3), by = list(1:3, 1:4)),
                     "`by` must have one element per row of `x` (3), not 4.", "length")
  expect_kerum_error(is_constant(1:3, by = factor(1:2)),
                     "`by` must have one element per element of `x` (3), not 2.", "length")
  expect_kerum_error(find_constants(matrix(1:4, 2), by = list()),
                     "`by` must hold at least one vector.", "length")
  expect_kerum_error(is_constant(1:3, by = list(1:3, NULL)),
                     "`by[[2]]` must be an atomic vector, not NULL.", "type")
  # A factor whose codes are not those of its levels: made by hand only.
  broken <- structure(c(1L, 5L), levels = "a", class = "factor")
  expect_kerum_error(is_constant(c(1, 1), by = broken), "`by` has a code outside its levels.",
                     "value")
  # Codes given to the routine directly are checked too, also where the
  # column is constant as a whole and no group is looked up.
  for (na_rm in c(FALSE, TRUE)) {
    for (column in list(c(1, 1), c(1, 2))) {
      expect_error(call_routine("_kerum_constant_groups", list(column), c(1L, 5L), 1L, 1L, na_rm),
                   "`by` has a code outside its levels.", fixed = TRUE)
    }
  }
})

test_that("columns scanned side by side are settled each on its own", {
  # Columns of one kind are compared two at a time: each that differs,
  # early or late, before or after its partner, or in a missing first
  # element, leaves the other to go on.
  n <- 3000L
  by <- rep(seq_len(60L), length.out = n)
  base <- by * 2.5
  differ_at <- function(at) {
    x <- base
    x[at] <- NA
    x
  }
  missing_first <- base
  missing_first[by == 7L] <- NA
  missing_first[which(by == 7L)[1]] <- NA
  missing_first[which(by == 7L)[2]] <- 1
  columns <- list(
    same1 = base, late = differ_at(2999L), same2 = base, early = differ_at(2L),
    mid = differ_at(1300L), mid_too = differ_at(1301L), first = missing_first, same3 = base,
    last = differ_at(n), odd = base
  )
  expected <- !names(columns) %in% c("late", "early", "mid", "mid_too", "first", "last")
  names(expected) <- names(columns)
  for (order in list(seq_along(columns), rev(seq_along(columns)), c(2, 1, 4, 3, 6, 5, 8, 7, 10, 9),
                     c(4, 2, 7, 9, 5, 1, 6, 3, 8, 10))) {
    frame <- as.data.frame(columns[order])
    expect_identical(find_constants(frame, by = by), expected[order])
    expect_identical(find_constants(as.matrix(frame), by = by), expected[order])
    expect_identical(find_constants(frame, by = factor(by)), expected[order])
  }
  # Integers and integer64 pair too, each with its own kind.
  ints <- data.frame(a = by, b = replace(by, 2000L, 0L), c = by)
  expect_identical(find_constants(ints, by = by), c(a = TRUE, b = FALSE, c = TRUE))
})

test_that("many groups in shuffled rows are compared as few", {
  # More groups than a core's caches hold, rows in no order: the scan
  # fetches keys ahead; every row must still count, the last ones too.
  set.seed(606)
  n <- 120000L
  by <- sample(rep_len(seq_len(40000L), n))
  base <- data.frame(a = by * 0.5, b = by, c = by * 2)
  expect_identical(find_constants(base, by = by), c(a = TRUE, b = TRUE, c = TRUE))
  expect_identical(find_constants(base, by = factor(by)), c(a = TRUE, b = TRUE, c = TRUE))
  for (at in c(2L, 70000L, n - 70L, n - 1L, n)) {
    changed <- base
    changed$b[at] <- 0L
    changed$c[at] <- -1
    expect_identical(find_constants(changed, by = by), c(a = TRUE, b = FALSE, c = FALSE),
                     label = paste("row", at))
  }
})

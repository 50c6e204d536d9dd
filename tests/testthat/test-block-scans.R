# The scans compare elements a block at a time (strings by their CHARSXP
# pointers) and fall back to single elements where a block fails: these
# tests put the elements that matter on both sides of the registers' and
# blocks' edges. Positions 31 to 33 and 511 to 513 straddle the blocks of
# 8-byte elements with and without the first element, which is compared on
# its own.

edge_positions <- c(2, 3, 4, 5, 9, 17, 31, 32, 33, 34, 36, 37, 511, 512, 513, 1e4)

# One text in each of the encodings R keeps apart: UTF-8, latin1 and
# unknown (native) encoding, three CHARSXPs that `==` finds equal; and the
# same bytes as "bytes", which equal only "bytes".
utf8 <- "caf\u00e9"
latin1 <- iconv(utf8, "UTF-8", "latin1")
native <- "caf\xc3\xa9"
bytes <- native
Encoding(bytes) <- "bytes"

# n copies of one element, integer64 kept.
repeated <- function(value, n) structure(rep(unclass(value), n), class = oldClass(value))

test_that("is_constant() compares strings in every encoding by R's `==`", {
  expect_identical(Encoding(c(utf8, latin1, native, bytes)),
                   c("UTF-8", "latin1", "unknown", "bytes"))
  cases <- list(
    # the element put at each position, the constant answer
    list(latin1, TRUE), list(native, TRUE), list(utf8, TRUE),
    list(bytes, FALSE), list("cafe", FALSE), list(NA_character_, FALSE),
    list(iconv("caf\u00e8", "UTF-8", "latin1"), FALSE)
  )
  wrong <- character()
  for (n in c(2, 3, 31, 32, 33, 34, 511, 512, 513, 1e4)) {
    for (first in list(utf8, latin1, native)) {
      for (case in cases) {
        for (pos in edge_positions[edge_positions <= n]) {
          x <- rep(first, n)
          x[pos] <- case[[1]]
          expected <- if (is.na(case[[1]])) TRUE else case[[2]]
          if (!identical(c(is_constant(x), is_constant(x, na.rm = TRUE)), c(case[[2]], expected)) ||
              !identical(is_constant(x), ref_is_constant(x))) {
            wrong <- c(wrong, sprintf("n = %d, first %s, %s at %d", n, Encoding(first),
                                      Encoding(case[[1]]), pos))
          }
        }
      }
    }
  }
  expect_identical(wrong, character())
  # "bytes" strings equal each other by their bytes.
  expect_true(is_constant(rep(bytes, 100)))
  bytes_too <- utf8
  Encoding(bytes_too) <- "bytes"
  expect_true(is_constant(c(rep(bytes, 50), bytes_too)))
  expect_false(is_constant(c(rep(bytes, 50), utf8)))
})

test_that("strings found equal in text do not hide a later difference", {
  # The scan remembers the CHARSXPs it found equal to the first; a string
  # that differs after them, in any encoding and anywhere, must still count.
  set.seed(11)
  equal <- list(utf8, latin1, native)
  different <- list("cafe", iconv("caf\u00e8", "UTF-8", "latin1"), "caf\u00e8", bytes)
  wrong <- character()
  for (n in c(6, 40, 600, 5000)) {
    x <- unlist(sample(equal, n, replace = TRUE))
    x[1:3] <- unlist(equal)[sample(3)]
    for (na.rm in c(FALSE, TRUE)) {
      if (!is_constant(x, na.rm = na.rm)) wrong <- c(wrong, sprintf("n = %d all equal", n))
    }
    for (bad in different) {
      for (pos in unique(c(2, 4, 5, n %/% 2, n - 1, n))) {
        y <- x
        y[pos] <- bad
        # A missing value before the difference changes nothing.
        z <- y
        z[max(2, pos - 1)] <- NA
        got <- c(is_constant(y), is_constant(y, na.rm = TRUE), is_constant(z, na.rm = TRUE))
        if (pos > 2 && any(got)) {
          wrong <- c(wrong, sprintf("n = %d, %s at %d", n, Encoding(bad), pos))
        }
        if (!identical(got[1:2], c(ref_is_constant(y), ref_is_constant(y, na.rm = TRUE)))) {
          wrong <- c(wrong, sprintf("n = %d, %s at %d (reference)", n, Encoding(bad), pos))
        }
      }
    }
  }
  expect_identical(wrong, character())
  # Each column of a matrix learns on its own.
  m <- cbind(rep(c(utf8, latin1), 50), c(rep(c(utf8, latin1), 49), utf8, "cafe"),
             rep(c(latin1, native), 50))
  expect_identical(find_constants(m), c(TRUE, FALSE, TRUE))
  expect_identical(find_constants(as.data.frame(m)), c(V1 = TRUE, V2 = FALSE, V3 = TRUE))
})

test_that("raw, integer64 and complex vectors differ at every block edge", {
  cases <- list(
    # the constant vector, the elements that differ from it
    list(as.raw(7), list(as.raw(6), as.raw(0x87))),
    list(as_integer64(5), list(as_integer64(6), as_integer64(-5), as_integer64(NA))),
    list(as_integer64(-1), list(as_integer64(0), as_integer64(NA))),
    list(complex(real = 1, imaginary = -2),
         list(complex(real = 1, imaginary = 2), complex(real = 2, imaginary = -2),
              complex(real = NA, imaginary = -2), complex(real = 1, imaginary = NaN)))
  )
  wrong <- character()
  for (case in cases) {
    for (n in c(2:40, 63:66, 127:130, 255:258, 511:514, 1e4)) {
      x <- repeated(case[[1]], n)
      if (!is_constant(x)) wrong <- c(wrong, sprintf("%s n = %d constant", class(x), n))
      for (bad in case[[2]]) {
        # With na.rm, as for the first element and this one alone.
        expected <- ref_is_constant(structure(c(unclass(x[1]), unclass(bad)), class = oldClass(x)),
                                    na.rm = TRUE)
        for (pos in unique(c(2, 3, n %/% 2, n - 1, n, edge_positions[edge_positions <= n]))) {
          if (pos < 2) next
          # Changed in the storage, without integer64's `[<-`.
          y <- unclass(x)
          y[pos] <- unclass(bad)
          class(y) <- oldClass(x)
          if (!identical(c(is_constant(y), is_constant(y, na.rm = TRUE)), c(FALSE, expected))) {
            wrong <- c(wrong, sprintf("%s n = %d, %s at %d", class(x), n, format(unclass(bad)), pos))
          }
        }
      }
    }
  }
  expect_identical(wrong, character())
})

test_that("na.rm passes over missing values inside blocks", {
  # Missing values alone, in runs, at both ends of blocks; then a value that
  # differs before, among or after them.
  types <- list(
    double = list(1.5, c(NA, NaN, -NaN), 2.5),
    negative_zero = list(0, NA, -0),
    integer = list(3L, NA_integer_, 4L),
    logical = list(TRUE, NA, FALSE),
    integer64 = list(as_integer64(-1), as_integer64(NA), as_integer64(1)),
    complex = list(1i, c(NA, complex(real = NaN, imaginary = 1), complex(real = 0, imaginary = NA)),
                   2i),
    character = list(utf8, NA_character_, "cafe")
  )
  layouts <- list(c(2), c(5, 6, 7), 30:40, c(31, 32, 33), seq(3, 1000, by = 7), seq(2, 1000, by = 2),
                  c(511, 512, 513), 100:1000)
  wrong <- character()
  for (type in names(types)) {
    value <- types[[type]][[1]]
    missing <- types[[type]][[2]]
    other <- types[[type]][[3]]
    same_other <- type == "negative_zero"
    for (n in c(40, 1000)) {
      for (layout in layouts) {
        at <- layout[layout <= n]
        x <- rep(value, n)
        x[at] <- rep_len(missing, length(at))
        if (type == "integer64") x <- structure(x, class = "integer64")
        if (!isTRUE(is_constant(x, na.rm = TRUE)) || is_constant(x) != (length(at) == 0)) {
          wrong <- c(wrong, sprintf("%s n = %d, missing at %s", type, n, deparse(at)))
        }
        free <- setdiff(seq_len(n), c(1, at))
        for (pos in unique(c(free[c(1, length(free))], at[length(at)] + 1, at[1] - 1, 33, 513))) {
          if (is.na(pos) || pos < 2 || pos > n || pos %in% at) next
          y <- unclass(x)
          y[pos] <- other
          if (type == "integer64") y <- structure(y, class = "integer64")
          if (!identical(is_constant(y, na.rm = TRUE), same_other) ||
              !identical(is_constant(y, na.rm = TRUE), ref_is_constant(y, na.rm = TRUE))) {
            wrong <- c(wrong, sprintf("%s n = %d, missing at %s, differs at %d", type, n,
                                      deparse(at), pos))
          }
        }
      }
    }
  }
  expect_identical(wrong, character())
  # Columns of a matrix and of a data frame take the same scan.
  m <- matrix(2.5, 200, 3)
  m[seq(1, 200, by = 3), ] <- NA
  m[150, 2] <- 3
  expect_identical(find_constants(m, na.rm = TRUE), c(TRUE, FALSE, TRUE))
  expect_identical(unname(find_constants(as.data.frame(m), na.rm = TRUE)), c(TRUE, FALSE, TRUE))
})

test_that("a complex number with one part missing is missing, whatever the other part", {
  # A register lets a NaN part pass but not a differing part beside it; the
  # elements one at a time settle such numbers.
  half_missing <- c(complex(real = NA, imaginary = 9), complex(real = 9, imaginary = NaN))
  for (n in c(10, 40, 1000)) {
    for (pos in c(2, 5, 32, 33, n)) {
      x <- rep(1 + 1i, n)
      x[pos] <- half_missing[[1 + pos %% 2]]
      expect_true(is_constant(x, na.rm = TRUE), label = sprintf("n = %d, pos = %d", n, pos))
      expect_false(is_constant(x), label = sprintf("n = %d, pos = %d", n, pos))
    }
  }
})

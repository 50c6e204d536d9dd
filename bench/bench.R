# Times kerum's routines against floors (what the machine can do at best) and
# against the peers an R user would reach for, in one R process.
#
# Usage: Rscript bench/bench.R [--quick] [--cases=REGEX]
#        (or make bench / make bench-quick)
# --quick uses small sizes, to check that the script runs; --cases times
# only the cases whose names match REGEX (for example --cases=bandwidths,
# to compare two builds side by side).

quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
cases <- sub("^--cases=", "", grep("^--cases=", commandArgs(trailingOnly = TRUE), value = TRUE))
cases <- if (length(cases)) cases[[1]] else ""
size <- function(n) if (quick) max(10, n %/% 1000) else n
options(width = 150)
# The machine is shared: each case is timed in several rounds, and each
# method keeps its best median.
rounds <- if (quick) 1L else 3L

suppressPackageStartupMessages({
  library(kerum)
  library(bench)
})
has <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# What is measured: the machine, kerum's build, and each peer's version and
# library.
cat(sprintf("%s, %s, R %s\n", Sys.info()[["nodename"]], utils::sessionInfo()$running,
            getRversion()))
cpu <- if (file.exists("/proc/cpuinfo")) grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
if (length(cpu) > 0L) cat(sprintf("%s, %d cores\n", sub(".*: ", "", cpu[[1]]), length(cpu)))
configuration <- .Call(kerum:::`_kerum_configuration`)
cat(sprintf("kerum %s: %s, fast path %s\n", utils::packageVersion("kerum"),
            configuration$instruction_set, if (configuration$fast_bandwidths) "on" else "off"))
for (pkg in c("Rcpp", "bench", "collapse", "matrixStats", "data.table")) {
  if (has(pkg)) {
    cat(sprintf("%-12s %-10s %s\n", pkg, utils::packageVersion(pkg),
                dirname(find.package(pkg))))
  }
}
cat("\n")

# The floors, compiled as fast as this machine allows. R puts its own -O2
# after PKG_CXXFLAGS, so the flags go in a user Makevars.
flags <- "-O3 -march=native"
makevars <- tempfile(fileext = ".mk")
writeLines(sprintf("%s = %s", c("CXXFLAGS", "CXX11FLAGS", "CXX14FLAGS", "CXX17FLAGS"), flags), makevars)
Sys.setenv(R_MAKEVARS_USER = makevars)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
Rcpp::sourceCpp(file.path(here, "floors.cpp"))
# SLEEF's AVX2 pow, a peer for the bandwidths where libsleef-dev is installed
# and the processor has AVX2 (a benchmark's dependency only, never kerum's).
has_sleef <- local({
  header <- c("/usr/include/sleef.h", Sys.glob("/usr/include/*/sleef.h"))
  avx2 <- file.exists("/proc/cpuinfo") && any(grepl("\\<avx2\\>", readLines("/proc/cpuinfo")))
  if (!any(file.exists(header)) || !avx2) {
    FALSE
  } else {
    Sys.setenv(PKG_LIBS = "-lsleef")
    compiled <- tryCatch({
      Rcpp::sourceCpp(file.path(here, "sleef.cpp"))
      TRUE
    }, error = function(e) FALSE)
    Sys.unsetenv("PKG_LIBS")
    compiled
  }
})
if (has_sleef) {
  version <- suppressWarnings(tryCatch(system2("pkg-config", c("--modversion", "sleef"), stdout = TRUE,
                                              stderr = FALSE), error = function(e) character()))
  cat(sprintf("SLEEF        %-10s %s\n", if (length(version)) version[[1]] else "?", "libsleef-dev"))
}
Sys.unsetenv("R_MAKEVARS_USER")

timings <- list()

# Times the named expressions (a list of functions of no argument), after
# dropping the peers whose answer differs from kerum's; `floor` names the
# method the ratios are taken to. `working_bytes` is what kerum may
# allocate beside its result (the codes of a `by` that it numbers).
run_case <- function(case, methods, floor, same = identical, working_bytes = 0) {
  if (!grepl(cases, case)) return(invisible())
  answers <- lapply(methods, function(f) f())
  agree <- vapply(answers, function(a) isTRUE(same(a, answers[["kerum"]])), logical(1))
  agree[names(methods) %in% c(floor, "noop")] <- TRUE
  if (any(!agree)) {
    message(case, ": left out (answer differs): ", paste(names(methods)[!agree], collapse = ", "))
  }
  methods <- methods[agree]
  answer <- answers[["kerum"]]
  result_bytes <- length(answer) * if (is.double(answer)) 8 else 4
  # A named result also holds its vector of names (its strings are the
  # column names, shared, not copied).
  if (!is.null(names(answer))) result_bytes <- result_bytes + 48 + 8 * length(answer)
  columns <- if (is.matrix(answer)) ncol(answer) else length(answer)
  rm(answers, answer)
  gc(FALSE)
  calls <- lapply(methods, function(f) bquote(.(f)()))
  medians <- matrix(NA_real_, rounds, length(methods))
  memory <- NULL
  for (r in seq_len(rounds)) {
    result <- do.call(bench::mark, c(calls, list(
      check = FALSE, min_iterations = 3, min_time = if (quick) 0.05 else 0.5, filter_gc = FALSE
    )))
    medians[r, ] <- as.numeric(result$median)
    memory <- result$mem_alloc
  }
  best <- apply(medians, 2, min)
  table <- data.frame(
    case = case,
    method = names(methods),
    median = format(bench::as_bench_time(best)),
    mem_alloc = format(memory),
    ratio = round(best / best[names(methods) == floor], 2),
    seconds = best,
    bytes = as.numeric(memory),
    result_bytes = result_bytes,
    working_bytes = working_bytes,
    columns = columns
  )
  print(table[c("case", "method", "median", "mem_alloc", "ratio")], row.names = FALSE)
  cat("\n")
  timings[[case]] <<- table
}

# Each function, kerum's and the peers', is looked up once and called the
# same way: `::` or a search of the attached packages in the timed call
# would add its own lookup, 0.1 to 0.2 us, to calls that take 1.
scan_methods <- function(x) {
  first <- x[[1]]
  constant <- kerum::is_constant
  methods <- list(
    kerum = function() constant(x),
    floor = if (is.double(x)) function() floor_scan(x) else function() floor_scan_int(x),
    noop = function() noop(x),
    `base all(x == x[1])` = function() all(x == first)
  )
  if (has("collapse")) {
    allv <- collapse::allv
    methods$`collapse::allv` <- function() allv(x, first)
  }
  if (has("matrixStats")) {
    all_value <- matrixStats::allValue
    methods$`matrixStats::allValue` <- function() all_value(x, value = first)
  }
  if (has("data.table")) {
    unique_n <- data.table::uniqueN
    methods$`data.table::uniqueN == 1` <- function() unique_n(x) == 1L
  }
  methods
}

for (n in c(1e7, 1e8)) {
  x <- rep(1.5, size(n))
  run_case(sprintf("is_constant, constant, n = %g", length(x)), scan_methods(x), "floor")
  x[[2]] <- 2
  run_case(sprintf("is_constant, mismatch at 2, n = %g", length(x)), scan_methods(x), "noop")
  rm(x)
}
for (x in list(rep(3L, size(1e7)), rep(TRUE, size(1e7)))) {
  run_case(sprintf("is_constant, constant %s, n = %g", typeof(x), length(x)), scan_methods(x), "floor")
}
x <- rep(3L, size(1e7))
x[[2]] <- 4L
run_case(sprintf("is_constant, mismatch at 2 integer, n = %g", length(x)), scan_methods(x), "noop")
rm(x)

# Strings, raw bytes, 64-bit integers, complex numbers and missing values
# left out, each against the floor of its element size (a pointer is 8
# bytes: the double floor) or against kerum on the easy form of the same
# data. Peers that refuse a type are left out.
working <- function(methods) {
  Filter(function(f) !inherits(try(f(), silent = TRUE), "try-error"), methods)
}
element_methods <- function(x, floor) {
  first <- x[1]
  methods <- list(kerum = function() is_constant(x), noop = function() noop(x))
  if (!is.null(floor)) methods$floor <- floor
  if (has("collapse")) methods$`collapse::allv` <- function() collapse::allv(x, first)
  if (has("data.table")) methods$`data.table::uniqueN == 1` <- function() data.table::uniqueN(x) == 1L
  working(methods)
}
local({
  n <- size(1e7)
  x <- rep("constant text", n)
  doubles <- rep(1.5, n)
  run_case(sprintf("is_constant(character), one string, n = %g", n),
           element_methods(x, function() floor_scan(doubles)), "floor")
  n <- size(1e6)
  utf8 <- "caf\u00e9"
  mixed <- rep(c(utf8, iconv(utf8, "UTF-8", "latin1")), length.out = n)
  one <- rep(utf8, n)
  methods <- element_methods(mixed, NULL)
  methods$`kerum, one encoding` <- function() is_constant(one)
  run_case(sprintf("is_constant(character), UTF-8 and latin1 alternately, n = %g", n), methods,
           "kerum, one encoding")
  x <- rep(as.raw(7), size(4e7))
  run_case(sprintf("is_constant(raw), n = %g", length(x)), element_methods(x, function() floor_scan_raw(x)), "floor")
  if (has("bit64")) {
    x <- bit64::as.integer64(rep(7, size(1e7)))
    run_case(sprintf("is_constant(integer64), n = %g", length(x)),
             element_methods(x, function() floor_scan_int64(x)), "floor")
  }
  x <- rep(1 + 2i, size(5e6))
  run_case(sprintf("is_constant(complex), n = %g", length(x)),
           element_methods(x, function() floor_scan_complex(x)), "floor")
  n <- size(1e7)
  none <- rep(1.5, n)
  some <- none
  set.seed(2)
  some[sample.int(n, n %/% 100)] <- NA
  methods <- list(kerum = function() is_constant(some, na.rm = TRUE),
                  `kerum, none missing` = function() is_constant(none, na.rm = TRUE))
  if (has("collapse")) methods$`collapse::fndistinct == 1` <- function() collapse::fndistinct(some) == 1L
  run_case(sprintf("is_constant(na.rm = TRUE), 1 %% missing, n = %g", n), working(methods),
           "kerum, none missing")
  m <- matrix(rep(c("a", "bb", "ccc", "dddd", "e"), each = size(2e6)), size(2e6), 5)
  methods <- list(kerum = function() find_constants(m))
  if (has("collapse")) methods$`collapse::fndistinct == 1` <- function() unname(collapse::fndistinct(m) == 1L)
  if (has("data.table")) {
    methods$`data.table::uniqueN == 1` <- function() vapply(seq_len(ncol(m)), function(j) data.table::uniqueN(m[, j]) == 1L, logical(1))
  }
  run_case(sprintf("find_constants(character matrix), %g x %g", nrow(m), ncol(m)), working(methods), "kerum")
  m <- matrix("a", if (quick) 100 else 1e4, if (quick) 10 else 1e3)
  m[2, ] <- "b"
  m_double <- matrix(1.5, nrow(m), ncol(m))
  m_double[2, ] <- 2
  run_case(sprintf("find_constants(character matrix), mismatch in row 2, %g x %g", nrow(m), ncol(m)),
           list(kerum = function() find_constants(m), `kerum on doubles` = function() find_constants(m_double)),
           "kerum on doubles")
})

column_methods <- function(m) {
  methods <- list(
    kerum = function() find_constants(m),
    floor = if (is.double(m)) function() floor_columns(m) else function() floor_columns_int(m),
    `early-exit loop` = if (is.double(m)) function() early_exit_columns(m),
    `base apply` = function() apply(m, 2, function(col) all(col == col[[1]]))
  )
  if (has("matrixStats")) {
    methods$`matrixStats::colRanges` <- function() {
      r <- matrixStats::colRanges(m)
      r[, 1] == r[, 2]
    }
  }
  if (has("collapse")) methods$`collapse::fndistinct == 1` <- function() unname(collapse::fndistinct(m) == 1L)
  Filter(Negate(is.null), methods)
}

for (shape in list(c(1e4, 1e3), c(1e6, 10), c(10, 1e6))) {
  rows <- if (quick) max(2, shape[[1]] %/% 100) else shape[[1]]
  cols <- if (quick) max(2, shape[[2]] %/% 100) else shape[[2]]
  m <- matrix(1.5, rows, cols)
  run_case(sprintf("find_constants, constant, %g x %g", rows, cols), column_methods(m), "floor")
}
m <- matrix(1.5, if (quick) 100 else 1e4, if (quick) 10 else 1e3)
m[2, ] <- 2
run_case(sprintf("find_constants, mismatch in row 2, %g x %g", nrow(m), ncol(m)), column_methods(m), "early-exit loop")
m <- matrix(3L, if (quick) 100 else 1e4, if (quick) 10 else 1e3)
run_case(sprintf("find_constants, constant integer, %g x %g", nrow(m), ncol(m)), column_methods(m), "floor")
rm(m)

# Data frames, against collapse::varying() (TRUE for the columns that vary)
# and against kerum on the same data as a matrix, where they fit one.
frame_methods <- function(df) {
  methods <- list(kerum = function() find_constants(df))
  if (all(vapply(df, is.double, logical(1)))) {
    m <- as.matrix(df)
    methods$`kerum on the matrix` <- function() find_constants(m)
  }
  if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(df)
  methods
}
same_columns <- function(a, b) identical(unname(a), unname(b))

rows <- size(1e6)
# Fifty distinct columns: one column repeated would stay in the cache.
columns_of <- function(value) {
  lapply(stats::setNames(1:50, paste0("v", 1:50)), function(j) rep(value, rows))
}
frames <- list(
  `50 integer columns` = as.data.frame(columns_of(7L)),
  `50 double columns` = as.data.frame(columns_of(7.5))
)
varying <- frames$`50 double columns`
varying[2, ] <- 8.5
frames$`50 double columns, row 2 differs` <- varying
frames$`mixed double/integer/factor/Date/character columns` <- data.frame(
  d = rep(1.5, rows), i = rep(2L, rows), f = factor(rep("a", rows)),
  t = rep(as.Date("2026-12-22"), rows), s = rep("x", rows)
)
rm(varying)
for (shape in names(frames)) {
  df <- frames[[shape]]
  reference <- if ("kerum on the matrix" %in% names(frame_methods(df))) "kerum on the matrix" else "kerum"
  run_case(sprintf("find_constants(df), %g rows, %s", nrow(df), shape), frame_methods(df), reference, same_columns)
}
cols <- if (quick) 1000 else 1e5
df <- as.data.frame(matrix(1.5, 10, cols))
run_case(sprintf("find_constants(df), 10 rows, %g double columns", cols), frame_methods(df), "kerum on the matrix", same_columns)
rm(frames, df)

# Constancy within groups: panel data of 1e7 rows and 10 double columns,
# each constant within the 1e5 levels of a factor, with the rows sorted by
# group (as panels usually are) and shuffled; against collapse::varying().
rows <- size(1e7)
levels <- max(2, rows %/% 100)
for (layout in c("rows sorted by group", "rows shuffled")) {
  ids <- rep_len(seq_len(levels), rows)
  ids <- if (layout == "rows sorted by group") sort(ids) else sample(ids)
  g <- factor(ids)
  df <- as.data.frame(lapply(stats::setNames(1:10, paste0("v", 1:10)), function(j) ids * 1.5 + j))
  methods <- list(kerum = function() find_constants(df, by = g))
  if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(df, g)
  run_case(sprintf("find_constants(df, by = factor), %g x 10, %g groups, %s", rows, levels, layout),
           methods, "kerum", same_columns)
}
rm(df, g, ids)

# Grouping keys of every kind, each numbered into codes (4 bytes a row,
# allocated with the result): a Date, the same days as integers, quarters
# (doubles whose low bits are all zero, as a Date's are) and doubles of
# short significand over the whole range of exponents; against
# collapse::varying().
local({
  rows <- size(1e7)
  set.seed(3)
  dates <- as.Date("1990-01-01") + sample(0:29999, rows, TRUE)
  keys <- list(Date = dates, `the Date's integers` = as.integer(dates),
               quarters = sample(1:20000, rows, TRUE) / 4)
  for (name in names(keys)) {
    g <- keys[[name]]
    # Constant within the groups, not as a whole (which needs no groups).
    x <- as.double(g)
    methods <- list(kerum = function() is_constant(x, by = g))
    if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(x, g)
    run_case(sprintf("is_constant(by = %s), %g rows, 3e4 groups", name, rows), methods, "kerum",
             working_bytes = 4 * rows)
  }
  v <- sample(outer(1 + (0:31) / 32, 2^(-1000:1000)), size(2e5), TRUE)
  methods <- list(kerum = function() is_constant(v, by = v))
  if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(v, v)
  run_case(sprintf("is_constant(v, by = v), short significands, %g rows", length(v)), methods,
           "kerum", working_bytes = 4 * length(v))
})

# Strings in `by`: 4e6 distinct ones, against match() on the same vector;
# and a frame of the shape of nycflights13's flights (336,776 rows, 19
# columns) by its tail numbers (about 4,000 strings of 5 or 6 ASCII
# characters, scattered over the rows, and NA): all columns, one constant
# as a whole (year) and one constant within tail numbers only (seats).
local({
  set.seed(4)
  s <- as.character(sample.int(size(4e6)))
  # Not constant as a whole, which would be told without the groups.
  x <- as.double(s)
  methods <- list(kerum = function() is_constant(x, by = s),
                  `base match(s, unique(s))` = function() match(s, unique(s)))
  if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(x, s)
  run_case(sprintf("is_constant(by = character), %g distinct strings", length(s)), methods,
           "base match(s, unique(s))", working_bytes = 4 * length(s))
  rows <- if (quick) 3368L else 336776L
  pick <- function(values) sample(values, rows, TRUE)
  tails <- unique(vapply(seq_len(8000), function(k) {
    paste0("N", paste(sample(c(LETTERS, 0:9), sample(4:5, 1), TRUE), collapse = ""))
  }, ""))[seq_len(4000)]
  flights <- data.frame(
    year = rep(2013L, rows), month = sort(pick(1:12)), day = pick(1:31),
    dep_time = pick(1:2400), sched_dep_time = pick(500:2300), dep_delay = as.double(pick(-20:300)),
    arr_time = pick(1:2400), sched_arr_time = pick(1:2400), arr_delay = as.double(pick(-50:300)),
    carrier = pick(c("UA", "AA", "B6", "DL", "EV", "MQ", "US", "WN", "VX", "FL", "AS", "9E")),
    flight = pick(1:8000), tailnum = replace(pick(tails), sample.int(rows, rows %/% 135), NA),
    origin = pick(c("EWR", "LGA", "JFK")), dest = pick(sprintf("D%03d", 1:105)),
    air_time = as.double(pick(20:695)), distance = as.double(pick(17:4983)),
    hour = as.double(pick(1:23)), minute = as.double(pick(0:59)),
    time_hour = as.POSIXct("2013-01-01", tz = "UTC") + sort(pick(0:31535999)),
    stringsAsFactors = FALSE
  )
  g <- flights$tailnum
  # The seats of each plane: constant within tail numbers, not as a whole,
  # so that only a scan within the groups can tell (year, constant as a
  # whole, is told without one).
  flights$seats <- sample(50:400, length(tails), TRUE)[match(g, tails)]
  # collapse::varying() leaves missing values out by default, so kerum does
  # too: the NA group of tailnum holds NA in the tailnum column.
  for (columns in list(setdiff(names(flights), "seats"), "year", "seats")) {
    df <- flights[columns]
    methods <- list(kerum = function() find_constants(df, na.rm = TRUE, by = g))
    if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(df, g)
    shape <- if (length(columns) == 1L) sprintf("1 (%s)", columns) else ncol(df)
    run_case(sprintf("find_constants(flights-shaped, by = tailnum), %d x %s", rows, shape),
             methods, "kerum", same_columns, working_bytes = 4 * rows)
  }
})

# A factor of 1e8 levels of which two rows use two: the levels are R's
# deferred strings, never expanded, so that only their number is there.
local({
  f <- structure(1:2, levels = as.character(seq_len(1e8)), class = "factor")
  df <- data.frame(a = 1:2)
  methods <- list(kerum = function() find_constants(df, by = f))
  if (has("collapse")) methods$`!collapse::varying` <- function() !collapse::varying(df, f)
  run_case("find_constants(2 rows, by = factor of 1e8 levels)", methods, "kerum", same_columns,
           working_bytes = 8)
})

# Sparse matrices (Matrix's dgCMatrix), without densifying.
if (has("Matrix")) {
  set.seed(1)
  m <- Matrix::rsparsematrix(size(1e6), 2000, 1e-4)
  m[, 1:10] <- 0
  methods <- list(kerum = function() find_constants(m))
  run_case(sprintf("find_constants(dgCMatrix), %g x %g, density 1e-4", nrow(m), ncol(m)),
           methods, "kerum")
  rm(m)
}

bandwidth_methods <- function(values, scales, exponents) {
  out <- matrix(0, length(values), length(scales))
  methods <- list(
    kerum = function() get_bandwidths(values, scales, exponents),
    `pow floor` = function() floor_pow(values, scales, exponents, out),
    `SLEEF AVX2` = if (has_sleef) function() sleef_bandwidths(values, scales, exponents),
    `base vapply` = function() vapply(seq_along(scales), function(j) scales[[j]] / values^exponents[[j]], values),
    `base outer` = function() outer(values, seq_along(scales), function(v, j) scales[j] / v^exponents[j])
  )
  Filter(Negate(is.null), methods)
}
same_bandwidths <- function(a, b) {
  isTRUE(all.equal(unname(a), unname(b), tolerance = 1e-12)) &&
    identical(is.nan(a), is.nan(b))
}

# Every shape of grid, general and cheap exponents. The values spread over
# several orders of magnitude; with few columns each value's logarithm
# serves only a few entries, with few rows each column's terms.
set.seed(1)
for (shape in list(c(1000, 1000), c(1e6, 3), c(3, 1e6), c(1e7, 1))) {
  n <- if (quick) max(3, shape[[1]] %/% 100) else shape[[1]]
  m <- if (quick) max(1, shape[[2]] %/% 100) else shape[[2]]
  values <- exp(runif(n, 0, if (m <= 3) 12 else 10))
  scales <- runif(m, 0.1, 10)
  general <- runif(m, -1.5, 1.5)
  run_case(sprintf("get_bandwidths, general exponents, %g x %g", n, m),
           bandwidth_methods(values, scales, general), "pow floor", same_bandwidths)
  special <- rep_len(c(0.5, 1, 2, -1), m)
  run_case(sprintf("get_bandwidths, exponents 0.5, 1, 2, -1, %g x %g", n, m),
           bandwidth_methods(values, scales, special), "pow floor", same_bandwidths)
}

# Fresh results: get_bandwidths() against R's own matrix(0, n, m) of the same
# size, 25 calls each, best of 5 (proc.time()), in a child R process in
# which glibc gives every large vector fresh memory (a fixed mmap
# threshold; glibc's own moves after the first free, so that whether a
# result is fresh would depend on what ran before). This is the cost of a
# first call in a new session, page faults included.
fresh_script <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(kerum))",
  "args <- as.numeric(commandArgs(TRUE)); n <- args[1]; m <- args[2]",
  "set.seed(1); v <- exp(runif(n, 0, 12)); s <- runif(m, 0.1, 10); e <- runif(m, -1.5, 1.5)",
  "loop <- function(f) min(vapply(1:5, function(r) { gc(); t0 <- proc.time()[[3]]",
  "  for (k in 1:25) f(); (proc.time()[[3]] - t0) / 25 }, 0))",
  "cat(loop(function() get_bandwidths(v, s, e)), loop(function() matrix(0, n, m)), '\\n')"
), fresh_script)
fresh <- list()
for (shape in list(c(1000, 1000), c(1e6, 3))) {
  n <- if (quick) shape[[1]] %/% 100 else shape[[1]]
  m <- shape[[2]]
  out <- system2(file.path(R.home("bin"), "Rscript"), c(fresh_script, n, m), stdout = TRUE,
                 env = c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_MMAP_MAX_=65536"))
  times <- as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
  fresh[[sprintf("%g x %g", n, m)]] <- times
}
cat("Fresh results (best of 5 rounds of 25 calls, in a child process):\n")
for (shape in names(fresh)) {
  cat(sprintf("  %-12s get_bandwidths %7.2f ms  matrix(0, n, m) %7.2f ms  ratio %.2f\n", shape,
              1e3 * fresh[[shape]][1], 1e3 * fresh[[shape]][2], fresh[[shape]][1] / fresh[[shape]][2]))
}
cat("\n")

# The memory get_bandwidths() needs beyond its result, R's or C++'s: the
# growth of peak resident memory in a child R process (Linux only).
memory_growth <- NULL
if (file.exists("/proc/self/status")) {
  memory_script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(kerum))",
    "args <- as.numeric(commandArgs(TRUE)); n <- args[1]; m <- args[2]",
    "set.seed(1); v <- exp(runif(n, 0, 10)); s <- runif(m, 0.1, 10); e <- runif(m, -1.5, 1.5)",
    "peak <- function() as.numeric(gsub('[^0-9]', '', grep('VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "invisible(get_bandwidths(2, 1, 0.3))  # what a first call sets up once",
    "gc(); before <- peak(); x <- get_bandwidths(v, s, e); cat(peak() - before, '\\n')"
  ), memory_script)
  memory_growth <- list()
  for (shape in list(c(1000, 1000), c(1e6, 3), c(3, 1e6), c(1e7, 1))) {
    n <- if (quick) max(3, shape[[1]] %/% 100) else shape[[1]]
    m <- if (quick) max(1, shape[[2]] %/% 100) else shape[[2]]
    out <- system2(file.path(R.home("bin"), "Rscript"), c(memory_script, n, m), stdout = TRUE)
    memory_growth[[sprintf("%g x %g", n, m)]] <- c(grown = as.numeric(out[length(out)]) / 1024,
                                                   result = 8 * n * m / 2^20)
  }
  cat("Peak resident memory of a child process, growth in one call:\n")
  for (shape in names(memory_growth)) {
    g <- memory_growth[[shape]]
    cat(sprintf("  %-12s grew %7.1f MB for a %7.1f MB result: %+.1f MB\n", shape, g[["grown"]],
                g[["result"]], g[["grown"]] - g[["result"]]))
  }
  cat("\n")
}

all_timings <- do.call(rbind, unname(timings))
cat("All cases (best median of", rounds, "rounds; ratio to each case's floor):\n")
print(all_timings[c("case", "method", "median", "mem_alloc", "ratio")], row.names = FALSE)

# The targets, from the table above.
best_time <- function(case, method) {
  row <- all_timings[all_timings$case == case & all_timings$method == method, ]
  if (nrow(row) == 0L) NA_real_ else row$ratio[[1]]
}
check_target <- function(what, case, value, limit, at_most = TRUE) {
  ok <- if (at_most) value <= limit else value >= limit
  cat(sprintf("%-4s %-62s %-52s %6.2f (%s %.2f)\n", if (isTRUE(ok)) "met" else "MISS",
              what, case, value, if (at_most) "<=" else ">=", limit))
}
peers <- function(case, pattern) {
  m <- all_timings[all_timings$case == case & grepl(pattern, all_timings$method), ]
  min(m$ratio)
}
# Memory: kerum allocates its result (with R's 48-byte header of a vector)
# and, with `by`, the codes of the groups; the R functions open no
# random-number scope, so there is no copy of .Random.seed.
cat("\nMemory (kerum's allocations against its result and the codes of `by`):\n")
for (case in unique(all_timings$case)) {
  row <- all_timings[all_timings$case == case & all_timings$method == "kerum", ]
  limit <- row$result_bytes + 48 + row$working_bytes
  cat(sprintf("%-4s %-80s %10s (result %s)\n", if (row$bytes <= limit) "met" else "MISS", case,
              format(bench::as_bench_bytes(row$bytes)), format(bench::as_bench_bytes(row$result_bytes))))
}

if (quick) {
  cat("\nTargets are checked on the full run only: at --quick sizes call overhead dominates.\n")
  quit(save = "no")
}
cat("\nTargets:\n")
for (case in unique(all_timings$case)) {
  kerum <- best_time(case, "kerum")
  if (grepl("^is_constant\\(character\\), one string", case)) {
    check_target("is_constant(character) / 8-byte floor", case, kerum, 1.3)
    check_target("collapse::allv / is_constant(character)", case,
                 best_time(case, "collapse::allv") / kerum, 1.5, FALSE)
  } else if (grepl("^is_constant\\(character\\), UTF-8 and latin1", case)) {
    check_target("two encodings / one encoding", case, kerum, 2)
  } else if (grepl("^is_constant\\((raw|complex)\\)", case)) {
    check_target("is_constant / floor of its element size", case, kerum, 1.3)
  } else if (grepl("^is_constant\\(integer64\\)", case)) {
    check_target("is_constant(integer64) / 64-bit integer floor", case, kerum, 1.2)
  } else if (grepl("^is_constant\\(na.rm", case)) {
    check_target("1 % missing / none missing, na.rm = TRUE", case, kerum, 1.2)
  } else if (grepl("^find_constants\\(character matrix\\), mismatch", case)) {
    check_target("character early exit / double early exit", case, kerum, 1.5)
  } else if (grepl("^find_constants\\(character matrix\\)", case)) {
    check_target("collapse::fndistinct / find_constants(character)", case,
                 best_time(case, "collapse::fndistinct == 1"), 1.5, FALSE)
  } else if (grepl("^find_constants\\(df, by = factor\\)", case)) {
    check_target("collapse::varying / find_constants(df, by = factor)", case,
                 best_time(case, "!collapse::varying"), 1.5, FALSE)
  } else if (grepl("^is_constant\\(by = (Date|quarters)", case)) {
    integers <- sub("^is_constant\\(by = [a-zA-Z]+", "is_constant(by = the Date's integers", case)
    seconds <- function(case) all_timings$seconds[all_timings$case == case & all_timings$method == "kerum"]
    check_target("by these doubles / by the Date's integers", case, seconds(case) / seconds(integers), 2)
    check_target("!collapse::varying / kerum", case, best_time(case, "!collapse::varying"), 1, FALSE)
  } else if (grepl("^is_constant\\(by = the Date's integers", case)) {
    check_target("!collapse::varying / kerum", case, best_time(case, "!collapse::varying"), 1, FALSE)
  } else if (grepl("^is_constant\\(v, by = v\\), short", case)) {
    seconds <- all_timings$seconds[all_timings$case == case & all_timings$method == "kerum"]
    check_target("short significands, seconds", case, seconds, 0.1)
  } else if (grepl("^is_constant\\(by = character\\)", case)) {
    check_target("kerum / match(s, unique(s))", case, kerum, 1)
  } else if (grepl("^find_constants\\(flights-shaped", case)) {
    check_target("!collapse::varying / kerum", case, best_time(case, "!collapse::varying") / kerum, 1.5,
                 FALSE)
  } else if (grepl("levels\\)$", case)) {
    seconds <- all_timings$seconds[all_timings$case == case & all_timings$method == "kerum"]
    check_target("2 rows by 1e8 levels, milliseconds", case, 1000 * seconds, 50)
  } else if (grepl("^find_constants\\(dgCMatrix\\)", case)) {
    seconds <- all_timings$seconds[all_timings$case == case & all_timings$method == "kerum"]
    check_target("find_constants(dgCMatrix), milliseconds", case, 1000 * seconds, 50)
  } else if (grepl("^is_constant, constant, n", case)) {
    check_target("is_constant full scan / floor", case, kerum, 1.10)
    check_target("fastest peer / is_constant", case, peers(case, "::|base") / kerum, 1.25, FALSE)
  } else if (grepl("^is_constant, constant", case)) {
    check_target("is_constant full scan / integer floor", case, kerum, 1.15)
    check_target("collapse::allv / is_constant", case, best_time(case, "collapse::allv") / kerum, 1.25, FALSE)
  } else if (grepl("^is_constant, mismatch at 2 integer", case)) {
    check_target("is_constant early exit / no-op routine", case, kerum, 1.6)
    check_target("collapse::allv / is_constant", case, best_time(case, "collapse::allv") / kerum, 1, FALSE)
  } else if (grepl("^is_constant, mismatch", case)) {
    check_target("is_constant early exit / no-op routine", case, kerum, 1.2)
    check_target("collapse::allv / is_constant", case, best_time(case, "collapse::allv") / kerum, 1, FALSE)
  } else if (grepl("^find_constants, constant integer", case)) {
    check_target("find_constants / integer floor", case, kerum, 1.15)
  } else if (grepl("^find_constants, constant", case)) {
    check_target("find_constants / floor", case, kerum, 1.15)
    check_target("matrixStats::colRanges / find_constants", case,
                 best_time(case, "matrixStats::colRanges") / kerum, 1.5, FALSE)
  } else if (grepl("^find_constants, mismatch", case)) {
    check_target("find_constants early exit / early-exit loop", case, kerum, 1.5)
  } else if (grepl("^find_constants\\(df\\).*integer columns", case)) {
    check_target("collapse::varying / find_constants(df)", case,
                 best_time(case, "!collapse::varying") / kerum, 1.25, FALSE)
  } else if (grepl("^find_constants\\(df\\).*50 double columns$", case)) {
    check_target("find_constants(df) / the same data as a matrix", case, kerum, 1.3)
  } else if (grepl("^find_constants\\(df\\)", case)) {
    check_target("collapse::varying / find_constants(df)", case,
                 best_time(case, "!collapse::varying") / kerum, 1, FALSE)
  } else if (grepl("general exponents", case)) {
    check_target("get_bandwidths / pow floor", case, kerum, 0.35)
    if (has_sleef) {
      check_target("get_bandwidths / SLEEF AVX2 pow", case, kerum / best_time(case, "SLEEF AVX2"), 0.5)
    }
    check_target("fastest base R idiom / get_bandwidths", case, peers(case, "^base") / kerum, 1.3, FALSE)
  } else {
    general <- sub("exponents 0.5, 1, 2, -1", "general exponents", case, fixed = TRUE)
    check_target("get_bandwidths, cheap exponents / pow floor", case, kerum, 0.2)
    seconds <- function(case) all_timings$seconds[all_timings$case == case & all_timings$method == "kerum"]
    check_target("cheap exponents / general exponents", case, seconds(case) / seconds(general), 0.6)
  }
}
for (shape in names(fresh)) {
  check_target("fresh get_bandwidths / matrix(0, n, m)", shape, fresh[[shape]][1] / fresh[[shape]][2], 1)
}
for (shape in names(memory_growth)) {
  g <- memory_growth[[shape]]
  check_target("peak memory beyond the result (MB)", shape, g[["grown"]] - g[["result"]], 4)
}


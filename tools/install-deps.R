# Installs the R packages that the named make targets need and that are
# missing (or too old), from the repositories R is configured with.
#
# Usage: Rscript tools/install-deps.R pkg[>=version] ...

wanted <- commandArgs(trailingOnly = TRUE)
if (length(wanted) == 0L) {
  wanted <- c("Rcpp", "testthat>=3.2.0")
}

name <- sub(">=.*$", "", wanted)
minimum <- ifelse(grepl(">=", wanted, fixed = TRUE), sub("^.*>=", "", wanted), "0")

is_missing <- function(pkg, version) {
  installed <- tryCatch(utils::packageVersion(pkg), error = function(e) NULL)
  is.null(installed) || installed < version
}
missing <- name[mapply(is_missing, name, minimum)]
if (length(missing) == 0L) {
  quit(save = "no")
}

repos <- getOption("repos")
cran <- if ("CRAN" %in% names(repos)) repos[["CRAN"]] else ""
if (!nzchar(cran) || cran == "@CRAN@") {
  utils::chooseCRANmirror(graphics = FALSE, ind = 1)
}

# Fall back on the user library when the default one is not writable.
lib <- .libPaths()[[1L]]
if (file.access(lib, 2L) != 0L) {
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
}

message("Installing ", paste(missing, collapse = ", "), " into ", lib)
ncpus <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
utils::install.packages(missing, lib = lib, Ncpus = ncpus)

still_missing <- name[mapply(is_missing, name, minimum)]
if (length(still_missing) > 0L) {
  stop("Could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
}

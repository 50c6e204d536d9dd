# Installs the named R packages where they are missing or older than asked,
# from the repositories R is configured with, with whatever of their
# dependencies is missing too.
#
# Usage: Rscript tools/install-deps.R pkg[>=version] ...
#        Rscript tools/install-deps.R --description=Imports,LinkingTo,...
# The second form installs what those fields of DESCRIPTION name.
#
# Versions are read from the libraries' DESCRIPTION files, never by loading
# a package: once a namespace is loaded, this process would go on reporting
# its version even after a newer copy is installed.

args <- commandArgs(trailingOnly = TRUE)
fields <- sub("^--description=", "", grep("^--description=", args, value = TRUE))
from_description <- if (length(fields) > 0L) {
  fields <- strsplit(fields, ",", fixed = TRUE)[[1L]]
  entries <- read.dcf("DESCRIPTION", fields = fields)
  entries <- unlist(strsplit(entries[!is.na(entries)], ","))
  # "testthat (>= 3.0.0)" becomes "testthat>=3.0.0".
  entries <- gsub("[[:space:]()]", "", entries)
  entries[nzchar(entries) & !grepl("^R(>=|$)", entries)]
}
wanted <- unique(c(grep("^--", args, value = TRUE, invert = TRUE), from_description))
name <- sub(" *>=.*$", "", wanted)
minimum <- ifelse(grepl(">=", wanted, fixed = TRUE), sub("^.*>= *", "", wanted), "0.0")

# The packages of `name` that R would not load at the version asked: missing,
# or older in the first library on the path that has them.
missing_packages <- function() {
  installed <- utils::installed.packages(noCache = TRUE)[, c("Package", "Version"), drop = FALSE]
  new_enough <- function(pkg, version) {
    found <- installed[installed[, "Package"] == pkg, "Version"]
    length(found) > 0L && package_version(found[[1L]]) >= package_version(version)
  }
  name[!mapply(new_enough, name, minimum)]
}

todo <- missing_packages()
if (length(todo) == 0L) {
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
message("Installing ", paste(todo, collapse = ", "), " into ", lib)
ncpus <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
utils::install.packages(todo, lib = lib, Ncpus = ncpus)

still_missing <- missing_packages()
if (length(still_missing) > 0L) {
  stop("Could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
}

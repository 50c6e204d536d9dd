# Installs the R packages that the named make targets need and that are
# missing (or too old), with any of their dependencies that are missing,
# from the repositories R is configured with.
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
loads <- function(pkg) {
  suppressPackageStartupMessages(requireNamespace(pkg, quietly = TRUE))
}
outdated <- function() name[mapply(is_missing, name, minimum)]
broken <- function() union(outdated(), name[!vapply(name, loads, logical(1))])
if (length(broken()) == 0L) {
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
ncpus <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
install <- function(pkgs) {
  message("Installing ", paste(pkgs, collapse = ", "), " into ", lib)
  utils::install.packages(pkgs, lib = lib, Ncpus = ncpus)
}

if (length(outdated()) > 0L) {
  install(outdated())
}

# A package found in one library may need dependencies from a library that
# is not on this machine's path; install whatever is not found.
available <- utils::available.packages()
needed <- unlist(tools::package_dependencies(
  name, db = available, which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE
))
absent <- setdiff(unique(needed), rownames(utils::installed.packages()))
if (length(absent) > 0L) {
  install(absent)
}

if (length(broken()) > 0L) {
  stop("Could not install: ", paste(broken(), collapse = ", "), call. = FALSE)
}

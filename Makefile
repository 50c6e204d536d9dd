# Set-up and checks for kerum. `make demo` installs what the package needs
# (Rcpp) where it is missing, `make test` also what the tests suggest
# (DESCRIPTION's Suggests: testthat, tibble, bit64, data.table, Matrix),
# from R's configured repositories; `make test` also installs pandoc (with
# apt-get, as root) for R CMD check.

R       ?= R
RSCRIPT ?= Rscript
PKG     := kerum
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz

# Checks that need the network, or tools outside R, are switched off.
# NOT_CRAN=true runs the tests that CRAN would skip (gctorture). The
# installed size is allowed 8 MB: R's -g puts the debug information of
# Rcpp's headers into every file of src/ (the library is 6 MB with it,
# 0.5 MB stripped), past the 5 MB at which the check notes the size.
CHECK_ENV := NOT_CRAN=true \
             _R_CHECK_CRAN_INCOMING_REMOTE_=false \
             _R_CHECK_SYSTEM_CLOCK_=false \
             _R_CHECK_RD_VALIDATE_RD2HTML_=false \
             _R_CHECK_PKG_SIZES_THRESHOLD_=8

.PHONY: deps test-deps bench-deps demo figures install build test bench bench-quick robustness accuracy document clean

deps:
	$(RSCRIPT) tools/install-deps.R --description=Imports,LinkingTo

test-deps:
	sh tools/install-system-deps.sh
	$(RSCRIPT) tools/install-deps.R --description=Imports,LinkingTo,Suggests

install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .

# The demo draws its figure into the working directory, demo-output/.
demo: install
	mkdir -p demo-output
	cd demo-output && $(RSCRIPT) -e 'demo("kerum", package = "kerum", ask = FALSE)'

# Development only: refreshes the README's figure from the demo.
figures: demo
	mkdir -p man/figures
	cp demo-output/kerum-bandwidths.png man/figures/bandwidths.png

build: deps
	rm -f $(TARBALL)
	$(R) CMD build --no-build-vignettes .

# R CMD check fails only on errors; warnings and notes fail here too.
test: test-deps build
	rm -rf $(PKG).Rcheck
	$(CHECK_ENV) $(R) CMD check --as-cran --no-manual $(TARBALL)
	@tail -n 1 $(PKG).Rcheck/00check.log | grep -qx 'Status: OK' || \
	  { echo 'R CMD check did not end with "Status: OK"'; exit 1; }
	@sh tools/test-summary.sh

# Benchmarks against floors and peers; their packages are not kerum's
# dependencies, so they are installed here (Debian's builds where apt-get
# can be used). glibc's mmap is off, so that page faults do not blur the
# figures; the fresh-result case measures them on purpose, in a process of
# its own.
bench-deps:
	sh tools/install-bench-deps.sh

bench: install bench-deps
	MALLOC_MMAP_MAX_=0 $(RSCRIPT) bench/bench.R

bench-quick: install bench-deps
	MALLOC_MMAP_MAX_=0 $(RSCRIPT) bench/bench.R --quick

# Development only: what R errors and interrupts inside the routines cost.
robustness: install
	$(RSCRIPT) bench/robustness.R

# Development only, not run in CI (about 10^7 entries against a long double
# reference; needs x86-64's 64-bit long double).
accuracy: install
	$(RSCRIPT) bench/accuracy.R

# Development only: regenerates man/ and NAMESPACE (needs roxygen2).
document:
	$(RSCRIPT) -e 'roxygen2::roxygenise()'
	rm -f src/*.o src/*.so

clean:
	rm -rf $(PKG).Rcheck $(PKG)_*.tar.gz src/*.o src/*.so

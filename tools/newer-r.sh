#!/usr/bin/env bash
# Checks kerum on the R of another Debian suite, in an amd64 chroot
# (tools/chroot.sh): trixie has R 4.5 with gcc 14 and clang 19, sid the
# newest R that Debian has, with its newest gcc and clang. There:
# - installs with gcc and with clang, each with -Wall -Wextra -pedantic, and
#   fails on any warning from the package's own sources;
# - builds the tarball and runs R CMD check --as-cran on it, with the PDF
#   manual where TeX is installed (KERUM_MANUAL=true, which installs it) and
#   only the checks that need the network switched off, with NOT_CRAN=true
#   so that the whole suite runs; fails unless it ends with "Status: OK".
#
# Usage: tools/newer-r.sh SUITE   (from the package root, as root)
set -euo pipefail
cd "$(dirname "$0")/.."
suite=$1
. tools/chroot.sh

packages="r-base-dev r-cran-rcpp r-cran-testthat r-cran-tibble r-cran-matrix r-cran-bit64
  r-cran-data.table qpdf tidy pandoc clang"
if [ "${KERUM_MANUAL:-false}" = true ]; then
  packages="$packages texlive-latex-base texlive-latex-recommended texlive-fonts-recommended"
fi
# shellcheck disable=SC2086
root=$(kerum_chroot amd64 "$suite" $packages)

work=$(mktemp -d "$root/tmp/kerum.XXXXXX")
inside=/tmp/$(basename "$work")
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"

in_chroot "$root" R --version | head -n 1
in_chroot "$root" gcc --version | head -n 1
in_chroot "$root" clang --version | head -n 1

# Installs with each compiler; the package's own warnings fail the stage.
for compilers in "gcc g++" "clang clang++"; do
  set -- $compilers
  in_chroot "$root" sh -c "cd $inside/kerum && sh tools/install-checked.sh $inside/lib-$1 $1 $2 \
    '-g -O2 -Wall -Wextra -pedantic'"
done
tools/check-avx2.sh "$work/lib-clang/kerum/libs/kerum.so"

manual=--no-manual
if [ "${KERUM_MANUAL:-false}" = true ]; then
  manual=""
  # Debian's TeX without texlive-fonts-extra has no inconsolata.sty.
  in_chroot "$root" kpsewhich inconsolata.sty >/dev/null || manual_fonts="R_RD4PDF=times,hyper"
fi
start=$SECONDS
in_chroot "$root" sh -c "cd $inside && R CMD build --no-build-vignettes kerum" \
  > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
status=0
# The installed size is allowed what the Makefile allows, for the same reason.
in_chroot "$root" sh -c "cd $inside && env ${manual_fonts:-} NOT_CRAN=true \
  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  _R_CHECK_PKG_SIZES_THRESHOLD_=8 \
  R CMD check --as-cran $manual kerum_*.tar.gz" > "$work/check.log" 2>&1 || status=$?
cat "$work/check.log"
if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$work/kerum.Rcheck/00check.log")" != "Status: OK" ]; then
  echo "R CMD check on Debian $suite did not end with \"Status: OK\""
  [ ! -e "$work/kerum.Rcheck/tests/testthat.Rout.fail" ] ||
    tail -n 60 "$work/kerum.Rcheck/tests/testthat.Rout.fail"
  exit 1
fi
sh tools/test-summary.sh "$work"
echo "R CMD check on Debian $suite took $((SECONDS - start)) s${manual:+ (without the manual)}"
echo "Debian $suite: clean"

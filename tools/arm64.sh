#!/usr/bin/env bash
# Builds kerum for arm64 (aarch64) Linux with Debian's R and gcc and runs the
# test suite there, in a Debian chroot run under qemu-user; then checks that
# bandwidths computed there from inputs written here have the same bits as
# here (tools/bandwidth-bits.R). Fails on any warning from the package's own
# sources, any failing test or any bit that differs.
#
# The chroot of Debian SUITE (default bookworm, this machine's; sid has the
# newest R) is made once by tools/chroot.sh, in some five minutes, and
# reused. It needs root, and mmdebstrap, arch-test, qemu-user-static and
# binfmt-support, which are installed with apt-get where they are missing.
#
# Usage: tools/arm64.sh [SUITE [test directory]]   (from the package root, as root)
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:-bookworm}
tests=${2:-tests/testthat}
. tools/chroot.sh

root=$(kerum_chroot arm64 "$suite" r-base-dev r-cran-rcpp r-cran-testthat r-cran-tibble \
  r-cran-matrix r-cran-bit64)
work=$(mktemp -d "$root/tmp/kerum.XXXXXX")
inside=/tmp/$(basename "$work")
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
mkdir "$work/host-lib"

in_chroot "$root" uname -m | grep -qx aarch64 || { echo "the chroot does not run arm64 programs"; exit 1; }
in_chroot "$root" R --version | head -n 1
in_chroot "$root" g++ --version | head -n 1

start=$SECONDS
in_chroot "$root" sh -c "cd $inside/kerum && sh tools/install-checked.sh $inside/lib gcc g++ \
  '-g -O2 -Wall -Wextra -pedantic'"
echo "installed on arm64 in $((SECONDS - start)) s"

start=$SECONDS
# KERUM_EMULATED tells the tests that need seconds of setup to skip, and the
# memory tests to leave out resident memory, which the emulator's own code
# grows. Each test file runs in a process of its own, as many at once as
# there are processors: emulated, one after another they took over half an
# hour.
in_chroot "$root" sh -c "cd $inside/kerum && KERUM_EMULATED=true \
  sh tools/run-test-files.sh $inside/lib $tests $(nproc) $inside/test-logs"
echo "tests on arm64 took $((SECONDS - start)) s"

# The same inputs, computed here and there.
tools/copy-package.sh "$work/host"
R CMD INSTALL -l "$work/host-lib" "$work/host" > "$work/host-install.log" 2>&1 ||
  { cat "$work/host-install.log"; exit 1; }
Rscript tools/bandwidth-bits.R inputs "$work/inputs.bin"
R_LIBS="$work/host-lib" Rscript tools/bandwidth-bits.R compute "$work/inputs.bin" "$work/here.bin"
in_chroot "$root" sh -c "cd $inside/kerum && R_LIBS=$inside/lib \
  Rscript tools/bandwidth-bits.R compute $inside/inputs.bin $inside/arm64.bin"
Rscript tools/bandwidth-bits.R compare "$work/here.bin" "$work/arm64.bin"
echo "arm64 ($suite): clean"

#!/bin/sh
# Installs the package in the current directory into LIB with the C compiler
# CC, the C++ compiler CXX and FLAGS for both (any further arguments are
# added to the user Makevars as lines, see tools/makevars.sh). Fails if the
# install fails, if FLAGS did not reach CXX, or if the compiler warns about
# the package's own sources (warnings from R's or Rcpp's headers are theirs).
# The install's log is left in LIB.log. Plain sh, so that it runs in the
# Debian chroots as well as here.
#
# Usage: tools/install-checked.sh LIB CC CXX FLAGS [LINE ...]   (from the package root)
set -e
lib=$1 cc=$2 cxx=$3 flags=$4
shift 4
mkdir -p "$lib"
log=$lib.log
sh tools/makevars.sh "$cc" "$cxx" "$flags" "$@" > "$lib.Makevars"
# The sources compile at the same time: under qemu each takes minutes.
MAKEFLAGS=${MAKEFLAGS:--j4} R_MAKEVARS_USER="$lib.Makevars" R CMD INSTALL --preclean --no-test-load -l "$lib" . \
  > "$log" 2>&1 || { cat "$log"; exit 1; }
grep -qF -- "$cxx" "$log" && grep -qF -- "$flags" "$log" ||
  { echo "$cxx and '$flags' did not reach the compiler"; cat "$log"; exit 1; }
if grep -E "^[a-z_0-9]+\.(cpp|h):[0-9]+:[0-9]+: warning" "$log"; then
  echo "$cxx warns about the package's sources (above)"
  exit 1
fi
echo "$("$cxx" --version | head -n 1), $flags: no warning from the package's sources"

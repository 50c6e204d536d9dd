#!/usr/bin/env bash
# Builds kerum with -O3 -ffast-math, as some users set in ~/.R/Makevars (R
# puts those flags after the package's own), and runs the test suite
# against that build: the answers must stay right. Fails on any failing
# test.
#
# Usage: tools/fast-math.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
mkdir "$work/lib"
tools/makevars.sh "${CC:-gcc}" "${CXX:-g++}" "-g -O3 -ffast-math" > "$work/Makevars"

R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean -l "$work/lib" "$work/kerum" \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -q -- "-O3 -ffast-math" "$work/install.log" ||
  { echo "-ffast-math did not reach the compiler"; cat "$work/install.log"; exit 1; }

R_LIBS="$work/lib" Rscript -e 'str(.Call(kerum:::`_kerum_configuration`))'
R_LIBS="$work/lib" Rscript tools/run-tests.R "$tests"
echo "fast-math: clean"

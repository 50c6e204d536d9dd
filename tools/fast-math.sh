#!/usr/bin/env bash
# Builds kerum with -O3 -ffast-math, as some users set in ~/.R/Makevars (R
# puts those flags after the package's own), and runs the test suite
# against that build: the answers must stay right. Fails on any failing
# test, and on any warning from the package's own sources under
# -Wall -Wextra -pedantic.
#
# Usage: tools/fast-math.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
(cd "$work/kerum" && sh tools/install-checked.sh "$work/lib" "${CC:-gcc}" "${CXX:-g++}" \
  "-g -O3 -ffast-math -Wall -Wextra -pedantic")

R_LIBS="$work/lib" Rscript -e 'str(.Call(kerum:::`_kerum_configuration`))'
R_LIBS="$work/lib" Rscript tools/run-tests.R "$tests"
echo "fast-math: clean"

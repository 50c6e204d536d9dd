#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, with kerum built as R
# builds it; any invalid read or write, or use of uninitialised memory, ends
# the run with an error. Needs valgrind and the packages the tests need.
#
# Usage: tools/valgrind.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
tools/copy-package.sh "$work/kerum"

R CMD INSTALL --preclean -l "$work/lib" "$work/kerum" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

log="$work/tests.log"
status=0
R_LIBS="$work/lib" R --vanilla --no-echo \
  -d "valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --leak-check=no" \
  -f tools/run-tests.R --args "${1:-tests/testthat}" > "$log" 2>&1 || status=$?
cat "$log"
grep -E "ERROR SUMMARY" "$log" | tail -n 1
[ "$status" -eq 0 ] || { echo "valgrind or the tests reported errors (exit $status)"; exit 1; }
echo "valgrind: clean"

#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, with kerum built as R
# builds it; any invalid read or write, or use of uninitialised memory, ends
# the run with an error. Needs valgrind and the packages the tests need.
# valgrind runs one thread at a time, so each test file gets an R process of
# its own, as many at once as there are processors.
#
# Usage: tools/valgrind.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib" "$work/logs"
tools/copy-package.sh "$work/kerum"

R CMD INSTALL --preclean -l "$work/lib" "$work/kerum" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

# One test file under valgrind; its log is kept, and its exit status says
# whether valgrind or a test failed.
run_file() {
  local file=$1 log="$work/logs/$(basename "$1" .R).log"
  R_LIBS="$work/lib" R --vanilla --no-echo \
    -d "valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --leak-check=no" \
    -f tools/run-tests.R --args "$tests" "$(basename "$file" .R | sed 's/^test-//')" \
    > "$log" 2>&1
}
export -f run_file
export work tests

status=0
ls "$tests"/test-*.R | xargs -P "$(nproc)" -I{} bash -c 'run_file "$1" || echo "$1" >> "$work/failed"' _ {}
for log in "$work"/logs/*.log; do
  echo "--- $(basename "$log" .log)"
  grep -E "^[a-z-]+: |ERROR SUMMARY|Failed|Error" "$log" | tail -n 5
done
if [ -s "$work/failed" ]; then
  for file in $(cat "$work/failed"); do
    echo "=== valgrind or the tests reported errors in $file:"
    cat "$work/logs/$(basename "$file" .R).log"
  done
  exit 1
fi
echo "valgrind: clean"

#!/bin/sh
# Runs each test file against the kerum installed in LIB in an R process of
# its own, JOBS at a time, each with a log of its own in LOGS; prints the
# end of each log, and the whole log of each file with a failing test, and
# fails if there is one. For emulated processors (arm64 under qemu-user),
# where one process at a time leaves most cores idle for half an hour.
#
# Usage: sh tools/run-test-files.sh LIB TESTS JOBS LOGS   (from the package root)
set -eu
lib=$1 tests=$2 jobs=$3 logs=$4
mkdir -p "$logs"
rm -f "$logs/failed"
export lib tests logs
ls "$tests"/test-*.R | xargs -P "$jobs" -I{} sh -c '
  name=$(basename "$1" .R)
  R_LIBS="$lib" Rscript tools/run-tests.R "$tests" "${name#test-}" > "$logs/$name.log" 2>&1 ||
    echo "$name" >> "$logs/failed"
' _ {}
for log in "$logs"/test-*.log; do
  echo "--- $(basename "$log" .log)"
  tail -n 3 "$log"
done
if [ -s "$logs/failed" ]; then
  for name in $(cat "$logs/failed"); do
    echo "=== failing tests in $name:"
    cat "$logs/$name.log"
  done
  exit 1
fi

#!/usr/bin/env bash
# Builds kerum with gcc's AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the test suite under them. Any sanitizer report ends the run with an
# error. Needs gcc, its libasan, and the packages the tests need (make deps).
#
# Usage: tools/sanitize.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cat > "$work/Makevars" <<MAKEVARS
CC = gcc
CXX = g++
CXX11 = g++
CXX14 = g++
CXX17 = g++
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

rm -f src/*.o src/*.so
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-test-load --preclean -l "$work/lib" . \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
rm -f src/*.o src/*.so
grep -q -- "-fsanitize=address,undefined" "$work/install.log" ||
  { echo "the sanitizer flags did not reach the compiler"; cat "$work/install.log"; exit 1; }

log="$work/tests.log"
status=0
LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1" \
  R_LIBS="$work/lib" \
  Rscript tools/run-tests.R "${1:-tests/testthat}" > "$log" 2>&1 || status=$?
cat "$log"
if grep -qE "ERROR: AddressSanitizer|runtime error:" "$log"; then
  echo "sanitizer reports above"
  exit 1
fi
[ "$status" -eq 0 ] || { echo "the tests failed under the sanitizers (exit $status)"; exit 1; }
echo "sanitizers: clean"

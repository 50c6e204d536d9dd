#!/usr/bin/env bash
# Builds kerum with gcc's AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the test suite under them, once for each scan path of the constancy
# kernels: the one chosen at run time (AVX2 where the processor has it),
# SSE2, and the portable loop. Any sanitizer report or failing test ends the
# run with an error, as does a warning from the package's own sources under
# -Wall -Wextra -pedantic. Needs gcc, its libasan, and the packages the tests need.
#
# Usage: tools/sanitize.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1 -Wall -Wextra -pedantic"

run_variant() {
  local name=$1 defines=$2
  local lib="$work/$name" log="$work/$name.log"
  mkdir -p "$lib"
  echo "--- $name scan${defines:+ ($defines)}"
  (cd "$work/kerum" && sh tools/install-checked.sh "$lib" gcc g++ "$flags" "CPPFLAGS = $defines" \
    "LDFLAGS = -fsanitize=address,undefined")
  grep -- "-fsanitize=address,undefined" "$lib.log" | grep -q -- "$defines" ||
    { echo "$defines did not reach the compiler"; exit 1; }

  local status=0
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1" \
    R_LIBS="$lib" \
    Rscript tools/run-tests.R "$tests" > "$log" 2>&1 || status=$?
  cat "$log"
  if grep -qE "ERROR: AddressSanitizer|runtime error:" "$log"; then
    echo "sanitizer reports above ($name scan)"
    exit 1
  fi
  [ "$status" -eq 0 ] || { echo "the tests failed under the sanitizers ($name scan, exit $status)"; exit 1; }
}

run_variant dispatched ""
run_variant sse2 "-DKERUM_NO_AVX2"
run_variant portable "-DKERUM_PORTABLE"
echo "sanitizers: clean"

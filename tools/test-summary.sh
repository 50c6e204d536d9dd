#!/bin/sh
# Prints the counts of the last `make test` run in DIR (default: here) as
# one line, "tests: N passed, N failed, N skipped", from testthat's summary.
#
# Usage: sh tools/test-summary.sh [DIR]
sed -n 's/^\[ FAIL \([0-9]*\) | WARN [0-9]* | SKIP \([0-9]*\) | PASS \([0-9]*\) \]$/tests: \3 passed, \1 failed, \2 skipped/p' \
  "${1:-.}/kerum.Rcheck/tests/testthat.Rout"

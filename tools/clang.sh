#!/usr/bin/env bash
# Builds kerum with clang, with -Wall -Wextra -pedantic, checks that its
# AVX2 kernels were compiled whole for AVX2 (tools/check-avx2.sh), and runs
# the test suite against that build; fails on any warning from the
# package's own sources, a part of the AVX2 kernels left out of line, or any
# failing test. Installs clang with apt-get (as root) where it is missing.
#
# Usage: tools/clang.sh [test directory]   (from the package root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}

if ! command -v clang++ >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "Installing clang with apt-get"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
  else
    echo "clang++ is missing: install clang first" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
(cd "$work/kerum" && sh tools/install-checked.sh "$work/lib" clang clang++ "-g -O2 -Wall -Wextra -pedantic")

tools/check-avx2.sh "$work/lib/kerum/libs/kerum.so"

R_LIBS="$work/lib" Rscript tools/run-tests.R "$tests"
echo "clang: clean"

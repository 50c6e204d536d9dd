#!/bin/sh
# Checks that a built kerum compiles its AVX2 kernels whole for AVX2: every
# function of the AVX2 instantiation must be inlined into one of the
# dispatch functions that carry the AVX2 target (kerum_simd::run_avx2<...>),
# so that nothing of it is left as generic code that calls AVX2 operations
# out of line. A function named after Avx2 that is not such an entry fails
# the check.
#
# Usage: tools/check-avx2.sh PATH/TO/kerum.so
set -eu
library=$1
functions=$(nm -C "$library" | grep -E ' [tTwW] ')
entries=$(printf '%s\n' "$functions" | grep -c 'kerum_simd::run_avx2<' || true)
[ "$entries" -gt 0 ] || { echo "no AVX2 entries in $library"; exit 1; }
others=$(printf '%s\n' "$functions" | grep -F 'Avx2' | grep -v 'kerum_simd::run_avx2<' || true)
if [ -n "$others" ]; then
  echo "functions of the AVX2 instantiation compiled out of line:"
  printf '%s\n' "$others"
  exit 1
fi
echo "AVX2: $entries entries, everything else inlined into them"

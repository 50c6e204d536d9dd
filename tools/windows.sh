#!/usr/bin/env bash
# Cross-compiles src/ for 64-bit Windows with mingw-w64's g++, the compiler
# of Rtools, with -Wall -Wextra -pedantic, twice: against this machine's R
# and Rcpp headers, and against the newest R's and Rcpp's, those of the
# Debian sid chroot (tools/chroot.sh; skipped with KERUM_WINDOWS_SID=false).
# Fails on
# any warning from the package's own sources, and on any aligned 32-byte
# move between an AVX register and the stack: Win64 keeps the stack aligned
# to 16 bytes only, so such a move faults where it is not aligned to 32, and
# gcc does not realign the stack for AVX there. Installs g++-mingw-w64-x86-64
# with apt-get (as root) where it is missing.
#
# Usage: tools/windows.sh   (from the package root; root for the sid chroot)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++
if ! command -v "$cxx" >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "Installing g++-mingw-w64-x86-64 with apt-get"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      g++-mingw-w64-x86-64 >/dev/null
  else
    echo "$cxx is missing: install mingw-w64's g++ first" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cxx" --version | head -n 1

# Compiles every source against the R headers in $1 and Rcpp's in $2, the
# objects into $3. Rtools compiles packages with -O2, in C++17 for R 4.3 and
# later.
compile_all() {
  local r_include=$1 rcpp_include=$2 objects=$3 source
  mkdir -p "$objects"
  for source in src/*.cpp; do
    (cd src && "$cxx" -std=gnu++17 -O2 -Wall -Wextra -pedantic -DNDEBUG -I"$r_include" \
      -isystem "$rcpp_include" -c "$(basename "$source")" \
      -o "$objects/$(basename "$source" .cpp).o") 2>> "$objects/compile.log" ||
      { cat "$objects/compile.log"; exit 1; }
  done
  if grep -E "^[a-z_0-9]+\.(cpp|h):[0-9]+:[0-9]+: warning" "$objects/compile.log"; then
    echo "mingw-w64's g++ warns about the package's sources against $r_include (above)"
    exit 1
  fi
  echo "against R $(sed -nE 's/^#define R_(MAJOR|MINOR) +"(.*)"/\2/p' "$r_include/Rversion.h" |
    paste -sd.)'s and Rcpp $(sed -nE 's/^#define RCPP_VERSION_STRING +"(.*)"/\1/p' \
    "$rcpp_include/Rcpp/config.h")'s headers: no warning from the package's sources"
}

r_include=$(R RHOME)/include
[ -e "$r_include/R.h" ] || r_include=$(Rscript -e 'cat(R.home("include"))')
compile_all "$r_include" "$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')" \
  "$work/here" &
here=$!
if [ "${KERUM_WINDOWS_SID:-true}" = true ]; then
  . tools/chroot.sh
  sid=$(kerum_chroot amd64 sid r-base-dev r-cran-rcpp)
  compile_all "$sid/usr/share/R/include" "$sid/usr/lib/R/site-library/Rcpp/include" "$work/sid"
fi
wait "$here"

# An aligned move (vmovapd, vmovaps, vmovdqa) of a ymm register to or from
# an address based on the stack or frame pointer.
x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$work"/*/*.o > "$work/disassembly.txt"
aligned='vmov(apd|aps|dqa|dqa32|dqa64)[[:space:]]'
stack='\((%rsp|%rbp)[),]'
if grep -E "$aligned" "$work/disassembly.txt" | grep -E "%ymm" | grep -E "$stack"; then
  echo "aligned 32-byte moves to or from the stack (above) would fault on Windows"
  exit 1
fi
echo "ymm registers in the Windows build: $(grep -c '%ymm' "$work/disassembly.txt") instructions," \
  "none an aligned move on the stack"
echo "windows: clean"

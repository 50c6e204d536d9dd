#!/bin/sh
# Prints a user Makevars (for R_MAKEVARS_USER) that compiles with the C
# compiler CC and the C++ compiler CXX, with FLAGS for both, in every C++
# standard R may choose; any further arguments are added as lines.
#
# Usage: tools/makevars.sh CC CXX FLAGS [LINE ...] > FILE
set -e
cc=$1 cxx=$2 flags=$3
shift 3
for compiler in CXX CXX11 CXX14 CXX17; do
  echo "$compiler = $cxx"
  echo "${compiler}FLAGS = $flags"
done
echo "CC = $cc"
echo "CFLAGS = $flags"
for line in "$@"; do
  echo "$line"
done

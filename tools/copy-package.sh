#!/bin/sh
# Copies the package's sources, as they are in the work tree, to DIR, so that
# builds with other flags or compilers leave the work tree untouched.
#
# Usage: tools/copy-package.sh DIR   (from the package root)
set -e
mkdir -p "$1"
tar -cf - --exclude=./.git --exclude=./kerum.Rcheck --exclude='./kerum_*.tar.gz' \
  --exclude=./demo-output --exclude='*.o' --exclude='*.so' --exclude='*.dll' . |
  tar -xf - -C "$1"

#!/bin/sh
# Installs the system tools that `R CMD check --as-cran` uses and that R
# itself does not bring: pandoc, to check that README.md and NEWS.md render.
# Only with Debian's apt and as root; elsewhere install pandoc by hand.
set -e
command -v pandoc >/dev/null 2>&1 && exit 0
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  echo "Installing pandoc with apt-get"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends pandoc >/dev/null
else
  echo "pandoc is missing: install it to check README.md and NEWS.md" >&2
fi

#!/bin/sh
# Installs the packages that `make bench` compares kerum with: Debian's own
# builds (r-cran-*) where apt-get can be used (as root on Debian or Ubuntu),
# as a new machine of the project's kind would get them; then whatever is
# still missing from R's configured repositories.
set -e
packages="bench collapse matrixStats data.table"
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  need=""
  for pkg in $packages; do
    Rscript -e "quit(status = !'$pkg' %in% rownames(utils::installed.packages()))" >/dev/null 2>&1 ||
      need="$need r-cran-$(echo "$pkg" | tr 'A-Z' 'a-z')"
  done
  if [ -n "$need" ]; then
    echo "Installing$need with apt-get"
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null ||
      echo "apt-get could not install$need; trying R's repositories"
  fi
fi
# shellcheck disable=SC2086
Rscript tools/install-deps.R $packages

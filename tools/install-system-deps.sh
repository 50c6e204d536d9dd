#!/bin/sh
# Installs the system tools and libraries that `make test` needs and that R
# itself does not bring:
# - pandoc, with which `R CMD check --as-cran` checks that README.md and
#   NEWS.md render;
# - libuv, which the fs package needs to compile, where fs (a dependency of
#   testthat) is not installed yet and so comes from CRAN.
# Only with Debian's apt and as root; elsewhere install them by hand.
set -e
need=""
command -v pandoc >/dev/null 2>&1 || need="pandoc"
if ! Rscript -e 'quit(status = !"fs" %in% rownames(utils::installed.packages()))' >/dev/null 2>&1; then
  need="$need libuv1-dev"
fi
[ -n "$need" ] || exit 0
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  echo "Installing$(printf ' %s' $need) with apt-get"
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
else
  echo "Missing:$(printf ' %s' $need); install them first (see README.md)" >&2
fi

#!/usr/bin/env bash
# Builds kerum for arm64 (aarch64) Linux with Debian's R and gcc and runs the
# test suite there, in a Debian chroot run under qemu-user; then checks that
# bandwidths computed there from inputs written here have the same bits as
# here (tools/bandwidth-bits.R). Fails on any warning from the package's own
# sources, any failing test or any bit that differs.
#
# The chroot (about 750 MB, some five minutes to make) is kept in
# KERUM_ARM64_ROOT (default /var/cache/kerum/arm64-bookworm) and reused. It
# needs root, and mmdebstrap, arch-test, qemu-user-static and binfmt-support,
# which are installed with apt-get where they are missing.
#
# Usage: tools/arm64.sh [test directory]   (from the package root, as root)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${1:-tests/testthat}
root=${KERUM_ARM64_ROOT:-/var/cache/kerum/arm64-bookworm}

[ "$(id -u)" = 0 ] || { echo "tools/arm64.sh needs root, for chroot" >&2; exit 1; }

need=""
for pair in mmdebstrap:mmdebstrap arch-test:arch-test qemu-aarch64-static:qemu-user-static \
  update-binfmts:binfmt-support; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || need="$need ${pair#*:}"
done
if [ -n "$need" ]; then
  echo "Installing$need with apt-get"
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

# qemu-user runs the chroot's programs through the kernel's binfmt_misc.
[ -e /proc/sys/fs/binfmt_misc/register ] ||
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable qemu-aarch64

# One run at a time uses the chroot.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

if [ ! -e "$root/.kerum-complete" ]; then
  echo "Making the arm64 chroot in $root"
  sources=/etc/apt/sources.list.d/debian.sources
  [ -e "$sources" ] || sources=/etc/apt/sources.list
  rm -rf "$root.new"
  mmdebstrap --architectures=arm64 --variant=apt \
    --include=r-base-dev,r-cran-rcpp,r-cran-testthat,r-cran-tibble \
    bookworm "$root.new" "$sources"
  rm -rf "$root"
  mv "$root.new" "$root"
  touch "$root/.kerum-complete"
fi

work=$(mktemp -d "$root/tmp/kerum.XXXXXX")
inside=/tmp/$(basename "$work")
trap 'rm -rf "$work"' EXIT
tools/copy-package.sh "$work/kerum"
mkdir "$work/lib" "$work/host-lib"
tools/makevars.sh gcc g++ "-g -O2 -Wall -pedantic" > "$work/Makevars"

# Runs a command in the chroot, with /proc and /dev mounted for it alone.
in_chroot() {
  unshare --mount --propagation private sh -c '
    mount -t proc proc "$0/proc" && mount --bind /dev "$0/dev" && exec chroot "$0" "$@"
  ' "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

in_chroot uname -m | grep -qx aarch64 || { echo "the chroot does not run arm64 programs"; exit 1; }
in_chroot R --version | head -n 1
in_chroot g++ --version | head -n 1

start=$SECONDS
in_chroot sh -c "cd $inside && R_MAKEVARS_USER=$inside/Makevars R CMD INSTALL --preclean -l lib kerum" \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -q -- "-Wall -pedantic" "$work/install.log" ||
  { echo "the warning flags did not reach the compiler"; cat "$work/install.log"; exit 1; }
if grep -E "^[a-z_]+\.(cpp|h):[0-9]+:[0-9]+: warning" "$work/install.log"; then
  echo "gcc warns about the package's sources on arm64 (above)"
  exit 1
fi
echo "installed on arm64 in $((SECONDS - start)) s"

start=$SECONDS
in_chroot sh -c "cd $inside/kerum && R_LIBS=$inside/lib Rscript tools/run-tests.R $tests"
echo "tests on arm64 took $((SECONDS - start)) s"

# The same inputs, computed here and there.
tools/copy-package.sh "$work/host"
R CMD INSTALL -l "$work/host-lib" "$work/host" > "$work/host-install.log" 2>&1 ||
  { cat "$work/host-install.log"; exit 1; }
Rscript tools/bandwidth-bits.R inputs "$work/inputs.bin"
R_LIBS="$work/host-lib" Rscript tools/bandwidth-bits.R compute "$work/inputs.bin" "$work/here.bin"
in_chroot sh -c "cd $inside/kerum && R_LIBS=$inside/lib \
  Rscript tools/bandwidth-bits.R compute $inside/inputs.bin $inside/arm64.bin"
Rscript tools/bandwidth-bits.R compare "$work/here.bin" "$work/arm64.bin"
echo "arm64: clean"

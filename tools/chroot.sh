# Debian chroots for the stages that run kerum on another R, compiler or
# processor; sourced by tools/arm64.sh, tools/newer-r.sh and
# tools/windows.sh. Needs root, mmdebstrap and (for arm64) qemu-user-static
# with binfmt-support, which are installed with apt-get where missing.
#
# kerum_chroot ARCH SUITE PACKAGE...
#   Makes the chroot of Debian SUITE for ARCH once, with Debian's R and the
#   packages named, in KERUM_CHROOTS (default /var/cache/kerum) as
#   ARCH-SUITE, and prints its path. A chroot made before is reused; one
#   that lacks a package named is given it. The apt sources are this
#   machine's, with the suite changed (sid has no -updates or -security
#   suite). One process at a time makes or changes a chroot.
# in_chroot ROOT COMMAND...
#   Runs COMMAND in the chroot, with /proc and /dev mounted for it alone and
#   a clean environment.

kerum_chroot_tools() {
  local need="" pair
  for pair in mmdebstrap:mmdebstrap "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need="$need ${pair#*:}"
  done
  [ -z "$need" ] && return 0
  echo "Installing$need with apt-get" >&2
  apt-get update -qq >&2
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >&2
}

# This machine's apt sources with their suites changed to SUITE's.
kerum_chroot_sources() {
  local suite=$1 host sources
  host=$(. /etc/os-release && echo "$VERSION_CODENAME")
  sources=/etc/apt/sources.list.d/debian.sources
  [ -e "$sources" ] || sources=/etc/apt/sources.list
  if [ "$suite" = sid ]; then
    # deb822 stanzas are separated by blank lines: the security one goes,
    # and the main one keeps its first suite only.
    if [ "${sources##*.}" = sources ]; then
      awk -v RS= -v ORS='\n\n' '!/-security/' "$sources" |
        sed -E "s/^Suites:.*/Suites: sid/"
    else
      grep -vE -- "-(security|updates)" "$sources" | sed -E "s/ $host / sid /"
    fi
  else
    sed -E "s/\b$host\b/$suite/g" "$sources"
  fi
}

kerum_chroot() {
  local arch=$1 suite=$2
  shift 2
  local root=${KERUM_CHROOTS:-/var/cache/kerum}/$arch-$suite
  [ "$(id -u)" = 0 ] || { echo "a chroot needs root" >&2; return 1; }
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    kerum_chroot_tools arch-test:arch-test qemu-aarch64-static:qemu-user-static \
      update-binfmts:binfmt-support
    # qemu-user runs the chroot's programs through the kernel's binfmt_misc.
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable qemu-aarch64 >&2
  else
    kerum_chroot_tools
  fi
  mkdir -p "$(dirname "$root")"
  (
    flock 9
    if [ ! -e "$root/.kerum-packages" ]; then
      echo "Making the $arch chroot of Debian $suite in $root" >&2
      rm -rf "$root.new"
      kerum_chroot_sources "$suite" > "$root.sources"
      mmdebstrap --architectures="$arch" --variant=apt \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        --include="$(echo "$@" | tr ' ' ,)" "$suite" "$root.new" "$root.sources" >&2
      rm -rf "$root"
      mv "$root.new" "$root"
      printf '%s\n' "$@" > "$root/.kerum-packages"
    fi
    local missing="" pkg
    for pkg in "$@"; do
      grep -qx -- "$pkg" "$root/.kerum-packages" || missing="$missing $pkg"
    done
    if [ -n "$missing" ]; then
      echo "Installing$missing in $root" >&2
      in_chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends $missing" >&2
      printf '%s\n' $missing >> "$root/.kerum-packages"
    fi
  ) 9> "$root.lock" || return 1
  echo "$root"
}

in_chroot() {
  local root=$1
  shift
  unshare --mount --propagation private sh -c '
    mount -t proc proc "$0/proc" && mount --bind /dev "$0/dev" && exec chroot "$0" "$@"
  ' "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp "$@"
}

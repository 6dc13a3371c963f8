# shellcheck shell=bash
# Sourced by the package's tests (after tools/common.sh).
#
# debian_root DIR LOG [DEBOOTSTRAP-OPTION...]
# makes a minimal root of this machine's own release (or CARDMON_DEBIAN_SUITE)
# in DIR, from its own mirror, once for the same options (DIR/.complete holds them); debootstrap's
# output in LOG.
debian_root() {
  local dir=$1 log=$2
  shift 2
  local want="${CARDMON_DEBIAN_SUITE:-} $*"
  if [[ -f $dir/.complete && $(cat "$dir/.complete") == "$want" ]]; then
    debian_root_unmount "$dir"
    return 0
  fi
  rm -rf "$dir"
  local suite mirror=${CARDMON_DEBIAN_MIRROR:-}
  suite=${CARDMON_DEBIAN_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
  # The machine's own Debian mirror (not every sources file need exist).
  if [[ -z $mirror ]]; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
      /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v '^ *#' |
      grep -oE 'https?://[^ ]+/debian/?( |$)' | head -1 | tr -d ' ') || true
  fi
  [[ -n $mirror ]] || mirror=http://deb.debian.org/debian
  local status=0
  debootstrap --variant=minbase "$@" "$suite" "$dir" "$mirror" >"$log" 2>&1 || status=$?
  debian_root_unmount "$dir"
  ((status == 0)) || { tail -20 "$log" >&2; return 1; }
  echo "$want" >"$dir/.complete"
}

# debootstrap leaves its proc mounted when a process of the root still holds
# it at the end ("target is busy"), and a run stopped halfway may leave it:
# a copy of the root would copy the machine's /proc (its kcore, tens of GB).
debian_root_unmount() {
  local m
  for m in proc sys; do
    while mountpoint -q "$1/$m"; do umount "$1/$m" 2>/dev/null || umount -l "$1/$m"; done
  done
  return 0
}

# package_deb BUILD VERSION ARCH: the path of BUILD's package, made with
# cpack when it is not there yet (a test run on its own).
package_deb() {
  local deb=$1/package-test/cardmon_${2}_${3}.deb
  [[ -f $deb ]] || cpack --config "$1/CPackConfig.cmake" -G DEB -B "$1/package-test" >/dev/null
  echo "$deb"
}

# systemd_root BUILD ROOT DEB LOG [PACKAGE...]: in ROOT a fresh copy of a
# clean root with systemd and udev (made once per build tree), with DEB and
# PACKAGE... installed by apt (their dependencies from the mirror) and the
# group gpio the reader's unit's head says to add; apt's output in LOG.
systemd_root() {
  local build=$1 root=$2 deb=$3 log=$4 status=0
  shift 4
  debian_root "$build/debian-root-systemd" "$build/debootstrap-systemd.log" \
    --include=systemd,systemd-sysv,udev,adduser,kmod,procps
  rm -rf "$root"
  cp -ax "$build/debian-root-systemd" "$root"
  mount -t proc proc "$root/proc"
  cp "$deb" "$root/tmp/cardmon.deb"
  in_root "$root" apt-get update -q >"$log" 2>&1 &&
    in_root "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/cardmon.deb "$@" \
      >>"$log" 2>&1 || status=$?
  in_root "$root" addgroup --system gpio >>"$log" 2>&1 || status=$?
  umount "$root/proc"
  rm -f "$root/tmp/cardmon.deb"
  ((status == 0)) || { cat "$log" >&2; return 1; }
}

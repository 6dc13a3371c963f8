# shellcheck shell=bash
# Sourced by tools/debian13 and tools/cluster_bench (as root, from the top of
# the tree, after tools/deps.sh and tools/common.sh): a Debian 13 (trixie)
# root made from this machine.
#
# debian13_root WORK   the minimal root in WORK/base (debootstrap, made
#                      once), its copy with trixie-updates and
#                      trixie-security in WORK/root (made once): sets root
# debian13_mount       proc, sys and dev in the root, unmounted at exit
# debian13_sources DIR this tree, as committed and as it stands (not its
#                      builds), in the root's DIR, file times kept, and
#                      nothing else there but DIR/build
# debian13 COMMAND...  COMMAND in the root, with a clean environment
source tests/package/debian_root.sh

debian13_root() {
  local work=$1 mirror security
  mkdir -p "$work"
  CARDMON_DEBIAN_SUITE=trixie debian_root "$work/base" "$work/debootstrap.log"
  mirror=$(awk '{print $2; exit}' "$work/base/etc/apt/sources.list")
  security=${CARDMON_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  root=$work/root
  if [[ ! -f $root/.complete ]]; then
    rm -rf "$root"
    cp -ax "$work/base" "$root"
    cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security trixie-security main
SOURCES
    touch "$root/.complete"
  fi
}

debian13_mounted=()
debian13_unmount() {
  local m
  for ((m = ${#debian13_mounted[@]} - 1; m >= 0; m--)); do umount -R "${debian13_mounted[m]}" 2>/dev/null || true; done
  debian13_mounted=()
}
debian13_mount() {
  local fs
  trap debian13_unmount EXIT
  for fs in proc sys dev; do
    mkdir -p "$root/$fs"
    # (a run stopped before its end may have left them)
    umount -R "$root/$fs" 2>/dev/null || true
    case $fs in
      proc) mount -t proc proc "$root/proc" ;;
      sys) mount -t sysfs sysfs "$root/sys" ;;
      dev) mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ;;
    esac
    debian13_mounted+=("$root/$fs")
  done
}

debian13_sources() {
  local dest=$root$1
  mkdir -p "$dest"
  # A file this tree no longer has goes from the copy too; its builds stay,
  # and the times kept mean only what changed is built again.
  find "$dest" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # (a file deleted but not yet committed is left out)
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -xf - -C "$dest"
  else
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$dest"
  fi
}

debian13() { in_root "$root" HOME=/root LANG=C.UTF-8 CI="${CI:-}" "$@"; }

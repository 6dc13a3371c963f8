# shellcheck shell=bash
# Sourced by the package's tests: debian_root DIR LOG [DEBOOTSTRAP-OPTION...]
# makes a minimal root of this machine's own release (or CARDMON_DEBIAN_SUITE)
# in DIR, from its own mirror, once for the same options (DIR/.complete holds them); debootstrap's
# output in LOG.
debian_root() {
  local dir=$1 log=$2
  shift 2
  local want="${CARDMON_DEBIAN_SUITE:-} $*"
  [[ -f $dir/.complete && $(cat "$dir/.complete") == "$want" ]] && return 0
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
  debootstrap --variant=minbase "$@" "$suite" "$dir" "$mirror" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; return 1; }
  echo "$want" >"$dir/.complete"
}

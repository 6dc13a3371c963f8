# shellcheck shell=bash
# What the project's scripts share, sourced by them: how a part this run
# cannot have is handled, running a program in a root, and the frames the
# VM tests play with the player's timing.

# A part that cannot run here: in CI that is a failure (the script ends
# with status 1), elsewhere it is skipped and said loudly.
#   cannot_run LABEL WHAT...
cannot_run() {
  local label=$1
  shift
  if [[ ${CI:-} == true ]]; then
    echo "$label: $* (in CI this is a failure)" >&2
    exit 1
  fi
  echo "$label SKIPPED: $*" >&2
}
# A test ends with status 77 (ctest's skip):  skip_test NAME WHAT...
skip_test() {
  cannot_run "$1:" "${@:2}"
  exit 77
}
# A stage of a run goes on without it:  skip_stage STAGE WHAT...
skip_stage() { cannot_run "=== $1" "${@:2}"; }

# in_root ROOT COMMAND...: COMMAND in the root with a clean environment.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# frames W26 FC:CN...: the frame lines of the cards, space-separated, as
# the player takes them.
frames() {
  local w26=$1 f
  shift
  for f in "$@"; do "$w26" "${f%:*}" "${f#*:}"; done | tr '\n' ' '
}

# The player's timing in the VM tests: a reader's, pulses 100 us wide with
# bits 2 ms apart, 300 ms from one frame to the next. Their guest clock
# counts instructions (gpio_sim_boot's vm_clock), so every edge lands where
# the player puts it however loaded the host is, and cardmon reads them
# with its default window. Its arguments, in order:
# shellcheck disable=SC2034 # the sourcing scripts use it
player_timing="100 2000 300"

# native_build LABEL TARGET...: the native build's TARGETs made (a fresh
# clone has no build), quiet when the build works, its whole output and a
# failure of LABEL when it does not.
native_build() {
  local label=$1 log
  shift
  log=$(mktemp)
  if ! { [[ -f build/native/CMakeCache.txt ]] || cmake --preset native; } >"$log" 2>&1 ||
    ! cmake --build --preset native --target "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$label: the native build failed" >&2
    exit 1
  fi
  rm -f "$log"
}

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
# The bench's VM keeps the host's clock, to measure real latencies, and on
# a loaded host the emulation stretches a pulse or delays an edge by up to
# an interval (a pulse of 10.3 ms for 2 ms was seen). So it plays slowly,
# 2 ms pulses 8 ms apart, and its cardmon takes any timing that pace can
# show: pulses shorter than the interval, any interval up to the default's
# 25 ms, jitter up to two intervals.
# shellcheck disable=SC2034 # the sourcing scripts use them
bench_timing="2000 8000 300"
# shellcheck disable=SC2034
bench_window="WEXOREADER_PULSE_US=5-7900 WEXOREADER_INTERVAL_US=1-25000 WEXOREADER_JITTER_US=16000"

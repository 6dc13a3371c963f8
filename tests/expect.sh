# shellcheck shell=bash
# failed is the caller's.
# shellcheck disable=SC2034
# Sourced by the shell tests: expect WHAT GOT WANT compares two whole texts;
# a difference is shown as a diff and sets failed=1, so that the test goes on
# and ends with "exit $failed".
failed=0
expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1:" >&2
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") >&2 || true
    failed=1
  fi
}

# Sourced by the shell tests that bring up a test installation in $root (with $src, $build and
# $work set): `tb` runs scripts/testbed.sh on the build under test, `fail` ends the test,
# `wait_for` waits for a condition, and `testbed_cleanup`, each test's exit trap, stops the
# installation and removes $root and $work.
tb() { VX_BUILD="$build" "$src/scripts/testbed.sh" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
testbed_cleanup() {
  tb stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root" "$work"
}
# Waits up to a minute for a condition (a command); fails when it never holds.
wait_for() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

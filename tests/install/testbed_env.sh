# Sourced by the shell tests that bring up a test installation in $root (with $src, $build and
# $work set): `tb` runs scripts/testbed.sh on the build under test, `fail` ends the test, and
# `testbed_cleanup`, each test's exit trap, stops the installation and removes $root and $work.
tb() { VX_BUILD="$build" "$src/scripts/testbed.sh" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
testbed_cleanup() {
  tb stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root" "$work"
}

#!/usr/bin/env bash
# upgrade_config_test.sh SRC BUILD: the online replacement of the driver on a test installation
# with the management daemon keeps the user configuration in force. A host-wide setting the
# driver reports itself (shortest_iopath, on by default) is turned off; the upgrade to the other
# build, run as the README gives it (relative paths, from another folder than khost's), restarts
# the daemon, whose push at start gives the new build the setting. A refused upgrade then leaves
# the daemon and the working build alone.
set -euo pipefail
src="$1"
build="$2"
root="$(mktemp -d /tmp/vx-upgrade-config.XXXXXX)"
work="$root.work"
mkdir -p "$work"
. "$(dirname "$0")/testbed_env.sh"
trap testbed_cleanup EXIT
admin() { "$root/testbed/bin/vxadmin_plus" "$@"; }
# The first line, read to the end: a reader that stops early may end the writer with SIGPIPE,
# which pipefail reports as a failure.
shortest() { admin show shortest_iopath | sed -n 1p; }
daemon_pid() { cat "$root/testbed/run/vxService_plus.pid"; }

# khost keeps the working folder it was started in: this one, not the build's parent.
(cd "$work" && tb start "$root" --daemon) >"$work/start.out" 2>&1 || { cat "$work/start.out"; fail "start failed"; }

[ "$(shortest)" = "shortest_iopath: on" ] || fail "the driver does not start with shortest_iopath on: $(shortest)"
admin set shortest_iopath=off >"$work/set.out" 2>&1 || fail "set shortest_iopath=off: $(cat "$work/set.out")"
[ "$(shortest)" = "shortest_iopath: off" ] || fail "the driver did not take shortest_iopath=off: $(shortest)"
daemon_before="$(daemon_pid)"

status=0
(cd "$(dirname "$build")" && b="$(basename "$build")" &&
 VARNEX_ROOT="$root" "$b/tests/tools/vx_upgrade_tool" upgrade "$b/modules/varnex_a.so") >"$work/upgrade.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] || fail "the upgrade ended with $status: $(cat "$work/upgrade.out")"
grep -q "^upgraded varnex_b -> varnex_a$" "$work/upgrade.out" || fail "no upgrade: $(cat "$work/upgrade.out")"
grep -q "^  management daemon restarted" "$work/upgrade.out" ||
  fail "the upgrade did not restart the daemon: $(cat "$work/upgrade.out")"
VARNEX_ROOT="$root" "$build/tests/tools/vx_upgrade_tool" state >"$work/state.out" 2>&1 || true
grep -q "working varnex_a$" "$work/state.out" || fail "varnex_a is not the working driver: $(cat "$work/state.out")"

# The restarted daemon pushes the configuration right after it reported ready.
off() { [ "$(shortest)" = "shortest_iopath: off" ]; }
wait_for off || fail "varnex_a runs with $(shortest) while the user configuration says off"
grep -q '^vxService_plus: running' <<<"$(tb status "$root")" || fail "no daemon after the upgrade"
daemon_after="$(daemon_pid)"
[ "$daemon_after" != "$daemon_before" ] || fail "the daemon was not restarted"

# A refused upgrade (the new build cannot be loaded) rolls back and leaves the daemon as it was.
status=0
VARNEX_ROOT="$root" "$build/tests/tools/vx_upgrade_tool" upgrade "$work/varnex_b.so" >"$work/refused.out" 2>&1 ||
  status=$?
[ "$status" = 1 ] && grep -q "^refused: insmod varnex_b" "$work/refused.out" ||
  fail "the upgrade to a missing build ended with $status: $(cat "$work/refused.out")"
! grep -q "management daemon" "$work/refused.out" || fail "a refused upgrade touched the daemon: $(cat "$work/refused.out")"
[ "$(daemon_pid)" = "$daemon_after" ] || fail "a refused upgrade restarted the daemon"
VARNEX_ROOT="$root" "$build/tests/tools/vx_upgrade_tool" state >"$work/state.out" 2>&1 || true
grep -q "working varnex_a$" "$work/state.out" || fail "after the refusal: $(cat "$work/state.out")"
off || fail "after the refusal the driver runs with $(shortest)"
echo "upgrade keeps the user configuration: ok"

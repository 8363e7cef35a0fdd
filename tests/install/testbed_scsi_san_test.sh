#!/usr/bin/env bash
# testbed_scsi_san_test.sh SRC BUILD: a test installation on the SCSI SAN description shipped with
# sansim. start says on standard output alone that it runs without vluns (its SCSI path devices
# are there, the device event monitor hands only NVMe disks to the driver); devpoke reads a disk
# named by its system path and as it lies under the root; stop fails, naming it, while a process of
# the installation that it may not end runs; stop leaves no process and no pid file.
set -euo pipefail
src="$1"
build="$2"
root="$(mktemp -d /tmp/vx-scsi-san.XXXXXX)"
work="$root.work"
mkdir -p "$work"
. "$(dirname "$0")/testbed_env.sh"
trap testbed_cleanup EXIT

tb start "$root" --san "$src/sansim/topologies/default-scsi.json" >"$work/start.out" 2>"$work/start.err" ||
  { cat "$work/start.out" "$work/start.err"; fail "start failed"; }
[ ! -s "$work/start.err" ] || fail "start wrote on standard error: $(cat "$work/start.err")"
grep -qx "testbed: running in $root: 0 vluns (.*only NVMe disks.*)" "$work/start.out" ||
  fail "start's summary: $(cat "$work/start.out")"

export PATH="$root/testbed/bin:$PATH"
disk="$(khostctl san show | awk '$3 == "scsi" && $7 == "up" { print $1; exit }')"
[ -n "$disk" ] || fail "no SCSI path device: $(khostctl san show)"
if [ "$(id -u)" = 0 ]; then
  for dev in "/dev/$disk" "$root/dev/$disk"; do
    devpoke GETDEVINFO "$dev" >"$work/poke.out" 2>&1 || fail "devpoke on $dev: $(cat "$work/poke.out")"
    grep -q "^vendor: VARNEX" "$work/poke.out" || fail "devpoke on $dev: $(cat "$work/poke.out")"
  done
fi

# stop never says it stopped while a process of the installation runs: one of another user that
# this stop may not end (it runs without the right to signal other users' processes) is named,
# and stop fails; once that process has gone, stop succeeds.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$root"
  cp /usr/bin/sleep "$root/usr/sbin/vx_hold"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$root/usr/sbin/vx_hold" 600 </dev/null >/dev/null 2>&1 &
  hold=$!
  holding() { [ "$(readlink "/proc/$hold/exe")" = "$root/usr/sbin/vx_hold" ]; }
  wait_for holding || fail "the user's process does not run"
  status=0
  setpriv --bounding-set=-kill env VX_BUILD="$build" VX_TESTBED_WAIT_S=2 "$src/scripts/testbed.sh" stop "$root" \
    >"$work/held.out" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -qxF "testbed: processes of the installation in $root still run: vx_hold (pid $hold)" "$work/held.out" ||
    fail "stop with the user's process left ended with $status: $(cat "$work/held.out")"
  ! grep -q "stopped" "$work/held.out" || fail "stop said it stopped: $(cat "$work/held.out")"
  kill "$hold"
  wait "$hold" || true
fi
tb stop "$root" >/dev/null
left="$(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true)"
[ -z "$left" ] || fail "processes left after stop: $left"
pids="$(find "$root/run" "$root/testbed/run" -name '*.pid' 2>/dev/null || true)"
[ -z "$pids" ] || fail "pid files left after stop: $pids"
echo "testbed on a SCSI SAN: ok"

#!/usr/bin/env bash
# testbed_scsi_san_test.sh SRC BUILD: a test installation on the SCSI SAN description shipped with
# sansim. start says on standard output alone that it runs without vluns (its SCSI path devices
# are there, the device event monitor hands only NVMe disks to the driver); devpoke reads a disk
# named by its system path and as it lies under the root; stop leaves no process and no pid file.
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

tb stop "$root" >/dev/null
left="$(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true)"
[ -z "$left" ] || fail "processes left after stop: $left"
pids="$(find "$root/run" "$root/testbed/run" -name '*.pid' 2>/dev/null || true)"
[ -z "$pids" ] || fail "pid files left after stop: $pids"
echo "testbed on a SCSI SAN: ok"

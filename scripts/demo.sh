#!/usr/bin/env bash
# The main job on the built-in default: VX_BUILD=BUILD_DIR scripts/demo.sh
# Brings up a test installation in a temporary root (scripts/testbed.sh: khost with the built-in
# SAN, both modules, the udev test bed and the device event monitor vxudev) and shows it through
# the administration program's own views: the arrays, vluns and paths; then fio writes and
# verifies data through one vlun while a link fails and comes back, with the views before, during
# and after and the longest I/O pause fio saw; then a setting is changed and read back; then the
# installation is stopped and removed. Every step's full output goes to a log file whose path is
# printed.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
export VX_BUILD="${VX_BUILD:-$src/build}"
testbed="$src/scripts/testbed.sh"

root="$(mktemp -d /tmp/varnex-demo.XXXXXX)"
log="$root.log"
: >"$log"
cleanup() {
  "$testbed" stop "$root" >>"$log" 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

step() { echo; echo "== $1"; echo "== $1" >>"$log"; }
# Runs an administration command, its output indented on the screen and whole in the log.
admin() {
  echo "\$ vxadmin_plus $*" >>"$log"
  vxadmin_plus "$@" 2>&1 | tee -a "$log" | sed 's/^/   /'
}
views() { admin show array; admin show vlun; admin show path; }

echo "varnex-nvme demo in $root; full output: $log"
step "scripts/testbed.sh start $root"
"$testbed" start "$root" | tee -a "$log" | sed 's/^/   /'
export VARNEX_ROOT="$root"
export PATH="$root/testbed/bin:$PATH"

step "the system as the administration program shows it"
views

vlun="$root/vdev/varnexa"
if [ -e "$vlun" ] && command -v fio >/dev/null; then
  step "fio: 4 KiB random writes with crc32c, then verify, through $vlun; link hp0-A0 fails meanwhile"
  fio --name=demo --filename="$vlun" --direct=1 --ioengine=psync --rw=randwrite --bs=4k \
      --size=48m --offset_increment=48m --numjobs=4 --verify=crc32c --verify_fatal=1 \
      --verify_state_save=0 --group_reporting --output-format=json --output="$root/fio.json" \
      >>"$log" 2>&1 &
  fio_pid=$!
  sleep 1
  # varnexa is the first LUN, which controller A works: the link carries part of its I/O.
  echo "   khostctl san link hp0-A0 down"
  khostctl san link hp0-A0 down >>"$log"
  # The path manager takes the link's path of varnexa out once its commands fail.
  vlun_paths() { vxadmin_plus show vlun 2>/dev/null | awk -v d="$1" '$2 == d { print $NF }'; }
  for _ in $(seq 1 150); do [ "$(vlun_paths varnexa)" = 8/8 ] || break; sleep 0.2; done
  step "during the failure: the paths over hp0-A0 are down, their vluns keep working"
  views
  # Past the link's device-loss time its namespaces go, and vxudev detaches their paths.
  udev_log="$root/opt/Varnex_NVMe/log/vx_udev_log.txt"
  removed() { grep -c "action{remove} with ret{1024}" "$udev_log" 2>/dev/null || true; }
  added() { grep -c "action{add} with ret{1024}" "$udev_log" 2>/dev/null || true; }
  before="$(added)"
  khostctl clock step --ms 61000 >>"$log"
  for _ in $(seq 1 300); do [ "$(removed)" -ge 4 ] && break; sleep 0.1; done
  echo "   khostctl clock step --ms 61000 (past the device-loss time): vxudev detached $(removed) path devices"
  khostctl san link hp0-A0 up >>"$log"
  for _ in $(seq 1 300); do [ "$(added)" -ge $((before + 4)) ] && break; sleep 0.1; done
  echo "   khostctl san link hp0-A0 up: vxudev attached $(( $(added) - before )) path devices again"
  fio_rc=0
  wait "$fio_pid" || fio_rc=$?
  cat "$root/fio.json" >>"$log" 2>/dev/null || true
  # The path manager brings the paths back in on its next rounds.
  for _ in $(seq 1 150); do [ "$(vlun_paths varnexa)" = 8/8 ] && break; sleep 0.2; done
  step "after the link came back"
  views
  step "fio (exit status $fio_rc)"
  # The longest completion latency of any read or write: how long I/O paused over the failover.
  awk '
    /"(read|write)" : \{/ { dir = $1; gsub(/"/, "", dir) }
    /"clat_ns" : \{/ { inclat = 1 }
    inclat && /"max" :/ { v = $3; gsub(/,/, "", v); if (v + 0 > max[dir]) max[dir] = v + 0; inclat = 0 }
    /"io_kbytes" :/ { v = $3; gsub(/,/, "", v); kb[dir] += v }
    /"error" :/ { v = $3; gsub(/,/, "", v); err = v }
    END {
      printf "   written %d KiB and verified %d KiB, fio error %d\n", kb["write"], kb["read"], err
      m = max["write"] > max["read"] ? max["write"] : max["read"]
      printf "   longest I/O pause across the failover: %.1f ms (the longest completion latency fio saw)\n", m / 1e6
    }' "$root/fio.json"
else
  echo "== no FUSE data files or no fio here: the I/O part of the demo is left out"
fi

step "a setting changed and read back: set loadbalancemode=round-robin vlun_id=0"
admin set loadbalancemode=round-robin vlun_id=0
admin show vxconfig vlun_id=0

step "scripts/testbed.sh stop $root"
"$testbed" stop "$root" | tee -a "$log" | sed 's/^/   /'
echo "== full output: $log"

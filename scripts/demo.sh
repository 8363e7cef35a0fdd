#!/usr/bin/env bash
# The main job on the built-in default: scripts/demo.sh BUILD_DIR
# Starts khost in a temporary root with the built-in SAN and the default configuration, loads the
# base module and the multipath driver, starts the udev test bed (our stand-in for the host's
# udev) and the device event monitor vxudev under the umockdev preload, with a notify socket of
# its own in place of the service manager. vxudev hands every NVMe path device to the driver
# through the misc device; the demo waits for its readiness, shows what it did and the topology
# the driver built (through its own query requests on /dev/tarq_plus) and the versions the
# administration program reads, runs fio writing and verifying data through one vlun while a link
# goes down past its device-loss time (vxudev detaches its paths) and comes back (vxudev attaches
# them again), shows the path states and fio's summary, then takes everything down.
# The full output of every step goes to a log file whose path is printed.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
khost="$build/khost/khost"
khostctl="$build/khost/khostctl"
tool="$build/tests/tools/vx_san_tool"
testbed="$build/tests/tools/vx_udev_testbed"
sink="$build/tests/tools/vx_notify_sink"
vxudev="$build/tarq/linux2u0/util/udev/vxudev"
admin="$build/tarq/linux2u0/util/admin_cli/vxadmin_plus"
base="$build/modules/varnex.so"
driver="$build/modules/varnex_b.so"
for f in "$khost" "$khostctl" "$tool" "$testbed" "$sink" "$vxudev" "$admin" "$base" "$driver"; do
  [ -e "$f" ] || { echo "demo: missing $f (build first)" >&2; exit 1; }
done

root="$(mktemp -d /tmp/varnex-demo.XXXXXX)"
log="$root.log"
: >"$log"
pid=""
udev_pid=""
bed_pid=""
sink_pid=""
stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop_pid "$udev_pid"; stop_pid "$bed_pid"; stop_pid "$sink_pid"; stop_pid "$pid"
  rm -rf "$root"
}
trap cleanup EXIT
ctl() { "$khostctl" --root "$root" "$@"; }
tool() { VARNEX_ROOT="$root" "$tool" "$@"; }
# Runs a step with its whole output in the log; prints only what the filter keeps.
step() { echo "== $1"; echo "== $1" >>"$log"; }

echo "varnex-nvme demo; full output: $log"

# The installation's configuration: the main file and its backup copy, and the command tree of
# the administration program's interactive prompt.
install -D -m 600 "$src/tarq/linux2u0/conf/vx_plus.conf" "$root/etc/vx_plus.conf"
install -D -m 600 "$src/tarq/linux2u0/conf/vx_plus.conf" "$root/opt/Varnex_NVMe/backup/vx_plus.conf.bak"
install -D -m 644 "$src/tarq/linux2u0/conf/vx_cmd_cfg_plus.xml" "$root/etc/vx_cmd_cfg_plus.xml"
mkdir -p "$root/opt/Varnex_NVMe/log"

step "khost --root $root --san default; insmod varnex.so varnex_b.so"
"$khost" --root "$root" --san default >>"$log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "khost: ready" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { tail -20 "$log" >&2; exit 1; }
  sleep 0.1
done
grep -q "khost: ready" "$log" || { echo "demo: khost did not start" >&2; tail -20 "$log" >&2; exit 1; }
ctl insmod "$base" >>"$log"
ctl insmod "$driver" >>"$log"
ctl lsmod | tee -a "$log" | sed 's/^/   /'

step "vxudev under the umockdev preload, with the udev test bed and a notify socket"
# The test bed mirrors khost's block devices for libudev and sends their uevents.
"$testbed" --root "$root" >"$root/testbed.out" 2>>"$log" &
bed_pid=$!
for _ in $(seq 1 300); do
  grep -q "^UMOCKDEV_DIR=" "$root/testbed.out" 2>/dev/null && break
  kill -0 "$bed_pid" 2>/dev/null || break
  sleep 0.1
done
bed_dir="$(sed -n 's/^UMOCKDEV_DIR=//p' "$root/testbed.out" | head -1)"
[ -n "$bed_dir" ] || { echo "demo: the udev test bed did not start" >&2; exit 1; }
"$sink" "$root/notify.sock" >"$root/notify.out" 2>>"$log" &
sink_pid=$!
for _ in $(seq 1 50); do [ -S "$root/notify.sock" ] && break; sleep 0.1; done
# The demo's host has no volume groups: its lvm has nothing to activate.
install -D -m 755 /dev/stdin "$root/usr/sbin/lvm" <<<'#!/bin/sh'
VARNEX_ROOT="$root" UMOCKDEV_DIR="$bed_dir" LD_PRELOAD=libumockdev-preload.so.0 \
  NOTIFY_SOCKET="$root/notify.sock" "$vxudev" >>"$log" 2>&1 &
udev_pid=$!
udev_log="$root/opt/Varnex_NVMe/log/vx_udev_log.txt"
for _ in $(seq 1 300); do
  grep -q "^READY=1$" "$root/notify.out" 2>/dev/null && break
  kill -0 "$udev_pid" 2>/dev/null || { echo "demo: vxudev ended" >&2; cat "$root/notify.out" >&2; exit 1; }
  sleep 0.1
done
grep -q "^READY=1$" "$root/notify.out" || { echo "demo: vxudev did not report READY=1" >&2; exit 1; }
# The path manager attaches on its own work queue and the vluns appear once their attach ran.
for _ in $(seq 1 300); do
  [ "$(tool show 2>/dev/null | grep -c '^disk .* active$' || true)" -ge 4 ] && \
    [ "$(ls "$root/dev" 2>/dev/null | grep -c '^varnex[a-z]' || true)" -ge 4 ] && break
  sleep 0.1
done
attached() { grep -c "action{add} with ret{1024}" "$udev_log" 2>/dev/null || true; }
detached() { grep -c "action{remove} with ret{1024}" "$udev_log" 2>/dev/null || true; }
echo "   READY=1 on the notify socket; $(attached) attaches, e.g. $(grep -o "device{.*} action{add} with ret{1024}\." "$udev_log" | head -1)"

step "topology read from the driver through /dev/tarq_plus"
tool show | tee -a "$log" | sed 's/^/   /'
echo "   vluns: $(cd "$root/dev" && ls -d varnex[a-z]* 2>/dev/null | tr '\n' ' ')"

step "the administration program: vxadmin_plus show version verbose"
VARNEX_ROOT="$root" "$admin" show version verbose | tee -a "$log" | sed 's/^/   /'

vlun="$root/vdev/varnexa"
if [ -e "$vlun" ] && command -v fio >/dev/null; then
  step "fio: random 4 KiB writes with crc32c, then verify, through $vlun"
  fio --name=demo --filename="$vlun" --direct=1 --ioengine=psync --rw=randwrite --bs=4k \
      --size=64m --offset_increment=64m --numjobs=4 --verify=crc32c --verify_fatal=1 --verify_state_save=0 \
      --group_reporting >"$root/fio.out" 2>&1 &
  fio_pid=$!
  sleep 0.5
  # varnexa is the first LUN, which controller A works: its links carry the I/O.
  echo "   khostctl san link hp0-A0 down"
  ctl san link hp0-A0 down >>"$log"
  sleep 1
  step "path states while hp0-A0 is down"
  tool show | tee -a "$log" | sed -n '1,3p' | sed 's/^/   /'
  # Past the link's device-loss time its namespaces go, and vxudev detaches their paths.
  ctl clock step --ms 61000 >>"$log"
  for _ in $(seq 1 300); do [ "$(detached)" -ge 4 ] && break; sleep 0.1; done
  echo "   khostctl clock step --ms 61000 (past dev_loss_tmo): vxudev detached $(detached) paths"
  ctl san link hp0-A0 up >>"$log"
  for _ in $(seq 1 300); do [ "$(attached)" -ge 36 ] && break; sleep 0.1; done
  echo "   khostctl san link hp0-A0 up: vxudev attached $(( $(attached) - 32 )) paths again"
  fio_rc=0
  wait "$fio_pid" || fio_rc=$?
  cat "$root/fio.out" >>"$log"
  # The path manager brings the paths in on its next rounds.
  for _ in $(seq 1 100); do
    tool show 2>/dev/null | sed -n 3p | grep -q failed || break
    sleep 0.2
  done
  step "path states after the link came back"
  tool show | tee -a "$log" | sed -n '1,3p' | sed 's/^/   /'
  step "fio summary (exit status $fio_rc)"
  grep -E "err=|WRITE:|READ:|verify" "$root/fio.out" | sed 's/^ */   /' || true
else
  echo "== no FUSE data files or no fio here: the I/O part of the demo is left out"
fi

step "vxudev stopped; khostctl stop"
stop_pid "$udev_pid"; udev_pid=""
stop_pid "$bed_pid"; bed_pid=""
stop_pid "$sink_pid"; sink_pid=""
ctl dmesg >>"$log" 2>&1 || true
ctl stop >>"$log"
wait "$pid" || true
pid=""
echo "== khost stopped; full output: $log"

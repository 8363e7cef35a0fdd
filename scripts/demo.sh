#!/usr/bin/env bash
# The main job on the built-in default: scripts/demo.sh BUILD_DIR
# Starts khost in a temporary root with the built-in SAN and the default configuration, loads the
# base module and the multipath driver, hands every NVMe path device to the driver through the
# misc device, shows the topology the driver built (through its own query requests on
# /dev/tarq_plus) and the versions the administration program reads, runs fio writing and
# verifying data through one vlun while a link goes down and comes back, shows the path states
# again and fio's summary, then takes everything down.
# The full output of every step goes to a log file whose path is printed.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
khost="$build/khost/khost"
khostctl="$build/khost/khostctl"
tool="$build/tests/tools/vx_san_tool"
admin="$build/tarq/linux2u0/util/admin_cli/vxadmin_plus"
base="$build/modules/varnex.so"
driver="$build/modules/varnex_b.so"
for f in "$khost" "$khostctl" "$tool" "$admin" "$base" "$driver"; do
  [ -e "$f" ] || { echo "demo: missing $f (build first)" >&2; exit 1; }
done

root="$(mktemp -d /tmp/varnex-demo.XXXXXX)"
log="$root.log"
: >"$log"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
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

step "attach every NVMe path device of the SAN through /dev/misc_tarq"
ctl json '{"cmd":"san","op":"show"}' | tool attach >>"$log" 2>&1 || true
tail -1 "$log" | sed 's/^/   /'
# The path manager attaches on its own work queue and the vluns appear once their attach ran.
for _ in $(seq 1 300); do
  [ "$(tool show 2>/dev/null | grep -c '^disk .* active$' || true)" -ge 4 ] && \
    [ "$(ls "$root/dev" 2>/dev/null | grep -c '^varnex[a-z]' || true)" -ge 4 ] && break
  sleep 0.1
done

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
  echo "   khostctl san link hp0-A0 up"
  ctl san link hp0-A0 up >>"$log"
  fio_rc=0
  wait "$fio_pid" || fio_rc=$?
  cat "$root/fio.out" >>"$log"
  # The probes bring the path back on their next round.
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

step "detach every device; rmmod varnex_b varnex; khostctl stop"
# The vluns go after the driver's detach interval (10 s): let khost's clock run faster now.
ctl clock set --factor 20 >>"$log"
ctl json '{"cmd":"san","op":"show"}' | tool detach >>"$log" 2>&1 || true
for _ in $(seq 1 150); do
  ctl rmmod varnex_b >>"$log" 2>&1 && break
  sleep 0.2
done
ctl rmmod varnex >>"$log" 2>&1 || true
ctl dmesg >>"$log" 2>&1 || true
ctl stop >>"$log"
wait "$pid" || true
pid=""
echo "== khost stopped; full output: $log"

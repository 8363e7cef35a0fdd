#!/usr/bin/env bash
# The main job on the built-in default: scripts/demo.sh BUILD_DIR
# Starts khost in a temporary root with the built-in SAN and the default configuration, loads the
# base module and the multipath driver, shows the SAN's physical devices, the loaded modules, the
# control and misc devices and the kernel log, then unloads everything and stops khost.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
khost="$build/khost/khost"
khostctl="$build/khost/khostctl"
base="$build/modules/varnex.so"
driver="$build/modules/varnex_b.so"
for f in "$khost" "$khostctl" "$base" "$driver"; do
  [ -e "$f" ] || { echo "demo: missing $f (build first)" >&2; exit 1; }
done

root="$(mktemp -d /tmp/varnex-demo.XXXXXX)"
log="$root.log"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root" "$log"
}
trap cleanup EXIT
ctl() { "$khostctl" --root "$root" "$@"; }

# The installation's configuration: the main file and its backup copy.
install -D -m 600 "$src/tarq/linux2u0/conf/vx_plus.conf" "$root/etc/vx_plus.conf"
install -D -m 600 "$src/tarq/linux2u0/conf/vx_plus.conf" "$root/opt/Varnex_NVMe/backup/vx_plus.conf.bak"

echo "== khost --root $root --san default"
"$khost" --root "$root" --san default >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "ready" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
grep -q "ready" "$log" || { echo "demo: khost did not start" >&2; cat "$log" >&2; exit 1; }
cat "$log"

echo "== khostctl san show"
ctl san show
echo "== khostctl insmod varnex.so; khostctl insmod varnex_b.so"
ctl insmod "$base"
ctl insmod "$driver"
echo "== khostctl lsmod"
ctl lsmod
echo "== devices"
grep -A3 "Character devices" "$root/proc/devices"
grep -E "varnex|blkext" "$root/proc/devices"
ls -l "$root/dev/tarq_plus" "$root/dev/misc_tarq"
echo "== khostctl dmesg"
ctl dmesg
echo "== khostctl rmmod varnex_b; khostctl rmmod varnex"
ctl rmmod varnex_b
ctl rmmod varnex
echo "== khostctl stop"
ctl stop
wait "$pid"
pid=""
echo "== khost stopped"

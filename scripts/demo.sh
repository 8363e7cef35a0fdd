#!/usr/bin/env bash
# The main job on the built-in default: scripts/demo.sh BUILD_DIR
# Starts khost in a temporary root, loads the test driver, shows the loaded modules and the
# kernel log, and stops khost again.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
khost="$build/khost/khost"
khostctl="$build/khost/khostctl"
module="$build/modules/khtest_chr.so"
for f in "$khost" "$khostctl" "$module"; do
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

echo "== khost --root $root --insmod $(basename "$module")"
"$khost" --root "$root" --insmod "$module" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "ready" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
grep -q "ready" "$log" || { echo "demo: khost did not start" >&2; cat "$log" >&2; exit 1; }
cat "$log"

echo "== khostctl san load (the built-in default SAN)"
"$khostctl" --root "$root" san load
echo "== khostctl san show"
"$khostctl" --root "$root" san show
echo "== khostctl lsmod"
"$khostctl" --root "$root" lsmod
echo "== khostctl dmesg"
"$khostctl" --root "$root" dmesg
echo "== khostctl stop"
"$khostctl" --root "$root" stop
wait "$pid"
pid=""
echo "== khost stopped"

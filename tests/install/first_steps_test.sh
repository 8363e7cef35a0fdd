#!/usr/bin/env bash
# first_steps_test.sh SRC BUILD: the README's first steps, read from the README and run as
# written (with a fresh root in place of theirs) in one shell: every line must succeed, the
# setting must read back, the check must pass, and stop must leave no process of the
# installation and no pid file behind.
set -euo pipefail
src="$1"
build="$2"
root="$(mktemp -d /tmp/vx-first-steps.XXXXXX)"
work="$root.work"
mkdir -p "$work"
# Whatever happens, nothing of this test's installation stays.
cleanup() {
  VX_BUILD="$build" "$src/scripts/testbed.sh" stop "$root" >/dev/null 2>&1 || true
  rm -rf "$root" "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The fenced block after the README's marker; its root is replaced by this test's.
awk '/<!-- first steps -->/ { marked = 1; next }
     marked && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$src/README.md" >"$work/steps"
[ -s "$work/steps" ] || fail "no first steps in the README"
readme_root="$(sed -n 's/^scripts\/testbed.sh start \([^ ]*\).*/\1/p' "$work/steps" | sed -n 1p)"
[ -n "$readme_root" ] || fail "the first steps do not start a test installation"
grep -q "^scripts/testbed.sh stop $readme_root" "$work/steps" || fail "the first steps do not stop it"

fuse=1
[ -r /dev/fuse ] && [ -w /dev/fuse ] || fuse=0
# One shell runs every line (sourced, so that its exports hold for the next), each line's output
# kept apart; a failing line ends the run.
{
  echo "cd '$src'"
  echo "export VX_BUILD='$build'"
  n=0
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    n=$((n + 1))
    printf '%s\n' "${line//$readme_root/$root}" >"$work/step$n.cmd"
    if [ "$fuse" = 0 ] && [[ "$line" == fio* ]]; then
      echo "echo 'step $n skipped: no /dev/fuse for the vlun data files'"
      continue
    fi
    echo "{ source '$work/step$n.cmd'; } >'$work/step$n.out' 2>&1 ||"
    echo "  { echo \"step $n failed (\$?): \$(cat '$work/step$n.cmd')\"; cat '$work/step$n.out'; exit 1; }"
  done <"$work/steps"
} >"$work/run.sh"
bash "$work/run.sh" || fail "a first step failed (script: $work/run.sh)"

out_of() { grep -lxF -- "$1" "$work"/step*.cmd | sed 's/\.cmd$/.out/'; }
show_conf="$(out_of "vxadmin_plus show vxconfig vlun_id=0")"
grep -q "^LoadBalance Mode : round-robin$" "$show_conf" || fail "the setting did not read back: $(cat "$show_conf")"
grep -q "<loadbalancemode>round-robin</loadbalancemode>" "$root/etc/dozi_rod_uded.xml" ||
  fail "the setting is not in the user configuration"
check="$(out_of "vxadmin_plus check status")"
[ "$(grep -c '^Pass$' "$check")" = 3 ] || fail "check status did not pass: $(cat "$check")"
for view in "show array" "show vlun" "show path"; do
  [ -s "$(out_of "vxadmin_plus $view")" ] || fail "vxadmin_plus $view printed nothing"
done
grep -q "varnexa" "$(out_of "vxadmin_plus show vlun")" || fail "show vlun lists no varnexa"

# After stop: no process runs a program of the installation, its data files are unmounted, and the
# programs' pid files are gone.
left="$(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true)"
[ -z "$left" ] || fail "processes left after stop: $left"
! grep -qs " $root/vdev " /proc/mounts || fail "$root/vdev still mounted after stop"
pids="$(find "$root/run" "$root/testbed/run" -name '*.pid' 2>/dev/null || true)"
[ -z "$pids" ] || fail "pid files left after stop: $pids"
echo "first steps: ok"

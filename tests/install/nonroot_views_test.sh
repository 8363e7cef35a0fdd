#!/usr/bin/env bash
# nonroot_views_test.sh SRC BUILD: on a test installation that root brought up, a user other than
# root whose group is root's (uid 65534, gid 0, no other groups) runs help and the four views and
# is refused a setting; before any command line of root has made the lock file and with root's lock
# file, which is root's alone: the user runs without the lock, so an upgrade holding it does not
# keep its views out, and it writes no trace log. A lock file an older release left open to group
# root, held exclusively by that user, does not shut root out: root's command line puts a file of
# its own alone in its place.
set -euo pipefail
src="$1"
build="$2"
if [ "$(id -u)" != 0 ]; then echo "SKIP: running as another user (setpriv) needs root"; exit 77; fi
if ! command -v setpriv >/dev/null; then echo "SKIP: no setpriv to run as another user"; exit 77; fi
root="$(mktemp -d /tmp/vx-nonroot-views.XXXXXX)"
work="$root.work"
mkdir -p "$work"
. "$(dirname "$0")/testbed_env.sh"
trap testbed_cleanup EXIT

tb start "$root" >"$work/start.out" 2>&1 || { cat "$work/start.out"; fail "start failed"; }
# mkdtemp made the root root's alone; a host's / is open to every user.
chmod 755 "$root"
admin="$root/testbed/bin/vxadmin_plus"
lock="$root/opt/Varnex_NVMe/vxadmin_plus.lock"
# Runs vxadmin_plus as that user: its output in $work/out, its status in $status.
as_user() {
  status=0
  setpriv --reuid=65534 --regid=0 --clear-groups "$admin" "$@" >"$work/out" 2>&1 </dev/null || status=$?
}

# Each command, its exit status and a line its output must hold.
check_table() {
  local when="$1" words want line
  while IFS='|' read -r words want line; do
    # shellcheck disable=SC2086 # the words are split as typed
    as_user $words
    [ "$status" = "$want" ] || fail "$when: '$words' exited $status, not $want: $(cat "$work/out")"
    grep -qF -- "$line" "$work/out" || fail "$when: '$words' does not print '$line': $(cat "$work/out")"
  done <<'EOF'
help|0|Usage: [OPTION]
show version|0|Software Version   :
show array|0|VARNEX        VX5600
show vlun|0|array0_lun1
show path|0|array0/A/A0
set loadbalancemode=round-robin vlun_id=0|1|please exit and run as root!
EOF
}

[ ! -e "$lock" ] || fail "the lock file exists before any command line ran"
check_table "before root made the lock file"
[ ! -e "$lock" ] || fail "the user made the lock file"
[ ! -e "$root/opt/Varnex_NVMe/log/cli_uil_log.txt" ] || fail "the user wrote the trace log"

"$admin" show vlun >"$work/root.out" 2>&1 || fail "root's show vlun: $(cat "$work/root.out")"
[ "$(stat -c '%a %u %g' "$lock")" = "600 0 0" ] || fail "root's lock file: $(stat -c '%a %u %g' "$lock")"
check_table "with root's lock file"
as_user show vlun
cmp -s "$work/out" "$work/root.out" || fail "the user's show vlun differs from root's: $(diff "$work/root.out" "$work/out")"
# The user cannot open the lock: its views run without it, also while an upgrade holds it.
status=0
flock --exclusive --nonblock "$lock" setpriv --reuid=65534 --regid=0 --clear-groups "$admin" show version \
  >"$work/out" 2>&1 </dev/null || status=$?
if [ "$status" != 0 ] || ! grep -qF "Software Version   :" "$work/out"; then
  fail "during an upgrade the user got ($status): $(cat "$work/out")"
fi
status=0
flock --exclusive --nonblock "$lock" "$admin" show version >"$work/out" 2>&1 </dev/null || status=$?
if [ "$status" != 1 ] || [ "$(cat "$work/out")" != "The non-disruptive upgrade is running, exit" ]; then
  fail "during an upgrade root got ($status): $(cat "$work/out")"
fi

# An older release's lock file, open to group root, held exclusively by the user as an upgrade
# holds it: root's next command line runs all the same and leaves a lock file of its own alone.
chmod 640 "$lock"
# The holder is the process itself (the shell turns into sleep with the locked descriptor).
setpriv --reuid=65534 --regid=0 --clear-groups sh -c 'exec 9<"$1" && flock --exclusive 9 && exec sleep 600' sh "$lock" \
  </dev/null >/dev/null 2>&1 &
holder=$!
for _ in $(seq 1 200); do
  flock --exclusive --nonblock "$lock" true 2>/dev/null || break
  sleep 0.05
done
! flock --exclusive --nonblock "$lock" true 2>/dev/null || fail "the user never took the lock"
status=0
"$admin" show version >"$work/out" 2>&1 </dev/null || status=$?
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
[ "$status" = 0 ] || fail "root was shut out by the user's lock ($status): $(cat "$work/out")"
[ "$(stat -c '%a %u %g' "$lock")" = "600 0 0" ] || fail "root left the lock file: $(stat -c '%a %u %g' "$lock")"
check_table "after root replaced an older release's lock file"
echo "views of a user of group root: ok"

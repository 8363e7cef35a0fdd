#!/usr/bin/env bash
# nonroot_views_test.sh SRC BUILD: on a test installation that root brought up, a user other than
# root whose group is root's (uid 65534, gid 0, no other groups) runs help and the four views and
# is refused a setting; before any command line of root has made the lock file and with root's lock
# file, which is root's alone: the user runs without the lock, so an upgrade holding it does not
# keep its views out, and it writes no trace log. A lock file an older release left open to group
# root, held exclusively by that user, does not shut root out: root's command line puts a file of
# its own alone in its place. The driver itself refuses the user's changes sent by other programs
# (the upgrade tool's start and clear path of the working build, the management library's set
# physical path state, from the build's tests/tools and tests/uil): each is named as a refusal, and
# the installation keeps its four vluns with all eight paths.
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
# The shell keeps the locked descriptor and turns into sleep; the flock that took the lock has
# ended, so the lock is judged by the process that holds its descriptor.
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

# Runs a program of the build as that user: its standard output in $work/out, its standard error
# in $work/err, its status in $status.
as_user_run() {
  status=0
  setpriv --reuid=65534 --regid=0 --clear-groups env VARNEX_ROOT="$root" "$@" >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
}
upgrade_tool="$build/tests/tools/vx_upgrade_tool"
uil_client="$build/tests/uil/uil_e2e_client"
[ -x "$upgrade_tool" ] && [ -x "$uil_client" ] || fail "build $upgrade_tool and $uil_client first"
refused="Operation not permitted (only root may change the driver)"
paths_of_vluns() { "$admin" show vlun >"$work/vluns" && grep -c ' 8/8 ' "$work/vluns" || true; }
[ "$(paths_of_vluns)" = 4 ] || fail "before the user's changes: $("$admin" show vlun)"
vdev_before="$(ls "$root/vdev" 2>/dev/null || true)"
# The online upgrade's start, then the clear path of the working build.
for step in "21" "24 6543"; do
  # shellcheck disable=SC2086 # the sub-command and its selector are two words
  as_user_run "$upgrade_tool" step $step
  [ "$status" = 1 ] && grep -q "^refused " "$work/out" ||
    fail "step $step of the user ended with $status: $(cat "$work/out" "$work/err")"
  grep -qF "vx_upgrade_tool: the driver refused request 0xC0584D08: $refused" "$work/err" ||
    fail "step $step of the user is not named as a refusal: $(cat "$work/err")"
done
# The management library's set physical path state: disable physical path 0.
as_user_run "$uil_client" phystate 0 0
[ "$status" = 1 ] && [ "$(cat "$work/out")" = 1069 ] ||
  fail "phystate of the user ended with $status: $(cat "$work/out" "$work/err")"
grep -qF "uil_e2e_client: the driver refused request 0x82604D32: $refused" "$work/err" ||
  fail "phystate of the user is not named as a refusal: $(cat "$work/err")"
for what in "{0xC0584D08} sub-command {33}" "{0xC0584D08} sub-command {36}" "{0x82604D32} sub-command {26}"; do
  # The kernel log keeps its older lines in kmsg.1 once kmsg is full.
  cat "$root/var/log/kmsg.1" "$root/var/log/kmsg" 2>/dev/null | grep -F "request $what of pid {" >"$work/kmsg" || true
  grep -qF "} uid {65534} (" "$work/kmsg" ||
    fail "no kernel-log line for the refused request $what"
done
[ "$(paths_of_vluns)" = 4 ] || fail "after the user's changes: $("$admin" show vlun)"
"$admin" show path >"$work/paths"
! grep -q Fault "$work/paths" || fail "a path is out after the user's changes: $(cat "$work/paths")"
[ "$(VARNEX_ROOT="$root" "$upgrade_tool" state)" = "state 29 working varnex_b" ] ||
  fail "the upgrade state changed: $(VARNEX_ROOT="$root" "$upgrade_tool" state)"
[ "$(ls "$root/vdev" 2>/dev/null || true)" = "$vdev_before" ] || fail "the vlun files changed: $(ls "$root/vdev")"
echo "views of a user of group root, and its changes refused: ok"

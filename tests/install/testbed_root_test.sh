#!/usr/bin/env bash
# testbed_root_test.sh SRC BUILD: a root that another user could move or re-point (a folder or link
# of that user's, an open folder on the way) is refused; a test installation in a root whose path
# holds a blank, both quotes, a '$' and a backquote (each of which some way of quoting gets wrong),
# started through a link under umask 000: nothing it makes is writable by another user; the programs
# run through their launchers, which read no file another user could have written; the two lines
# start prints, pasted into a fresh shell, give that shell the installation and keep its commands;
# the management daemon is added to the running installation, hands the host information to the
# array through the installation's script and names a script that fails in its trace log; the
# service manager's stand-in restarts the device event monitor and the daemon, two restarts of the
# daemon at once leave one daemon, the one recorded, and a notify socket an earlier sink left does
# not let a start go on; a run folder open to group or others, or of another user, is refused; stop
# run by another user is refused at once and ends nothing; status and stop act on no pid that is not
# the installation's, naming each such pid file with its cause, and stop, through another path to
# the root, leaves no process of it. A relative root is refused.
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d "/tmp/vx test's \$HOME \`root\` \"q\".XXXXXX")"
root="$work/root"
. "$(dirname "$0")/testbed_env.sh"
victim=""
marker="$(mktemp -u /tmp/vx-sourced.XXXXXX)"
trap 'if [ -n "$victim" ]; then kill "$victim" 2>/dev/null || true; fi; rm -f "$marker"; testbed_cleanup' EXIT
run="$root/testbed/run"
# The processes that run one of the installation's programs.
pids_of() { find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$1" 2>/dev/null | cut -d/ -f3 || true; }

# A root given as a relative path is refused, by every command, before anything is made.
for command in start status stop; do
  status=0
  (cd "$work" && tb "$command" rel/root) >"$work/relative.out" 2>&1 || status=$?
  [ "$status" = 1 ] && [ "$(cat "$work/relative.out")" = "testbed: ROOT must be an absolute path: rel/root" ] ||
    fail "$command of a relative root ended with $status: $(cat "$work/relative.out")"
done
[ ! -e "$work/rel" ] || fail "a command made the relative root"

# A root another user could move or re-point is refused before anything is made or run, naming the
# folder or link and what is wrong: root's commands through the printed PATH would run what that
# user put in the installation's place once it renamed its folder away or re-pointed its link.
# Each row: how the way is made (in $way), the root under $way, the reason ('@' stands for $way/).
if [ "$(id -u)" = 0 ]; then
  way="$work/way"
  while IFS='|' read -r make under reason; do
    rm -rf "$way"
    mkdir -m 755 "$way"
    (cd "$way" && eval "$make")
    before="$(find "$way" -printf '%p %u %m\n' | sort)"
    status=0
    tb start "$way/$under" >"$work/refused.out" 2>&1 || status=$?
    if [ "$status" != 1 ]; then
      tb stop "$way/$under" >/dev/null 2>&1 || true
      fail "start in $under ($make) ended with $status: $(cat "$work/refused.out")"
    fi
    grep -qxF "testbed: refusing the root $way/$under: ${reason//@/$way/}" "$work/refused.out" ||
      fail "start in $under ($make) gave: $(cat "$work/refused.out")"
    [ "$(find "$way" -printf '%p %u %m\n' | sort)" = "$before" ] || fail "start in $under ($make) made files"
  done <<'EOF'
mkdir -m 755 u && chown 65534 u|u/root|the folder @u belongs to uid 65534, not to root
mkdir -m 755 u && chown 65534 u && ln -s u l|l/root|the folder @u belongs to uid 65534, not to root
ln -s . l && chown -h 65534 l|l/root|the symbolic link @l belongs to uid 65534, not to root
mkdir -m 777 o|o/root|the folder @o is writable by other users (mode 777)
mkdir -m 775 g|g/root|the folder @g is writable by other users (mode 775)
mkdir -m 1777 s && mkdir -m 755 s/d && chown 65534 s/d|s/d/root|the folder @s is writable by other users (mode 1777) and @s/d in it belongs to uid 65534, not to root
EOF
  rm -rf "$way"
fi

# Start makes the root under no umask at all: neither the product nor the test bed leaves anything
# another user may write (khost's node socket is open to group root by design). It is started
# through a link of root's: every later step and the lines it prints use the root's own path.
ln -s . "$work/via"
(umask 000 && tb start "$work/via/root") >"$work/start.out" 2>&1 || { cat "$work/start.out"; fail "start failed"; }
open="$(find "$root" -path "$root/vdev" -prune -o ! -type l \( -perm /002 -o \( -perm /020 ! -group 0 \) \) -print)"
[ -z "$open" ] || fail "writable by other users after a start under umask 000: $open"
open="$(find "$root/testbed" ! -type l -perm /022)"
[ -z "$open" ] || fail "test bed files writable by group or others: $open"
[ "$(stat -c %a "$root")" = 755 ] || fail "root folder mode $(stat -c %a "$root")"
[ "$(stat -c %a "$root/opt/Varnex_NVMe/log")" = 700 ] || fail "log folder mode $(stat -c %a "$root/opt/Varnex_NVMe/log")"
for log in "$root"/opt/Varnex_NVMe/log/*; do
  [ "$(stat -c %a "$log")" = 600 ] || fail "$log has mode $(stat -c %a "$log")"
done

grep '^export ' "$work/start.out" >"$work/exports" || true
[ "$(wc -l <"$work/exports")" = 2 ] || fail "start printed no two export lines: $(cat "$work/start.out")"

# A launcher runs as root: a file beside the pids (as an older test bed sourced) is not read.
echo "id > $marker" >"$run/udev.env"
"$root/testbed/bin/vxadmin_plus" show version >"$work/version.out" 2>&1 || fail "show version: $(cat "$work/version.out")"
[ ! -e "$marker" ] || fail "a launcher ran $run/udev.env"

# A fresh shell with only the usual PATH pastes the lines as printed.
env -i HOME="$work" PATH=/usr/local/bin:/usr/bin:/bin R="$root" bash --norc --noprofile -c '
  source "$0" || exit 10
  [ "$VARNEX_ROOT" = "$R" ] || { echo "VARNEX_ROOT is <$VARNEX_ROOT>"; exit 11; }
  command -v ls >/dev/null || { echo "the shell lost its commands: PATH is <$PATH>"; exit 12; }
  [ "${PATH%%:*}" = "$R/testbed/bin" ] || { echo "PATH starts <${PATH%%:*}>"; exit 14; }
  khostctl lsmod | grep -q varnex || { echo "khostctl lists no module of the installation"; exit 13; }
  vxadmin_plus show vlun' "$work/exports" >"$work/paste.out" 2>&1 ||
  fail "the pasted export lines do not work ($?): $(cat "$work/exports"; cat "$work/paste.out")"
grep -q varnexa "$work/paste.out" || fail "show vlun through the pasted lines lists no varnexa: $(cat "$work/paste.out")"

# The installation wrote the host information before the driver loaded: the array has it from the
# paths' start.
host="$(uname -n)"
# The SAN's description is read whole before it is searched: `grep -q` stops at its match, and the
# writer it leaves may die of SIGPIPE, which pipefail would report as a failure.
received() {
  local san
  san="$("$root/testbed/bin/khostctl" san show)" || return 1
  grep -qF "    host: $host, os $(uname -sr), 0 FC ports" <<<"$san"
}
wait_for received || fail "the array did not receive the host information: $("$root/testbed/bin/khostctl" san show | sed -n 1,3p)"

# The daemon joins the installation that is up, once. With short cycles its twelfth runs the host
# information script on the installation's path, and a housekeeping script that fails is named
# with its status.
: >"$root/etc/vx_plus.hostinfo"
printf '#!/bin/sh\nexit 4\n' >"$root/Varnex/install/otherTools/monitor_vx_hostinfo.sh"
VX_WAIT_SERVICE_CYCLE_MS=100 tb daemon "$root" >"$work/daemon.out" 2>&1 || { cat "$work/daemon.out"; fail "daemon failed"; }
status="$(tb status "$root")"
grep -q '^vxService_plus: running' <<<"$status" || fail "the daemon does not run: $status"
if tb daemon "$root" >"$work/daemon2.out" 2>&1; then fail "a second daemon was started"; fi
grep -q "already runs" "$work/daemon2.out" || fail "the second daemon's refusal: $(cat "$work/daemon2.out")"
named() { grep -qF "HostName = \"$host\";" "$root/etc/vx_plus.hostinfo" 2>/dev/null; }
wait_for named || fail "no host information in etc/vx_plus.hostinfo: $(cat "$root/etc/vx_plus.hostinfo" 2>&1)"
# The trace log is written by root's programs alone.
if [ "$(id -u)" = 0 ]; then
  failed_line="script /Varnex/install/otherTools/monitor_vx_hostinfo.sh failed with exit status 4."
  logged() { grep -qF "$failed_line" "$root/opt/Varnex_NVMe/log/cli_uil_log.txt"; }
  wait_for logged || fail "the failed script is not in the trace log"
fi

# The stand-in for "systemctl restart SERVICE", run as the programs run it (no environment), puts
# a new device event monitor or management daemon in place of the old one.
for service in vxudev vxService_plus; do
  before="$(cat "$run/$service.pid")"
  env -i "$root/usr/bin/systemctl" restart "$service" >"$work/restart.out" 2>&1 ||
    fail "systemctl restart $service failed: $(cat "$work/restart.out")"
  status="$(tb status "$root")"
  grep -q "^$service: running" <<<"$status" || fail "no $service after the restart: $status"
  [ "$(cat "$run/$service.pid")" != "$before" ] || fail "$service was not restarted"
done

# Two restarts at once (two upgrades) run one after the other: one daemon runs, the one recorded.
daemon="$root/usr/sbin/vxService_plus"
env -i "$root/usr/bin/systemctl" restart vxService_plus >"$work/restart1.out" 2>&1 & first=$!
env -i "$root/usr/bin/systemctl" restart vxService_plus >"$work/restart2.out" 2>&1 || fail "a restart failed: $(cat "$work/restart2.out")"
wait "$first" || fail "a restart failed: $(cat "$work/restart1.out")"
[ "$(pids_of "$daemon")" = "$(cat "$run/vxService_plus.pid")" ] ||
  fail "daemons $(pids_of "$daemon" | tr '\n' ' ')but $(cat "$run/vxService_plus.pid") recorded"

# A sink that ends takes its socket along.
sink="$(cat "$run/vxudev-notify.pid")"
kill -TERM "$sink"
gone() { [ ! -e "$run/vxudev.notify" ]; }
wait_for gone || fail "the ended sink left its socket"

# A socket an earlier sink left (one killed) does not stand for the new sink's: while the new sink
# has not bound its own, no daemon is started to report to nobody.
kill -KILL "$(cat "$run/vxService_plus-notify.pid")"
[ -S "$run/vxService_plus.notify" ] || fail "no socket left by the killed sink"
real="$root/usr/lib/varnex/testbed/vx_notify_sink"
mv "$real" "$work/sink"
printf '#!/bin/sh\nuntil [ -e "$0.go" ]; do sleep 0.1; done\n' >"$real"
chmod 755 "$real"
if VX_TESTBED_WAIT_S=2 tb restart-daemon "$root" >"$work/held.out" 2>&1; then fail "the start went on without the sink"; fi
grep -q "timed out waiting for the notify socket of vxService_plus" "$work/held.out" || fail "the held start: $(cat "$work/held.out")"
[ -z "$(pids_of "$daemon")" ] || fail "a daemon was started before its sink bound: $(cat "$work/held.out")"
touch "$real.go"
mv -f "$work/sink" "$real"
tb restart-daemon "$root" >"$work/restart3.out" 2>&1 || fail "restart after the sink came back: $(cat "$work/restart3.out")"

# A test bed folder that group or others may write could hold anyone's pid files: the installation
# is refused until a start sets it right.
for mode in 775 757; do
  chmod "$mode" "$run"
  if tb status "$root" >"$work/open.out" 2>&1; then fail "status used a run folder of mode $mode"; fi
  grep -qF "not using $run: other users may write it (mode $mode)" "$work/open.out" ||
    fail "status did not name the run folder of mode $mode: $(cat "$work/open.out")"
  chmod 755 "$run"
done

if [ "$(id -u)" = 0 ]; then
  # A run folder of another user could hold that user's pid files: refused as well.
  chown 65534 "$run"
  if tb status "$root" >"$work/other.out" 2>&1; then fail "status used a run folder of uid 65534"; fi
  grep -qF "not using $run: it belongs to uid 65534, not 0" "$work/other.out" ||
    fail "status did not name the run folder of uid 65534: $(cat "$work/other.out")"
  chown 0 "$run"
  # Another user's stop can end none of root's processes: it is refused at once, with no line that
  # says otherwise, and the installation runs on.
  chmod 755 "$work"
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$src/scripts/testbed.sh" stop "$root" >"$work/other.out" 2>&1 ||
    status=$?
  chmod 700 "$work"
  [ "$status" = 1 ] || fail "another user's stop ended with $status: $(cat "$work/other.out")"
  [ "$(cat "$work/other.out")" = "testbed: refusing to stop the test installation in $root: it belongs to uid 0, and only that user or root may stop it" ] ||
    fail "another user's stop said: $(cat "$work/other.out")"
  grep -qx "khost: running (pid [0-9]*)" <<<"$(tb status "$root")" || fail "khost is gone after another user's stop"
fi

# Pid files that are not the test bed's own (a link, one group or others may write), or name a
# process that runs no program of the installation, are not acted on and are named with their
# cause: status says the program does not run, and stop, through another path to the root, ends
# every process of the installation and no other.
sleep 600 </dev/null >/dev/null 2>&1 &
victim=$!
echo "$victim" >"$run/vxService_plus.pid"
echo "$victim" >"$run/vxudev-notify.pid"
chmod 666 "$run/vxudev-notify.pid"
chmod 664 "$run/udev-testbed.pid"
echo "$victim" >"$work/pid"
ln -sf "$work/pid" "$run/vxService_plus-notify.pid"
# The running device event monitor's own pid, in a file of another user: not acted on.
if [ "$(id -u)" = 0 ]; then chown 65534 "$run/vxudev.pid"; fi
unrelated="not using $run/vxService_plus.pid: pid $victim runs $(readlink "/proc/$victim/exe"), not this installation's vxService_plus"
tb status "$root" >"$work/status.out" 2>"$work/status.err" || fail "status: $(cat "$work/status.out" "$work/status.err")"
grep -qx "vxService_plus: not running" "$work/status.out" || fail "status of the unrelated daemon pid: $(cat "$work/status.out")"
grep -qF "$unrelated" "$work/status.err" || fail "status did not name the unrelated pid: $(cat "$work/status.err")"
if [ "$(id -u)" = 0 ]; then
  grep -qx "vxudev: not running" "$work/status.out" || fail "status of the pid file of uid 65534: $(cat "$work/status.out")"
  grep -qF "not using $run/vxudev.pid: it belongs to uid 65534, not 0" "$work/status.err" ||
    fail "status did not name the pid file of uid 65534: $(cat "$work/status.err")"
fi
ln -s root "$work/root.link"
tb stop "$work/root.link" >"$work/stop.out" 2>"$work/stop.err" || fail "stop failed: $(cat "$work/stop.out" "$work/stop.err")"
grep -qF "$unrelated" "$work/stop.err" || fail "stop did not name the unrelated pid: $(cat "$work/stop.err")"
grep -qF "not using $run/udev-testbed.pid: other users may write it (mode 664)" "$work/stop.err" ||
  fail "stop did not refuse the group-writable pid file: $(cat "$work/stop.err")"
grep -qF "not using $run/vxudev-notify.pid: other users may write it (mode 666)" "$work/stop.err" ||
  fail "stop did not refuse the open pid file: $(cat "$work/stop.err")"
grep -qF "not using $run/vxService_plus-notify.pid: it is a symbolic link" "$work/stop.err" ||
  fail "stop did not refuse the linked pid file: $(cat "$work/stop.err")"
if [ "$(id -u)" = 0 ]; then
  grep -qF "not using $run/vxudev.pid: it belongs to uid 65534, not 0" "$work/stop.err" ||
    fail "stop did not refuse the pid file of uid 65534: $(cat "$work/stop.err")"
fi
kill -0 "$victim" 2>/dev/null || fail "stop killed a process that is not the installation's"
left="$(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true)"
[ -z "$left" ] || fail "processes left after stop: $left"
! findmnt -M "$root/vdev" >/dev/null || fail "the vlun data files are still mounted"
grep -qx "khost: not running" <<<"$(tb status "$work/via/root" 2>&1)" || fail "status after stop: $(tb status "$root" 2>&1)"
echo "testbed in a root that needs quoting: ok"

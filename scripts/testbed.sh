#!/usr/bin/env bash
# A test installation that stays up until it is stopped:
#   scripts/testbed.sh start ROOT [--san FILE] [--daemon]   install into ROOT and bring it up
#   scripts/testbed.sh daemon ROOT                          add the management daemon to it
#   scripts/testbed.sh stop ROOT                            stop everything start started
#   scripts/testbed.sh status ROOT                          say what runs
# start installs the build into ROOT (building the product first when it is missing), starts
# khost with the simulated SAN (the built-in one unless --san names a description file), loads
# the base module and the driver, starts the udev test bed and the device event monitor vxudev
# (and the management daemon with --daemon), waits until every LUN the host sees has its vlun,
# and prints the two lines that make a shell use the installation. The build directory is
# VX_BUILD (default: build beside this script's folder).
#
# The test installation's own files live under ROOT/testbed: bin/ holds one launcher per program
# (the program under the udev test bed's preload, so that it sees the test bed's devices and
# never the host's), log/ the output of each process started, run/ their pids and sockets.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$src/scripts/testbed.sh"
build="${VX_BUILD:-$src/build}"
PROGRAMS=(vxadmin_plus vxService_plus vxudev vxRescan_plus vx_detach confshift devpoke)
# How long start waits for each step; khost's clock runs at real speed in a test installation.
WAIT_S="${VX_TESTBED_WAIT_S:-120}"

usage() {
  echo "usage: scripts/testbed.sh start ROOT [--san FILE] [--daemon] | daemon ROOT | stop ROOT | status ROOT" >&2
  exit 2
}
die() { echo "testbed: $*" >&2; exit 1; }
# The word in single quotes, each quote in it closed, escaped and reopened: a shell reads it back
# as the same word whatever it holds (blanks, quotes, '$', line feeds).
shell_word() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }

# --- the installation's layout --------------------------------------------------------------
set_root() {
  [ -n "${1:-}" ] || usage
  case "$1" in /*) ;; *) die "ROOT must be an absolute path: $1" ;; esac
  [ "$1" != / ] || die "refusing to use / as a test installation's root"
  root="${1%/}"
  tb="$root/testbed"
  bin="$tb/bin"
  logdir="$tb/log"
  rundir="$tb/run"
  ctl=("$root/usr/sbin/khostctl" --root "$root")
}

pid_of() { [ -f "$rundir/$1.pid" ] && cat "$rundir/$1.pid" 2>/dev/null || true; }
# A process that has ended but is not yet reaped (its parent, this script of an earlier run, is
# gone) counts as ended.
running() {
  local state
  state="$(sed 's/^.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)" && [ -n "$state" ] && [ "$state" != Z ]
}
alive() { local p; p="$(pid_of "$1")"; [ -n "$p" ] && running "$p"; }

# Starts NAME detached from this shell (its own session, output in log/NAME.log) and records its pid.
spawn() {
  local name="$1"; shift
  setsid "$@" >>"$logdir/$name.log" 2>&1 </dev/null &
  echo $! >"$rundir/$name.pid"
}

# Waits up to WAIT_S seconds for a condition (a command); fails with the message when it never holds.
wait_for() {
  local what="$1"; shift
  local deadline=$((SECONDS + WAIT_S))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "testbed: timed out waiting for $what" >&2; return 1; }
    sleep 0.2
  done
}

# Stops one recorded process: SIGTERM, then SIGKILL if it has not gone within ten seconds.
stop_one() {
  local name="$1" p
  p="$(pid_of "$name")"
  if [ -n "$p" ] && running "$p"; then
    kill -TERM "$p" 2>/dev/null || true
    for _ in $(seq 1 100); do running "$p" || break; sleep 0.1; done
    if running "$p"; then kill -KILL "$p" 2>/dev/null || true; fi
  fi
  rm -f "$rundir/$name.pid"
}

# --- install -------------------------------------------------------------------------------
product_built() {
  local t
  for t in khost/khost khost/khostctl modules/varnex.so modules/varnex_b.so modules/varnex_a.so \
           tests/tools/vx_udev_testbed tests/tools/vx_notify_sink tests/tools/vx_upgrade_tool; do
    [ -e "$build/$t" ] || return 1
  done
}

install_into_root() {
  if ! product_built; then
    echo "testbed: building the product in $build"
    make -C "$src" --no-print-directory product BUILD="$build" >&2
  fi
  mkdir -p "$root"
  cmake --install "$build" --prefix "$root" >"$root/install.log" 2>&1 ||
    { cat "$root/install.log" >&2; die "install into $root failed"; }
  mkdir -p "$bin" "$logdir" "$rundir"
  # The installation's scripts and the host commands the programs run, as a test host has them.
  local sh="$src/scripts/testbed"
  install -D -m 755 "$sh/check_status.sh" "$root/Varnex_NVMe/install/otherTools/check_status.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex_NVMe/install/otherTools/compressalarmfile.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex_NVMe/install/otherTools/vxservice_misc.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex/install/otherTools/monitor_vx_hostinfo.sh"
  install -D -m 755 "$sh/install_get_hostinfo.sh" "$root/Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh"
  install -D -m 755 "$sh/lvm" "$root/usr/sbin/lvm"
  mkdir -p "$root/usr/bin"
  # The paths go in as shell words, so any root path reads back whole.
  local line
  while IFS= read -r line; do
    line="${line//@TESTBED@/$(shell_word "$self")}"
    printf '%s\n' "${line//@ROOT@/$(shell_word "$root")}"
  done <"$sh/systemctl" >"$root/usr/bin/systemctl"
  chmod 755 "$root/usr/bin/systemctl"
  # One launcher per program, and khostctl for the SAN and the clock.
  local p
  for p in "${PROGRAMS[@]}"; do
    cat >"$bin/$p" <<EOF
#!/bin/sh
# Test installation: $p sees the udev test bed's devices, never the host's.
. $(shell_word "$rundir/udev.env")
VARNEX_ROOT=$(shell_word "$root") UMOCKDEV_DIR="\$UMOCKDEV_DIR" LD_PRELOAD="libumockdev-preload.so.0\${LD_PRELOAD:+:\$LD_PRELOAD}" \\
  exec $(shell_word "$root/usr/sbin/$p") "\$@"
EOF
    chmod 755 "$bin/$p"
  done
  printf '#!/bin/sh\nexec %s --root %s "$@"\n' "$(shell_word "$root/usr/sbin/khostctl")" "$(shell_word "$root")" >"$bin/khostctl"
  chmod 755 "$bin/khostctl"
}

# --- the processes -------------------------------------------------------------------------
khost_ready() { grep -q "khost: ready" "$logdir/khost.log" 2>/dev/null; }
udev_dir_known() { grep -q "^UMOCKDEV_DIR=" "$logdir/udev-testbed.log" 2>/dev/null; }
reported_ready() { grep -q "^READY=1$" "$logdir/$1.log" 2>/dev/null; }

start_khost() {
  local san="$1"
  # The control device as a host gives it with a udev rule for it: group root may read and write
  # it, so that a user of that group may run the views (the command line lets it do no more).
  spawn khost "$root/usr/sbin/khost" --root "$root" --san "$san" --node-mode tarq_plus=0660
  wait_for "khost to start (see $logdir/khost.log)" khost_ready
  "${ctl[@]}" insmod "$root/usr/lib/varnex/varnex.so" >>"$logdir/khost.log"
  "${ctl[@]}" insmod "$root/usr/lib/varnex/varnex_b.so" >>"$logdir/khost.log"
}

start_udev_testbed() {
  spawn udev-testbed "$root/usr/lib/varnex/testbed/vx_udev_testbed" --root "$root"
  wait_for "the udev test bed (see $logdir/udev-testbed.log)" udev_dir_known
  sed -n 's/^UMOCKDEV_DIR=/UMOCKDEV_DIR=/p' "$logdir/udev-testbed.log" | sed -n 1p >"$rundir/udev.env"
}

# A notify service under its launcher, with a notify socket of its own standing in for the
# service manager; waits for its READY=1.
start_notify_service() {
  local name="$1" sock="$rundir/$1.notify"
  : >"$logdir/$name-notify.log"
  spawn "$name-notify" "$root/usr/lib/varnex/testbed/vx_notify_sink" "$sock"
  wait_for "the notify socket of $name" test -S "$sock"
  NOTIFY_SOCKET="$sock" spawn "$name" "$bin/$name"
  wait_for "$name to report READY=1 (see $root/opt/Varnex_NVMe/log and $logdir)" reported_ready "$name-notify"
}

# The LUNs the host sees over NVMe links that are up: each gets one vlun.
expected_vluns() {
  "${ctl[@]}" san show | awk '$3 == "nvme" && $7 == "up" { seen[$5 ":" $6] = 1 } END { print length(seen) }'
}
vlun_count() { find "$root/dev" -maxdepth 1 -name 'varnex[a-z]*' 2>/dev/null | wc -l; }
# The vluns' disk names on one line, in order ("" when there is none).
vlun_names() { find "$root/dev" -maxdepth 1 -name 'varnex[a-z]*' -printf '%f\n' 2>/dev/null | sort | paste -sd ' ' -; }
vluns_present() { [ "$(vlun_count)" -ge "$expected" ]; }

start_failed() {
  echo "testbed: start failed; stopping what it started" >&2
  cmd_stop "$root" >&2 || true
}

cmd_start() {
  set_root "$1"; shift
  local san=default daemon=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --san) [ $# -ge 2 ] || usage; san="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
             [ -f "$san" ] || die "no SAN description file $2"; shift 2 ;;
      --daemon) daemon=1; shift ;;
      *) usage ;;
    esac
  done
  if [ -S "$root/run/khost.sock" ] && alive khost; then
    die "a test installation already runs in $root (scripts/testbed.sh stop $root; to add the management daemon to it: scripts/testbed.sh daemon $root)"
  fi
  install_into_root
  rm -f "$rundir"/*.pid "$rundir"/*.notify "$logdir"/*.log
  trap 'start_failed' EXIT
  start_khost "$san"
  start_udev_testbed
  start_notify_service vxudev
  expected="$(expected_vluns)"
  wait_for "$expected vluns (found $(vlun_count); see $root/opt/Varnex_NVMe/log/vx_udev_log.txt)" vluns_present
  if [ "$daemon" = 1 ]; then
    start_notify_service vxService_plus
  fi
  trap - EXIT
  if [ "$expected" -gt 0 ]; then
    echo "testbed: running in $root: $expected vluns ($(vlun_names))"
  else
    # A SAN of SCSI LUNs (or with every NVMe link down): its path devices are there, no vlun.
    echo "testbed: running in $root: 0 vluns (no NVMe LUN over a link that is up; the device event monitor hands only NVMe disks to the driver)"
  fi
  echo "testbed: use it from a shell with:"
  echo "export VARNEX_ROOT=$(shell_word "$root")"
  echo "export PATH=$(shell_word "$bin"):\"\$PATH\""
}

# Every process still running a program of the installation (a program started through a
# launcher, khost, the test bed's tools), whoever started it.
stray_pids() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true
}

cmd_stop() {
  set_root "$1"
  [ -d "$tb" ] || die "no test installation in $root"
  local name
  for name in vxService_plus vxudev vxService_plus-notify vxudev-notify udev-testbed; do
    stop_one "$name"
  done
  if alive khost; then
    # khost unmounts the data files, removes the SAN's devices and unloads the modules.
    "${ctl[@]}" stop >>"$logdir/khost.log" 2>&1 || true
    local p; p="$(pid_of khost)"
    for _ in $(seq 1 600); do running "$p" || break; sleep 0.1; done
  fi
  stop_one khost
  if grep -qs " $root/vdev " /proc/mounts; then
    fusermount3 -u -z "$root/vdev" 2>/dev/null || umount -l "$root/vdev" 2>/dev/null || true
  fi
  local left
  left="$(stray_pids)"
  if [ -n "$left" ]; then
    kill -KILL $left 2>/dev/null || true
    echo "testbed: killed leftover processes: $left"
  fi
  rm -f "$rundir"/*.notify "$rundir/udev.env"
  # The programs keep their pid files for as long as they run (the lock is the guard) and never
  # remove them; a host empties /run when it goes down, and so does a stop here.
  local f
  for f in vxudev vxService_plus vxRescan_plus; do
    f="$root/run/$f.pid"
    if [ -f "$f" ] && [ ! -L "$f" ]; then rm -f -- "$f"; fi
  done
  echo "testbed: stopped $root"
}

cmd_status() {
  set_root "$1"
  [ -d "$tb" ] || die "no test installation in $root"
  local name any=0
  for name in khost udev-testbed vxudev vxService_plus; do
    if alive "$name"; then
      echo "$name: running (pid $(pid_of "$name"))"; any=1
    else
      echo "$name: not running"
    fi
  done
  if alive khost; then
    echo "modules: $("${ctl[@]}" lsmod | awk 'NR > 1 { print $1 }' | tr '\n' ' ')"
    echo "vluns: $(vlun_count)"
  fi
  [ "$any" = 1 ]
}

# Adds the management daemon to an installation that runs without it.
cmd_daemon() {
  set_root "$1"
  alive khost || die "no test installation runs in $root"
  ! alive vxService_plus || die "the management daemon already runs in $root (pid $(pid_of vxService_plus))"
  # The notify socket of a daemon that ended on its own goes with it.
  stop_one vxService_plus-notify
  start_notify_service vxService_plus
  echo "testbed: the management daemon runs in $root (pid $(pid_of vxService_plus))"
}

# Restarts the device event monitor (the test installation's "systemctl restart vxudev").
cmd_restart_udev() {
  set_root "$1"
  alive khost || die "no test installation runs in $root"
  stop_one vxudev
  stop_one vxudev-notify
  start_notify_service vxudev
}

# Restarts the management daemon, or starts it when none runs (the test installation's
# "systemctl restart vxService_plus"): the new one pushes the user configuration to the driver.
cmd_restart_daemon() {
  set_root "$1"
  alive khost || die "no test installation runs in $root"
  stop_one vxService_plus
  stop_one vxService_plus-notify
  start_notify_service vxService_plus
}

[ $# -ge 2 ] || usage
command="$1"; shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) [ $# -eq 1 ] || usage; cmd_stop "$1" ;;
  daemon) [ $# -eq 1 ] || usage; cmd_daemon "$1" ;;
  status) [ $# -eq 1 ] || usage; cmd_status "$1" ;;
  restart-udev) [ $# -eq 1 ] || usage; cmd_restart_udev "$1" ;;
  restart-daemon) [ $# -eq 1 ] || usage; cmd_restart_daemon "$1" ;;
  *) usage ;;
esac

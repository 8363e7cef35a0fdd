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
# never the host's), log/ the output of each process started, run/ their pids, sockets and the
# units' locks. Nothing there is writable by another user, whatever the caller's umask, and a
# file another user could have written (a pid file above all) is never used; nor is a root
# that another user could move or re-point (see resolve_trusted).
set -euo pipefail
# Folders 0755, files 0644 at most, for what this script makes and what the processes it starts
# make without a mode of their own.
umask 022

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$src/scripts/testbed.sh"
build="${VX_BUILD:-$src/build}"
PROGRAMS=(vxadmin_plus vxService_plus vxudev vxRescan_plus vx_detach confshift devpoke)
# How long start waits for each step; khost's clock runs at real speed in a test installation.
WAIT_S="${VX_TESTBED_WAIT_S:-120}"
me="$(id -u)"

usage() {
  echo "usage: scripts/testbed.sh start ROOT [--san FILE] [--daemon] | daemon ROOT | stop ROOT | status ROOT" >&2
  exit 2
}
die() { echo "testbed: $*" >&2; exit 1; }
# The word in single quotes, each quote in it closed, escaped and reopened: a shell reads it back
# as the same word whatever it holds (blanks, quotes, '$', line feeds).
shell_word() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }

# --- the installation's layout --------------------------------------------------------------
# The root as one path with no link in it, taken once the way to it is trusted (see
# resolve_trusted): every later step, the programs' paths and the lines start prints use it, so
# that any path to the same root gives the same installation and none goes through a link. start
# makes the folders of the way that are missing.
set_root() {
  [ -n "${1:-}" ] || usage
  case "$1" in /*) ;; *) die "ROOT must be an absolute path: $1" ;; esac
  resolve_trusted "$1" "${2:-}" || exit 1
  [ "$resolved" != / ] || die "refusing to use / as a test installation's root"
  root="$resolved"
  tb="$root/testbed"
  bin="$tb/bin"
  logdir="$tb/log"
  rundir="$tb/run"
  ctl=("$root/usr/sbin/khostctl" --root "$root")
}

# Who may own a folder or link on the way to the root: root, and the user this script runs as.
trusted_owner() { [ "$1" = 0 ] || [ "$1" = "$me" ]; }
if [ "$me" = 0 ]; then trusted_owners="root"; else trusted_owners="root or uid $me"; fi

# True when FOLDER, on the way to the root, lets no other user change what ENTRY in it is: it
# is root's (or this user's) and writable by no other user, or sticky (as /tmp) with ENTRY root's
# (or this user's), or missing where start will make it (a mkdir that fails if anyone was first).
trusted_folder() {
  local dir="$1" entry="$2" make="$3" owner mode
  read -r owner mode < <(stat -c '%u %a' -- "$dir") || { way_refused "cannot read the folder $dir"; return 1; }
  trusted_owner "$owner" || { way_refused "the folder $dir belongs to uid $owner, not to $trusted_owners"; return 1; }
  (( 8#$mode & 8#022 )) || return 0
  if (( 8#$mode & 8#1000 )); then
    if [ -e "$entry" ] || [ -L "$entry" ]; then
      owner="$(stat -c %u -- "$entry")"
      trusted_owner "$owner" && return 0
      way_refused "the folder $dir is writable by other users (mode $mode) and $entry in it belongs to uid $owner, not to $trusted_owners"
      return 1
    fi
    [ -z "$make" ] || return 0
  fi
  way_refused "the folder $dir is writable by other users (mode $mode)"
  return 1
}

# Walks PATH from / as the system does, following each link, and sets $resolved to the folder it
# leads to, named with no link in it. Every folder on the way must pass trusted_folder and every
# link be root's (or this user's): else another user could rename a folder away, or re-point a
# link, and put files of its own where root's commands look for the installation's. With MAKE,
# missing folders are made (0755); without, a missing one fails. Names what is wrong and fails
# otherwise.
resolve_trusted() {
  local rest="$1" make="$2" cur="" comp next owner target hops=0
  way="$1"
  while [ -n "$rest" ]; do
    rest="${rest#/}"
    comp="${rest%%/*}"
    if [ "$comp" = "$rest" ]; then rest=""; else rest="${rest#*/}"; fi
    case "$comp" in
      "" | .) continue ;;
      ..) cur="${cur%/*}"; continue ;;
    esac
    next="$cur/$comp"
    [ -x "${cur:-/}" ] || { way_refused "this user may not look into the folder ${cur:-/}"; return 1; }
    trusted_folder "${cur:-/}" "$next" "$make" || return 1
    if [ -L "$next" ]; then
      owner="$(stat -c %u -- "$next")"
      trusted_owner "$owner" || { way_refused "the symbolic link $next belongs to uid $owner, not to $trusted_owners"; return 1; }
      hops=$((hops + 1))
      [ "$hops" -le 40 ] || { way_refused "too many symbolic links"; return 1; }
      # Read whole, a target that ends in a line feed among them.
      target="$(readlink -- "$next" && echo .)" || { way_refused "cannot read the symbolic link $next"; return 1; }
      target="${target%$'\n'.}"
      case "$target" in /*) cur="" ;; esac
      rest="$target/$rest"
    elif [ -d "$next" ]; then
      cur="$next"
    elif [ -e "$next" ]; then
      way_refused "$next is not a folder"; return 1
    elif [ -n "$make" ]; then
      mkdir -m 755 -- "$next" || { way_refused "cannot make the folder $next"; return 1; }
      cur="$next"
    else
      echo "testbed: no test installation in $way: there is no folder $next" >&2; return 1
    fi
  done
  resolved="${cur:-/}"
}
way_refused() { echo "testbed: refusing the root $way: $1" >&2; }

# --- what may be trusted ---------------------------------------------------------------------
# Names a file the test installation does not use, and why, on standard error: once per run.
declare -A refused=()
refuse_file() {
  [ -z "${refused["$1: $2"]:-}" ] || return 0
  refused["$1: $2"]=1
  echo "testbed: not using $1: $2" >&2
}

# True when PATH (a file or a folder) is this user's, no symbolic link, and writable by no other
# user; otherwise names it with the cause (a missing PATH fails without a word).
own_file() {
  local mode
  if [ -L "$1" ]; then refuse_file "$1" "it is a symbolic link"; return 1; fi
  [ -e "$1" ] || return 1
  if [ ! -O "$1" ]; then refuse_file "$1" "it belongs to uid $(stat -c %u -- "$1"), not $me"; return 1; fi
  mode="$(stat -c %a -- "$1")"
  if (( 8#$mode & 8#022 )); then refuse_file "$1" "other users may write it (mode $mode)"; return 1; fi
}

# The test bed's folders, and the root that holds them, as every command but start finds them:
# only then can no other user have put or replaced a file in them.
own_dirs() {
  local d
  for d in "$root" "$tb" "$bin" "$logdir" "$rundir"; do
    own_file "$d" || return 1
    [ -d "$d" ] || { refuse_file "$d" "it is not a folder"; return 1; }
  done
}
need_own_dirs() { own_dirs || die "refusing the test installation in $root (scripts/testbed.sh start $root sets its folders right)"; }

# A folder start makes or takes: it must be this user's; it is left with MODE, or without the
# write bits of group and others when no MODE is given (a root may be tighter than 0755).
claim_dir() {
  [ ! -L "$1" ] || die "$1 is a symbolic link: remove it or choose another root"
  mkdir -p -- "$1"
  [ -d "$1" ] && [ -O "$1" ] || die "$1 is not a folder of uid $me: remove it or choose another root"
  chmod "${2:-go-w}" -- "$1"
}

# Writes standard input to PATH with MODE through a new file renamed into place: what stood there
# (a link among them) is replaced, never written through, and no reader sees half a file.
put_file() {
  local path="$1" mode="$2" tmp="$1.new.$$"
  rm -f -- "$tmp"
  cat >"$tmp"
  chmod "$mode" -- "$tmp"
  mv -f -- "$tmp" "$path"
}

# The program each recorded process runs: a recorded pid is acted on only while it runs that.
program_of() {
  case "$1" in
    khost) echo "$root/usr/sbin/khost" ;;
    udev-testbed) echo "$root/usr/lib/varnex/testbed/vx_udev_testbed" ;;
    *-notify) echo "$root/usr/lib/varnex/testbed/vx_notify_sink" ;;
    *) echo "$root/usr/sbin/$1" ;;
  esac
}
# The program process PID runs, as the system names it (a PROGRAM an install has replaced since
# ends in " (deleted)"); fails when that cannot be read (the process has ended, or is another
# user's).
exe_of() { readlink "/proc/$1/exe" 2>/dev/null; }
# True when process PID runs PROGRAM (also a PROGRAM an install has replaced since).
runs_program() {
  local exe
  exe="$(exe_of "$1")" || return 1
  [ "$exe" = "$2" ] || [ "$exe" = "$2 (deleted)" ]
}
# A process that has ended but is not yet reaped (its parent, this script of an earlier run, is
# gone) counts as ended.
running() {
  local state
  state="$(sed 's/^.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)" && [ -n "$state" ] && [ "$state" != Z ]
}
# Sets $pid to the pid recorded for NAME while its process runs NAME's program, and only from a
# pid file that no other user could have written; to nothing otherwise. A pid file whose process
# runs another program is named with it (the process that ended is not: its file is merely old).
find_pid() {
  local f="$rundir/$1.pid" p exe
  pid=""
  own_file "$f" || return 0
  [ -f "$f" ] || { refuse_file "$f" "it is not a regular file"; return 0; }
  p="$(cat -- "$f")"
  case "$p" in
    "" | *[!0-9]*) refuse_file "$f" "it holds no pid"; return 0 ;;
  esac
  running "$p" || return 0
  if runs_program "$p" "$(program_of "$1")"; then
    pid="$p"
  else
    exe="$(exe_of "$p")" || exe="a program of uid $(stat -c %u "/proc/$p" 2>/dev/null || echo '?')"
    running "$p" && refuse_file "$f" "pid $p runs $exe, not this installation's $1"
  fi
  return 0
}
alive() { find_pid "$1"; [ -n "$pid" ]; }

# A path as a find pattern that matches only itself.
glob_literal() { printf '%s' "$1" | sed 's/[][*?\\]/\\&/g'; }
# Every process that runs PROGRAM (or a PROGRAM an install has replaced), whoever started it.
pids_running() {
  local g; g="$(glob_literal "$1")"
  find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' \( -lname "$g" -o -lname "$g (deleted)" \) \
    2>/dev/null | cut -d/ -f3 || true
}

# Every start, stop and restart of a unit (vxudev, vxService_plus) runs under the unit's lock,
# held until this script ends: two restarts at once (two upgrades) run one after the other, as a
# host's service manager runs them. Descriptors 8 and 9 hold the two locks; spawn closes them, so
# no process started keeps one. The lock file is the test bed's alone: whoever could open it could
# hold every restart off.
lock_unit() {
  local unit="$1" lock="$rundir/$1.lock" fd
  case "$unit" in
    vxudev) fd=8 ;;
    vxService_plus) fd=9 ;;
    *) die "no unit $unit" ;;
  esac
  [ -e "$lock" ] || [ -L "$lock" ] || (umask 077 && : >>"$lock")
  own_file "$lock" || die "cannot lock $unit"
  [ -f "$lock" ] && [ "$(stat -c %a -- "$lock")" = 600 ] || { refuse_file "$lock" "not a file of mode 0600"; die "cannot lock $unit"; }
  eval "exec $fd<\"\$lock\""
  flock -w $((WAIT_S * 3)) "$fd" || die "another start, stop or restart of $unit held $lock for $((WAIT_S * 3)) s"
}

# Starts NAME detached from this shell (its own session, output in log/NAME.log), records its pid
# and leaves it in $spawned.
spawn() {
  local name="$1"; shift
  setsid "$@" >>"$logdir/$name.log" 2>&1 </dev/null 8<&- 9<&- &
  spawned=$!
  echo "$spawned" | put_file "$rundir/$name.pid" 644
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

# Ends processes that run PROGRAM: SIGTERM, then SIGKILL for those that have not gone within ten
# seconds.
end_pids() {
  local program="$1" p left; shift
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  for _ in $(seq 1 100); do
    left=0
    for p in "$@"; do if running "$p"; then left=1; fi; done
    [ "$left" = 1 ] || return 0
    sleep 0.1
  done
  for p in "$@"; do
    if running "$p" && runs_program "$p" "$program"; then kill -KILL "$p" 2>/dev/null || true; fi
  done
}

# Stops one recorded process and forgets its pid.
stop_one() {
  find_pid "$1"
  if [ -n "$pid" ]; then end_pids "$(program_of "$1")" "$pid"; fi
  rm -f -- "$rundir/$1.pid"
}

# Stops a unit (with its lock held): the recorded process, then any other that runs the unit's
# program in this installation (one a stand-in of an older release lost track of), so that the
# next start is the one process of the unit, and the process recorded. Its notify sink goes too.
stop_unit() {
  stop_one "$1"
  # shellcheck disable=SC2046 # one word per pid
  end_pids "$(program_of "$1")" $(pids_running "$(program_of "$1")")
  stop_one "$1-notify"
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
  claim_dir "$root"
  cmake --install "$build" --prefix "$root" >"$root/install.log" 2>&1 ||
    { cat "$root/install.log" >&2; die "install into $root failed"; }
  chmod 600 "$root/install.log"
  claim_dir "$tb" 755
  claim_dir "$bin" 755
  claim_dir "$logdir" 755
  claim_dir "$rundir" 755
  # A run under a wider umask (or an older test bed) may have left the installation's folders and
  # files open to other users.
  find "$root/etc" "$root/opt" "$root/usr" "$root/Varnex_NVMe" "$root/Varnex" "$tb" -user "$me" ! -type l \
    -perm /022 -exec chmod go-w {} + 2>/dev/null || true
  # The installation's scripts and the host commands the programs run, as a test host has them.
  local sh="$src/scripts/testbed"
  install -D -m 755 "$sh/check_status.sh" "$root/Varnex_NVMe/install/otherTools/check_status.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex_NVMe/install/otherTools/compressalarmfile.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex_NVMe/install/otherTools/vxservice_misc.sh"
  install -D -m 755 "$sh/noop.sh" "$root/Varnex/install/otherTools/monitor_vx_hostinfo.sh"
  install -D -m 755 "$sh/install_get_hostinfo.sh" "$root/Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh"
  install -D -m 755 "$sh/lvm" "$root/usr/sbin/lvm"
  # An installation writes the host information once as it installs, so that the driver has it
  # for the arrays from its load on; the daemon refreshes it.
  VARNEX_ROOT="$root" sh "$root/Varnex_NVMe/install/linuxTools/toolLib/install_get_hostinfo.sh" /etc/vx_plus.hostinfo ||
    die "the host information script failed"
  claim_dir "$root/usr/bin"
  # The paths go in as shell words, so any root path reads back whole.
  local line
  while IFS= read -r line; do
    line="${line//@TESTBED@/$(shell_word "$self")}"
    printf '%s\n' "${line//@ROOT@/$(shell_word "$root")}"
  done <"$sh/systemctl" | put_file "$root/usr/bin/systemctl" 755
  printf '#!/bin/sh\nexec %s --root %s "$@"\n' "$(shell_word "$root/usr/sbin/khostctl")" "$(shell_word "$root")" |
    put_file "$bin/khostctl" 755
}

# One launcher per program. It carries the udev test bed's folder itself: a launcher runs as root,
# and a file it read the folder from would run as root whatever another user put in it. It runs
# its program only while that folder is the test bed's (this user's, writable by no other user):
# after a stop the folder is gone.
write_launchers() {
  local dir="$1" p
  for p in "${PROGRAMS[@]}"; do
    put_file "$bin/$p" 755 <<EOF
#!/bin/sh
# Test installation: $p sees the udev test bed's devices, never the host's.
dir=$(shell_word "$dir")
if [ -z "\$(find "\$dir" -maxdepth 0 -type d -user $me ! -perm /022 2>/dev/null)" ]; then
  echo "$p: the test installation's udev test bed does not run (no folder \$dir of uid $me); start it with scripts/testbed.sh start" >&2
  exit 1
fi
VARNEX_ROOT=$(shell_word "$root") UMOCKDEV_DIR="\$dir" LD_PRELOAD="libumockdev-preload.so.0\${LD_PRELOAD:+:\$LD_PRELOAD}" \\
  exec $(shell_word "$root/usr/sbin/$p") "\$@"
EOF
  done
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
  write_launchers "$(sed -n 's/^UMOCKDEV_DIR=//p' "$logdir/udev-testbed.log" | sed -n 1p)"
}

# The sink's first line: its socket is bound (a socket file an earlier sink left does not count).
sink_bound() { grep -q "^bound " "$logdir/$1-notify.log" 2>/dev/null; }

# Waits for READY=1 from NAME, whose process is PID; fails at once when that process has ended.
wait_ready() {
  local name="$1" pid="$2" deadline=$((SECONDS + WAIT_S))
  until reported_ready "$name-notify"; do
    if ! running "$pid"; then
      reported_ready "$name-notify" && return 0
      echo "testbed: $name ended before it reported READY=1 (see $logdir/$name.log)" >&2
      return 1
    fi
    [ "$SECONDS" -lt "$deadline" ] ||
      { echo "testbed: timed out waiting for $name to report READY=1 (see $root/opt/Varnex_NVMe/log and $logdir)" >&2; return 1; }
    sleep 0.2
  done
}

# A notify service under its launcher (with the unit's lock held), with a notify socket of its own
# standing in for the service manager; waits for its READY=1.
start_notify_service() {
  local name="$1" sock="$rundir/$1.notify"
  rm -f -- "$sock" "$logdir/$name-notify.log"
  spawn "$name-notify" "$root/usr/lib/varnex/testbed/vx_notify_sink" "$sock"
  wait_for "the notify socket of $name (see $logdir/$name-notify.log)" sink_bound "$name"
  NOTIFY_SOCKET="$sock" spawn "$name" "$bin/$name"
  wait_ready "$name" "$spawned"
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
  set_root "$1" make; shift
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
  # What an earlier run left (udev.env is an older test bed's), and a lock file the test bed did not
  # make as its own: nothing runs that could hold it.
  rm -f "$rundir"/*.pid "$rundir"/*.notify "$logdir"/*.log "$rundir/udev.env"
  local lock
  for lock in "$rundir"/*.lock; do
    if [ -e "$lock" ] || [ -L "$lock" ]; then
      { own_file "$lock" && [ -f "$lock" ] && [ "$(stat -c %a -- "$lock")" = 600 ]; } || rm -f -- "$lock"
    fi
  done
  trap 'start_failed' EXIT
  start_khost "$san"
  start_udev_testbed
  lock_unit vxudev
  start_notify_service vxudev
  expected="$(expected_vluns)"
  wait_for "$expected vluns (found $(vlun_count); see $root/opt/Varnex_NVMe/log/vx_udev_log.txt)" vluns_present
  if [ "$daemon" = 1 ]; then
    lock_unit vxService_plus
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
  find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$(glob_literal "$root")/*" 2>/dev/null |
    cut -d/ -f3 || true
}

no_strays() { [ -z "$(stray_pids)" ]; }
# The mounts of the vlun data files under the root: the folder and each file's own, as
# /proc/mounts writes them (a blank, a tab, a line feed and a backslash of a path as octal escapes).
vdev_mounts() {
  local m="$root/vdev"
  m="${m//\\/\\134}"; m="${m// /\\040}"; m="${m//$'\t'/\\011}"; m="${m//$'\n'/\\012}"
  M="$m" awk '$2 == ENVIRON["M"] || index($2, ENVIRON["M"] "/") == 1 { print $2 }' /proc/mounts 2>/dev/null || true
}
# True while any of them is mounted.
vdev_mounted() { [ -n "$(vdev_mounts)" ]; }

cmd_stop() {
  set_root "$1"
  [ -d "$tb" ] || die "no test installation in $root"
  # Another user can end none of the installation's processes: refused before anything is tried.
  local owner
  owner="$(stat -c %u -- "$root")"
  if [ "$me" != 0 ] && [ "$owner" != "$me" ]; then
    die "refusing to stop the test installation in $root: it belongs to uid $owner, and only that user or root may stop it"
  fi
  local trusted=1
  own_dirs || trusted=0
  if [ "$trusted" = 1 ]; then
    lock_unit vxudev
    lock_unit vxService_plus
    stop_unit vxService_plus
    stop_unit vxudev
    stop_one udev-testbed
    if alive khost; then
      # khost unmounts the data files, removes the SAN's devices and unloads the modules.
      "${ctl[@]}" stop >>"$logdir/khost.log" 2>&1 || true
      for _ in $(seq 1 600); do running "$pid" || break; sleep 0.1; done
    fi
    stop_one khost
  else
    echo "testbed: the pid files are not used; every process of the installation is killed" >&2
  fi
  if vdev_mounted; then
    fusermount3 -u -z "$root/vdev" 2>/dev/null || umount -l "$root/vdev" 2>/dev/null || true
  fi
  local left
  left="$(stray_pids)"
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086 # one word per pid
    kill -KILL $left 2>/dev/null || true
    echo "testbed: killed leftover processes: $left"
    wait_for "the leftover processes to end" no_strays || true
  fi
  # Stopped means nothing of the installation runs any more.
  left="$(stray_pids)"
  if [ -n "$left" ]; then
    local p names=""
    for p in $left; do names="$names${names:+, }$(cat "/proc/$p/comm" 2>/dev/null || echo '?') (pid $p)"; done
    die "processes of the installation in $root still run: $names"
  fi
  ! vdev_mounted || die "the vlun data files are still mounted on $root/vdev: $(vdev_mounts | tr '\n' ' ')"
  if [ "$trusted" = 1 ]; then rm -f "$rundir"/*.notify "$rundir/udev.env"; fi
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
  need_own_dirs
  local name any=0 p=""
  for name in khost udev-testbed vxudev vxService_plus; do
    find_pid "$name"
    if [ -n "$pid" ]; then
      echo "$name: running (pid $pid)"; any=1
    else
      echo "$name: not running"
    fi
    [ "$name" != khost ] || p="$pid"
  done
  if [ -n "$p" ]; then
    echo "modules: $("${ctl[@]}" lsmod | awk 'NR > 1 { print $1 }' | tr '\n' ' ')"
    echo "vluns: $(vlun_count)"
  fi
  [ "$any" = 1 ]
}

# Adds the management daemon to an installation that runs without it.
cmd_daemon() {
  set_root "$1"
  need_own_dirs
  alive khost || die "no test installation runs in $root"
  lock_unit vxService_plus
  ! alive vxService_plus || die "the management daemon already runs in $root (pid $pid)"
  # The notify sink of a daemon that ended on its own goes with it.
  stop_unit vxService_plus
  start_notify_service vxService_plus
  find_pid vxService_plus
  echo "testbed: the management daemon runs in $root (pid $pid)"
}

# Restarts a unit, or starts it when it does not run (the test installation's "systemctl restart
# vxudev" and "systemctl restart vxService_plus"): a new device event monitor reads a changed
# support-array list, a new management daemon pushes the user configuration to the driver.
cmd_restart() {
  set_root "$2"
  need_own_dirs
  alive khost || die "no test installation runs in $root"
  lock_unit "$1"
  stop_unit "$1"
  start_notify_service "$1"
}

[ $# -ge 2 ] || usage
command="$1"; shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) [ $# -eq 1 ] || usage; cmd_stop "$1" ;;
  daemon) [ $# -eq 1 ] || usage; cmd_daemon "$1" ;;
  status) [ $# -eq 1 ] || usage; cmd_status "$1" ;;
  restart-udev) [ $# -eq 1 ] || usage; cmd_restart vxudev "$1" ;;
  restart-daemon) [ $# -eq 1 ] || usage; cmd_restart vxService_plus "$1" ;;
  *) usage ;;
esac

#!/bin/sh
# Test installation's stand-in for the installation's check script: answers the administration
# program's configuration checks and the daemon's takeover check from what the test installation
# holds under its root. Exit status: 0 pass, 2 problem found, 5 no common takeover.
root="${VARNEX_ROOT:-/}"
running() { [ -f "$1" ] && kill -0 "$(tr -cd '0-9' <"$1")" 2>/dev/null; }
case "$1" in
  -mf) # module files installed
    for m in varnex varnex_b varnex_a; do [ -f "$root/usr/lib/varnex/$m.so" ] || exit 2; done ;;
  -cf) # configuration files present
    for f in vx_plus.conf dozi_rod_uded.xml vx_cmd_cfg_plus.xml vxLinux.conf; do
      [ -f "$root/etc/$f" ] || exit 2
    done ;;
  -sc) # the main file names the arrays to take over
    grep -q '^\[vendors\]' "$root/etc/vx_plus.conf" 2>/dev/null || exit 2 ;;
  -sr) # the device event monitor runs
    running "$root/run/vxudev.pid" || exit 2 ;;
  -mr) # the base module and a driver build are loaded
    mods="$("$root/usr/sbin/khostctl" --root "$root" lsmod 2>/dev/null)" || exit 1
    echo "$mods" | grep -q '^varnex ' || exit 2
    echo "$mods" | grep -Eq '^varnex_[ab] ' || exit 2 ;;
  -pi) # the programs are installed
    for p in vxadmin_plus vxService_plus vxudev; do [ -x "$root/usr/sbin/$p" ] || exit 2; done ;;
  -ct) exit 5 ;;
  *) exit 1 ;;
esac
exit 0

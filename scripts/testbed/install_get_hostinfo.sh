#!/bin/sh
# Test installation's stand-in for the host information script: writes this host's name, address
# and system into the file named, an installation path as a host whose root is "/" has it
# (/etc/vx_plus.hostinfo), which the stand-in takes under the installation's root.
# The daemon runs with no umask: the file is made 0644 with no moment at a wider mode.
umask 022
case "$1" in
  /*) ;;
  *) echo "install_get_hostinfo.sh: not an absolute path: '$1'" >&2; exit 2 ;;
esac
out="${VARNEX_ROOT:-/}/${1#/}"
tmp="$out.new.$$"
if ! {
  printf 'HostName = "%s";\n' "$(uname -n)"
  printf 'IpAddress = "127.0.0.1";\n'
  printf 'IpType = "ipv4";\n'
  printf 'OsVersion = "%s";\n' "$(uname -sr)"
  printf 'NofIniStatus = "0";\n'
} >"$tmp" || ! chmod 644 "$tmp" || ! mv -f "$tmp" "$out"; then
  rm -f "$tmp"
  exit 1
fi

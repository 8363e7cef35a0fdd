#!/bin/sh
# Test installation's stand-in for the host information script: writes this host's name, address
# and system into the file named (an absolute path of the installation, taken under its root).
out="${VARNEX_ROOT:-/}/${1#/}"
tmp="$out.new.$$"
{
  printf 'HostName = "%s";\n' "$(uname -n)"
  printf 'IpAddress = "127.0.0.1";\n'
  printf 'IpType = "ipv4";\n'
  printf 'OsVersion = "%s";\n' "$(uname -sr)"
  printf 'NofIniStatus = "0";\n'
} >"$tmp" && mv -f "$tmp" "$out"

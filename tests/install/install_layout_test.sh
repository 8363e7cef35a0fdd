#!/usr/bin/env bash
# install_layout_test.sh BUILD: `cmake --install` into a fresh root places every program, module
# and start-up file (the user configuration as the empty store), with modes that no umask widens
# (it runs under none), and an install onto that root again keeps the configuration files an
# administrator changed while it replaces the rest.
set -euo pipefail
build="$1"
root="$(mktemp -d /tmp/vx-install.XXXXXX)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(umask 000 && cmake --install "$build" --prefix "$root" >/dev/null)
for f in usr/sbin/vxadmin_plus usr/sbin/vxService_plus usr/sbin/vxudev usr/sbin/vxRescan_plus \
         usr/sbin/vx_detach usr/sbin/confshift usr/sbin/devpoke usr/sbin/khost usr/sbin/khostctl \
         usr/lib/varnex/testbed/vx_udev_testbed usr/lib/varnex/testbed/vx_notify_sink; do
  [ -x "$root/$f" ] || fail "$f not installed"
done
for f in varnex.so varnex_b.so varnex_a.so libvxroot.so libkhostk.so libsansim.so; do
  [ -f "$root/usr/lib/varnex/$f" ] || fail "usr/lib/varnex/$f not installed"
done
for f in vx_plus.conf vx_cmd_cfg_plus.xml dozi_rod_uded.xml vxLinux.conf vxbind.conf; do
  [ -f "$root/etc/$f" ] || fail "etc/$f not installed"
done
[ -d "$root/opt/Varnex_NVMe/log" ] && [ -d "$root/opt/Varnex_NVMe/backup" ] || fail "no log or backup folder"
# Nothing is writable by another user; the logs' folder is root's alone, as the programs make it.
open="$(find "$root" ! -type l -perm /022)"
[ -z "$open" ] || fail "writable by other users after an install under umask 000: $open"
[ "$(stat -c %a "$root/opt/Varnex_NVMe/log")" = 700 ] || fail "log folder mode $(stat -c %a "$root/opt/Varnex_NVMe/log")"
# The installed programs find their libraries wherever the root lies. ldd's output is taken whole
# before it is searched: piped into `grep -q`, which stops at the first match, ldd may die of
# SIGPIPE while still writing, and pipefail turns that into a failed check.
libs="$(ldd "$root/usr/sbin/vxadmin_plus" "$root/usr/sbin/khost")" || fail "ldd cannot read the installed programs"
grep -q "not found" <<<"$libs" && fail "unresolved library"
libs="$(ldd "$root/usr/sbin/vxadmin_plus")" || fail "ldd cannot read vxadmin_plus"
grep -q "$root/usr/sbin/../lib/varnex/libvxroot.so" <<<"$libs" ||
  fail "vxadmin_plus does not take the installed root resolver"
# The empty store: the root element and its three sections, nothing else.
[ "$(tr -d ' \n' <"$root/etc/dozi_rod_uded.xml")" = '<?xmlversion="1.0"?><vxcfg><common/><array/><lun/></vxcfg>' ] ||
  fail "the shipped user configuration is not the empty store"
# The files the programs create are theirs alone; so are the shipped ones.
[ "$(stat -c %a "$root/etc/dozi_rod_uded.xml")" = 600 ] || fail "user configuration mode"
[ "$(stat -c %a "$root/etc/vx_plus.conf")" = 600 ] || fail "main file mode"

# An administrator's changes survive another install; the command tree is the program's own.
echo '<vxcfg><common><iosuspensiontime>90</iosuspensiontime></common><array/><lun/></vxcfg>' \
  >"$root/etc/dozi_rod_uded.xml"
chmod 640 "$root/etc/dozi_rod_uded.xml"
echo 'ruler_name = "Ruler_ACME_BOX", vendor_id = "ACME", product_id = "BOX", driver = "kq-default";' \
  >>"$root/etc/vx_plus.conf"
echo 'dev_loss_tmo = "30";' >"$root/etc/vxLinux.conf"
echo '+mine|6afa7f922c37dfda2000000000000001' >"$root/etc/vxbind.conf"
echo 'changed' >"$root/etc/vx_cmd_cfg_plus.xml"
for f in dozi_rod_uded.xml vx_plus.conf vxLinux.conf vxbind.conf; do cp -p "$root/etc/$f" "$root/$f.before"; done
out="$(cmake --install "$build" --prefix "$root")"
for f in dozi_rod_uded.xml vx_plus.conf vxLinux.conf vxbind.conf; do
  cmp -s "$root/etc/$f" "$root/$f.before" || fail "install overwrote etc/$f"
  grep -q "Kept: $root/etc/$f" <<<"$out" || fail "install did not say it kept etc/$f"
done
[ "$(stat -c %a "$root/etc/dozi_rod_uded.xml")" = 640 ] || fail "install changed the user configuration's mode"
cmp -s "$root/etc/vx_cmd_cfg_plus.xml" "$(dirname "$0")/../../tarq/linux2u0/conf/vx_cmd_cfg_plus.xml" ||
  fail "install kept a changed command tree"

# A staged install (DESTDIR) keeps a staged configuration the same way.
stage="$root/stage"
DESTDIR="$stage" cmake --install "$build" --prefix / >/dev/null
[ -f "$stage/etc/dozi_rod_uded.xml" ] && [ -x "$stage/usr/sbin/vxadmin_plus" ] || fail "staged install incomplete"
echo keep >"$stage/etc/vx_plus.conf"
DESTDIR="$stage" cmake --install "$build" --prefix / >/dev/null
[ "$(cat "$stage/etc/vx_plus.conf")" = keep ] || fail "staged install overwrote etc/vx_plus.conf"
echo "install layout: ok"

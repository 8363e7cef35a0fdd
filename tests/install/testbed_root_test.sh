#!/usr/bin/env bash
# testbed_root_test.sh SRC BUILD: a test installation in a root whose path holds a blank, both
# quotes, a '$' and a backquote (each of which some way of quoting gets wrong): the programs run
# through their launchers, the two lines start prints, pasted into a fresh shell, give that shell
# the installation and keep its commands; the management daemon is added to the running
# installation; the service manager's stand-in restarts the device event monitor and the daemon;
# stop leaves no process of it behind.
set -euo pipefail
src="$1"
build="$2"
root="$(mktemp -d "/tmp/vx test's \$HOME \`root\` \"q\".XXXXXX")"
work="$(mktemp -d /tmp/vx-testbed-root.XXXXXX)"
. "$(dirname "$0")/testbed_env.sh"
trap testbed_cleanup EXIT

tb start "$root" >"$work/start.out" 2>&1 || { cat "$work/start.out"; fail "start failed"; }
grep '^export ' "$work/start.out" >"$work/exports" || true
[ "$(wc -l <"$work/exports")" = 2 ] || fail "start printed no two export lines: $(cat "$work/start.out")"

# A fresh shell with only the usual PATH pastes the lines as printed.
env -i HOME="$work" PATH=/usr/local/bin:/usr/bin:/bin R="$root" bash --norc --noprofile -c '
  source "$0" || exit 10
  [ "$VARNEX_ROOT" = "$R" ] || { echo "VARNEX_ROOT is <$VARNEX_ROOT>"; exit 11; }
  command -v ls >/dev/null || { echo "the shell lost its commands: PATH is <$PATH>"; exit 12; }
  khostctl lsmod | grep -q varnex || { echo "khostctl lists no module of the installation"; exit 13; }
  vxadmin_plus show vlun' "$work/exports" >"$work/paste.out" 2>&1 ||
  fail "the pasted export lines do not work ($?): $(cat "$work/exports"; cat "$work/paste.out")"
grep -q varnexa "$work/paste.out" || fail "show vlun through the pasted lines lists no varnexa: $(cat "$work/paste.out")"

# The daemon joins the installation that is up, once.
tb daemon "$root" >"$work/daemon.out" 2>&1 || { cat "$work/daemon.out"; fail "daemon failed"; }
status="$(tb status "$root")"
grep -q '^vxService_plus: running' <<<"$status" || fail "the daemon does not run: $status"
if tb daemon "$root" >"$work/daemon2.out" 2>&1; then fail "a second daemon was started"; fi
grep -q "already runs" "$work/daemon2.out" || fail "the second daemon's refusal: $(cat "$work/daemon2.out")"

# The stand-in for "systemctl restart SERVICE", run as the programs run it (no environment), puts
# a new device event monitor or management daemon in place of the old one.
for service in vxudev vxService_plus; do
  before="$(cat "$root/testbed/run/$service.pid")"
  env -i "$root/usr/bin/systemctl" restart "$service" >"$work/restart.out" 2>&1 ||
    fail "systemctl restart $service failed: $(cat "$work/restart.out")"
  status="$(tb status "$root")"
  grep -q "^$service: running" <<<"$status" || fail "no $service after the restart: $status"
  [ "$(cat "$root/testbed/run/$service.pid")" != "$before" ] || fail "$service was not restarted"
done

tb stop "$root" >/dev/null
left="$(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -lname "$root/*" 2>/dev/null | cut -d/ -f3 || true)"
[ -z "$left" ] || fail "processes left after stop: $left"
echo "testbed in a root that needs quoting: ok"

#!/usr/bin/env bash
# timed.sh <times-file> <phase> <command...>: runs the command and appends the phase's wall time
# to the times file (scripts/phase-times.sh prints them).
file=$1
phase=$2
shift 2
mkdir -p "$(dirname "$file")"
start=$(date +%s%N)
"$@"
rc=$?
end=$(date +%s%N)
ms=$(((end - start) / 1000000))
note=""
[ "$rc" -ne 0 ] && note=" (failed)"
printf '%s %d%s\n' "$phase" "$ms" "$note" >> "$file"
exit "$rc"

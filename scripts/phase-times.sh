#!/usr/bin/env bash
# phase-times.sh <times-file>: prints the phases timed.sh recorded, with their total.
file=$1
[ -f "$file" ] || exit 0
echo "== phase times"
awk 'function show(name, ms, note,   t) {
  t = int((ms + 50) / 100)   # tenths of a second
  printf "  %-22s %4d:%02d.%d%s\n", name, int(t / 600), int(t % 600 / 10), t % 10, note
}
{
  name = $1; gsub(/_/, " ", name); note = ""
  for (i = 3; i <= NF; i++) note = note " " $i
  total += $2
  show(name, $2, note)
} END { show("total", total, "") }' "$file"

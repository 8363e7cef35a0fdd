#!/usr/bin/env bash
# phase-times.sh <times-file>: prints the phases timed.sh recorded, with their total.
file=$1
[ -f "$file" ] || exit 0
echo "== phase times"
awk '{
  name = $1; gsub(/_/, " ", name); ms = $2; note = ""
  for (i = 3; i <= NF; i++) note = note " " $i
  total += ms
  printf "  %-22s %4d:%04.1f%s\n", name, int(ms / 60000), (ms % 60000) / 1000, note
} END { printf "  %-22s %4d:%04.1f\n", "total", int(total / 60000), (total % 60000) / 1000 }' "$file"

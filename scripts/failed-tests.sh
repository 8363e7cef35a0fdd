#!/usr/bin/env bash
# failed-tests.sh <build-dir>...: after a failed ctest run, prints the first failure of each failed
# test (the assertion with its expected and actual values, or the end of its output when it
# crashed or timed out), so that the cause stands at the end of a long log.
for dir in "$@"; do
  log=$dir/Testing/Temporary/LastTest.log
  failed=$dir/Testing/Temporary/LastTestsFailed.log
  [ -s "$failed" ] && [ -f "$log" ] || continue
  echo "== first failures in $dir"
  cut -d: -f2- "$failed" | head -n 5 | while IFS= read -r name; do
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, ": ") + 2) == name { mine = 1; next }
      !mine { next }
      /^Output:/ { getline; out = 1; next }
      out && /^<end of output>/ { exit }
      out { lines[n++] = $0 }
      END {
        start = -1
        for (i = 0; i < n; i++) if (lines[i] ~ /: Failure$/) { start = i; break }
        if (start >= 0) {
          stop = start + 12
          for (i = start + 1; i < n && i < stop; i++) if (lines[i] ~ /^\[ /) { stop = i; break }
        } else {
          start = n > 12 ? n - 12 : 0; stop = n
        }
        printf "-- %s\n", name
        for (i = start; i < stop && i < n; i++) print "   " substr(lines[i], 1, 300)
      }' "$log"
  done
done

#!/usr/bin/env bash
# Runs every benchmark program of a build: scripts/bench.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
[ -d "$build/bench" ] || { echo "bench.sh: no benchmarks in $build" >&2; exit 1; }
status=0
while IFS= read -r prog; do
  echo "== ${prog#"$build"/}"
  "$prog" || status=1
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)
exit $status

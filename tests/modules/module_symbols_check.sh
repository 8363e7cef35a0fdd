#!/usr/bin/env bash
# Checks the symbols of the kernel modules:
# - no module defines one function name twice with different argument lists (a stand-in left
#   beside the routine it stands in for links as a second C++ overload, and its callers silently
#   reach it instead of the real routine); compiler clones and member functions are not counted;
# - every symbol a module needs is given by khost or by the base module, so it loads.
# Usage: module_symbols_check.sh KHOST_LIBRARY BASE_MODULE MODULE...
set -u
khost=$1
base=$2
shift 2
status=0

provided=$({ nm -D --defined-only "$khost"; nm -D --defined-only "$base"; } | awk '{print $3}' | sed 's/@.*//' | sort -u)

for so in "$@"; do
  if [ ! -f "$so" ]; then
    echo "missing module: $so"
    status=1
    continue
  fi
  twice=$(nm -C --defined-only "$so" | awk '$2 ~ /^[tTwW]$/' | sed -E 's/^[0-9a-f]+ [tTwW] //' |
          grep '(' | grep -v '::' | grep -v '\[clone' | sort -u | sed -E 's/\(.*//' | sort | uniq -d)
  if [ -n "$twice" ]; then
    echo "$(basename "$so") defines these functions more than once with different argument types:"
    for name in $twice; do
      nm -C --defined-only "$so" | sed -E 's/^[0-9a-f]+ [tTwW] //' | grep -E "^$name\(" | sort -u | sed 's/^/  /'
    done
    status=1
  fi
  needed=$(nm -D --undefined-only "$so" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | sort -u)
  missing=$(comm -23 <(printf '%s\n' "$needed" | sed '/^$/d') <(printf '%s\n' "$provided"))
  if [ -n "$missing" ]; then
    echo "$(basename "$so") needs symbols that neither khost nor the base module gives:"
    printf '%s\n' "$missing" | c++filt | sed 's/^/  /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "modules checked: $*"
exit $status

#!/usr/bin/env bash
# The vdev files against a plain FUSE file system on the same machine: builds libfuse3's example
# passthrough_ll.c (shipped with libfuse3-dev), mounts it over a directory on tmpfs (/dev/shm)
# holding a 256 MiB file, and runs bench_vlun_io's FUSE table with that file beside
# <root>/vdev/nvme0n1 and <root>/vdev/varnexa (fio, 4 KiB randread/randwrite, psync and libaio,
# 1 and 8 jobs at QD1 and 1 job at QD32, O_DIRECT).
# Usage: bench/fuse/fuse_passthrough_compare.sh [BUILD_DIR]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bench="$build/bench/vlun/bench_vlun_io"
example=/usr/share/doc/libfuse3-dev/examples/passthrough_ll.c
[ -x "$bench" ] || { echo "fuse_passthrough_compare: build $bench first" >&2; exit 1; }
[ -f "$example" ] || { echo "fuse_passthrough_compare: $example missing (install libfuse3-dev)" >&2; exit 1; }
command -v fio >/dev/null || { echo "fuse_passthrough_compare: fio missing" >&2; exit 1; }
[ -e /dev/fuse ] || { echo "fuse_passthrough_compare: no /dev/fuse here" >&2; exit 1; }

work="$(mktemp -d /tmp/vx-passthrough.XXXXXX)"
src="$(mktemp -d /dev/shm/vx-passthrough.XXXXXX)"
mnt="$work/mnt"
pt_pid=""
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true; fi
  if [ -n "$pt_pid" ]; then wait "$pt_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$src"
}
trap cleanup EXIT

# The example as shipped; it includes the helpers header beside it.
cc -O2 -Wall -I"$(dirname "$example")" "$example" -o "$work/passthrough_ll" $(pkg-config --cflags --libs fuse3)
mkdir -p "$mnt"
dd if=/dev/zero of="$src/disk" bs=1M count=256 status=none
# -f keeps it a child of this script, which unmounts it at the end.
"$work/passthrough_ll" -f -o source="$src" "$mnt" &
pt_pid=$!
for _ in $(seq 1 100); do
  [ -e "$mnt/disk" ] && break
  kill -0 "$pt_pid" 2>/dev/null || { echo "fuse_passthrough_compare: passthrough_ll did not mount" >&2; exit 1; }
  sleep 0.1
done
[ -e "$mnt/disk" ] || { echo "fuse_passthrough_compare: $mnt/disk did not appear" >&2; exit 1; }
echo "plain FUSE passthrough: $example over $src (tmpfs), mounted at $mnt; load $(cut -d' ' -f1-3 /proc/loadavg)"
VX_BENCH_ONLY=fuse VX_BENCH_PASSTHROUGH="$mnt/disk" "$bench"

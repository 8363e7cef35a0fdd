// The vdev FUSE session's workers: a fixed pool that reads the kernel's requests and hands each
// on without waiting for its disk (vdev_io.cpp), so a request a disk holds keeps no worker.
#pragma once

#include <atomic>
#include <cstdint>

struct fuse_session;

namespace kh::vdevworkers {

// Serves the session's requests on `count` workers until it ends: the kernel ended it (the mount
// went, the connection was aborted) or `ending` became non-zero (a stop or a detach, which exits
// the session first). Workers waiting for a request are then cancelled. Returns 0, or the
// negative error that ended the session.
int serve(fuse_session* se, unsigned int count, std::atomic<uint32_t>* ending);

}  // namespace kh::vdevworkers

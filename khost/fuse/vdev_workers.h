// The vdev FUSE session's workers: a fixed pool that waits on every kernel connection of the
// session at once (epoll), reads a request of whichever has one and hands it on without waiting
// for its disk (vdev_io.cpp), so a request a disk holds keeps no worker and a disk's connection
// costs no thread.
#pragma once

#include <atomic>
#include <cstdint>

struct fuse_session;

namespace kh::vdevworkers {

// Makes the pool's wait set (before any connection is watched). 0 or a negative error.
int open();
// A connection's descriptor joins the wait set under its slot (vdev_mux.h).
int watch(int fd, unsigned slot);
// While `stop`, the connection's requests are not taken (they wait in the kernel).
void hold(int fd, unsigned slot, bool stop);
// The descriptor leaves the wait set.
void unwatch(int fd);

// Serves the session's requests on `count` workers until it ends: the kernel ended the folder's
// connection or `ending` became non-zero (a stop or a detach, which exits the session first).
// Then the wait set is closed. Returns 0, or the negative error that ended the session.
int serve(fuse_session* se, unsigned int count, std::atomic<uint32_t>* ending);

}  // namespace kh::vdevworkers

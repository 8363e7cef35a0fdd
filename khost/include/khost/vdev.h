// The disks' data files: leaving them without waiting, and the requests they have in service.
#pragma once

#include <cstddef>

namespace kh {

// Unmounts <root>/vdev at once (lazily: programs with files open get errors) without waiting for
// the requests being served; vdev_serve_stop still ends the session afterwards. Safe at any time,
// from any thread, and more than once.
void vdev_serve_detach();

// Requests of the data files accepted and not yet ended by their disks, those a disk holds
// included (tests and benchmarks; 0 without FUSE serving).
size_t vdev_requests_in_service();

// Tests: lowers the allowance of background requests of every connection (each data file's, and
// the folder's) and the bytes each connection's requests in service may hold, for the serving
// started after the call; 0 keeps the default (a file's 1024 requests, the folder's 65 535, and
// 256 MiB).
void vdev_set_limits(unsigned background, size_t held_bytes);

}  // namespace kh

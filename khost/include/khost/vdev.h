// Leaving the disks' data files: a stop that must not wait.
#pragma once

namespace kh {

// Unmounts <root>/vdev at once (lazily: programs with files open get errors) without waiting for
// the requests being served; vdev_serve_stop still ends the session afterwards. Safe at any time,
// from any thread, and more than once.
void vdev_serve_detach();

}  // namespace kh

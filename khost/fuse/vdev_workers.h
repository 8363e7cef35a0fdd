// The vdev FUSE session's workers: a fixed pool that reads and serves the kernel's requests, and
// spare workers only while every worker of the pool is held by a request that does not end (a
// disk holding its I/O while no path works), so that the other files keep being served.
#pragma once

struct fuse_session;

namespace kh::vdevworkers {

// Serves the session's requests until it ends (fuse_session_exit, or the connection goes), on
// `base` workers always and on up to `most` while the pool is held. Returns 0, or the negative
// error that ended the session.
int serve(fuse_session* se, unsigned base, unsigned most);

}  // namespace kh::vdevworkers

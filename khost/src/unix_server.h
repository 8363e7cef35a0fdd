// A listening UNIX stream socket, shared by device nodes and the control socket. Connections are
// accepted by khost's one poller (poller.h), so an idle node costs no thread; each open connection
// is served on a thread of its own while it lasts. The node is mode 0600 unless its user asks for
// a wider one; by default only peers with uid 0 (or khost's own user, when khost does not run as
// root) are served, others get a refusal and a kernel log warning. A user that judges its peers
// itself (the device nodes, by each node's mode) admits every peer the node's mode lets connect.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "khost/stream_io.h"

namespace kh {

// Who is at the other end of a connection, as the kernel told at connect time (SO_PEERCRED).
struct Peer {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

bool peer_allowed(const Peer& p);

class UnixServer {
 public:
  // Serves one accepted connection until it returns; the server closes fd afterwards.
  using Serve = std::function<void(int fd, const Peer& peer)>;
  // Answers a refused peer just before its connection is closed.
  using Refuse = std::function<void(int fd)>;
  // Whether a peer is served; none means peer_allowed.
  using Admit = std::function<bool(const Peer& peer)>;

  UnixServer(std::string label, Serve serve, Refuse refuse, Admit admit = nullptr);
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  // Binds the socket at fs_path (an already resolved path; a stale socket there is replaced,
  // anything else is -EEXIST) with the given mode, and starts accepting. Returns 0 or -errno.
  int start(const std::string& fs_path, mode_t mode = 0600);
  // Stops accepting, shuts every connection down, waits for their threads and removes the node.
  // Safe to call more than once.
  void stop();
  size_t connections() const;

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_ready();
  void admit(int fd);
  void reap_done();

  std::string label_;
  Serve serve_;
  Refuse refuse_;
  Admit admit_;
  std::string path_;
  ino_t ino_ = 0;
  int listen_fd_ = -1;
  int64_t watch_ = 0;
  mutable std::mutex mu_;
  std::list<std::unique_ptr<Conn>> conns_;
};

}  // namespace kh

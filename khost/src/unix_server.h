// A listening UNIX stream socket, shared by device nodes and the control socket. Connections are
// accepted by khost's one poller (poller.h), so an idle node costs no thread; an admitted
// connection is served on a thread of its own while it lasts. A server whose connections open
// with a record (the device nodes) reads that record on the poller, without a thread, and hands
// the connection to a thread only once the record was judged; a connection that sends no whole
// record within kOpenTimeoutMs of real time is closed. The connections of users other than root
// are bounded (peer_quota.h); one over the bound is refused with EMFILE. The node is mode 0600
// unless its user asks for a wider one; by default only peers with uid 0 (or khost's own user,
// when khost does not run as root) are served, others get a refusal and a kernel log warning. A
// user that judges its peers itself (the device nodes, by each node's mode) admits every peer the
// node's mode lets connect.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "khost/log.h"
#include "khost/stream_io.h"

namespace kh {

// Who is at the other end of a connection, as the kernel told at connect time (SO_PEERCRED).
struct Peer {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

bool peer_allowed(const Peer& p);

// How long a connection may take to send its opening record, in real time whatever khost's clock
// does (a frozen clock must not let idle connections pile up).
constexpr int kOpenTimeoutMs = 5000;

class UnixServer {
 public:
  // Serves one accepted connection until it returns; the server closes fd afterwards.
  using Serve = std::function<void(int fd, const Peer& peer)>;
  // Answers a refused peer just before its connection is closed: err is EACCES (the peer is not
  // admitted) or EMFILE (its user holds as many connections as it may). Must not block.
  using Refuse = std::function<void(int fd, int err)>;
  // Whether a peer is served; none means peer_allowed.
  using Admit = std::function<bool(const Peer& peer)>;
  // Judges a connection's opening record on the poller thread (it must not block): the routine
  // that serves the connection on a thread of its own, or none when the judge answered the
  // connection itself and it ends.
  using Judge = std::function<Serve(int fd, const Peer& peer, const void* record)>;
  struct Opening {
    size_t size;  // the record's size; 0: connections are served at once with serve
    Judge judge;
  };

  UnixServer(std::string label, Serve serve, Refuse refuse, Admit admit = nullptr,
             Opening opening = {});
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  // Binds the socket at fs_path (an already resolved path; a stale socket there is replaced,
  // anything else is -EEXIST) with the given mode, and starts accepting. Returns 0 or -errno.
  int start(const std::string& fs_path, mode_t mode = 0600);
  // Stops accepting, shuts every connection down, waits for their threads and removes the node.
  // Safe to call more than once.
  void stop();
  // Connections served on a thread now.
  size_t connections() const;

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A connection whose opening record has not all come yet; watched by the poller.
  struct Pending {
    int fd = -1;
    Peer peer{};
    int64_t watch = 0;
    std::chrono::steady_clock::time_point deadline;
    std::vector<char> record;
    size_t got = 0;
  };

  void accept_ready();
  void admit(int fd);
  void turn_away(int fd, const Peer& peer, int err, RateLimit* rl);
  bool read_opening(Pending* p);
  void pending_ready(Pending* p);
  void opened(std::unique_ptr<Pending> p);
  void drop(int fd, const Peer& peer);
  void spawn(int fd, const Peer& peer, Serve serve);
  void tick();
  void arm_tick();
  void arm_tick_locked();
  void reap_done();

  std::string label_;
  std::string what_;  // the prefix of its rate-limited lines
  Serve serve_;
  Refuse refuse_;
  Admit admit_;
  Opening opening_;
  std::string path_;
  ino_t ino_ = 0;
  int listen_fd_ = -1;
  std::atomic<int64_t> watch_{0};  // the poller may call accept_ready before start stores it
  bool accept_paused_ = false;  // on the poller thread
  mutable std::mutex mu_;
  // The poller's timer that looks at waiting connections and a paused accept: its id while it is
  // due or runs, 0 when none; none is armed once the server stops.
  int64_t tick_ = 0;
  bool stopping_ = false;
  std::list<std::unique_ptr<Conn>> conns_;
  std::map<int64_t, std::unique_ptr<Pending>> pending_;  // by watch id
  RateLimit refused_rl_{5000, 10};
  RateLimit accept_rl_{5000, 10};
  RateLimit over_rl_{5000, 10};
};

}  // namespace kh

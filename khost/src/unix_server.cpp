// Listening UNIX stream socket accepted by the shared poller: the peer credential check, the
// bound on the connections of users other than root, opening records read without a thread, and
// a thread per served connection.
#include "unix_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "peer_quota.h"
#include "poller.h"

namespace kh {
namespace {

// How often the poller looks at waiting connections and retries a paused accept.
constexpr long kTickMs = 250;
// Connections one call of accept_ready takes at most; the socket stays readable for the rest.
constexpr int kAcceptBatch = 128;

int mkdir_parents(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    std::string dir = file.substr(0, i);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
  }
  return 0;
}

// A socket left by an earlier run is replaced; any other file at the path is not ours to remove.
int clear_stale(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -errno;
  if (!S_ISSOCK(st.st_mode)) return -EEXIST;
  return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

}  // namespace

bool peer_allowed(const Peer& p) { return p.uid == 0 || p.uid == ::geteuid(); }

UnixServer::UnixServer(std::string label, Serve serve, Refuse refuse, Admit admit, Opening opening)
    : label_(std::move(label)), what_("khost: " + label_), serve_(std::move(serve)),
      refuse_(std::move(refuse)), admit_(admit ? std::move(admit) : Admit(peer_allowed)),
      opening_(std::move(opening)) {}

UnixServer::~UnixServer() { stop(); }

int UnixServer::start(const std::string& fs_path, mode_t mode) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fs_path.empty()) return -EINVAL;
  if (fs_path.size() >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
  std::memcpy(addr.sun_path, fs_path.c_str(), fs_path.size() + 1);
  if (int rc = mkdir_parents(fs_path); rc != 0) return rc;
  if (int rc = clear_stale(fs_path); rc != 0) return rc;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  // The mode of the socket inode becomes the node's mode at bind: no window with a wider mode
  // (the umask may narrow it there; the chmod then gives it exactly).
  ::fchmod(fd, mode & 0666);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(fs_path.c_str(), mode & 0666) != 0 || ::listen(fd, 64) != 0) {
    int rc = -errno;
    ::close(fd);
    return rc;
  }
  struct stat st {};
  ::lstat(fs_path.c_str(), &st);
  path_ = fs_path;
  ino_ = st.st_ino;
  listen_fd_ = fd;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = false;
  }
  const int64_t id = Poller::get().watch(fd, [this] { accept_ready(); });
  if (id < 0) {
    ::close(fd);
    ::unlink(fs_path.c_str());
    listen_fd_ = -1;
    return static_cast<int>(id);
  }
  watch_ = id;
  return 0;
}

// On the poller thread: takes the waiting connections (the socket does not block), a batch at a
// time so that a flood of them does not keep the other watches waiting.
void UnixServer::accept_ready() {
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Short of descriptors or memory the socket stays readable: accepting pauses until the next
    // tick rather than spin on it.
    if (ratelimit(&accept_rl_, what_.c_str()))
      printk(KERN_ERR, "khost: %s: accept failed: %s", label_.c_str(), std::strerror(errno));
    if (Poller::get().enable(watch_, false) == 0) accept_paused_ = true;
    arm_tick();
    return;
  }
}

void UnixServer::admit(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ::close(fd);
    return;
  }
  Peer peer{cred.pid, cred.uid, cred.gid};
  if (!admit_(peer)) {
    turn_away(fd, peer, EACCES, &refused_rl_);
    return;
  }
  if (peer_conn_take(peer) != 0) {
    turn_away(fd, peer, EMFILE, &over_rl_);
    return;
  }
  if (opening_.size == 0) {
    spawn(fd, peer, serve_);
    return;
  }
  auto p = std::make_unique<Pending>();
  p->fd = fd;
  p->peer = peer;
  p->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
  p->record.resize(opening_.size);
  // A client sends its record right after connecting: it is usually here already.
  if (read_opening(p.get())) {
    if (p->got == p->record.size()) opened(std::move(p));
    else drop(fd, peer);
    return;
  }
  Pending* raw = p.get();
  const int64_t id = Poller::get().watch(fd, [this, raw] { pending_ready(raw); });
  if (id < 0) {
    drop(fd, peer);
    return;
  }
  p->watch = id;
  {
    std::lock_guard<std::mutex> g(mu_);
    pending_[id] = std::move(p);
  }
  arm_tick();
}

// Refuses a connection that is not counted: a line (rate-limited), the refusal, the close.
void UnixServer::turn_away(int fd, const Peer& peer, int err, RateLimit* rl) {
  if (ratelimit(rl, what_.c_str()))
    printk(KERN_WARNING, "khost: %s: refused pid %d uid %u: %s", label_.c_str(),
           static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid),
           err == EACCES ? "permission denied" : "too many connections");
  if (refuse_) refuse_(fd, err);
  ::close(fd);
}

// Reads what has come of the opening record without blocking: true when the record is whole
// (got == size) or the connection ended or failed (got < size), false while more may come.
bool UnixServer::read_opening(Pending* p) {
  while (p->got < p->record.size()) {
    const ssize_t n = ::recv(p->fd, p->record.data() + p->got, p->record.size() - p->got, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    p->got += static_cast<size_t>(n);
  }
  return true;
}

// On the poller thread: more of a waiting connection's record came (or it ended).
void UnixServer::pending_ready(Pending* raw) {
  if (!read_opening(raw)) return;
  std::unique_ptr<Pending> p;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = pending_.find(raw->watch);
    if (it == pending_.end()) return;
    p = std::move(it->second);
    pending_.erase(it);
  }
  Poller::get().unwatch(p->watch);
  if (p->got == p->record.size()) opened(std::move(p));
  else drop(p->fd, p->peer);
}

void UnixServer::opened(std::unique_ptr<Pending> p) {
  Serve serve = opening_.judge(p->fd, p->peer, p->record.data());
  if (serve) spawn(p->fd, p->peer, std::move(serve));
  else drop(p->fd, p->peer);
}

// Ends a connection that no thread serves, and gives back its count.
void UnixServer::drop(int fd, const Peer& peer) {
  peer_conn_give(peer);
  ::close(fd);
}

void UnixServer::spawn(int fd, const Peer& peer, Serve serve) {
  // Served on its own thread with blocking reads and writes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  reap_done();
  auto conn = std::make_unique<Conn>();
  Conn* c = conn.get();
  c->fd = fd;
  std::lock_guard<std::mutex> g(mu_);
  try {
    c->thread = std::thread([this, c, peer, serve = std::move(serve)] {
      serve(c->fd, peer);
      // Given back before the descriptor goes, so that a count never lags behind the
      // descriptors; closed here rather than when the thread is reaped, so that ended
      // connections hold no descriptor while no new one arrives.
      peer_conn_give(peer);
      {
        std::lock_guard<std::mutex> lg(mu_);
        ::close(c->fd);
        c->fd = -1;
      }
      c->done = true;
    });
  } catch (const std::system_error& e) {
    if (ratelimit(&accept_rl_, what_.c_str()))
      printk(KERN_ERR, "khost: %s: no thread for pid %d: %s", label_.c_str(),
             static_cast<int>(peer.pid), e.what());
    drop(fd, peer);
    return;
  }
  conns_.push_back(std::move(conn));
}

// On the poller thread: ends the connections whose record did not come in time and resumes a
// paused accept.
void UnixServer::tick() {
  if (accept_paused_ && Poller::get().enable(watch_, true) == 0) accept_paused_ = false;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Pending>> late;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->deadline <= now) {
        late.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : late) {
    Poller::get().unwatch(p->watch);
    drop(p->fd, p->peer);
  }
  std::lock_guard<std::mutex> g(mu_);
  // This tick's id stays until here, so that stop waits for a tick that runs.
  tick_ = 0;
  if (!pending_.empty() || accept_paused_) arm_tick_locked();
}

// On the poller thread: the next tick, unless one is due or the server stops.
void UnixServer::arm_tick() {
  std::lock_guard<std::mutex> g(mu_);
  arm_tick_locked();
}

void UnixServer::arm_tick_locked() {
  if (tick_ != 0 || stopping_) return;
  const int64_t id = Poller::get().after(kTickMs, [this] { tick(); });
  if (id > 0) tick_ = id;
}

void UnixServer::reap_done() {
  std::list<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto next = std::next(it);
      if ((*it)->done) finished.splice(finished.end(), conns_, it);
      it = next;
    }
  }
  for (auto& c : finished) c->thread.join();
}

void UnixServer::stop() {
  if (listen_fd_ < 0) return;
  // No connection is admitted after this.
  Poller::get().unwatch(watch_.exchange(0));
  int64_t tick = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    tick = tick_;
  }
  // A tick that runs now is waited for, and arms no other.
  Poller::get().cancel(tick);
  // Connections still waiting for their record end; one whose record is being judged now is
  // handed over before its watch goes, and ends below with the served ones.
  for (;;) {
    int64_t id = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (pending_.empty()) break;
      id = pending_.begin()->first;
    }
    Poller::get().unwatch(id);
    std::unique_ptr<Pending> p;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = pending_.find(id);
      if (it == pending_.end()) continue;
      p = std::move(it->second);
      pending_.erase(it);
    }
    drop(p->fd, p->peer);
  }
  std::list<std::unique_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Reading stops, so every connection thread ends; a reply being made is still delivered.
    for (auto& c : conns_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RD);
    all.swap(conns_);
  }
  for (auto& c : all) c->thread.join();
  accept_paused_ = false;
  ::close(listen_fd_);
  listen_fd_ = -1;
  // Remove the node only if it is still the one this server bound.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
}

size_t UnixServer::connections() const {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (auto& c : conns_) n += c->done ? 0 : 1;
  return n;
}

}  // namespace kh

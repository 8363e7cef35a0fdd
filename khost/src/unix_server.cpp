// Listening UNIX stream socket accepted by the shared poller, with a thread per connection and a
// peer credential check.
#include "unix_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "khost/log.h"
#include "poller.h"

namespace kh {
namespace {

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

UnixServer::UnixServer(std::string label, Serve serve, Refuse refuse, Admit admit)
    : label_(std::move(label)), serve_(std::move(serve)), refuse_(std::move(refuse)),
      admit_(admit ? std::move(admit) : Admit(peer_allowed)) {}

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

// On the poller thread: takes every waiting connection (the socket does not block).
void UnixServer::accept_ready() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        printk(KERN_ERR, "khost: %s: accept failed: %s", label_.c_str(), std::strerror(errno));
      return;
    }
    admit(fd);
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
    printk(KERN_WARNING, "khost: %s: refused pid %d uid %u: permission denied", label_.c_str(),
           static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
    if (refuse_) refuse_(fd);
    ::close(fd);
    return;
  }
  reap_done();
  auto conn = std::make_unique<Conn>();
  Conn* c = conn.get();
  c->fd = fd;
  std::lock_guard<std::mutex> g(mu_);
  conns_.push_back(std::move(conn));
  c->thread = std::thread([this, c, peer] {
    serve_(c->fd, peer);
    // Closed here rather than when the thread is reaped, so that ended connections hold no
    // descriptor while no new one arrives.
    std::lock_guard<std::mutex> lg(mu_);
    ::close(c->fd);
    c->fd = -1;
    c->done = true;
  });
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
  Poller::get().unwatch(watch_);
  watch_ = 0;
  std::list<std::unique_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Reading stops, so every connection thread ends; a reply being made is still delivered.
    for (auto& c : conns_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RD);
    all.swap(conns_);
  }
  for (auto& c : all) c->thread.join();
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

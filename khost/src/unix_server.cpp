// Listening UNIX stream socket with a thread per connection and a peer credential check.
#include "unix_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "khost/log.h"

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

UnixServer::UnixServer(std::string label, Serve serve, Refuse refuse)
    : label_(std::move(label)), serve_(std::move(serve)), refuse_(std::move(refuse)) {}

UnixServer::~UnixServer() { stop(); }

int UnixServer::start(const std::string& fs_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fs_path.empty()) return -EINVAL;
  if (fs_path.size() >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
  std::memcpy(addr.sun_path, fs_path.c_str(), fs_path.size() + 1);
  if (int rc = mkdir_parents(fs_path); rc != 0) return rc;
  if (int rc = clear_stale(fs_path); rc != 0) return rc;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // The mode of the socket inode becomes the node's mode at bind: no window with a wider mode.
  ::fchmod(fd, 0600);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(fs_path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    int rc = -errno;
    ::close(fd);
    return rc;
  }
  struct stat st {};
  ::lstat(fs_path.c_str(), &st);
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int rc = -errno;
    ::close(fd);
    ::unlink(fs_path.c_str());
    return rc;
  }
  path_ = fs_path;
  ino_ = st.st_ino;
  listen_fd_ = fd;
  wake_fd_ = wake;
  acceptor_ = std::thread([this] { accept_loop(); });
  return 0;
}

void UnixServer::accept_loop() {
  for (;;) {
    pollfd pf[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(pf, 2, -1) < 0) {
      if (errno == EINTR) continue;
      printk(KERN_ERR, "khost: %s: poll failed: %s", label_.c_str(), std::strerror(errno));
      return;
    }
    if (pf[1].revents != 0) return;
    if (pf[0].revents == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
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
  if (!peer_allowed(peer)) {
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
    // The peer sees the end at once; the descriptor itself is closed when the thread is reaped.
    ::shutdown(c->fd, SHUT_RDWR);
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
  for (auto& c : finished) {
    c->thread.join();
    ::close(c->fd);
  }
}

void UnixServer::stop() {
  if (listen_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t w = ::write(wake_fd_, &one, sizeof(one));
  (void)w;
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::unique_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Reading stops, so every connection thread ends; a reply being made is still delivered.
    for (auto& c : conns_) ::shutdown(c->fd, SHUT_RD);
    all.swap(conns_);
  }
  for (auto& c : all) {
    c->thread.join();
    ::close(c->fd);
  }
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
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

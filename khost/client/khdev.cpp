// Client helper for device nodes: a khost device node (a link to khost's node socket) is spoken to
// with the device protocol (khost/devproto.h), one connection per open; anything else gets the
// real system calls.
#include "khdev.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../include/khost/devproto.h"
#include "../include/khost/stream_io.h"
#include "vx_root.h"

namespace {

// One open khost device; its mutex keeps one request at a time on the connection.
struct SockFile {
  std::mutex mu;
  int fd = -1;
};

struct Files {
  std::mutex mu;
  std::map<int, std::shared_ptr<SockFile>> by_fd;
};

Files& files() {
  static Files f;
  return f;
}

std::shared_ptr<SockFile> find(int fd) {
  Files& f = files();
  std::lock_guard<std::mutex> g(f.mu);
  auto it = f.by_fd.find(fd);
  return it == f.by_fd.end() ? nullptr : it->second;
}

// A reply that is missing or not ours means the device went away under us.
bool read_reply(int fd, uint32_t op, kh::DevReply* r) {
  return kh::recv_all(fd, r, sizeof(*r)) && r->magic == kh::kDevProtoMagic && r->op == op;
}

// Finds the khost node on the way from path: the last symbolic link before the node socket (a
// link of the program's own, such as /dev/disk/by-id/..., may lead to it). False for anything
// that is not a khost node; *sock is the socket's path and *link the node's link.
bool find_node(const char* path, std::string* sock, std::string* link, struct stat* link_st) {
  std::string cur = path;
  bool have_link = false;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) return false;
    if (S_ISSOCK(st.st_mode)) {
      *sock = cur;
      return have_link;
    }
    if (!S_ISLNK(st.st_mode)) return false;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(cur.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    *link = cur;
    *link_st = st;
    have_link = true;
    if (target[0] == '/') {
      cur = target;
    } else {
      const size_t slash = cur.rfind('/');
      cur = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + target;
    }
  }
  return false;
}

int open_node(const std::string& sock, const std::string& link, const struct stat& link_st) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sock.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  kh::DevOpenRequest q{};
  q.magic = kh::kDevProtoMagic;
  q.op = kh::kDevOpOpen;
  q.link_dev = static_cast<uint64_t>(link_st.st_dev);
  q.link_ino = static_cast<uint64_t>(link_st.st_ino);
  const std::string name = link.substr(link.rfind('/') + 1);
  if (name.size() >= sizeof(q.name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(q.name, name.c_str(), name.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  kh::DevReply r{};
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    err = errno == ECONNREFUSED ? ENXIO : errno;
  } else {
    // A refusal is answered before the request is read: its reply still tells why.
    kh::send_all(fd, &q, sizeof(q));
    if (!read_reply(fd, kh::kDevOpOpen, &r)) {
      err = EIO;
    } else if (r.result < 0) {
      err = static_cast<int>(-r.result);
    }
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  auto sf = std::make_shared<SockFile>();
  sf->fd = fd;
  Files& f = files();
  std::lock_guard<std::mutex> g(f.mu);
  f.by_fd[fd] = std::move(sf);
  return fd;
}

}  // namespace

extern "C" int KHDEV_Open(const char* path, int flags) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  char real[PATH_MAX];
  if (int rc = VXROOT_Resolve(path, real, sizeof(real)); rc != 0) {
    errno = -rc;
    return -1;
  }
  std::string sock, link;
  struct stat link_st {};
  if (find_node(real, &sock, &link, &link_st)) return open_node(sock, link, link_st);
  return ::open(real, flags);
}

extern "C" int KHDEV_Ioctl(int fd, unsigned long cmd, void* arg) {
  std::shared_ptr<SockFile> sf = find(fd);
  if (!sf) return ::ioctl(fd, cmd, arg);
  std::lock_guard<std::mutex> g(sf->mu);
  if (sf->fd < 0) {
    errno = EBADF;
    return -1;
  }
  kh::DevRequest q{kh::kDevProtoMagic, kh::kDevOpIoctl, cmd,
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg))};
  kh::DevReply r{};
  if (!kh::send_all(sf->fd, &q, sizeof(q)) || !read_reply(sf->fd, kh::kDevOpIoctl, &r)) {
    errno = EIO;
    return -1;
  }
  if (r.result < 0) {
    errno = static_cast<int>(-r.result);
    return -1;
  }
  return r.result > INT_MAX ? INT_MAX : static_cast<int>(r.result);
}

extern "C" int KHDEV_Close(int fd) {
  std::shared_ptr<SockFile> sf;
  {
    Files& f = files();
    std::lock_guard<std::mutex> g(f.mu);
    auto it = f.by_fd.find(fd);
    if (it != f.by_fd.end()) {
      sf = std::move(it->second);
      f.by_fd.erase(it);
    }
  }
  if (!sf) return ::close(fd);
  // Waits for a request in flight on another thread; that thread then sees EBADF.
  std::lock_guard<std::mutex> g(sf->mu);
  int rc = ::close(sf->fd);
  sf->fd = -1;
  return rc;
}

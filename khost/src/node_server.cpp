// Device node server: the device protocol on the connections the hub hands over, one open file
// per connection.
#include "node_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "khost/context.h"
#include "khost/devproto.h"
#include "khost/log.h"
#include "khost/uaccess.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace kh {
namespace {

// Lines a peer can repeat at will, each limited as the kernel's printk_ratelimited.
RateLimit g_bad_rl{5000, 10};
RateLimit g_refused_rl{5000, 10};

// The task a request acts for: the peer process, served by this khost thread.
Task task_for(const Peer& peer) {
  Task t{};
  t.pid = peer.pid;
  t.tid = ::gettid();
  t.uid = peer.uid;
  t.gid = peer.gid;
  std::string comm_path = "/proc/" + std::to_string(peer.pid) + "/comm";
  int fd = ::open(comm_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, t.comm, sizeof(t.comm) - 1);
    ::close(fd);
    if (n > 0 && t.comm[n - 1] == '\n') t.comm[n - 1] = '\0';
  }
  return t;
}

// Reads one whole request and the credentials the kernel attached to it (SO_PASSCRED), so that
// a request acts for the process that sent it even when a descriptor was inherited across fork.
bool recv_request(int fd, DevRequest* q, Peer* sender) {
  char* p = reinterpret_cast<char*>(q);
  size_t left = sizeof(*q);
  bool have_cred = false;
  while (left > 0) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{p, left};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && !have_cred; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        *sender = Peer{cred.pid, cred.uid, cred.gid};
        have_cred = true;
      }
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

NodeServer::NodeServer(std::string name, NodeOpen open)
    : name_(std::move(name)), open_(std::move(open)) {}

NodeServer::~NodeServer() { stop(); }

int NodeServer::start(const std::string& literal_path) {
  std::lock_guard<std::mutex> sg(stop_mu_);
  if (started_) return -EBUSY;
  std::string fs_path;
  if (int rc = vxroot::resolve(literal_path, fs_path); rc != 0) return rc;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = false;
  }
  mode_ = NodeHub::get().mode_of(name_);
  if (int rc = NodeHub::get().add(this, fs_path, &key_, &socket_); rc != 0) return rc;
  link_ = fs_path;
  started_ = true;
  return 0;
}

void NodeServer::stop() {
  std::lock_guard<std::mutex> sg(stop_mu_);
  if (!started_) return;
  started_ = false;
  // No open reaches the node after this; then every open file ends (reading stops, a reply being
  // made is still delivered) and its release runs before this returns.
  NodeHub::get().unroute(key_, link_);
  {
    std::unique_lock<std::mutex> g(mu_);
    stopping_ = true;
    for (int fd : conns_) ::shutdown(fd, SHUT_RD);
    left_.wait(g, [this] { return conns_.empty(); });
  }
  NodeHub::get().release(socket_);
}

size_t NodeServer::open_files() const {
  std::lock_guard<std::mutex> g(mu_);
  return conns_.size();
}

bool NodeServer::enter(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  if (stopping_) return false;
  conns_.insert(fd);
  return true;
}

void NodeServer::leave(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  conns_.erase(fd);
  left_.notify_all();
}

void NodeServer::serve(int fd, const Peer& peer) {
  ActAs act(task_for(peer));
  UserMemoryOf mem(peer.pid);

  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));

  std::unique_ptr<NodeFile> file;
  int rc = open_(peer, &file);
  if (rc == 0 && !file) rc = -ENOMEM;
  DevReply opened{kDevProtoMagic, kDevOpOpen, rc};
  bool alive = send_all(fd, &opened, sizeof(opened));
  if (rc != 0) return;

  while (alive) {
    DevRequest q{};
    Peer sender = peer;
    if (!recv_request(fd, &q, &sender)) break;
    if (q.magic != kDevProtoMagic) {
      // The stream cannot be trusted past a bad record: end this open file.
      if (ratelimit(&g_bad_rl, "khost: device nodes"))
        printk(KERN_WARNING, "khost: %s: bad request from pid %d, closing", VX_ESC(name_.c_str()),
               static_cast<int>(peer.pid));
      break;
    }
    DevReply r{kDevProtoMagic, q.op, -EINVAL};
    if (q.op == kDevOpIoctl) {
      if (sender.pid == peer.pid) {
        r.result = file->ioctl(static_cast<uint32_t>(q.cmd), q.arg);
      } else if (!allows(sender)) {
        if (ratelimit(&g_refused_rl, "khost: device nodes"))
          printk(KERN_WARNING, "khost: %s: refused request of pid %d uid %u", VX_ESC(name_.c_str()),
                 static_cast<int>(sender.pid), static_cast<unsigned>(sender.uid));
        r.result = -EACCES;
      } else {
        // Another process holds the open file (inherited): act for it and reach its memory.
        ActAs as(task_for(sender));
        UserMemoryOf sender_mem(sender.pid);
        r.result = file->ioctl(static_cast<uint32_t>(q.cmd), q.arg);
      }
    }
    alive = send_all(fd, &r, sizeof(r));
  }
  file->release();
}

}  // namespace kh

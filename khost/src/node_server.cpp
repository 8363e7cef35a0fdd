// Device node server: the device protocol over a UNIX socket, one open file per connection.
#include "node_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "khost/context.h"
#include "khost/devproto.h"
#include "khost/log.h"
#include "khost/uaccess.h"
#include "vx_root.h"

namespace kh {
namespace {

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

void refuse(int fd) {
  DevReply r{kDevProtoMagic, kDevOpOpen, -EACCES};
  send_all(fd, &r, sizeof(r));
}

}  // namespace

NodeServer::NodeServer(std::string name, NodeOpen open)
    : name_(std::move(name)),
      open_(std::move(open)),
      server_(name_, [this](int fd, const Peer& p) { serve(fd, p); }, refuse) {}

NodeServer::~NodeServer() { stop(); }

int NodeServer::start(const std::string& literal_path) {
  std::string fs_path;
  if (int rc = vxroot::resolve(literal_path, fs_path); rc != 0) return rc;
  return server_.start(fs_path);
}

void NodeServer::stop() { server_.stop(); }

void NodeServer::serve(int fd, const Peer& peer) {
  ActAs act(task_for(peer));
  UserMemoryOf mem(peer.pid);

  std::unique_ptr<NodeFile> file;
  int rc = open_(peer, &file);
  if (rc == 0 && !file) rc = -ENOMEM;
  DevReply opened{kDevProtoMagic, kDevOpOpen, rc};
  bool alive = send_all(fd, &opened, sizeof(opened));
  if (rc != 0) return;

  while (alive) {
    DevRequest q{};
    if (!recv_all(fd, &q, sizeof(q))) break;
    if (q.magic != kDevProtoMagic) {
      // The stream cannot be trusted past a bad record: end this open file.
      printk(KERN_WARNING, "khost: %s: bad request from pid %d, closing", name_.c_str(),
             static_cast<int>(peer.pid));
      break;
    }
    DevReply r{kDevProtoMagic, q.op, -EINVAL};
    if (q.op == kDevOpIoctl) r.result = file->ioctl(static_cast<uint32_t>(q.cmd), q.arg);
    alive = send_all(fd, &r, sizeof(r));
  }
  file->release();
}

}  // namespace kh

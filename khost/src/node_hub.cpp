// Node hub: the listening socket of each root's device nodes, the links that name them, and the
// hand-over of each connection to the node its client named.
#include "node_hub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "khost/devproto.h"
#include "khost/host.h"
#include "khost/log.h"
#include "node_server.h"
#include "vx_root.h"

namespace kh {
namespace {

struct Listener {
  std::unique_ptr<UnixServer> server;
  dev_t dev = 0;
  ino_t ino = 0;
  size_t nodes = 0;
};

struct Route {
  NodeServer* node;
  std::string name;  // the link's file name, which the client sends back
};

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const std::string& path, dev_t dev, ino_t ino, bool link) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return (link ? S_ISLNK(st.st_mode) : S_ISSOCK(st.st_mode)) && st.st_dev == dev && st.st_ino == ino;
}

// A node of an earlier run (a link to a node socket, or a socket of the time when each node had
// its own) may be replaced; anything else at the path is not ours.
int check_replaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -errno;
  if (S_ISSOCK(st.st_mode)) return 0;
  if (!S_ISLNK(st.st_mode)) return -EEXIST;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  if (ec) return -EEXIST;
  return target.filename() == base_name(kNodeSocket) ? 0 : -EEXIST;
}

void answer_open(int fd, int err) {
  DevReply r{kDevProtoMagic, kDevOpOpen, -err};
  send_all(fd, &r, sizeof(r));
}

// Lines a peer can repeat at will, each limited as the kernel's printk_ratelimited.
RateLimit g_refused_rl{5000, 10};
RateLimit g_bad_rl{5000, 10};

}  // namespace

struct NodeHub::Impl {
  std::mutex lm;  // the listeners; taken before mu
  std::map<std::string, Listener> listeners;
  mutable std::mutex mu;
  std::map<NodeKey, Route> routes;
  std::map<std::string, mode_t> modes;  // under mu
  std::atomic<uint64_t> seq{0};
};

NodeHub& NodeHub::get() {
  // Never destroyed: nodes may still stop while the process exits.
  static NodeHub* hub = new NodeHub();
  return *hub;
}

NodeHub::Impl& NodeHub::impl() const {
  static Impl* i = new Impl();
  return *i;
}

int NodeHub::add(NodeServer* node, const std::string& fs_path, NodeKey* key, std::string* socket) {
  std::string sock;
  if (int rc = vxroot::resolve(kNodeSocket, sock); rc != 0) return rc;
  std::error_code ec;
  // The link's target must not depend on the directory it sits in.
  sock = std::filesystem::absolute(sock, ec).lexically_normal().string();
  if (ec) return -ec.value();
  const std::filesystem::path link(fs_path);
  std::filesystem::create_directories(link.parent_path(), ec);
  if (ec) return -ec.value();
  if (int rc = check_replaceable(fs_path); rc != 0) return rc;

  Impl& m = impl();
  std::lock_guard<std::mutex> lg(m.lm);
  Listener& l = m.listeners[sock];
  if (!l.server || !same_file(sock, l.dev, l.ino, false)) {
    // New, or its file went with the root it lived in: serve the path afresh. Every peer that
    // can connect is heard: the node it names judges it by its own mode.
    if (l.server) l.server->stop();
    // A connection costs no thread until a node admitted its open request.
    UnixServer::Opening opening{sizeof(DevOpenRequest), [this](int fd, const Peer& p, const void* rec) {
                                  return judge(fd, p, rec);
                                }};
    l.server = std::make_unique<UnixServer>(
        "device nodes", nullptr, answer_open, [](const Peer&) { return true; }, std::move(opening));
    mode_t sock_mode = 0600;
    {
      std::lock_guard<std::mutex> g(m.mu);
      for (const auto& [name, mode] : m.modes) sock_mode |= mode & 0066;
    }
    struct stat st {};
    int rc = l.server->start(sock, sock_mode);
    if (rc == 0 && ::lstat(sock.c_str(), &st) != 0) rc = -errno;
    if (rc != 0) {
      l.server->stop();
      if (l.nodes == 0) m.listeners.erase(sock);
      return rc;
    }
    l.dev = st.st_dev;
    l.ino = st.st_ino;
  }

  // The link is made under a passing name and renamed into place, so that it is routed before
  // any program can see it and a stale node is replaced in one step.
  const std::string tmp = (link.parent_path() / (".khnode-" + std::to_string(m.seq++))).string();
  ::unlink(tmp.c_str());
  struct stat st {};
  if (::symlink(sock.c_str(), tmp.c_str()) != 0 || ::lstat(tmp.c_str(), &st) != 0) {
    const int rc = -errno;
    ::unlink(tmp.c_str());
    if (l.nodes == 0) {
      l.server->stop();
      m.listeners.erase(sock);
    }
    return rc;
  }
  const NodeKey k{st.st_dev, st.st_ino};
  {
    std::lock_guard<std::mutex> g(m.mu);
    m.routes[k] = Route{node, base_name(fs_path)};
  }
  if (::rename(tmp.c_str(), fs_path.c_str()) != 0) {
    const int rc = -errno;
    {
      std::lock_guard<std::mutex> g(m.mu);
      m.routes.erase(k);
    }
    ::unlink(tmp.c_str());
    if (l.nodes == 0) {
      l.server->stop();
      m.listeners.erase(sock);
    }
    return rc;
  }
  ++l.nodes;
  *key = k;
  *socket = sock;
  return 0;
}

void NodeHub::unroute(const NodeKey& key, const std::string& fs_path) {
  Impl& m = impl();
  {
    std::lock_guard<std::mutex> g(m.mu);
    m.routes.erase(key);
  }
  if (same_file(fs_path, key.dev, key.ino, true)) ::unlink(fs_path.c_str());
}

void NodeHub::release(const std::string& socket) {
  Impl& m = impl();
  std::lock_guard<std::mutex> lg(m.lm);
  auto it = m.listeners.find(socket);
  if (it == m.listeners.end() || --it->second.nodes > 0) return;
  it->second.server->stop();
  m.listeners.erase(it);
}

int NodeHub::set_mode(const std::string& name, mode_t mode) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos || (mode & ~0666) != 0)
    return -EINVAL;
  Impl& m = impl();
  std::lock_guard<std::mutex> g(m.mu);
  m.modes[name] = mode;
  return 0;
}

mode_t NodeHub::mode_of(const std::string& name) const {
  Impl& m = impl();
  std::lock_guard<std::mutex> g(m.mu);
  auto it = m.modes.find(name);
  // What devtmpfs gives a node whose driver asks for no mode.
  return it == m.modes.end() ? 0600 : it->second;
}

bool NodeHub::may_open(mode_t mode, const Peer& peer) {
  if (peer.uid == 0) return true;
  const mode_t bits = peer.uid == ::geteuid() ? mode >> 6 : peer.gid == ::getegid() ? mode >> 3 : mode;
  return (bits & 06) == 06;
}

int node_mode_set(const std::string& name, uint32_t mode) {
  return NodeHub::get().set_mode(name, static_cast<mode_t>(mode));
}

size_t NodeHub::sockets() const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lg(m.lm);
  return m.listeners.size();
}

// Finds the node a request names and judges the peer by the node's mode: 0 with *node set (and
// fd entered into the node when fd >= 0), -EACCES, or -ENXIO when no such node is routed (it
// went between the client's look at its link and this open, as a removed device).
int NodeHub::find(const DevOpenRequest& q, const Peer& peer, int fd, NodeServer** node) const {
  Impl& m = impl();
  std::lock_guard<std::mutex> g(m.mu);
  auto it = m.routes.find(NodeKey{static_cast<dev_t>(q.link_dev), static_cast<ino_t>(q.link_ino)});
  if (it == m.routes.end() || it->second.name != q.name) return -ENXIO;
  if (!it->second.node->allows(peer)) return -EACCES;
  if (fd >= 0 && !it->second.node->enter(fd)) return -ENXIO;
  *node = it->second.node;
  return 0;
}

// On the poller thread: judges the open request a connection sent. A connection that may open its
// node is served on a thread of its own; any other is answered here and ends.
UnixServer::Serve NodeHub::judge(int fd, const Peer& peer, const void* record) {
  DevOpenRequest q{};
  std::memcpy(&q, record, sizeof(q));
  if (q.magic != kDevProtoMagic || q.op != kDevOpOpen) {
    if (ratelimit(&g_bad_rl, "khost: device nodes"))
      printk(KERN_WARNING, "khost: device nodes: bad open request from pid %d, closing",
             static_cast<int>(peer.pid));
    return nullptr;
  }
  q.name[sizeof(q.name) - 1] = '\0';
  NodeServer* node = nullptr;
  const int rc = find(q, peer, -1, &node);
  if (rc == -EACCES && ratelimit(&g_refused_rl, "khost: device nodes"))
    printk(KERN_WARNING, "khost: device nodes: refused pid %d uid %u: permission denied",
           static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
  if (rc != 0) {
    answer_open(fd, -rc);
    return nullptr;
  }
  // The node is found again on the thread: it may stop before the thread runs.
  return [this, q](int cfd, const Peer& p) { serve(cfd, p, q); };
}

// On the connection's thread: lets the node the request names serve the connection.
void NodeHub::serve(int fd, const Peer& peer, const DevOpenRequest& q) {
  NodeServer* node = nullptr;
  if (int rc = find(q, peer, fd, &node); rc != 0) {
    answer_open(fd, -rc);
    return;
  }
  node->serve(fd, peer);
  node->leave(fd);
}

}  // namespace kh

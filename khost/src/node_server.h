// Device node server: a /dev node under the root that speaks the device protocol
// (khost/devproto.h); its connections arrive through the node hub (node_hub.h). Each connection
// is one open file; open, every ioctl and release run on the connection's thread acting for the
// peer (its task, and user copies reach its memory). Character and misc devices use it; block
// device nodes reuse it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "node_hub.h"
#include "unix_server.h"

namespace kh {

// One open file of a node.
class NodeFile {
 public:
  virtual ~NodeFile() = default;
  virtual long ioctl(uint32_t cmd, uint64_t arg) = 0;
  // Called once when the connection ends (the program closed it, exited, or the node stops).
  virtual void release() = 0;
};

// Opens a file for a peer: 0 with *out set, or -errno (the program's open fails with it).
using NodeOpen = std::function<int(const Peer& peer, std::unique_ptr<NodeFile>* out)>;

class NodeServer {
 public:
  NodeServer(std::string name, NodeOpen open);
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Serves the node at a literal path ("/dev/<name>"), resolved under the root, with the mode
  // set for its name (NodeHub::mode_of). 0 or -errno.
  int start(const std::string& literal_path);
  // Closes the node and every open file (release runs for each); waits for running ioctls.
  void stop();
  size_t open_files() const;
  // Whether the peer may open the node, by the mode the node was made with (NodeHub::may_open).
  bool allows(const Peer& peer) const { return NodeHub::may_open(mode_, peer); }

  // The hub's side: a connection naming this node enters (false once the node stops), is served
  // until it ends, and leaves.
  bool enter(int fd);
  void serve(int fd, const Peer& peer);
  void leave(int fd);

 private:
  std::string name_;
  NodeOpen open_;
  std::mutex stop_mu_;  // one stop at a time
  bool started_ = false;
  NodeKey key_;
  mode_t mode_ = 0600;  // set before the node is routed, then only read
  std::string link_;
  std::string socket_;
  mutable std::mutex mu_;
  std::condition_variable left_;
  std::set<int> conns_;
  bool stopping_ = false;
};

}  // namespace kh

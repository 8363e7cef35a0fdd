// Device node server: a /dev node under the root served as a UNIX socket that speaks the device
// protocol (khost/devproto.h). Each connection is one open file; open, every ioctl and release
// run on the connection's thread acting for the peer (its task, and user copies reach its memory).
// Character and misc devices use it; block device nodes reuse it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

  // Serves the node at a literal path ("/dev/<name>"), resolved under the root. 0 or -errno.
  int start(const std::string& literal_path);
  // Closes the node and every open file (release runs for each); waits for running ioctls.
  void stop();
  size_t open_files() const { return server_.connections(); }

 private:
  void serve(int fd, const Peer& peer);

  std::string name_;
  NodeOpen open_;
  UnixServer server_;
};

}  // namespace kh

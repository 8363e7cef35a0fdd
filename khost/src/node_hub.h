// Node hub: one listening socket per root serves every device node. A node is a symbolic link
// `<root>/dev/<name>` to that socket; a client names the link it opened (khost/devproto.h) and
// the hub hands the connection to that node's server. Nodes cost no descriptor and no thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "unix_server.h"

namespace kh {

class NodeServer;

// Identifies a node by its link's inode.
struct NodeKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const NodeKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

class NodeHub {
 public:
  static NodeHub& get();

  // Makes the link fs_path (an already resolved path) to the hub socket of the current root,
  // starting that socket if needed, and routes opens of the link to node. A stale node left at
  // fs_path is replaced; any other file there gives -EEXIST. 0 with *key and *socket set, or -errno.
  int add(NodeServer* node, const std::string& fs_path, NodeKey* key, std::string* socket);
  // No open reaches the node after this; its link is removed if it is still the node's.
  void unroute(const NodeKey& key, const std::string& fs_path);
  // Drops the node's hold on its socket; the last node of a socket closes it.
  void release(const std::string& socket);
  // Listening sockets open now.
  size_t sockets() const;

 private:
  NodeHub() = default;
  void serve(int fd, const Peer& peer);
  struct Impl;
  Impl& impl() const;
};

}  // namespace kh

// Node hub: one listening socket per root serves every device node. A node is a symbolic link
// `<root>/dev/<name>` to that socket; a client names the link it opened (khost/devproto.h) and
// the hub hands the connection to that node's server. Nodes cost no descriptor and no thread, and
// a connection costs no thread until a node admitted its open request.
// A link has no mode of its own: each node's mode (host.h: node_mode_set) is judged here, and
// the socket lets connect whoever some node's mode lets in.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "unix_server.h"

namespace kh {

class NodeServer;
struct DevOpenRequest;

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

  // The mode of nodes of that name (the path under /dev) from now on; 0 or -EINVAL.
  int set_mode(const std::string& name, mode_t mode);
  // The mode a node of that name is made with: its rule's, else 0600.
  mode_t mode_of(const std::string& name) const;
  // Whether a peer may open a node of that mode for reading and writing (every open of a node
  // is both), judged as the kernel judges a file's mode: root always; khost's own user by the
  // owner's bits, its group by the group's bits, anyone else by the others' bits. Only the
  // peer's primary group counts.
  static bool may_open(mode_t mode, const Peer& peer);

 private:
  NodeHub() = default;
  int find(const DevOpenRequest& q, const Peer& peer, int fd, NodeServer** node) const;
  UnixServer::Serve judge(int fd, const Peer& peer, const void* record);
  void serve(int fd, const Peer& peer, const DevOpenRequest& q);
  struct Impl;
  Impl& impl() const;
};

}  // namespace kh

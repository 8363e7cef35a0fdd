// Wire records of khost's device nodes: what the client helper and the node server exchange.
// Every node `<root>/dev/<name>` is a symbolic link to one listening UNIX stream socket of khost
// (kNodeSocket under the root), so nodes cost no descriptor; the client names the node it opens.
// One connection is one open file.
//   client -> server  DevOpenRequest               right after connect: which node (its link)
//   server -> client  DevReply{op = kDevOpOpen}    the open result (-ENXIO: no such node,
//                                                  -EMFILE: the user holds too many connections)
//   client -> server  DevRequest{op = kDevOpIoctl} command code and argument address
//   server -> client  DevReply{op = kDevOpIoctl}  the ioctl routine's return value
// A connection that sends no whole open request within a few seconds is closed. Closing the
// connection releases the file. Records are host byte order (same machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kh {

constexpr uint32_t kDevProtoMagic = 0x4b484456;  // "KHDV"

enum DevOp : uint32_t {
  kDevOpOpen = 1,
  kDevOpIoctl = 2,
};

// The socket every node links to, as a literal path under the root.
constexpr const char* kNodeSocket = "/run/khost-nodes.sock";

// Names the node by its link: the link's inode (so a node removed and made again under the same
// name is not mistaken for the old one) and its file name, both as lstat(2) and the path tell.
struct DevOpenRequest {
  uint32_t magic;
  uint32_t op;  // kDevOpOpen
  uint64_t link_dev;
  uint64_t link_ino;
  char name[256];  // the link's last path component, NUL-terminated
};

struct DevRequest {
  uint32_t magic;
  uint32_t op;
  uint64_t cmd;  // ioctl command code
  uint64_t arg;  // argument: an address in the client's own memory, or a plain number
};

struct DevReply {
  uint32_t magic;
  uint32_t op;
  int64_t result;  // >= 0 success, otherwise -errno
};

static_assert(std::is_standard_layout_v<DevOpenRequest> && sizeof(DevOpenRequest) == 280);
static_assert(offsetof(DevOpenRequest, link_ino) == 16 && offsetof(DevOpenRequest, name) == 24);
static_assert(std::is_standard_layout_v<DevRequest> && sizeof(DevRequest) == 24);
static_assert(offsetof(DevRequest, cmd) == 8 && offsetof(DevRequest, arg) == 16);
static_assert(std::is_standard_layout_v<DevReply> && sizeof(DevReply) == 16);
static_assert(offsetof(DevReply, result) == 8);

}  // namespace kh

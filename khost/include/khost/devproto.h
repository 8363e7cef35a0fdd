// Wire records of a khost device node (a UNIX stream socket): what the client helper and the node
// server exchange. One connection is one open file.
//   server -> client  DevReply{op = kDevOpOpen}   right after connect: the open result
//   client -> server  DevRequest{op = kDevOpIoctl} command code and argument address
//   server -> client  DevReply{op = kDevOpIoctl}  the ioctl routine's return value
// Closing the connection releases the file. Records are host byte order (same machine).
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

static_assert(std::is_standard_layout_v<DevRequest> && sizeof(DevRequest) == 24);
static_assert(offsetof(DevRequest, cmd) == 8 && offsetof(DevRequest, arg) == 16);
static_assert(std::is_standard_layout_v<DevReply> && sizeof(DevReply) == 16);
static_assert(offsetof(DevReply, result) == 8);

}  // namespace kh

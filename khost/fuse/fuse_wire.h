// The vdev FUSE session's own reads and writes on its /dev/fuse descriptors (libfuse's custom
// I/O). They watch the protocol on the way through: the kernel's minor version from INIT, and
// which requests are opens, so that a successful open reply can carry open flags that libfuse
// 3.14 has no field for (FOPEN_PARALLEL_DIRECT_WRITES: direct writes to one file run side by side
// instead of one at a time under the inode lock).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

namespace kh::fusewire {

// Forgets the kernel version and the opens in flight (a new session).
void reset();

// Where writev sends a reply when its userdata is not null: a session serving several kernel
// connections picks each reply's connection by the reply's header.
struct Link {
  ssize_t (*send)(void* ctx, struct iovec* iov, int count);
  void* ctx;
};

// Notes a request read by other means than read below (as read does with what it reads).
void seen(const void* buf, size_t len);

// Same contract as read(2) and writev(2) on a /dev/fuse descriptor; read ignores userdata, and
// writev sends through it when it is a Link (fd unused) and to fd when it is null. writev
// makes sure the request a reply answers is answered: a reply whose error the kernel cannot take
// (positive, or -512 and below), or that the kernel refuses, is followed by a plain EIO answer.
ssize_t read(int fd, void* buf, size_t len, void* userdata);
ssize_t writev(int fd, struct iovec* iov, int count, void* userdata);

// The FUSE protocol minor the kernel offered in INIT (0 before INIT).
uint32_t kernel_minor();
// Open replies carry FOPEN_PARALLEL_DIRECT_WRITES (the kernel knows the flag: 7.38, Linux 6.2).
bool parallel_direct_writes();

}  // namespace kh::fusewire

// The kernel connections the one vdev FUSE session serves: the folder's (<root>/vdev, slot 0) and
// one per data file mounted on its name, so that each disk has its own queue in the kernel (its
// own allowance of background requests) as a block device has. A request read from a file's
// connection reaches the session as one for the disk's node of the folder; its unique number
// carries its connection's slot, by which its reply goes back. A file's connection is answered
// its INIT from the folder's (the same kernel), with its own allowance.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

namespace kh::vdevio {
struct Queue;
}

namespace kh::vdevmux {

constexpr unsigned kFolder = 0;        // the folder's connection
constexpr uint64_t kDiskIno = 1ull << 32;  // a disk's node in the session: this | its number
constexpr unsigned kSlots = 1u << 16;  // a unique number carries its slot in 16 bits

struct Conn {
  std::atomic<int> fd{-1};       // its /dev/fuse descriptor, non-blocking
  uint64_t root_node = 0;        // a file's connection: its disk's node in the session
  uint16_t background = 0;       // a file's connection: its allowance
  vdevio::Queue* queue = nullptr;
  uint32_t dev = 0;              // a file's connection: its disk
  std::atomic<bool> live{false};   // workers take its requests
  std::atomic<bool> ended{false};  // the kernel ended it (reported once)
  std::atomic<uint32_t> users{0};  // workers reading or serving one of its requests
};

// Forgets every connection and the folder's INIT (a new session).
void reset();
// Adds a connection: its slot, or -ENOSPC. `fd` is non-blocking; the folder's is added first.
int add(int fd, uint64_t root_node, uint16_t background, vdevio::Queue* queue, uint32_t dev);
// The connection of a slot ever used, or nullptr.
Conn* conn(unsigned slot);
// A worker takes a live connection before it reads it (nullptr: not live) and gives it back.
Conn* enter(unsigned slot);
void leave(Conn* c);
// The slot of the connection the calling worker reads (for the request it serves).
unsigned current();
// No worker takes the connection any more; returns once none is inside it.
void retire(unsigned slot);
// A retired slot is free again; its descriptor is handed back to be closed (-1: none).
int release(unsigned slot);
// Called once for a file's connection the kernel ended (its mount gone and its last file closed).
void on_ended(void (*fn)(unsigned slot));
// The folder's INIT has been answered: files' connections can be answered theirs.
bool init_ready();

// The session's custom I/O (fd unused): a read takes one request of the calling worker's
// connection (EAGAIN when it has none); a reply goes to the connection its unique number names.
ssize_t read(int fd, void* buf, size_t len, void* userdata);
ssize_t writev(int fd, struct iovec* iov, int count, void* userdata);

}  // namespace kh::vdevmux

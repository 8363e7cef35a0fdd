// The vdev FUSE session's reads and writes on /dev/fuse, with the open replies' extra flags.
// Only the kernel's protocol header is used here (libfuse's headers declare some of the same
// names), and only the wire format is relied on: a request's opcode and unique number, and a
// reply made of its header and, for an open, one fuse_open_out.
#include "fuse_wire.h"

#include <linux/fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace kh::fusewire {
namespace {

// The kernel version that knows FOPEN_PARALLEL_DIRECT_WRITES.
constexpr uint32_t kParallelWritesMinor = 38;
// Opens whose reply never went out (the session ended under them) are forgotten past this many.
constexpr size_t kMaxPendingOpens = 1024;

struct Wire {
  std::atomic<uint32_t> minor{0};
  std::atomic<bool> parallel{false};
  // Unique numbers of the opens read and not yet answered. Most replies are not to opens, so the
  // count lets writev pass them through without taking the lock.
  std::atomic<int> pending_count{0};
  std::mutex mu;
  std::vector<uint64_t> pending;
};

Wire& wire() {
  static Wire* w = new Wire();
  return *w;
}

void note_request(const void* buf, size_t len) {
  if (len < sizeof(fuse_in_header)) return;
  fuse_in_header in;
  std::memcpy(&in, buf, sizeof(in));
  Wire& w = wire();
  if (in.opcode == FUSE_INIT && len >= sizeof(in) + 2 * sizeof(uint32_t)) {
    uint32_t mm[2];  // major, minor: the leading fields of every fuse_init_in
    std::memcpy(mm, static_cast<const char*>(buf) + sizeof(in), sizeof(mm));
    w.minor.store(mm[0] == FUSE_KERNEL_VERSION ? mm[1] : 0);
    w.parallel.store(mm[0] == FUSE_KERNEL_VERSION && mm[1] >= kParallelWritesMinor);
    return;
  }
  if (in.opcode != FUSE_OPEN || !w.parallel.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(w.mu);
  if (w.pending.size() >= kMaxPendingOpens) w.pending.erase(w.pending.begin());
  w.pending.push_back(in.unique);
  w.pending_count.store(static_cast<int>(w.pending.size()), std::memory_order_release);
}

// Whether the reply with this header answers an open in flight (and forgets that open).
bool answers_open(const fuse_out_header& out) {
  Wire& w = wire();
  std::lock_guard<std::mutex> g(w.mu);
  auto it = std::find(w.pending.begin(), w.pending.end(), out.unique);
  if (it == w.pending.end()) return false;
  w.pending.erase(it);
  w.pending_count.store(static_cast<int>(w.pending.size()), std::memory_order_release);
  return true;
}

}  // namespace

void reset() {
  Wire& w = wire();
  std::lock_guard<std::mutex> g(w.mu);
  w.minor.store(0);
  w.parallel.store(false);
  w.pending.clear();
  w.pending_count.store(0);
}

void seen(const void* buf, size_t len) { note_request(buf, len); }

ssize_t read(int fd, void* buf, size_t len, void*) {
  const ssize_t n = ::read(fd, buf, len);
  if (n > 0) note_request(buf, static_cast<size_t>(n));
  return n;
}

namespace {

ssize_t put(int fd, const Link* link, struct iovec* iov, int count) {
  return link ? link->send(link->ctx, iov, count) : ::writev(fd, iov, count);
}

// The kernel takes a reply's error only from -511 to 0; any other one it refuses, and the
// request it answers would wait for good.
bool valid_error(int32_t error) { return error <= 0 && error > -512; }

// Answers a request with EIO alone: for a reply the kernel refused (or would refuse).
ssize_t answer_eio(int fd, const Link* link, uint64_t unique) {
  fuse_out_header e{};
  e.len = sizeof(e);
  e.error = -EIO;
  e.unique = unique;
  struct iovec iov{&e, sizeof(e)};
  return put(fd, link, &iov, 1);
}

ssize_t send(int fd, const Link* link, struct iovec* iov, int count) {
  if (wire().pending_count.load(std::memory_order_acquire) == 0 || count < 1 ||
      iov[0].iov_len < sizeof(fuse_out_header)) {
    return put(fd, link, iov, count);
  }
  fuse_out_header out;
  std::memcpy(&out, iov[0].iov_base, sizeof(out));
  if (!answers_open(out) || out.error != 0 || count != 2 ||
      iov[1].iov_len != sizeof(fuse_open_out)) {
    return put(fd, link, iov, count);
  }
  // A successful open: the same reply, its flags with parallel direct writes added. The caller's
  // buffers stay as they were.
  fuse_open_out open;
  std::memcpy(&open, iov[1].iov_base, sizeof(open));
  open.open_flags |= FOPEN_PARALLEL_DIRECT_WRITES;
  struct iovec patched[2] = {iov[0], {&open, sizeof(open)}};
  return put(fd, link, patched, 2);
}

}  // namespace

// Every request read is answered: a reply with an error the kernel cannot take, or one it refuses
// (other than for a request it no longer has, ENOENT), goes out as a plain EIO instead.
ssize_t writev(int fd, struct iovec* iov, int count, void* userdata) {
  const Link* link = static_cast<const Link*>(userdata);
  fuse_out_header out{};
  const bool reply = count >= 1 && iov[0].iov_len >= sizeof(out);
  if (reply) std::memcpy(&out, iov[0].iov_base, sizeof(out));
  // unique 0 is a notification from the server, not an answer.
  if (!reply || out.unique == 0) return put(fd, link, iov, count);
  if (!valid_error(out.error)) {
    const ssize_t n = answer_eio(fd, link, out.unique);
    return n < 0 ? n : static_cast<ssize_t>(out.len);
  }
  const ssize_t n = send(fd, link, iov, count);
  if (n >= 0 || errno == ENOENT || errno == ENODEV || errno == EBADF) return n;
  const int saved = errno;
  answer_eio(fd, link, out.unique);
  errno = saved;
  return n;
}

uint32_t kernel_minor() { return wire().minor.load(); }

bool parallel_direct_writes() { return wire().parallel.load(); }

}  // namespace kh::fusewire

// The kernel connections of the vdev session. Only the kernel's protocol header is used here
// (libfuse's headers declare some of the same names). A request's unique number becomes
// (number << 16 | slot) on its way in and goes back on its way out: the kernel's numbers grow by
// two a request, so 48 bits last for longer than any khost runs; a request whose number would not
// fit is answered EIO here.
#include "vdev_mux.h"

#include <linux/fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "fuse_wire.h"

namespace kh::vdevmux {
namespace {

constexpr unsigned kSlotBits = 16;
constexpr uint64_t kSlotMask = kSlots - 1;

struct Table {
  std::atomic<Conn*> conns[kSlots] = {};  // made once, never freed: a late event finds it
  std::mutex mu;
  std::deque<unsigned> free;  // released slots, oldest first
  unsigned next = 0;          // slots never used start here
  std::atomic<uint64_t> init_unique{0};  // the folder's INIT (as the session numbers it)
  std::atomic<bool> init_ready{false};
  std::mutex init_mu;
  char init_out[sizeof(fuse_init_out)] = {};
  size_t init_len = 0;
  std::atomic<void (*)(unsigned)> ended{nullptr};
};

Table& table() {
  static Table* t = new Table();
  return *t;
}

thread_local unsigned t_slot = kFolder;

ssize_t answer(int fd, uint64_t unique, int error, const void* body, size_t len) {
  fuse_out_header h{};
  h.len = static_cast<uint32_t>(sizeof(h) + len);
  h.error = -error;
  h.unique = unique;
  struct iovec iov[2] = {{&h, sizeof(h)}, {const_cast<void*>(body), len}};
  return ::writev(fd, iov, len ? 2 : 1);
}

// A file's connection's INIT: the folder's answer, with the file's allowance.
void answer_init(Conn* c, uint64_t unique) {
  Table& t = table();
  fuse_init_out out{};
  size_t len;
  {
    std::lock_guard<std::mutex> g(t.init_mu);
    len = t.init_len;
    std::memcpy(&out, t.init_out, len);
  }
  if (!t.init_ready.load() || len < offsetof(fuse_init_out, max_write)) {
    answer(c->fd.load(), unique, EIO, nullptr, 0);
    return;
  }
  out.max_background = c->background;
  out.congestion_threshold = c->background;
  answer(c->fd.load(), unique, 0, &out, len);
}

// Keeps the folder's INIT answer (its body, as the kernel takes it).
void keep_init(const struct iovec* iov, int count) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.init_mu);
  size_t len = 0;
  for (int i = 1; i < count && len < sizeof(t.init_out); ++i) {
    const size_t n = std::min(iov[i].iov_len, sizeof(t.init_out) - len);
    std::memcpy(t.init_out + len, iov[i].iov_base, n);
    len += n;
  }
  t.init_len = len;
}

ssize_t send(void*, struct iovec* iov, int count) {
  fuse_out_header out;
  if (count < 1 || iov[0].iov_len < sizeof(out)) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(&out, iov[0].iov_base, sizeof(out));
  const unsigned slot = out.unique == 0 ? kFolder : static_cast<unsigned>(out.unique & kSlotMask);
  Conn* c = conn(slot);
  const int fd = c ? c->fd.load() : -1;
  if (fd < 0) {
    errno = ENOENT;  // its connection has gone: as the kernel says of a request it no longer has
    return -1;
  }
  Table& t = table();
  const bool init = slot == kFolder && out.unique != 0 && out.unique == t.init_unique.load();
  if (init && out.error == 0) keep_init(iov, count);
  out.unique >>= kSlotBits;
  std::vector<char> head(static_cast<const char*>(iov[0].iov_base),
                         static_cast<const char*>(iov[0].iov_base) + iov[0].iov_len);
  std::memcpy(head.data(), &out, sizeof(out));
  struct iovec local[8];
  std::vector<struct iovec> many;
  struct iovec* v = local;
  if (count > 8) {
    many.resize(static_cast<size_t>(count));
    v = many.data();
  }
  v[0] = {head.data(), head.size()};
  for (int i = 1; i < count; ++i) v[i] = iov[i];
  const ssize_t n = ::writev(fd, v, count);
  if (init && n >= 0 && out.error == 0) t.init_ready.store(true);
  return n;
}

}  // namespace

void reset() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (unsigned i = 0; i < t.next; ++i) {
    if (Conn* c = t.conns[i].load()) {
      c->live.store(false);
      c->fd.store(-1);
    }
  }
  t.free.clear();
  t.next = 0;
  t.init_unique.store(0);
  t.init_ready.store(false);
  std::lock_guard<std::mutex> i(t.init_mu);
  t.init_len = 0;
}

int add(int fd, uint64_t root_node, uint16_t background, vdevio::Queue* queue, uint32_t dev) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  unsigned slot;
  if (!t.free.empty()) {
    slot = t.free.front();
    t.free.pop_front();
  } else if (t.next < kSlots) {
    slot = t.next++;
  } else {
    return -ENOSPC;
  }
  Conn* c = t.conns[slot].load();
  if (!c) {
    c = new Conn();
    t.conns[slot].store(c);
  }
  c->root_node = root_node;
  c->background = background;
  c->queue = queue;
  c->dev = dev;
  c->ended.store(false);
  c->fd.store(fd);
  c->live.store(true);
  return static_cast<int>(slot);
}

Conn* conn(unsigned slot) { return slot < kSlots ? table().conns[slot].load() : nullptr; }

Conn* enter(unsigned slot) {
  Conn* c = conn(slot);
  if (!c) return nullptr;
  c->users.fetch_add(1);
  if (!c->live.load()) {
    c->users.fetch_sub(1);
    return nullptr;
  }
  t_slot = slot;
  return c;
}

void leave(Conn* c) { c->users.fetch_sub(1); }

unsigned current() { return t_slot; }

void retire(unsigned slot) {
  Conn* c = conn(slot);
  if (!c) return;
  c->live.store(false);
  while (c->users.load() != 0) ::usleep(100);
}

int release(unsigned slot) {
  Conn* c = conn(slot);
  if (!c) return -1;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  const int fd = c->fd.exchange(-1);
  c->queue = nullptr;
  t.free.push_back(slot);
  return fd;
}

void on_ended(void (*fn)(unsigned slot)) { table().ended.store(fn); }

bool init_ready() { return table().init_ready.load(); }

ssize_t read(int, void* buf, size_t len, void*) {
  const unsigned slot = t_slot;
  Conn* c = conn(slot);
  if (!c) {
    errno = ENODEV;
    return -1;
  }
  for (;;) {
    const int fd = c->fd.load();
    const ssize_t n = fd < 0 ? 0 : ::read(fd, buf, len);
    if (n <= 0) {
      // A read of the descriptor that took the place of an ended one gives 0.
      const int e = n == 0 ? ENODEV : errno;
      if (e == ENODEV && slot != kFolder) {
        if (!c->ended.exchange(true)) {
          if (auto fn = table().ended.load()) fn(slot);
        }
        errno = EAGAIN;
        return -1;
      }
      errno = e;
      return -1;
    }
    if (static_cast<size_t>(n) < sizeof(fuse_in_header)) return n;  // libfuse reports it
    fuse_in_header in;
    std::memcpy(&in, buf, sizeof(in));
    if (in.unique >> (64 - kSlotBits)) {
      answer(fd, in.unique, EIO, nullptr, 0);
      continue;
    }
    if (slot != kFolder) {
      if (in.opcode == FUSE_INIT) {
        answer_init(c, in.unique);
        continue;
      }
      if (in.opcode == FUSE_DESTROY) continue;  // the folder's session goes on
      if (in.nodeid == FUSE_ROOT_ID) in.nodeid = c->root_node;
    }
    if (in.opcode == FUSE_INTERRUPT &&
        static_cast<size_t>(n) >= sizeof(in) + sizeof(fuse_interrupt_in)) {
      fuse_interrupt_in intr;
      char* body = static_cast<char*>(buf) + sizeof(in);
      std::memcpy(&intr, body, sizeof(intr));
      intr.unique = (intr.unique << kSlotBits) | slot;
      std::memcpy(body, &intr, sizeof(intr));
    }
    in.unique = (in.unique << kSlotBits) | slot;
    if (slot == kFolder && in.opcode == FUSE_INIT) table().init_unique.store(in.unique);
    std::memcpy(buf, &in, sizeof(in));
    fusewire::seen(buf, static_cast<size_t>(n));
    return n;
  }
}

ssize_t writev(int fd, struct iovec* iov, int count, void*) {
  fusewire::Link link{send, nullptr};
  return fusewire::writev(fd, iov, count, &link);
}

}  // namespace kh::vdevmux

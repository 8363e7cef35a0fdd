// Sparse in-memory and file backing stores.
#include "san_store.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "vx_root.h"

namespace sansim {
namespace {

std::atomic<uint64_t> g_memory_limit{Store::kDefaultMemoryLimit};
std::atomic<uint64_t> g_memory_allocated{0};

// Reserves one chunk of the memory limit; false when the limit is reached.
bool reserve_chunk(uint64_t bytes) {
  uint64_t cur = g_memory_allocated.load(std::memory_order_relaxed);
  do {
    if (cur + bytes > g_memory_limit.load(std::memory_order_relaxed)) return false;
  } while (!g_memory_allocated.compare_exchange_weak(cur, cur + bytes, std::memory_order_relaxed));
  return true;
}

void release_chunks(uint64_t bytes) { g_memory_allocated.fetch_sub(bytes, std::memory_order_relaxed); }

// The range locks' table: 4 KiB unit u of a store takes stripe (base(store) + u) % kStripes, so
// the units of one range take consecutive stripes and a short range never takes one twice.
constexpr uint64_t kLockUnit = 4096;
constexpr uint32_t kStripes = 1024;
struct alignas(64) Stripe {
  std::mutex mu;
};
Stripe g_stripes[kStripes];

uint32_t stripe_base(const Store& store) {
  // Stores lie far apart in memory: their addresses spread them over the table.
  const auto a = reinterpret_cast<uintptr_t>(&store);
  return static_cast<uint32_t>(((a >> 4) * 0x9E3779B97F4A7C15ull) >> 54) % kStripes;
}

// A three-level table of 64 KiB chunks. Only the top level (one pointer per 512 GiB of capacity)
// is made with the store; middle tables, leaves and chunks on the first write under them, so a
// LUN costs memory for what was written, whatever its capacity. Pointers are published with a
// compare-and-swap so that concurrent first writes agree without a lock.
class MemoryStore final : public Store {
 public:
  static constexpr uint64_t kChunk = 64 * 1024;
  static constexpr uint64_t kPerLeaf = 4096;  // chunks: 256 MiB
  static constexpr uint64_t kPerMid = 2048;   // leaves: 512 GiB

  explicit MemoryStore(uint64_t size)
      : Store(size), top_((size / kChunk / kPerLeaf + kPerMid) / kPerMid) {}

  ~MemoryStore() override {
    uint64_t chunks = 0;
    for (auto& m : top_) {
      Mid* mid = m.load();
      if (!mid) continue;
      for (auto& l : mid->leaves) {
        Leaf* leaf = l.load();
        if (!leaf) continue;
        for (auto& c : leaf->chunks) {
          char* data = c.load();
          if (!data) continue;
          delete[] data;
          ++chunks;
        }
        delete leaf;
      }
      delete mid;
    }
    release_chunks(chunks * kChunk);
  }

  void read_locked(uint64_t off, void* buf, size_t len) override {
    auto* out = static_cast<char*>(buf);
    while (len) {
      const uint64_t in = off % kChunk;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kChunk - in));
      if (const char* c = chunk(off / kChunk, false))
        std::memcpy(out, c + in, n);
      else
        std::memset(out, 0, n);
      out += n;
      off += n;
      len -= n;
    }
  }

  bool write_locked(uint64_t off, const void* buf, size_t len) override {
    auto* in_buf = static_cast<const char*>(buf);
    while (len) {
      const uint64_t in = off % kChunk;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kChunk - in));
      char* c = chunk(off / kChunk, true);
      if (!c) return false;
      std::memcpy(c + in, in_buf, n);
      in_buf += n;
      off += n;
      len -= n;
    }
    return true;
  }

  void zero_locked(uint64_t off, uint64_t len) override {
    while (len) {
      // Regions never written are skipped a middle table or a leaf at a time: a discard of a
      // whole large LUN costs what was written, not its capacity.
      const uint64_t idx = off / kChunk;
      uint64_t span = kChunk;  // bytes of the table entry that holds off
      const Mid* mid = idx / kPerLeaf / kPerMid < top_.size()
                           ? top_[idx / kPerLeaf / kPerMid].load(std::memory_order_acquire)
                           : nullptr;
      const Leaf* leaf = mid ? mid->leaves[idx / kPerLeaf % kPerMid].load(std::memory_order_acquire)
                             : nullptr;
      if (!mid) span = kChunk * kPerLeaf * kPerMid;
      else if (!leaf) span = kChunk * kPerLeaf;
      const uint64_t in = off % span;
      const uint64_t n = std::min<uint64_t>(len, span - in);
      if (leaf) {
        if (char* c = leaf->chunks[idx % kPerLeaf].load(std::memory_order_acquire))
          std::memset(c + off % kChunk, 0, n);
      }
      off += n;
      len -= n;
    }
  }

 private:
  struct Leaf {
    std::atomic<char*> chunks[kPerLeaf] = {};
  };
  struct Mid {
    std::atomic<Leaf*> leaves[kPerMid] = {};
  };

  // The table entry at slot, made (and published) when create is set and it is missing.
  template <class T>
  static T* level(std::atomic<T*>& slot, bool create) {
    T* p = slot.load(std::memory_order_acquire);
    if (p || !create) return p;
    auto fresh = std::make_unique<T>();
    if (slot.compare_exchange_strong(p, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return p;
  }

  // The top level was made for the first size; it covers growth to a whole number of its entries.
  int grow(uint64_t size, std::string* err) override {
    if (size / kChunk / kPerLeaf / kPerMid >= top_.size()) {
      if (err) *err = "a memory LUN grows by at most " + std::to_string(top_.size() * 512) + " GiB";
      return -ENOSPC;
    }
    if (size > size_.load()) size_.store(size);
    return 0;
  }

  char* chunk(uint64_t idx, bool create) {
    const uint64_t li = idx / kPerLeaf;
    if (li / kPerMid >= top_.size()) return nullptr;
    Mid* mid = level(top_[li / kPerMid], create);
    if (!mid) return nullptr;
    Leaf* leaf = level(mid->leaves[li % kPerMid], create);
    if (!leaf) return nullptr;
    std::atomic<char*>& cslot = leaf->chunks[idx % kPerLeaf];
    char* c = cslot.load(std::memory_order_acquire);
    if (c || !create) return c;
    if (!reserve_chunk(kChunk)) return nullptr;
    char* fresh = new char[kChunk]();
    if (cslot.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;
    release_chunks(kChunk);
    return c;
  }

  std::vector<std::atomic<Mid*>> top_;
};

class FileStore final : public Store {
 public:
  FileStore(int fd, uint64_t size) : Store(size), fd_(fd) {}
  ~FileStore() override { ::close(fd_); }

  int grow(uint64_t size, std::string* err) override {
    if (size <= size_.load()) return 0;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      const int rc = -errno;
      if (err) *err = std::strerror(errno);
      return rc;
    }
    size_.store(size);
    return 0;
  }

  void read_locked(uint64_t off, void* buf, size_t len) override {
    auto* p = static_cast<char*>(buf);
    while (len) {
      ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::memset(p, 0, len);  // past the end of a shorter file: zeros, as never written
        return;
      }
      p += n;
      off += static_cast<uint64_t>(n);
      len -= static_cast<size_t>(n);
    }
  }

  bool write_locked(uint64_t off, const void* buf, size_t len) override {
    auto* p = static_cast<const char*>(buf);
    while (len) {
      ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      off += static_cast<uint64_t>(n);
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  void zero_locked(uint64_t off, uint64_t len) override {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off),
                    static_cast<off_t>(len)) == 0)
      return;
    static const char zeros[65536] = {};
    while (len) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, sizeof(zeros)));
      write_locked(off, zeros, n);
      off += n;
      len -= n;
    }
  }

 private:
  int fd_;
};

}  // namespace

Store::RangeLock::RangeLock(const Store& store, uint64_t off, uint64_t len) {
  if (len == 0) return;
  const uint64_t units = (off + len - 1) / kLockUnit - off / kLockUnit + 1;
  count_ = units >= kStripes ? kStripes : static_cast<uint32_t>(units);
  first_ = count_ == kStripes ? 0 : (stripe_base(store) + off / kLockUnit) % kStripes;
  // In ascending order of the table: a range that wraps takes its low part first.
  const uint32_t end = first_ + count_;
  if (end > kStripes)
    for (uint32_t i = 0; i < end - kStripes; ++i) g_stripes[i].mu.lock();
  for (uint32_t i = first_; i < std::min(end, kStripes); ++i) g_stripes[i].mu.lock();
}

Store::RangeLock::~RangeLock() {
  for (uint32_t i = 0; i < count_; ++i) g_stripes[(first_ + i) % kStripes].mu.unlock();
}

std::unique_ptr<Store> Store::memory(uint64_t size) { return std::make_unique<MemoryStore>(size); }

void Store::set_memory_limit(uint64_t bytes) { g_memory_limit.store(bytes); }
uint64_t Store::memory_limit() { return g_memory_limit.load(); }
uint64_t Store::memory_allocated() { return g_memory_allocated.load(); }

namespace {

// Opens the literal path (as the system names it, e.g. "/var/lib/lun1") under the root: the
// lookup cannot leave the root, not even through a symbolic link, and a magic link of /proc is
// never followed. -errno on failure.
int open_under_root(const std::string& literal, int flags, mode_t mode) {
  if (literal.empty() || literal.front() != '/') return -EINVAL;
  const std::string& root = vxroot::root();
  const int dir = ::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  open_how how{};
  // openat2 refuses flags that O_PATH does not take.
  if (!(flags & O_PATH)) flags |= O_NOCTTY;
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const std::string rel = "." + literal;
  // A ".." in the path makes the kernel answer EAGAIN when any rename ran on the system during
  // the lookup (it cannot then prove the walk stayed inside): try again.
  long fd = -1;
  int rc = -EAGAIN;
  for (int tries = 0; rc == -EAGAIN && tries < 1000; ++tries) {
    fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof(how));
    rc = fd < 0 ? -errno : 0;
  }
  if (rc == -ENOSYS) {
    // An older kernel: resolve lexically and refuse a symbolic link as the last component.
    std::string real;
    rc = vxroot::resolve(literal, real);
    if (rc == 0) {
      fd = ::open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
      rc = fd < 0 ? -errno : 0;
    }
  }
  ::close(dir);
  return rc != 0 ? rc : static_cast<int>(fd);
}

// A backing file must be a regular file on a disk-like file system: not a device, a FIFO or a
// directory, and nothing of /proc or /sys (their "regular" files are views of memory and of the
// kernel), nor a disk of khost itself served under <root>/vdev.
int check_backing(int fd, const std::string& literal, std::string* err) {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
    if (err) *err = literal + ": " + std::strerror(errno);
    return -errno;
  }
  const char* why = nullptr;
  if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
    why = "a file of /proc or /sys cannot back a LUN";
  else if (literal == "/vdev" || literal.rfind("/vdev/", 0) == 0)
    why = "a disk of khost cannot back a LUN";
  if (!why) return 0;
  if (err) *err = literal + ": " + why;
  return -EPERM;
}

}  // namespace

int Store::check_file(const std::string& literal, std::string* err) {
  std::string lexical;
  if (vxroot::resolve(literal, lexical) != 0) {
    if (err) *err = literal + ": climbs above the root";
    return -EINVAL;
  }
  int fd = open_under_root(literal, O_PATH, 0);
  if (fd == -ENOENT) {
    // Made at load: its directory must exist.
    const std::string dir = literal.substr(0, literal.rfind('/'));
    fd = open_under_root(dir.empty() ? "/" : dir, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) {
      if (err) *err = literal + ": " + std::strerror(-fd);
      return fd;
    }
    ::close(fd);
    if (literal.rfind("/vdev/", 0) == 0) {
      if (err) *err = literal + ": a disk of khost cannot back a LUN";
      return -EPERM;
    }
    return 0;
  }
  if (fd < 0) {
    if (err) *err = literal + ": " + std::strerror(-fd);
    return fd;
  }
  const int rc = check_backing(fd, literal, err);
  ::close(fd);
  return rc;
}

std::unique_ptr<Store> Store::file(const std::string& literal, uint64_t size, bool* made, std::string* err) {
  *made = false;
  // Without blocking: a FIFO put in place of the file after the check must not hang the load.
  // Created exclusively, so that a failed load knows which files are its own to take away.
  int fd = open_under_root(literal, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600);
  if (fd >= 0) *made = true;
  if (fd == -EEXIST) fd = open_under_root(literal, O_RDWR | O_NONBLOCK, 0);
  if (fd < 0) {
    if (err) *err = literal + ": " + std::strerror(-fd);
    return nullptr;
  }
  const auto fail = [&] {
    ::close(fd);
    if (*made) remove_file(literal);
    *made = false;
    return nullptr;
  };
  if (check_backing(fd, literal, err) != 0) return fail();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  off_t cur = ::lseek(fd, 0, SEEK_END);
  if (cur >= 0 && static_cast<uint64_t>(cur) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (err) *err = literal + ": " + std::strerror(errno);
    return fail();
  }
  return std::make_unique<FileStore>(fd, size);
}

void Store::remove_file(const std::string& literal) {
  const size_t slash = literal.rfind('/');
  if (slash == std::string::npos || slash + 1 == literal.size()) return;
  const std::string dir = slash == 0 ? "/" : literal.substr(0, slash);
  const int dfd = open_under_root(dir, O_PATH | O_DIRECTORY, 0);
  if (dfd < 0) return;
  ::unlinkat(dfd, literal.c_str() + slash + 1, 0);
  ::close(dfd);
}

}  // namespace sansim

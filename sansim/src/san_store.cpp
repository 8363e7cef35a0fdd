// Sparse in-memory and file backing stores.
#include "san_store.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sansim {
namespace {

// Two-level table of 64 KiB chunks; pointers are published with a compare-and-swap so that
// concurrent first writes to one chunk agree on it without a lock.
class MemoryStore final : public Store {
 public:
  static constexpr uint64_t kChunk = 64 * 1024;
  static constexpr uint64_t kPerLeaf = 4096;

  explicit MemoryStore(uint64_t size)
      : Store(size), leaves_((size / kChunk + kPerLeaf) / kPerLeaf) {}

  ~MemoryStore() override {
    for (auto& l : leaves_) {
      Leaf* leaf = l.load();
      if (!leaf) continue;
      for (auto& c : leaf->chunks) delete[] c.load();
      delete leaf;
    }
  }

  void read(uint64_t off, void* buf, size_t len) override {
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

  void write(uint64_t off, const void* buf, size_t len) override {
    auto* in_buf = static_cast<const char*>(buf);
    while (len) {
      const uint64_t in = off % kChunk;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kChunk - in));
      std::memcpy(chunk(off / kChunk, true) + in, in_buf, n);
      in_buf += n;
      off += n;
      len -= n;
    }
  }

  void zero(uint64_t off, uint64_t len) override {
    while (len) {
      const uint64_t in = off % kChunk;
      const uint64_t n = std::min<uint64_t>(len, kChunk - in);
      if (char* c = chunk(off / kChunk, false)) std::memset(c + in, 0, n);
      off += n;
      len -= n;
    }
  }

 private:
  struct Leaf {
    std::atomic<char*> chunks[kPerLeaf] = {};
  };

  char* chunk(uint64_t idx, bool create) {
    std::atomic<Leaf*>& lslot = leaves_[idx / kPerLeaf];
    Leaf* leaf = lslot.load(std::memory_order_acquire);
    if (!leaf) {
      if (!create) return nullptr;
      auto* fresh = new Leaf();
      if (!lslot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel))
        delete fresh;
      else
        leaf = fresh;
    }
    std::atomic<char*>& cslot = leaf->chunks[idx % kPerLeaf];
    char* c = cslot.load(std::memory_order_acquire);
    if (!c && create) {
      char* fresh = new char[kChunk]();
      if (!cslot.compare_exchange_strong(c, fresh, std::memory_order_acq_rel))
        delete[] fresh;
      else
        c = fresh;
    }
    return c;
  }

  std::vector<std::atomic<Leaf*>> leaves_;
};

class FileStore final : public Store {
 public:
  FileStore(int fd, uint64_t size) : Store(size), fd_(fd) {}
  ~FileStore() override { ::close(fd_); }

  void read(uint64_t off, void* buf, size_t len) override {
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

  void write(uint64_t off, const void* buf, size_t len) override {
    auto* p = static_cast<const char*>(buf);
    while (len) {
      ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      off += static_cast<uint64_t>(n);
      len -= static_cast<size_t>(n);
    }
  }

  void zero(uint64_t off, uint64_t len) override {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off),
                    static_cast<off_t>(len)) == 0)
      return;
    static const char zeros[65536] = {};
    while (len) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, sizeof(zeros)));
      write(off, zeros, n);
      off += n;
      len -= n;
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Store> Store::memory(uint64_t size) { return std::make_unique<MemoryStore>(size); }

std::unique_ptr<Store> Store::file(const std::string& path, uint64_t size, std::string* err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (err) *err = path + ": " + std::strerror(errno);
    return nullptr;
  }
  off_t cur = ::lseek(fd, 0, SEEK_END);
  if (cur >= 0 && static_cast<uint64_t>(cur) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (err) *err = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileStore>(fd, size);
}

}  // namespace sansim

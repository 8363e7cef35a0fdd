// Backing data of a LUN, shared by every path to it: sparse memory (chunks made on first write,
// unwritten data reads as zeros; all memory stores together allocate at most a set total) or a
// file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sansim {

class Store {
 public:
  virtual ~Store() = default;
  // Offsets and lengths are checked by the caller against size().
  virtual void read(uint64_t off, void* buf, size_t len) = 0;
  // False when the data could not be stored (the memory limit was reached, the file failed):
  // what was written before the failing chunk stays written.
  virtual bool write(uint64_t off, const void* buf, size_t len) = 0;
  // Discard and write zeroes: the range reads as zeros afterwards.
  virtual void zero(uint64_t off, uint64_t len) = 0;
  uint64_t size() const { return size_.load(); }
  // Makes room for a LUN grown to size bytes (never smaller): 0, or -errno with *err.
  virtual int grow(uint64_t size, std::string* err) = 0;

  static std::unique_ptr<Store> memory(uint64_t size);
  // The most all memory stores together may hold (default kDefaultMemoryLimit) and what they
  // hold now. A first write past the limit fails; lowering it frees nothing.
  static constexpr uint64_t kDefaultMemoryLimit = 4ull << 30;
  static void set_memory_limit(uint64_t bytes);
  static uint64_t memory_limit();
  static uint64_t memory_allocated();
  // Opens (creating when missing) and extends the file to size. The path is the system's own
  // ("/var/lib/lun1"), looked up under the root and never leaving it; the file must be a regular
  // file outside /proc, /sys and khost's disks. *made tells whether this call created the file.
  // nullptr with *err ("PATH: why") on failure, and a file it created is removed again.
  static std::unique_ptr<Store> file(const std::string& path, uint64_t size, bool* made, std::string* err);
  // Removes a file that file() made (looked up under the root like it).
  static void remove_file(const std::string& path);
  // The same checks without opening or making anything: 0, or -errno with *err.
  static int check_file(const std::string& path, std::string* err);

 protected:
  explicit Store(uint64_t size) : size_(size) {}
  std::atomic<uint64_t> size_;
};

}  // namespace sansim

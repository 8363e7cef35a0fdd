// Backing data of a LUN, shared by every path to it: sparse memory (chunks made on first write,
// unwritten data reads as zeros; all memory stores together allocate at most a set total) or a
// file. Transfers that meet keep every sector whole, as a device's medium does.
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

  // Holds the range against every other transfer of the store that shares a 4 KiB unit with it
  // (a unit holds whole sectors of 512 or 4096 bytes): two writes that meet take turns, so that
  // no sector ends up part one and part the other, and a read sees each sector before or after
  // a write, never half of it. The units' locks are striped over a fixed table shared by every
  // store and taken in one order, so a range of any length costs no allocation and cannot
  // deadlock against another.
  class RangeLock {
   public:
    RangeLock(const Store& store, uint64_t off, uint64_t len);
    ~RangeLock();
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;

   private:
    // The stripes held: [first, first + count) of the table, wrapping at its end.
    uint32_t first_ = 0;
    uint32_t count_ = 0;
  };

  // Offsets and lengths are checked by the caller against size(). Each call holds its range.
  void read(uint64_t off, void* buf, size_t len) {
    RangeLock hold(*this, off, len);
    read_locked(off, buf, len);
  }
  // False when the data could not be stored (the memory limit was reached, the file failed):
  // what was written before the failing chunk stays written.
  bool write(uint64_t off, const void* buf, size_t len) {
    RangeLock hold(*this, off, len);
    return write_locked(off, buf, len);
  }
  // Discard and write zeroes: the range reads as zeros afterwards.
  void zero(uint64_t off, uint64_t len) {
    RangeLock hold(*this, off, len);
    zero_locked(off, len);
  }
  // The same for a caller that holds a RangeLock over the range (a request whose data comes in
  // several pieces moves them under one hold).
  virtual void read_locked(uint64_t off, void* buf, size_t len) = 0;
  virtual bool write_locked(uint64_t off, const void* buf, size_t len) = 0;
  virtual void zero_locked(uint64_t off, uint64_t len) = 0;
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

// Backing data of a LUN, shared by every path to it: sparse memory (chunks made on first write,
// unwritten data reads as zeros) or a file.
#pragma once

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
  virtual void write(uint64_t off, const void* buf, size_t len) = 0;
  // Discard and write zeroes: the range reads as zeros afterwards.
  virtual void zero(uint64_t off, uint64_t len) = 0;
  uint64_t size() const { return size_; }

  static std::unique_ptr<Store> memory(uint64_t size);
  // Opens (creating when missing) and extends the file to size. nullptr with *err on failure.
  static std::unique_ptr<Store> file(const std::string& path, uint64_t size, std::string* err);

 protected:
  explicit Store(uint64_t size) : size_(size) {}
  uint64_t size_;
};

}  // namespace sansim

// Test environment of the platform layer: khost started in a fresh temporary root, and helpers
// that read the kernel log.
#ifndef MPI_TEST_ENV_H
#define MPI_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "khost/log.h"

namespace mpitest {

// The kernel log records written after construction.
class KlogMark {
 public:
  KlogMark();
  std::vector<kh::LogRecord> Records() const;
  // Records whose text contains `text` (and, when level >= 0, at that level).
  int Count(const std::string& text, int level = -1) const;
  bool Has(const std::string& text, int level = -1) const { return Count(text, level) > 0; }

 private:
  uint64_t seq_;
};

// The khost root of this test process.
std::string Root();
// The real path of a literal system path under the root.
std::string RealPath(const std::string& literal);

// Freezes khost's clock for the test and restores real time afterwards.
class FrozenClock {
 public:
  FrozenClock();
  ~FrozenClock();
};

}  // namespace mpitest

#endif

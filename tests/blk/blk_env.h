// Test environment of the block-layer tests: khost started in a fresh temporary root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/host.h"

namespace blktest {

// Starts khost in a new temporary directory before the tests run and removes that directory after
// them. root_path and read_file let a test look at the files khost keeps there; a path is appended
// as it stands, so it starts with a slash. The root is empty until SetUp has run.
class HostEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/khblk.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(kh::host_start(root_), 0);
  }
  void TearDown() override {
    kh::clock_set_factor(1.0);
    kh::blk_stop_all();
    kh::host_stop();
    std::error_code ec;
    // With the error code passed in, a failed removal is ignored instead of thrown.
    std::filesystem::remove_all(root_, ec);
  }
  static const std::string& root() { return root_; }

 private:
  static inline std::string root_;
};

inline std::string root_path(const std::string& literal) { return HostEnv::root() + literal; }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Registers the environment once per test binary.
inline ::testing::Environment* const kHostEnv =
    ::testing::AddGlobalTestEnvironment(new HostEnv());

}  // namespace blktest

// Test fixture: khost started in-process on a fresh temporary root, stopped and removed after.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "khost/ctl.h"
#include "khost/host.h"
#include "khost/log.h"

// Each test gets its own root, so files and sockets of one test cannot meet those of another.
class KhostRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/khdev-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(kh::host_start(root_), 0);
  }
  void TearDown() override {
    // Called even for tests that never started the control socket. The files go last, once nothing
    // serves them.
    kh::ctl_stop();
    kh::host_stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string module(const std::string& name) {
    return std::string(VX_MODULE_DIR) + "/" + name + ".so";
  }
  // The literal starts with a slash, as in "/run/khost.sock", since it is simply appended to the
  // root.
  std::string under_root(const std::string& literal) const { return root_ + literal; }
  // A file that cannot be opened reads as an empty string.
  std::string read_file(const std::string& literal) const {
    std::ifstream in(under_root(literal));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool dmesg_has(const std::string& text) {
    for (const kh::LogRecord& r : kh::dmesg())
      if (r.text.find(text) != std::string::npos) return true;
    return false;
  }
  // For effects that happen on khost's own threads (a release after a close).
  template <class Cond>
  static bool eventually(Cond cond) {
    // Waits at least 5 s (5000 sleeps of 1 ms) before giving up.
    for (int i = 0; i < 5000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
  }

  std::string root_;
};

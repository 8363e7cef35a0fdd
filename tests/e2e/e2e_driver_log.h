// Fixture of the road tests that switch the driver's log files on: from then on the driver writes
// its lines into its files under the root instead of the kernel log, so what these tests wait for,
// and the detach at their end, are read from those files.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/clock.h"

namespace e2etest {

class DriverLogRoad : public E2eRoad {
 protected:
  // Where the management library copies the driver's key events.
  static constexpr const char* kEventLog = "/opt/Varnex_NVMe/log/event_log";

  void TearDown() override {
    kh::clock_set_factor(50.0);  // the detach waits on the driver's own timers
    if (built_ && filesOn_) {
      built_ = false;
      std::vector<std::string> args = {"detachall"};
      args.insert(args.end(), attached_.begin(), attached_.end());
      attached_.clear();
      Client(args);
      const int vluns = static_cast<int>(vluns_.size());
      for (int i = 0; i < 6000 && Count(DriverLog(), "Remove virtual disk") < vluns; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(Count(DriverLog(), "Remove virtual disk"), vluns);
    }
    E2eRoad::TearDown();
  }

  // Switches the driver's log files on; the lines it kept in memory until then go there first.
  void SwitchFilesOn() {
    ASSERT_EQ(Client({"common", "47"}), "1024");
    filesOn_ = true;
  }
  std::string Read(const std::string& literal) const {
    std::ifstream in(root_ + literal, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The driver's current log file.
  std::string DriverLog() const {
    const std::string index = Read("/opt/Varnex_NVMe/log/cur_index");
    return index.empty() ? "" : Read("/opt/Varnex_NVMe/log/qrv_log" + index.substr(0, 1) + ".txt");
  }
  // Lines in all three of the driver's log files.
  int DriverLogLines() const {
    int n = 0;
    for (const char* digit : {"0", "1", "2"})
      n += Count(Read(std::string("/opt/Varnex_NVMe/log/qrv_log") + digit + ".txt"), "\n");
    return n;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Steps khost's clock half a second at a time (five minutes of khost time at most), leaving
  // the driver's workers a moment of real time after each step, until cond holds; on a loaded
  // machine the workers may still be catching up when the steps end, so it keeps looking for a
  // while longer.
  static bool StepUntil(const std::function<bool()>& cond) {
    constexpr int kSteps = 600;
    for (int i = 0; i < kSteps + 3000; ++i) {
      if (cond()) return true;
      if (i < kSteps) kh::clock_step_ns(500ull * 1000 * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(i < kSteps ? 2 : 10));
    }
    return cond();
  }

  bool filesOn_ = false;
};

}  // namespace e2etest

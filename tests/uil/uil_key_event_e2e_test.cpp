// Key events end to end: khost with the default SAN attached, the driver writing its log files;
// the management library copies the driver's key events into the event log, once each, and reads
// them back with their types, levels and serials.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_road.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

constexpr const char *kEventLog = "/opt/Varnex_NVMe/log/event_log";
constexpr int kPaths = 32;  // four LUNs over eight links

class KeyEventE2e : public E2eRoad {
 protected:
  void TearDown() override {
    kh::clock_set_factor(50.0);
    std::string err;
    if (linkDown_) {
      EXPECT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
    }
    // With its log files switched on the driver no longer writes to the kernel log, where the
    // road's own detach waits: detach here and wait on the driver's file.
    if (built_) {
      built_ = false;
      std::vector<std::string> args = {"detachall"};
      args.insert(args.end(), attached_.begin(), attached_.end());
      attached_.clear();
      Client(args);
      for (int i = 0; i < 3000 && Count(DriverLog(), "Remove virtual disk") < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(Count(DriverLog(), "Remove virtual disk"), 4);
    }
    E2eRoad::TearDown();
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
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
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

  bool linkDown_ = false;
};

TEST_F(KeyEventE2e, DriverEventsReachTheEventLogOnceEach) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  kh::clock_set_factor(0);
  // The driver keeps its lines in memory until its log files are switched on.
  ASSERT_EQ(Client({"common", "47"}), "1024");
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "]Add a path to disk") >= kPaths; }));

  ASSERT_EQ(Client({"keyevent"}), "1024");
  const std::string first = Read(kEventLog);
  EXPECT_EQ(Count(first, "]Add a path to disk"), kPaths);
  for (const std::string& line : LinesOf(first)) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{6}\]\[\d\]\[[^\]]*\]\[\d+\]\[\d+\].*)")))
        << line;
  }
  // Nothing new, nothing copied.
  ASSERT_EQ(Client({"keyevent"}), "1024");
  EXPECT_EQ(Read(kEventLog), first);

  // A link goes down: the checks fail its four paths, and the next copy adds those events only.
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  linkDown_ = true;
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "becomes failed") >= 4; }));
  ASSERT_EQ(Client({"keyevent"}), "1024");
  const std::string second = Read(kEventLog);
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);
  EXPECT_EQ(Count(second, "]Add a path to disk"), kPaths);
  EXPECT_EQ(Count(second, "becomes failed"), 4);
  std::set<std::string> positions;
  for (const std::string& line : LinesOf(second)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(^\[([^\]]*)\](?:\[[^\]]*\]){3}\[(\d+)\])"))) << line;
    EXPECT_TRUE(positions.insert(m[1].str() + "/" + m[2].str()).second) << "copied twice: " << line;
  }

  // Read back: every line a record, with the type, level and serial of its event.
  const std::vector<std::string> shown = LinesOf(Client({"showevent"}));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "1024 " + std::to_string(LinesOf(second).size()));
  int added = 0, failed = 0;
  std::set<long long> serials;
  for (size_t i = 1; i < shown.size(); ++i) {
    std::istringstream in(shown[i]);
    unsigned type = 0, level = 0;
    long long serial = -1;
    std::string description;
    in >> type >> level >> serial;
    std::getline(in >> std::ws, description);
    EXPECT_TRUE(serials.insert(serial).second) << shown[i];
    if (description.rfind("Add a path to disk", 0) == 0) {
      EXPECT_EQ(type, 8u) << shown[i];
      EXPECT_EQ(level, 1u) << shown[i];
      ++added;
    } else if (description.find("becomes failed") != std::string::npos) {
      EXPECT_EQ(type, 11u) << shown[i];
      EXPECT_EQ(level, 3u) << shown[i];
      ++failed;
    }
  }
  EXPECT_EQ(added, kPaths);
  EXPECT_EQ(failed, 4);
}

}  // namespace
}  // namespace e2etest

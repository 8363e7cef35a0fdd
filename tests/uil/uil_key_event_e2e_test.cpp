// Key events end to end: khost with the default SAN attached, the driver writing its log files;
// the management library copies the driver's key events into the event log, once each, and reads
// them back with their types, levels and serials.
#include <gmock/gmock.h>

#include <regex>
#include <set>
#include <sstream>

#include "e2e_driver_log.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

constexpr int kPaths = 32;  // four LUNs over eight links

class KeyEventE2e : public DriverLogRoad {
 protected:
  void TearDown() override {
    kh::clock_set_factor(50.0);
    std::string err;
    if (linkDown_) {
      EXPECT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
    }
    DriverLogRoad::TearDown();
  }
  static std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  bool linkDown_ = false;
};

TEST_F(KeyEventE2e, DriverEventsReachTheEventLogOnceEach) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  kh::clock_set_factor(0);
  // The driver keeps its lines in memory until its log files are switched on.
  ASSERT_NO_FATAL_FAILURE(SwitchFilesOn());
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

// Every device of the SAN goes away at once (`khostctl san clear`) while no I/O runs: the probes of
// the active paths find the devices gone and mark every path failed within one probe period.
#include <chrono>
#include <sstream>
#include <thread>

#include "e2e_road.h"
#include "khost/clock.h"
#include "khost/sched.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

// Path states in the driver's path information record.
constexpr int kPathFailed = 15;
constexpr int kPathFailedChecking = 16;
// The interval of the probe of active physical paths.
constexpr uint64_t kProbePeriodNs = 60ull * 1000000000ull;

class SanGone : public E2eRoad {
 protected:
  // The driver's disk ids ("disks N id:paths:tpgs ...").
  std::vector<std::string> DiskIds() const {
    std::istringstream in(Client({"disks"}));
    std::string word;
    std::vector<std::string> ids;
    in >> word >> word;
    while (in >> word) ids.push_back(word.substr(0, word.find(':')));
    return ids;
  }
  // Paths of the disks that are not failed, as "disk/path:state".
  std::vector<std::string> NotFailed(const std::vector<std::string>& disks) const {
    std::vector<std::string> out;
    for (const std::string& disk : disks) {
      std::istringstream in(Client({"pathstates", disk}));
      std::string word;
      in >> word >> word;
      while (in >> word) {
        const size_t a = word.find(':');
        const int state = std::stoi(word.substr(a + 1, word.find(':', a + 1) - a - 1));
        if (state != kPathFailed && state != kPathFailedChecking) out.push_back(disk + "/" + word);
      }
    }
    return out;
  }
};

TEST_F(SanGone, EveryPathFailsWithinOneProbePeriod) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const std::vector<std::string> disks = DiskIds();
  ASSERT_EQ(disks.size(), 4u);
  ASSERT_EQ(NotFailed(disks).size(), 32u);

  // From here khost's time moves only by rounds of the path checking worker.
  kh::clock_set_factor(0.0);
  sansim::san_clear();
  const uint64_t gone = kh::uptime_ns();
  while (kh::uptime_ns() - gone < kProbePeriodNs) ASSERT_TRUE(kh::clock_step_sleeper("PingWorkQueue"));
  // The probes sent by then end without the clock: their failures arrive in real time.
  std::vector<std::string> left = NotFailed(disks);
  for (int i = 0; i < 300 && !left.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    left = NotFailed(disks);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " paths still not failed, first " << left.front();
}

}  // namespace
}  // namespace e2etest

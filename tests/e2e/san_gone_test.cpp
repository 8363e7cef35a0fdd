// Every device of the SAN goes away at once (`khostctl san clear`) while no I/O runs: the probes of
// the active paths find the devices gone and mark every path failed within one probe period of the
// physical paths and the re-test that a failed probe brings forward.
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
constexpr int kPathActiveChecking = 12;
constexpr int kPathFailed = 15;
constexpr int kPathFailedChecking = 16;
constexpr uint64_t kNsPerMs = 1000000;
// The interval of the probe of active physical paths.
constexpr uint64_t kProbePeriodNs = 60000 * kNsPerMs;
// A probe that fails brings the next probe of the physical paths forward to this delay; the first
// probe after the SAN went away tests each physical path through one LUN only, the re-test fails
// the others.
constexpr uint64_t kReprobeNs = 3000 * kNsPerMs;
// What a probe's own retries may take on khost's clock before it is decided.
constexpr uint64_t kAnswerNs = 1000 * kNsPerMs;
// Bounds against a hang only: a round of the path checking worker, and a decision already under
// way when the clock has moved as far as it may.
constexpr uint64_t kRoundBoundMs = 120000;
constexpr auto kDecisionBound = std::chrono::minutes(2);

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
  // Paths of the disks that are not failed, as "disk/path:state"; `checking` counts those of them
  // whose probe is still out.
  std::vector<std::string> NotFailed(const std::vector<std::string>& disks, size_t* checking = nullptr) const {
    std::vector<std::string> out;
    if (checking != nullptr) *checking = 0;
    std::vector<std::string> args = {"pathstates"};
    args.insert(args.end(), disks.begin(), disks.end());
    std::istringstream lines(Client(args));
    std::string line;
    for (const std::string& disk : disks) {
      if (!std::getline(lines, line) || line.rfind("paths ", 0) != 0) {
        ADD_FAILURE() << "no path states of disk " << disk << ": " << line;
        return {disk + "/?"};
      }
      std::istringstream in(line);
      std::string word;
      in >> word >> word;
      while (in >> word) {
        const size_t a = word.find(':');
        const int state = std::stoi(word.substr(a + 1, word.find(':', a + 1) - a - 1));
        if (state != kPathFailed && state != kPathFailedChecking) out.push_back(disk + "/" + word);
        if (state == kPathActiveChecking && checking != nullptr) ++*checking;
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

  // From here khost's time moves only by rounds of the path checking worker, one round a step, and
  // only after the paths' states of the round before were read back: the decisions on the probes
  // run on the driver's work queue without the clock, and the re-test they bring forward counts
  // from the moment they are made. The test ends on the event, every path failed, or when the
  // clock has moved as far as the driver may take.
  kh::clock_set_factor(0.0);
  sansim::san_clear();
  const uint64_t gone = kh::uptime_ns();
  const uint64_t bound = kProbePeriodNs + kReprobeNs + kAnswerNs;
  size_t checking = 0;
  std::vector<std::string> left = NotFailed(disks, &checking);
  while (!left.empty() && !HasFailure() && kh::uptime_ns() - gone < bound) {
    ASSERT_TRUE(kh::clock_step_sleeper("PingWorkQueue", kRoundBoundMs)) << "the path checking round did not end";
    left = NotFailed(disks, &checking);
  }
  // A probe still out when the clock stopped is decided on the work queue; the wait is bounded
  // against a hang only.
  const auto deadline = std::chrono::steady_clock::now() + kDecisionBound;
  while (!left.empty() && !HasFailure() && checking != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    left = NotFailed(disks, &checking);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " paths still not failed (" << checking << " of them probed) "
                            << (kh::uptime_ns() - gone) / kNsPerMs << " ms after the SAN went away, first "
                            << left.front();
}

}  // namespace
}  // namespace e2etest

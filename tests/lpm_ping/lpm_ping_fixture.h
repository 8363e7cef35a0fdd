// Fixture of the scheduler tests: the path fixture with the task table registered and the
// balancing started (no worker: tests run cycles themselves on the frozen clock), and recording
// routines that tests put in place of a task's routine.
#ifndef LPM_PING_FIXTURE_H
#define LPM_PING_FIXTURE_H

#include <string>
#include <vector>

#include "lpm_path_fixture.h"
#include "lpm_ping.h"
#include "lpm_ping_internal.h"

namespace pingtest {

// "<task>:<object>" for each recorded call, objects named d<disk>, p<disk>.<path>, a<array>,
// f<physical path> or "-" for none.
extern std::vector<std::string> g_calls;

class PingTest : public lpmtest::PathTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  LPM_PING_TASK_EXEC_T* Entry(uint32_t id);
  // Replaces the routine of task `id` with a recorder (and drops its predicate when asked).
  void Record(uint32_t id, bool keepPredicate = false);
  // One cycle after stepping the clock by ms.
  void Cycle(uint64_t ms = LPM_PING_CYCLE_MS);
  int Calls(const std::string& prefix) const;
};

}  // namespace pingtest

#endif

// The scheduler fixture: registration and balancing per test, recorders of task calls.
#include "lpm_ping_fixture.h"

#include "khost/clock.h"
#include "lpm_disk.h"

namespace pingtest {

// A test swaps a task's routine for a recorder, moves the clock, runs one scheduler cycle and then
// reads here which task was called for which object. SetUp empties the list and registers the task
// table before balancing starts; TearDown ends balancing before the base fixture takes its objects
// down.
std::vector<std::string> g_calls;

namespace {

std::string Name(uint32_t kind, void* object) {
  if (object == nullptr) return "-";
  switch (kind) {
    case LPM_PING_TASK_TYPE_DISK:
      return "d" + std::to_string(static_cast<LPM_DISK_T*>(object)->uiDiskId);
    case LPM_PING_TASK_TYPE_PATH: {
      auto* p = static_cast<LPM_PATH_T*>(object);
      return "p" + std::to_string(p->pstTpg->pstDisk->uiDiskId) + "." + std::to_string(p->uiPathId);
    }
    case LPM_PING_TASK_TYPE_ARRAY:
      return "a" + std::to_string(static_cast<LPM_ARRAY_T*>(object)->uiArrayId);
    case LPM_PING_TASK_TYPE_PHYPATH:
      return "f" + std::to_string(static_cast<LPM_PHYPATH_T*>(object)->uiPhyPathId);
    default:
      return "?";
  }
}

// A routine is handed only the object, so the task id is part of the type: each id gets its own
// instantiation.
template <uint32_t Id>
int32_t Recorder(void* object) {
  LPM_PING_TASK_EXEC_T* e = LPM_PingGetTaskById(Id);
  g_calls.push_back(std::to_string(Id) + ":" + Name(e->uiType, object));
  return 3001;
}

// Turns a run-time id into a template argument: the fold compares id with each member of the
// sequence and keeps r unless it matches, so 3 picks Recorder<3> and an id outside the sequence
// gives nullptr.
template <uint32_t... Ids>
LPM_PING_ROUTINE_T RecorderFor(uint32_t id, std::integer_sequence<uint32_t, Ids...>) {
  LPM_PING_ROUTINE_T r = nullptr;
  ((r = (id == Ids ? Recorder<Ids> : r)), ...);
  return r;
}

}  // namespace

void PingTest::SetUp() {
  PathTest::SetUp();
  g_calls.clear();
  ASSERT_EQ(LPM_PingTaskInit(), MPI_RET_OK);
  ASSERT_EQ(LPM_PingTaskBalanceInit(), MPI_RET_OK);
  LPM_PingResetCycleState();
}

void PingTest::TearDown() {
  LPM_PingTaskBalanceFini();
  PathTest::TearDown();
}

LPM_PING_TASK_EXEC_T* PingTest::Entry(uint32_t id) { return LPM_PingGetTaskById(id); }

void PingTest::Record(uint32_t id, bool keepPredicate) {
  LPM_PING_TASK_EXEC_T* e = Entry(id);
  ASSERT_NE(e, nullptr);
  e->pfnRoutine = RecorderFor(id, std::make_integer_sequence<uint32_t, LPM_PING_TASK_EXEC_NUM>{});
  if (!keepPredicate) e->pfnNeedExecute = nullptr;
}

void PingTest::Cycle(uint64_t ms) {
  kh::clock_step_ns(ms * 1000000ull);
  LPM_PingRunOneCycle();
}

// Matches by prefix, so include the colon: "2:" counts task 2 alone, while "2" would also count
// calls of task 27.
int PingTest::Calls(const std::string& prefix) const {
  int n = 0;
  for (const std::string& c : g_calls) n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

}  // namespace pingtest

// Path lookups and snapshots: the filters by state, enable switch and LUN fault; removing disks
// and TPGs; the room a caller gives; the snapshot pool and the iterations built on it.
#include <cstring>

#include "khost/mem.h"
#include "lpm_path_fixture.h"
#include "mpi_mem.h"
#include "mpi_percpu_remove_lock.h"
#include "lbs_driver.h"
#include "lpm_ping.h"

namespace lpmtest {
namespace {

using PathLookupTest = PathTest;

// An idle path has a lock count of 1, which the subtraction hides. Zero therefore means that each
// reference handed out by a lookup has been given back.
int HoldersOf(LPM_PATH_T* p) { return static_cast<int>(MPI_DiyRemoveLockCount(&p->stRemoveLock)) - 1; }

// Which lookups hand out one path of a given state, enable switch and LUN state.
TEST_F(PathLookupTest, FilterTableOfStateEnableAndLunFault) {
  // One row is a path condition followed by the expected answer of each lookup. State 11 and state
  // 15 in the notes are the calls made with QRV_PATH_ACTIVE and QRV_PATH_FAILED.
  struct Case {
    uint32_t state;
    uint8_t enable;
    bool lunFault;
    bool active;        // LPM_INTF_PathsLookupActiveOfDisk
    bool failed;        // LPM_INTF_PathsLookupFailedOfDisk
    bool withState11;   // LPM_INTF_PathLookupWithStateById (id, 11, 0)
    bool lunFault11;    // LPM_INTF_PathLookupWithStateById (id, 11, 1)
    bool withState15;   // LPM_INTF_PathLookupWithStateById (id, 15, 0)
    bool lunFault15;    // LPM_INTF_PathLookupWithStateById (id, 15, 1)
    bool good;          // LPM_INTF_PathLookupGoodById
    bool failedById;    // INTF_LPM_PathLookupFailedByPhyPathId
  };
  // The rows show that the checking states are treated like their base state and that an INIT path
  // counts as failed. A disabled or removing path is found by none of the lookups. An active path
  // with a LUN fault stays in the active list and the good lookup, but the state lookup finds it
  // only when asked for the fault: flag 0 gives no, flag 1 gives yes.
  const Case cases[] = {
      {QRV_PATH_ACTIVE, 1, false, true, false, true, false, false, false, true, false},
      {QRV_PATH_ACTIVE_CHECKING, 1, false, true, false, true, false, false, false, true, false},
      {QRV_PATH_ACTIVE, 0, false, false, false, false, false, false, false, false, false},
      {QRV_PATH_FAILED, 1, false, false, true, false, false, true, false, false, true},
      {QRV_PATH_FAILED, 0, false, false, false, false, false, false, false, false, false},
      {QRV_PATH_ACTIVE, 1, true, true, false, false, true, false, false, true, false},
      {QRV_PATH_FAILED_CHECKING, 1, true, false, true, false, false, false, true, false, true},
      {QRV_PATH_INIT, 1, false, false, true, false, false, true, false, false, true},
      {QRV_PATH_REMOVING, 1, false, false, false, false, false, false, false, false, false},
  };
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = HookPath(1, "ARRAY-SN-0001", 0);
  // The path has no physical path to give it an id, so the id that the lookups search for is set
  // by hand.
  p->uiPathId = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << LPM_GetPathStateName(c.state) << " enable " << int(c.enable)
                                      << " lunFault " << c.lunFault);
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.state));
    p->bIsPathEnable = c.enable;
    MPI_AtomicSet(&p->stLunState, c.lunFault ? QRV_PATH_LUN_STATE_FAULT : QRV_PATH_LUN_STATE_NORMAL);
    LPM_DISK_T* disk = p->pstTpg->pstDisk;
    MPI_REF_T ref{};
    LPM_PATH_T* buf[4] = {};
    // Starting at 9 proves that the lookup writes the count even when it finds nothing.
    uint32_t n = 9;
    LPM_INTF_PathsLookupActiveOfDisk(disk, buf, 4, &n, &ref);
    EXPECT_EQ(n, c.active ? 1u : 0u);
    for (uint32_t i = 0; i < n; ++i) LPM_INTF_PathDeference(buf[i], &ref);
    LPM_INTF_PathsLookupFailedOfDisk(disk, buf, 4, &n, &ref);
    EXPECT_EQ(n, c.failed ? 1u : 0u);
    for (uint32_t i = 0; i < n; ++i) LPM_INTF_PathDeference(buf[i], &ref);
    // Compares presence with the expectation and returns the reference at once, so a lookup that
    // wrongly finds the path does not leave it held for the following rows.
    auto check = [&](LPM_PATH_T* got, bool want, const char* what) {
      EXPECT_EQ(got != nullptr, want) << what;
      if (got != nullptr) {
        EXPECT_EQ(got, p);
        LPM_INTF_PathDeference(got, &ref);
      }
    };
    check(LPM_INTF_PathLookupWithStateById(77, QRV_PATH_ACTIVE, 0, &ref), c.withState11, "state 11");
    check(LPM_INTF_PathLookupWithStateById(77, QRV_PATH_ACTIVE, 1, &ref), c.lunFault11, "lun fault 11");
    check(LPM_INTF_PathLookupWithStateById(77, QRV_PATH_FAILED, 0, &ref), c.withState15, "state 15");
    check(LPM_INTF_PathLookupWithStateById(77, QRV_PATH_FAILED, 1, &ref), c.lunFault15, "lun fault 15");
    check(LPM_INTF_PathLookupWithStateById_2(77, QRV_PATH_ACTIVE, &ref), c.withState11, "_2");
    check(LPM_INTF_PathLookupGoodById(77, &ref), c.good, "good");
    check(INTF_LPM_PathLookupFailedByPhyPathId(77, &ref), c.failedById, "failed by id");
    check(LPM_INTF_PathLookupWithStateById(78, QRV_PATH_ACTIVE, 0, &ref), false, "other id");
    // With the last flag 1 a path marked as chosen is refused even in the right state; with 0 the
    // mark is ignored and the answer equals the plain state lookup.
    p->bChosen = 1;
    check(LPM_INTF_PathLookupWithStateByIdAndChoseFlag(77, QRV_PATH_ACTIVE, 0, 1, &ref), false, "chosen");
    check(LPM_INTF_PathLookupWithStateByIdAndChoseFlag(77, QRV_PATH_ACTIVE, 0, 0, &ref), c.withState11,
          "not chosen");
    p->bChosen = 0;
    // Checked in each row, so a leaked reference is reported with the state that caused it.
    EXPECT_EQ(HoldersOf(p), 0);
  }
}

TEST_F(PathLookupTest, RemovingDiskOrTpgHidesPathsFromListLookupsOnly) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = HookPath(1, "ARRAY-SN-0001", 0);
  p->uiPathId = 5;
  // The path set is filled directly, so that the lookup over the set has something to hide when
  // the disk starts removing.
  disk->apstPathSet[0] = p;
  disk->uiNumInPathSet = 1;
  MPI_REF_T ref{};
  LPM_PATH_T* buf[4] = {};
  uint32_t n = 0;
  // The path itself stays active; only its disk is removing. Both list lookups come back empty,
  // while the search by id does not apply the disk state and still finds it.
  MPI_AtomicSet(&disk->stDiskState, QRV_DISK_REMOVING);
  LPM_INTF_PathsLookupOfDisk(disk, buf, 4, &n, &ref);
  EXPECT_EQ(n, 0u);
  LPM_INTF_PathsLookupInPathSet(disk, buf, 4, &n, &ref);
  EXPECT_EQ(n, 0u);
  LPM_PATH_T* byId = LPM_INTF_PathLookupByIdOfDisk(disk, 5, &ref);
  EXPECT_EQ(byId, p);
  LPM_INTF_PathDeference(byId, &ref);
  MPI_AtomicSet(&disk->stDiskState, QRV_DISK_ACTIVE);
  LPM_TPG_T* tpg = p->pstTpg;
  // The same again one level down: a removing TPG hides its paths from the ordinary lookup and
  // from the any-one search. The non-removing variant still returns the path, because the path's
  // own state is not removing.
  MPI_AtomicSet(&tpg->stTpgState, QRV_TPG_REMOVING);
  LPM_INTF_PathsLookupOfTpg(tpg, buf, 4, &n, &ref);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(LPM_INTF_NonRemovingPathsLookupOfTpg(tpg, buf, 4, &ref), 1u);
  LPM_INTF_PathDeference(buf[0], &ref);
  EXPECT_EQ(LPM_INTF_PathLookupAnyOneOfDisk(disk, &ref), nullptr);
  MPI_AtomicSet(&tpg->stTpgState, QRV_TPG_ATTACHED);
  LPM_PATH_T* any = LPM_INTF_PathLookupAnyOneOfDisk(disk, &ref);
  EXPECT_EQ(any, p);
  LPM_INTF_PathDeference(any, &ref);
  // Emptied before TearDown frees the path, so that the disk does not keep a pointer to it.
  disk->uiNumInPathSet = 0;
  disk->apstPathSet[0] = nullptr;
  EXPECT_EQ(HoldersOf(p), 0);
}

TEST_F(PathLookupTest, BuffersFillFromZeroAndNeverPastTheRoom) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  std::vector<LPM_PATH_T*> tpg0, tpg1;
  // Hooking order is list order, and the paths of TPG 0 come before those of TPG 1. The expected
  // results below rely on both.
  for (int i = 0; i < 3; ++i) tpg0.push_back(HookPath(1, "ARRAY-SN-0001", 0));
  for (int i = 0; i < 3; ++i) tpg1.push_back(HookPath(1, "ARRAY-SN-0001", 1));
  EXPECT_EQ(LPM_INTF_PathsGetCountOfDisk(disk), 6u);
  MPI_REF_T ref{};
  // Eight slots for a room of at most 6, so buf[room] is inside the array and can serve as the
  // guard slot.
  LPM_PATH_T* buf[8];
  for (uint32_t room : {0u, 2u, 4u, 6u}) {
    SCOPED_TRACE(room);
    // The value 0x1 is only compared and never followed. It marks slots that the lookup has not
    // written.
    std::fill(std::begin(buf), std::end(buf), reinterpret_cast<LPM_PATH_T*>(0x1));
    uint32_t n = 99;
    LPM_INTF_PathsLookupOfDisk(disk, buf, room, &n, &ref);
    ASSERT_EQ(n, room);
    for (uint32_t i = 0; i < n; ++i) {
      // With room 4 the buffer holds the three paths of TPG 0 and the first of TPG 1; with room 0
      // nothing is written and buf[0] keeps its mark.
      EXPECT_EQ(buf[i], i < 3 ? tpg0[i] : tpg1[i - 3]);
      LPM_INTF_PathDeference(buf[i], &ref);
    }
    EXPECT_EQ(buf[room], reinterpret_cast<LPM_PATH_T*>(0x1)) << "written past the room";
  }
  // The path set honours the room given too.
  for (uint32_t i = 0; i < 6; ++i) disk->apstPathSet[i] = i < 3 ? tpg0[i] : tpg1[i - 3];
  disk->uiNumInPathSet = 6;
  std::fill(std::begin(buf), std::end(buf), reinterpret_cast<LPM_PATH_T*>(0x1));
  uint32_t n = 0;
  LPM_INTF_PathsLookupInPathSet(disk, buf, 2, &n, &ref);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[2], reinterpret_cast<LPM_PATH_T*>(0x1));
  for (uint32_t i = 0; i < n; ++i) LPM_INTF_PathDeference(buf[i], &ref);
  // Filters keep the order of what they keep.
  MPI_AtomicSet(&tpg0[1]->stPathState, QRV_PATH_FAILED);
  LPM_INTF_PathsLookupActiveOfDisk(disk, buf, 8, &n, &ref);
  // One of six paths has failed, so five remain and close up: the third path of TPG 0 moves into
  // slot 1 and the first of TPG 1 into slot 2.
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(buf[0], tpg0[0]);
  EXPECT_EQ(buf[1], tpg0[2]);
  EXPECT_EQ(buf[2], tpg1[0]);
  for (uint32_t i = 0; i < n; ++i) LPM_INTF_PathDeference(buf[i], &ref);
  LPM_PATH_T* first = LPM_INTF_PathLookupInPathSet(disk, &ref);
  EXPECT_EQ(first, tpg0[0]);
  LPM_INTF_PathDeference(first, &ref);
  // A count of 0 makes the set empty for later readers, before the paths in it are dropped.
  disk->uiNumInPathSet = 0;
  for (LPM_PATH_T* p : tpg0) EXPECT_EQ(HoldersOf(p), 0);
  for (LPM_PATH_T* p : tpg1) EXPECT_EQ(HoldersOf(p), 0);
}

TEST_F(PathLookupTest, PathWhoseRemovalBegunIsNeverHandedOut) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* a = HookPath(1, "ARRAY-SN-0001", 0);
  LPM_PATH_T* b = HookPath(1, "ARRAY-SN-0001", 0);
  a->uiPathId = 1;
  b->uiPathId = 2;
  a->stRemoveLock.pstPercpu->ucRemoving.store(1);  // its detach has begun
  MPI_REF_T ref{};
  LPM_PATH_T* buf[4] = {};
  uint32_t n = 0;
  LPM_INTF_PathsLookupOfDisk(disk, buf, 4, &n, &ref);
  // Path a is still linked and its state is still active, so only the refused reference can keep
  // it out. The lookup moves on to b and does not leave a gap in the buffer.
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(buf[0], b);
  LPM_INTF_PathDeference(buf[0], &ref);
  EXPECT_EQ(LPM_INTF_PathLookupByIdOfDisk(disk, 1, &ref), nullptr);
  // Cleared again so that DropPath can carry out the real removal in TearDown.
  a->stRemoveLock.pstPercpu->ucRemoving.store(0);
  EXPECT_EQ(HoldersOf(a), 0);
}

int g_calls = 0;
// Fails on exactly the call whose number the argument holds. The counter is raised before the
// comparison, so an argument of 0 never fails. Each user has to reset g_calls first.
MPI_RESULT_E CountCall(LPM_PATH_T*, void* arg) {
  ++g_calls;
  return g_calls == *static_cast<int*>(arg) ? MPI_RET_FAIL : MPI_RET_OK;
}

TEST_F(PathLookupTest, EachOfDeviceStopsAfterAFailureAndReleasesEveryPath) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  std::vector<LPM_PATH_T*> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(HookPath(1, "ARRAY-SN-0001", static_cast<uint32_t>(i % 2)));
  int failAt = 2;
  g_calls = 0;
  // Four paths exist and the second call fails: the walk ends after 2 calls and returns that
  // failure. The two paths not visited must be released too, which the holder check at the end
  // covers.
  EXPECT_EQ(LPM_INTF_PathExecuteForEachOfDevice(disk, CountCall, &failAt), MPI_RET_FAIL);
  EXPECT_EQ(g_calls, 2);
  g_calls = 0;
  failAt = 0;
  LPM_INTF_PathExecuteForEachOfDisk(disk, CountCall, &failAt);
  EXPECT_EQ(g_calls, 4) << "each-of-disk ignores results";
  mpitest::KlogMark mark;
  // Nobody filled the path set, so there is nothing to call. An empty set is reported as success
  // with a debug line.
  EXPECT_EQ(LPM_INTF_PathExecuteForEachInPathSet(disk, CountCall, &failAt), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "DEBUG", "There is no active path of disk{0}."), 1);
  for (LPM_PATH_T* p : paths) EXPECT_EQ(HoldersOf(p), 0);
}

TEST_F(PathLookupTest, SnapshotPoolNeverWaitsAndEachOfDiskSkipsWhenItIsEmpty) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  HookPath(1, "ARRAY-SN-0001", 0);
  std::vector<LPM_PATH_MEM_T*> taken;
  // Takes every entry, so that the next request finds the pool empty. It must answer null
  // immediately, as nothing in this thread could ever return an entry while it waits.
  for (uint32_t i = 0; i < LPM_PATH_MEM_NUM; ++i) {
    LPM_PATH_MEM_T* e = LPM_INTF_PathMemGet();
    ASSERT_NE(e, nullptr) << i;
    ASSERT_NE(e->ppstBuffer, nullptr);
    taken.push_back(e);
  }
  EXPECT_EQ(LPM_INTF_PathMemGet(), nullptr);
  mpitest::KlogMark mark;
  int failAt = 0;
  g_calls = 0;
  // Without a snapshot buffer the walk has nowhere to collect the paths: it logs an error and
  // calls nothing, although the disk has a path.
  LPM_INTF_PathExecuteForEachOfDisk(disk, CountCall, &failAt);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(LogCount(mark, "ERROR", "look memory for all paths fail"), 1);
  LPM_PATH_MEM_T* entry = nullptr;
  EXPECT_EQ(LPM_GetPathSets(&entry), nullptr);
  LPM_INTF_PathMemPut(taken[5]);
  // Entry 5 is the only free one, so it must come back. Being taken again, it is also returned
  // exactly once by the loop below, like the others.
  EXPECT_EQ(LPM_INTF_PathMemGet(), taken[5]) << "the first free entry in pool order";
  for (LPM_PATH_MEM_T* e : taken) LPM_INTF_PathMemPut(e);
  LPM_INTF_PathMemPut(nullptr);
}

TEST_F(PathLookupTest, PathRowFailingAnAllocationFreesEveryBufferItTook) {
  LPM_INTF_PathFini();
  // Measured after the pool from SetUp is gone, so the comparison after the failed init shows only
  // what that init left behind.
  const int64_t before = MPI_GetAllocMemory();
  mpitest::KlogMark mark;
  // The 501st buffer fails on the heap and again from virtual memory.
  kh::mem_fail_inject(kh::MemClass::kSleeping, 500, 1);
  // Both refusals are needed. If only the ordinary heap refused, the second attempt would supply
  // the buffer and the init would succeed.
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
  EXPECT_EQ(LPM_INTF_PathInit(), MPI_RET_FAIL);
  kh::mem_fail_reset();
  EXPECT_EQ(LogCount(mark, "ERROR", "Allocate Path memory fail"), 1);
  EXPECT_EQ(MPI_GetAllocMemory(), before);
  // Started again so that the LPM_INTF_PathFini in TearDown has a pool to take down.
  ASSERT_EQ(LPM_INTF_PathInit(), MPI_RET_OK);
}

TEST_F(PathLookupTest, PathsOfAnIdOverAllDisksAndTheirPowerPlane) {
  mpitest::KlogMark none;
  // With no disks at all the update has nothing to change, which is a warning and still a success.
  EXPECT_EQ(INTF_LPM_UpdatePathPowerPlaneIdByPhypath(3, 9), MPI_RET_OK);
  EXPECT_EQ(LogCount(none, "WARN", "No path to all disks"), 1);
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  NewDisk(1, "LUN-B", "ARRAY-SN-0001", 2);
  LPM_PATH_T* a = HookPath(1, "ARRAY-SN-0001", 0);
  LPM_PATH_T* b = HookPath(2, "ARRAY-SN-0001", 0);
  LPM_PATH_T* c = HookPath(2, "ARRAY-SN-0001", 1);
  a->uiPathId = 3;
  b->uiPathId = 3;
  c->uiPathId = 4;
  // The power plane update does not filter by state: this failed path must receive plane 9 as
  // well. The failure matters again for the good lookup at the end.
  MPI_AtomicSet(&a->stPathState, QRV_PATH_FAILED);
  // Clears the task times so that the redundancy check delay read below can only come from the
  // update that follows.
  LPM_INTF_PingResetTaskTimes();
  EXPECT_EQ(INTF_LPM_UpdatePathPowerPlaneIdByPhypath(3, 9), MPI_RET_OK);
  EXPECT_EQ(a->uiPowerPlaneId, 9u);
  EXPECT_EQ(b->uiPowerPlaneId, 9u);
  EXPECT_EQ(c->uiPowerPlaneId, 0u);
  EXPECT_EQ(Task39Ms(), LPM_REDUNDANCY_CHECK_DELAY_MS);
  MPI_REF_T ref{};
  LPM_PATH_T* buf[2] = {};
  uint32_t n = 0;
  // Two paths carry id 3 but there is room for one, so the count is what was stored and not what
  // matched.
  LPM_INTF_PathsLookupById(3, buf, 1, &n, &ref);
  EXPECT_EQ(n, 1u);
  LPM_INTF_PathDeference(buf[0], &ref);
  LPM_PATH_T* good = LPM_INTF_PathLookupGoodById(3, &ref);
  EXPECT_EQ(good, b) << "the failed path of the first disk is skipped";
  LPM_INTF_PathDeference(good, &ref);
  EXPECT_EQ(HoldersOf(a), 0);
  EXPECT_EQ(HoldersOf(b), 0);
}

TEST_F(PathLookupTest, DiskSetsNeedDisksAndPickByPriority) {
  LPM_DISK_MEM_INFO_T info{};
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_CreateDiskMemInfo(&info), MPI_RET_FAIL);
  EXPECT_EQ(LogCount(mark, "ERROR", "No any disks exist"), 1);
  LPM_DISK_T* d0 = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_DISK_T* d1 = NewDisk(1, "LUN-B", "ARRAY-SN-0001", 2);
  LPM_PATH_T* a = HookPath(1, "ARRAY-SN-0001", 0);
  LPM_PATH_T* b = HookPath(2, "ARRAY-SN-0001", 0);
  // The degraded disk stands first in the array handed over, so picking b shows that priority
  // outranks position.
  MPI_AtomicSet(&d0->stDiskPriority, QRV_DISK_PRIORITY_DEGRADED);
  MPI_AtomicSet(&d1->stDiskPriority, QRV_DISK_PRIORITY_NORMAL);
  LPM_DISK_T* disks[2] = {d0, d1};
  MPI_REF_T ref{};
  LPM_PATH_T* got = LPM_PathLookupByDiskSet(2, disks, nullptr, &ref);
  EXPECT_EQ(got, b) << "priority 1 first";
  LPM_INTF_PathDeference(got, &ref);
  // With both paths failed no disk offers a usable one. The search then falls back to an abnormal
  // path, taking the first in array order, which is a on d0.
  MPI_AtomicSet(&b->stPathState, QRV_PATH_FAILED);
  MPI_AtomicSet(&a->stPathState, QRV_PATH_FAILED);
  got = LPM_PathLookupByDiskSet(2, disks, nullptr, &ref);
  EXPECT_EQ(got, a) << "no usable path: the first abnormal one";
  LPM_INTF_PathDeference(got, &ref);
  // The test sets no balancing policy, so this is the driver a path gets by default.
  EXPECT_STREQ(LPM_PMPathLBDriverLookup(a)->acName, "min-queue-depth");
  EXPECT_EQ(HoldersOf(a), 0);
  EXPECT_EQ(HoldersOf(b), 0);
}

}  // namespace
}  // namespace lpmtest

// Performance and I/O count queries: classic reads switch the statistics on, path and physical
// path blocks, the I/O counts of one path and of a whole disk with its held commands, clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lpm_ioctl_fixture.h"
#include "lpm_reliab.h"
#include "mpi_test_env.h"
#include "lpm_cmd.h"
#include "lpm_ping.h"

namespace {

using lpmioctltest::Request;
using mpitest::KlogMark;

// Each test plants known numbers straight into path, physical path and disk objects, sends a
// request through Request and compares the record that comes back. ActiveDisk has to run first: it
// attaches the array that Array() looks up, and it appends to myPaths_ in the order of the (tpg,
// id) pairs, so myPaths_[0] is the first pair listed. Records are often reused between requests,
// which means a later answer must overwrite what an earlier one left.
class PerfTest : public lpmioctltest::IoctlTest {};

// Modes 0 and 1 leave the statistics switch alone and mode 5 turns it on. The last case asks for
// path 6, which the disk lacks: the request fails, yet the switch and the task interval have still
// changed.
TEST_F(PerfTest, ClassicReadsSwitchStatisticsOnAndUpdateReadsDoNot) {
  LPM_DISK_T* disk = ActiveDisk(0, {{1, 5}});
  LPM_PATH_T* path = myPaths_[0];
  path->stPerf.ullNumOfReadsSuccess = 11;
  path->stPerf.ullBytesOfWritesSuccess = 4096;
  path->uiSharedCardFlag = 1;
  // Differs from the 1 that mode 0 answers, so the capability check tells a mode that reads the
  // array from one that does not.
  Array()->scsiCapability = 0x4;
  struct Case {
    uint32_t mode;
    uint32_t pathId;
    MPI_RESULT_E ret;
    bool enables;
  };
  for (const Case& c : {Case{1, 5, MPI_RET_OK, false}, Case{0, 5, MPI_RET_OK, false},
                        Case{5, 5, MPI_RET_OK, true}, Case{5, 6, MPI_RET_FAIL, true}}) {
    SCOPED_TRACE(c.mode);
    // The switch and the interval outlive a request. Without this reset the failing mode 5 case
    // would pass on what the mode 5 case before it left behind.
    LPM_SetEnableIoPerf(0);
    // A start value of 1 differs from the 70000 expected after enabling, so the later read shows
    // whether the request rewrote the interval.
    ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(10, 1), MPI_RET_OK);
    std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_PERF_ST), 0);
    auto* rec = reinterpret_cast<VXIOC_DATA_PATH_PERF_ST*>(bytes.data());
    rec->uiQueryType = c.mode;
    rec->uiDiskId = 0;
    rec->uiPathId = c.pathId;
    EXPECT_EQ(Request(VXIOC_CMD_GET_PATH_PERF, rec), c.ret);
    EXPECT_EQ(LPM_GetEnableIoPerf(), c.enables ? 1 : 0);
    uint32_t ms = 0;
    ASSERT_TRUE(LPM_INTF_PingGetTaskTime(10, &ms, nullptr));
    EXPECT_EQ(ms, c.enables ? 70000u : 1u);
    // A refused request has only its switch and interval checked; the record's fields are compared
    // for successful answers alone.
    if (c.ret != MPI_RET_OK) continue;
    EXPECT_EQ(std::string(rec->szVenDriverName), "kq-default");
    // Reads exactly five characters, so the check does not rely on a NUL inside the serial number
    // field.
    EXPECT_EQ(std::string(rec->aucArraySn, 5), "ARRAY");
    EXPECT_EQ(rec->uiArrayId, disk->uiArrayId);
    if (c.mode == 0) {
      EXPECT_EQ(rec->uiCapability, 1u);
      EXPECT_EQ(rec->uiTpgId, 0u);
    } else {
      EXPECT_EQ(rec->uiCapability, 0x4u);
      EXPECT_EQ(rec->uiTpgId, 1u);
    }
    if (c.mode == 5) {
      EXPECT_EQ(rec->stPerf.ullNumOfReadsSuccess, 11u);
      EXPECT_EQ(rec->stPerf.ullBytesOfWritesSuccess, 4096u);
      EXPECT_EQ(rec->uiSharedCard, 1u);
    }
  }
}

// The physical path starts with a LUN count of 0 and is refused, although disk 0 does have a path
// with id 5. Raising uiLunNum to 1 is enough to make the same request succeed.
TEST_F(PerfTest, PhysicalPathBlockNeedsLogicalPaths) {
  ActiveDisk(0, {{0, 5}});
  LPM_PHYPATH_T* pp = PhyPath(Array(), 5, 0, 0);
  // The retry count is kept on the physical path itself, outside stPerf, but is reported inside
  // the record's stPerf as ullRetrytimes.
  pp->ullRetryCount = 3;
  VXIOC_DATA_PHYPATH_PERF_ST rec = {};
  rec.uiPhyPathId = 5;
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_GET_PHYPATH_PERF, &rec), MPI_RET_FAIL);
  EXPECT_EQ(lpmtest::LogCount(mark, "WARN", "Physical path{5} has no logical path."), 1);
  pp->uiLunNum = 1;
  pp->stPerf.ullNumOfWritesSuccess = 7;
  pp->stPerf.ullBytesOfWritesSuccess = 7 * 4096;
  pp->stPerf.ullNumOfReadErrors = 2;
  ASSERT_EQ(Request(VXIOC_CMD_GET_PHYPATH_PERF, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.stPerf.ullRetrytimes, 3u);
  EXPECT_EQ(rec.stPerf.ullNumOfWritesSuccess, 7u) << "the plain query gives the live totals";
  EXPECT_EQ(rec.stPerf.ullBytesOfWritesSuccess, 7u * 4096u);
  EXPECT_EQ(rec.stPerf.ullNumOfReadErrors, 2u);

  // The snapshot query gives the last interval's totals instead: none taken yet.
  rec.ucQueryType = VXIOC_PHYPATH_PERF_QUERY_EXTREMES;
  // The record still holds 7 writes and 3 retries from the plain query, so the zeros below must
  // have been written by this one.
  ASSERT_EQ(Request(VXIOC_CMD_GET_PHYPATH_PERF, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.stPerf.ullNumOfWritesSuccess, 0u);
  EXPECT_EQ(rec.stPerf.ullRetrytimes, 0u);

  // Clearing the statistics resets the delays, failures and retries; the record comes back as sent.
  pp->uiPhyPathFailedCount = 2;
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PHYPATH_INFO_ST), 0x33);
  auto* clear = reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST*>(bytes.data());
  clear->uiPhyPathId = 5;
  // Copied after the id is filled in, so the comparison covers the whole record and a single
  // changed byte would show.
  const std::vector<uint8_t> sent = bytes;
  ASSERT_EQ(Request(VXIOC_CMD_CLEAR_PHYPATH_STAT, clear), MPI_RET_OK);
  EXPECT_EQ(bytes, sent);
  EXPECT_EQ(pp->ullRetryCount, 0u);
  EXPECT_EQ(pp->uiPhyPathFailedCount, 0u);
}

// Disk scope adds up the paths and the hold list; path scope reports one path without the held
// commands. ullCounter5 comes back as ullFailedIo and ullCounter6 as ullFailedOwnCmds.
TEST_F(PerfTest, IoCountsOfAPathAndOfADiskWithItsHeldCommands) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}, {1, 2}});
  MPI_AtomicSet(&myPaths_[0]->stSDIoCount, 2);
  MPI_AtomicSet(&myPaths_[1]->stSDIoCount, 5);
  MPI_AtomicSet(&myPaths_[1]->stDispatchCount, 4);
  myPaths_[0]->stPerf.ullCounter5 = 8;
  myPaths_[0]->stPerf.ullCounter6 = 1;
  myPaths_[1]->stPerf.ullCounter6 = 2;
  // Bare list nodes on the stack stand for three held commands. They have to be unlinked before
  // the test returns, because the disk's list lives on until TearDown.
  USI_LIST_T held[3];
  for (USI_LIST_T& h : held) USI_ListAddTail(&h, &disk->stHoldOnCmdList);

  VXIOC_DATA_IO_RELIABILITY_ST rec = {};
  // Kind 1 asks for I/O counts and kind 0 for latency. Scope 0 means the whole disk and scope 1
  // the path in uiPathId; the zeroed record already names disk 0.
  rec.uiKind = 1;
  rec.ucScope = 0;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  // Two and five in flight on the paths plus three held commands make 10.
  EXPECT_EQ(rec.ullSDInFlight, 2u + 5u + 3u);
  EXPECT_EQ(rec.ullDispatched, 4u);
  EXPECT_EQ(rec.ullFailedOwnCmds, 3u);

  rec = {};
  rec.uiKind = 1;
  rec.ucScope = 1;
  rec.uiPathId = 1;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.ullFailedIo, 8u);
  EXPECT_EQ(rec.ullSDInFlight, 2u);

  // Clearing keeps the in-flight counts.
  VXIOC_DATA_IO_RELIABILITY_ST none = {};
  ASSERT_EQ(Request(VXIOC_CMD_CLEAR_IO_COUNT, &none), MPI_RET_OK);
  // The request fields in rec are still set from the previous query, and its old answer of 8
  // failed I/O must now be replaced by 0.
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.ullFailedIo, 0u);
  EXPECT_EQ(rec.ullFailedOwnCmds, 0u);
  EXPECT_EQ(rec.ullSDInFlight, 2u);

  // Another kind leaves the record as sent.
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_IO_RELIABILITY_ST), 0x44);
  auto* other = reinterpret_cast<VXIOC_DATA_IO_RELIABILITY_ST*>(bytes.data());
  // Names a disk that exists, so the untouched record is due to the kind and not to a failed
  // lookup.
  other->uiDiskId = 0;
  other->uiKind = 2;
  other->ucScope = 0;
  const std::vector<uint8_t> sent = bytes;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, other), MPI_RET_OK);
  EXPECT_EQ(bytes, sent);
  for (USI_LIST_T& h : held) USI_ListDelInit(&h);
}

TEST_F(PerfTest, LatencyOfAPathAndOfADiskSinceTheLastWindow) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}, {1, 2}});
  LPM_PATH_T* a = myPaths_[0];
  LPM_PATH_T* b = myPaths_[1];
  // Per-processor latency sums of the two paths, given back before the paths are freed.
  struct CpuArrays {
    std::vector<std::vector<uint64_t>> mem;
    std::vector<uint64_t**> slots;
    // Gives the path four zeroed arrays with one element per processor, and remembers each pointer
    // it set so that the destructor can clear it.
    void Give(LPM_PATH_T* p) {
      for (uint64_t** slot : {&p->apullIoDelay[0], &p->apullIoDelay[1], &p->apullIoCount[0], &p->apullIoCount[1]}) {
        mem.emplace_back(LPM_GetCpuNum(), 0);
        *slot = mem.back().data();
        slots.push_back(slot);
      }
    }
    // The body runs before the vectors are destroyed, so no path is left pointing at released
    // memory, even when an ASSERT ends the test early.
    ~CpuArrays() {
      for (uint64_t** slot : slots) *slot = nullptr;
    }
  } arrays;
  // Two paths with four arrays each need eight entries.
  arrays.mem.reserve(8);
  arrays.Give(a);
  arrays.Give(b);
  a->ullLastIoDelay = 3;
  a->ullMaxIoDelay = 5;
  b->ullMaxIoDelay = 9;
  // The disk keeps its own last latency, whereas its maximum is the larger of its paths' values: 9
  // out of 5 and 9.
  disk->ullLastIoDelay = 4;
  // Path a: 30 ticks over 10 I/O since its window started at 10 ticks and 4 I/O.
  a->apullIoDelay[0][0] = 25;
  a->apullIoDelay[1][0] = 15;
  a->apullIoCount[0][0] = 12;
  a->apullIoCount[1][0] = 2;
  // Both arrays of a kind are added and the window start is taken off: 25 + 15 - 10 = 30 ticks,
  // and 12 + 2 - 4 = 10 I/O.
  a->ullCurTotalDelay = 10;
  a->ullCurTotalCount = 4;
  b->apullIoDelay[1][0] = 7;
  b->apullIoCount[1][0] = 1;

  VXIOC_DATA_IO_RELIABILITY_ST rec = {};
  rec.uiKind = 0;
  rec.ucScope = 1;
  rec.uiPathId = 1;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.ullLastLatency, MPI_TicksToMilliSec(3));
  EXPECT_EQ(rec.ullMaxLatency, MPI_TicksToMilliSec(5));
  EXPECT_EQ(rec.ullLatencySum, MPI_TicksToMilliSec(30));
  EXPECT_EQ(rec.ullLatencyCount, 10u);

  // Sums below the snapshot (counters cleared) start a new window holding the current sums,
  // never a difference wrapped past zero.
  a->ullCurTotalDelay = 100;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.ullLatencySum, MPI_TicksToMilliSec(40));
  // A delay sum below its snapshot restarts the count as well: 12 + 2 = 14 with nothing
  // subtracted.
  EXPECT_EQ(rec.ullLatencyCount, 14u);
  EXPECT_EQ(a->ullCurTotalDelay, 40u);

  rec = {};
  rec.uiKind = 0;
  rec.ucScope = 0;
  ASSERT_EQ(Request(VXIOC_CMD_GET_IO_RELIABILITY, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.ullLastLatency, MPI_TicksToMilliSec(4));
  EXPECT_EQ(rec.ullMaxLatency, MPI_TicksToMilliSec(9));
  // Path a's window was just restarted at its current sums, so it adds nothing here; the 7 ticks
  // and 1 I/O are all from path b.
  EXPECT_EQ(rec.ullLatencySum, MPI_TicksToMilliSec(7));
  EXPECT_EQ(rec.ullLatencyCount, 1u);
}

}  // namespace

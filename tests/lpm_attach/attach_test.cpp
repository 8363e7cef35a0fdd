// Attach, limits and detach of logical paths through the path manager's queue, over a scripted
// vendor driver: the works run on the queue's own worker, the test waits for their effects and
// steps khost's clock for retries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "khost/clock.h"
#include "lpm_array.h"
#include "attach_vlun_double.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path_fixture.h"
#include "lpm_pm.h"
#include "mpi_test_env.h"
#include "vds_vendor_data.h"
#include "vds_driver.h"

namespace lpmtest {
namespace {

struct Script {
  MPI_RESULT_E basicInfo = MPI_RET_OK;
  uint32_t basicInfoCalls = 0;
  uint32_t nameLen = 4;  // the device's length word of the name text
};
Script g_script;

MPI_RESULT_E BasicInfo(LPM_PATH_T*) {
  ++g_script.basicInfoCalls;
  return g_script.basicInfo;
}

MPI_RESULT_E DiskBasicInfo(VDS_DISK_BASIC_INFO_T* info, LPM_PATH_T*) {
  std::memset(info->szDiskName, 'A', sizeof(info->szDiskName));  // no terminator
  std::memset(info->szArrayName, 'N', sizeof(info->szArrayName));
  info->uiArrayNameLen = g_script.nameLen;
  return MPI_RET_OK;
}

VDS_DRIVER_T MakeScripted() {
  VDS_DRIVER_T d = g_testVds;
  d.ReportPathBasicInfo = BasicInfo;
  d.ReportDiskBasicInfo = DiskBasicInfo;
  return d;
}
VDS_DRIVER_T g_scripted = MakeScripted();

class AttachTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    g_script = Script{};
    g_stAttachVLun = {MPI_RET_OK, MPI_RET_OK, 0};
    USI_ListInit(&g_vdsDriverList);
    ASSERT_EQ(MPI_SpinLockRankedInitialize(&g_vdsDriverLock, VDS_DRIVER_LOCK_RANK), MPI_RET_OK);
    INTF_VDS_DriverRegister(&g_scripted);
  }
  void TearDown() override {
    for (LPM_PATH_T* p : paths_) {
      EXPECT_EQ(LPM_INTF_PMPathHookDetach(p), MPI_RET_OK);
      LPM_INTF_PMPathHookFree(p);
    }
    paths_.clear();
    INTF_VDS_DriverUnRegister(&g_scripted);
    PathTest::TearDown();
  }

  // A path as the adapter hands it over: its identity is what the array would report.
  LPM_PATH_T* Offer(uint8_t lun, uint32_t tpgId, const std::string& ini = "21000024ff3a1b01") {
    LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
    p->ucProtocol = LPM_PROTOCOL_SCSI;
    p->uiTpgId = tpgId;
    std::snprintf(p->aucTpgName, sizeof(p->aucTpgName), "CTE0.%c", static_cast<char>('A' + tpgId));
    std::strcpy(p->aucArraySn, "ARRAY-SN-0001");
    std::strcpy(p->aucVendorId, "VARNEX");
    std::strcpy(p->aucProductId, "XSAN");
    std::strcpy(p->aucRevisionId, "1000");
    std::snprintf(p->aucSn, sizeof(p->aucSn), "6%031x", lun);
    p->aucArrayVersion[0] = 2;
    p->aucArrayVersion[2] = 6;
    std::strcpy(p->szInitiatorWWN, ini.c_str());
    std::strcpy(p->szTargetWWN, "2100f4e9d4a1c001");
    p->ucPathPortType = LPM_PORT_TYPE_FC;
    p->uiHostId = 1;
    std::memset(p->ucUUID, lun, sizeof(p->ucUUID));
    offered_.push_back(p);
    return p;
  }
  LPM_PATH_T* AttachNow(LPM_PATH_T* p) {
    EXPECT_EQ(LPM_INTF_PMPathHookAttach(p), MPI_RET_OK);
    paths_.push_back(p);
    return p;
  }
  // The works run on the path manager's worker thread.
  static bool WaitFor(const std::function<bool()>& cond, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
  static uint32_t State(LPM_PATH_T* p) { return LPM_PathGetState(p); }
  static LPM_DISK_T* DiskOf(LPM_PATH_T* p) { return p->pstTpg != nullptr ? p->pstTpg->pstDisk : nullptr; }
  void StepMs(uint64_t ms) { kh::clock_step_ns(ms * 1000 * 1000); }
  // Small steps as time would pass: a retry's timer may be armed a moment after the work that
  // armed it was seen, and one large step could land before it.
  void PassMs(uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += 100) {
      StepMs(100);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  // Steps in 100 ms until cond holds, at most maxMs, then waits in real time.
  bool PassUntil(const std::function<bool()>& cond, uint64_t maxMs) {
    for (uint64_t done = 0; done < maxMs; done += 100) {
      if (WaitFor(cond, 5)) return true;
      StepMs(100);
    }
    return WaitFor(cond);
  }

  std::vector<LPM_PATH_T*> paths_;
  std::vector<LPM_PATH_T*> offered_;
};

TEST_F(AttachTest, FirstPathMakesTheTopologyAndOneVlunAndTheSecondJoinsIt) {
  mpitest::KlogMark mark;
  LPM_PATH_T* a = AttachNow(Offer(1, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_PATH_T* b = AttachNow(Offer(1, 1, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return State(b) == QRV_PATH_ACTIVE; }));
  ASSERT_TRUE(WaitFor([&] { return LogCount(mark, "INFO", "Finish attach path") == 2; }));
  LPM_DISK_T* disk = DiskOf(a);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(DiskOf(b), disk);
  EXPECT_EQ(disk->uiNumOfPaths, 2u);
  EXPECT_EQ(disk->uiNumOfTpgs, 2u);
  EXPECT_EQ(MPI_AtomicRead(&disk->stDiskState), QRV_DISK_ACTIVE);
  EXPECT_EQ(g_stAttachVLun.uiCreateCalls, 1u) << "only the first path asks for a vlun";
  EXPECT_EQ(mark.Count("Add a path to disk {"), 2);
  EXPECT_EQ(mark.Count("Create virtual disk:"), 1);
  EXPECT_EQ(a->pstTpg->pstCurrentPath, a);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 1u);
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(0), LPM_ATTACH_WORK_NONE);
  // The array's interface information is refreshed by the probing task after an attach.
  ASSERT_NE(a->pstPhyPath, nullptr);
  EXPECT_EQ(a->pstPhyPath->pstArray->bIntfUpdate, 1);
}

TEST_F(AttachTest, FailedAttachIsRetriedAtTheIntervalAndReportedByItsRetries) {
  g_script.basicInfo = MPI_RET_FAIL;
  LPM_PATH_T* p = AttachNow(Offer(2, 0));
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_INIT));
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_PENDING);
  PassMs(LPM_PATH_ATTACH_RETRY_DEFAULT_MS - 500);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_script.basicInfoCalls, 1u) << "not before the interval";
  ASSERT_TRUE(PassUntil([&] { return g_script.basicInfoCalls == 2; }, 5000));
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_OVER_RETRIED);
  EXPECT_EQ(LogCount(mark, "INFO", "attach retry count {2} over allowed count {1}"), 1);
  g_script.basicInfo = MPI_RET_OK;
  ASSERT_TRUE(PassUntil([&] { return State(p) == QRV_PATH_ACTIVE; }, 2 * LPM_PATH_ATTACH_RETRY_DEFAULT_MS));
  // The work leaves the list just after the path turns active, on the queue's worker.
  EXPECT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
}

TEST_F(AttachTest, DetachCancelsAWaitingAttachAndLeavesNoTopology) {
  g_script.basicInfo = MPI_RET_FAIL;
  LPM_PATH_T* p = Offer(3, 0);
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(p), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(p), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "INFO", "only need to cancel attaching for path"), 1);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_REMOVING));
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(0), LPM_ATTACH_WORK_NONE);
  StepMs(LPM_PATH_ATTACH_RETRY_DEFAULT_MS * 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_script.basicInfoCalls, 1u) << "the killed work never runs again";
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  LPM_INTF_PMPathHookFree(p);
}

TEST_F(AttachTest, LastPathDetachRemovesDiskTpgAndArray) {
  mpitest::KlogMark mark;
  LPM_PATH_T* a = AttachNow(Offer(4, 0));
  LPM_PATH_T* b = AttachNow(Offer(4, 0, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE && State(b) == QRV_PATH_ACTIVE; }));
  LPM_TPG_T* tpg = a->pstTpg;
  ASSERT_EQ(tpg->pstCurrentPath, a);
  paths_.clear();
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(a), MPI_RET_OK);
  EXPECT_EQ(tpg->pstCurrentPath, b) << "the first remaining path becomes current";
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 1u);
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(b), MPI_RET_OK);
  EXPECT_EQ(mark.Count("Delete a path from disk"), 2);
  EXPECT_EQ(mark.Count("Remove virtual disk: LUN name"), 1);
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  EXPECT_EQ(LPM_PMGetValidArrayNumber(), 0u);
  LPM_INTF_PMPathHookFree(a);
  LPM_INTF_PMPathHookFree(b);
}

TEST_F(AttachTest, PathOverTheDiskLimitIsParkedAndComesBackAfterADetach) {
  LPM_PATH_T* a = AttachNow(Offer(5, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(a);
  // The disk counts as full; one more path of its LUN is refused.
  disk->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_DISK;
  LPM_PATH_T* over = AttachNow(Offer(5, 1, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return over->uiOverSpecType == LPM_OVER_SPEC_DISK_PATH; }));
  ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
  VXIOC_DATA_PATH_SPEC_ST limits{};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 1u);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_DISK_PATH], 1);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_INIT));

  // A third path is detached: the parked one is queued again and attached 90 s later.
  LPM_PATH_T* c = Offer(6, 0, "21000024ff3a1b03");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(c), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return State(c) == QRV_PATH_ACTIVE; }));
  disk->uiNumOfPaths = 1;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(c), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(c);
  ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_PENDING; }));
  limits = {};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 1u) << "queued again, still counted";
  PassMs(LPM_OVER_SPEC_ATTACH_DELAY_MS - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_INIT));
  ASSERT_TRUE(PassUntil([&] { return State(over) == QRV_PATH_ACTIVE; }, 10000));
  EXPECT_EQ(over->uiOverSpecType, LPM_OVER_SPEC_NONE);
  limits = {};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 0u);
  EXPECT_EQ(DiskOf(over), disk);
}

TEST_F(AttachTest, DetachOfAParkedPathOnlyTakesItOffTheList) {
  LPM_PATH_T* a = AttachNow(Offer(7, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  DiskOf(a)->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_DISK;
  LPM_PATH_T* over = Offer(7, 1, "21000024ff3a1b02");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(over), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return over->uiOverSpecType == LPM_OVER_SPEC_DISK_PATH; }));
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 1; }));
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(over), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "INFO", "only need to cancel over specification"), 1);
  EXPECT_EQ(LPM_GetPathOverSpecificationCount(), 0u);
  EXPECT_EQ(mark.Count("Delete a path from disk"), 0);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_REMOVING));
  DiskOf(a)->uiNumOfPaths = 1;
  LPM_INTF_PMPathHookFree(over);
}

// A refused creation (no completion) or a refused join (completion 1052) puts the disk back to
// ALLOC without a vlun, so that the next path asks again.
TEST_F(AttachTest, RefusedVlunCreationPutsTheDiskBackToAlloc) {
  struct Case {
    MPI_RESULT_E ret;
    uint32_t done;
  };
  const Case cases[] = {{MPI_RET_FAIL, MPI_RET_OK}, {MPI_RET_OK, MPI_RET_NOTHING_DONE}, {MPI_RET_OK, MPI_RET_FAIL}};
  uint8_t lun = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "return " << c.ret << " done " << c.done);
    g_stAttachVLun = {c.ret, c.done, 0};
    LPM_PATH_T* p = AttachNow(Offer(lun++, 0));
    ASSERT_TRUE(WaitFor([&] { return g_stAttachVLun.uiCreateCalls == 1 && State(p) == QRV_PATH_ACTIVE; }));
    ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
    EXPECT_EQ(MPI_AtomicRead(&DiskOf(p)->stDiskState), QRV_DISK_ALLOC);
    EXPECT_EQ(DiskOf(p)->pstVLun, nullptr);
  }
}

TEST_F(AttachTest, DiskNameTakesAtMostEightyBytesAndTheAliasEndsInItsRoom) {
  g_script.nameLen = 5000;
  LPM_PATH_T* p = AttachNow(Offer(20, 0));
  ASSERT_TRUE(WaitFor([&] { return State(p) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(p);
  EXPECT_EQ(std::strlen(disk->szArrayName), 80u);
  EXPECT_EQ(std::strlen(disk->szDiskAlias), LPM_DISK_ALIAS_LEN - 1);
}

}  // namespace
}  // namespace lpmtest

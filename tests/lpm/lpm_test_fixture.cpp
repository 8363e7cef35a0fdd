// The topology fixture: layers started per test, doubles of the vendor driver and the policy,
// and builders that go through the layers' own routines.
#include "lpm_test_fixture.h"

#include <cstring>

#include "khost/clock.h"
#include "kls_log.h"
#include "lbs.h"
#include "lbs_driver.h"
#include "mpi_mem.h"
#include "lpm_pm.h"

namespace lpmtest {

// The doubles below are plain functions, so their answers and counters live in these two globals.
// SetUp puts the defaults back, which lets a test change an answer without undoing it.
VdsDouble g_vds;
LbsDouble g_lbs;

namespace {

// Answers success without writing either output, so whatever the caller had there stays.
MPI_RESULT_E VdsGetTpgId(LPM_PATH_T*, uint32_t*, char*) { return MPI_RET_OK; }
// The output is written even when the answer chosen by the test is a failure.
MPI_RESULT_E VdsConformation(LPM_PATH_T*, uint8_t* single) {
  *single = g_vds.single;
  return g_vds.conformationRet;
}
MPI_RESULT_E VdsSyncErr(LPM_PATH_T*, LPM_ARRAY_T*) {
  ++g_vds.syncErrCalls;
  return g_vds.syncErrRet;
}
void VdsAsyncErr(LPM_PATH_T*) { ++g_vds.asyncErrCalls; }
// Counts before answering, so a test can tell a refused call from one that was not made.
MPI_RESULT_E VdsOwnWork(LPM_DISK_T*) {
  ++g_vds.ownWorkCalls;
  return g_vds.ownWorkRet;
}
// A refused attach is recorded too. Attach and detach share one list, so their order can be
// checked as well as their number.
MPI_RESULT_E LbsTpgAttach(LPM_TPG_T* tpg) {
  g_lbs.calls.push_back("tpg attach " + std::to_string(tpg->uiTpgId));
  return g_lbs.tpgAttachRet;
}
void LbsTpgDetach(LPM_TPG_T* tpg) { g_lbs.calls.push_back("tpg detach " + std::to_string(tpg->uiTpgId)); }

VDS_DRIVER_T MakeVds() {
  VDS_DRIVER_T d{};
  d.ucProtocol = 0;
  d.ReportTpgId = VdsGetTpgId;
  d.AsyncReportOwnWorkTpg = VdsOwnWork;
  d.ReportArrayConformation = VdsConformation;
  d.ReportArrayErrConsult = VdsSyncErr;
  d.AsyncReportArrayErrConsult = VdsAsyncErr;
  return d;
}

LBS_DRIVER_T MakeLbs() {
  LBS_DRIVER_T l{};
  std::strcpy(l.acName, "min-queue-depth");
  l.pfnTpgAttach = LbsTpgAttach;
  l.pfnTpgDetach = LbsTpgDetach;
  return l;
}

// Copies at most room bytes and zeroes the rest. Text that fills room gets no terminator, so a
// caller that needs one passes a byte less than the buffer, as NewDisk does for aucSn.
void CopyText(char* dst, size_t room, const std::string& s) {
  std::memset(dst, 0, room);
  std::memcpy(dst, s.data(), std::min(room, s.size()));
}

}  // namespace

// NewDisk and NewPath store the addresses of these two tables. SetUp resets only the answers, not
// the tables, so a test that replaces an entry has to put it back.
VDS_DRIVER_T g_testVds = MakeVds();
LBS_DRIVER_T g_testLbs = MakeLbs();

int LogCount(const mpitest::KlogMark& mark, const std::string& level, const std::string& text) {
  int n = 0;
  for (const kh::LogRecord& r : mark.Records()) {
    // The level must stand directly before the module tag, as in [WARN][LPM]. A record counts once
    // however often the text occurs in it.
    if (r.text.find("[" + level + "][LPM]") != std::string::npos && r.text.find(text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

void TopologyTest::SetUp() {
  kh::clock_set_factor(0);
  INTF_KLS_SetLevel(KLS_LOG_DEBUG);
  g_vds = VdsDouble{};
  g_lbs = LbsDouble{};
  // Disks made by the path manager take their policy from the registry.
  ASSERT_EQ(LPM_LbsInit(), MPI_RET_OK);
  // The baseline is taken after the policy registry has started and before the array and disk
  // layers do, so TearDown has to compare after both layers have stopped but before LPM_LbsFini.
  liveBefore_ = MPI_GetAllocMemory();
  LPM_PmResetArrayIdIndex();
  ASSERT_EQ(LPM_INTF_ArrayInit(), MPI_RET_OK);
  ASSERT_EQ(LPM_INTF_DiskInit(), MPI_RET_OK);
}

void TopologyTest::TearDown() {
  // Paths go first, because detaching one still works on its TPG and its disk.
  for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) DetachPath(*it);
  paths_.clear();
  // Physical paths carry no LUN any more: the path manager's stop removes them with the arrays.
  LPM_WriteLockForArraysListRwLock();
  for (USI_LIST_T* a = g_stLPMArraysList.pstNext; a != &g_stLPMArraysList; a = a->pstNext) {
    auto* array = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
    for (USI_LIST_T* p = array->stPhyPathList.pstNext; p != &array->stPhyPathList; p = p->pstNext) {
      USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->uiLunNum = 0;
    }
  }
  LPM_UnLockForArraysListRwLock();
  LPM_INTF_PMArrayDelete();
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 0u);
  // Some of these pointers may already be dead, since a disk can go with its last TPG; FreeDisk
  // sorts those out.
  for (auto it = disks_.rbegin(); it != disks_.rend(); ++it) FreeDisk(*it);
  disks_.clear();
  LPM_INTF_DiskFini();
  LPM_INTF_ArrayFini();
  // An injected failure that a test left armed must not reach the next test.
  kh::mem_fail_reset();
  EXPECT_EQ(MPI_GetAllocMemory(), liveBefore_) << "bytes still handed out";
  LPM_LbsFini();
  kh::clock_set_factor(1);
}

// A path belongs to this disk when NewPath gets the same uuidByte and arraySn. The disk is
// remembered in disks_, and TearDown frees it.
LPM_DISK_T* TopologyTest::NewDisk(uint32_t id, const std::string& sn, const std::string& arraySn,
                                  uint8_t uuidByte) {
  auto* d = static_cast<LPM_DISK_T*>(MPI_ZMemAlloc(sizeof(LPM_DISK_T), kh::GFP_KERNEL));
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(MPI_DiyRemoveLockInit(&d->stRemoveLock), MPI_RET_OK);
  EXPECT_EQ(MPI_FlagRwLockRankedInitialize(&d->stDiskRwLock, LPM_LOCK_RANK_DISK), MPI_RET_OK);
  EXPECT_EQ(MPI_SpinLockInitialize(&d->stPerf.stLock), MPI_RET_OK);
  USI_ListInit(&d->stList);
  USI_ListInit(&d->stTpgList);
  USI_ListInit(&d->stRRPathSetList);
  USI_ListInit(&d->stHoldOnCmdList);
  // AttachPath picks one of these lists by TPG id, so each head must be a valid empty list
  // beforehand.
  for (USI_LIST_T& l : d->astTpgPathList) USI_ListInit(&l);
  MPI_AtomicSet(&d->stDiskState, QRV_DISK_ALLOC);
  MPI_AtomicSet(&d->stDiskPriority, QRV_DISK_PRIORITY_NO_PATH);
  MPI_AtomicSet(&d->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_IDLE);
  MPI_AtomicSet(&d->stTwPriority, 1);
  d->uiDiskId = id;
  CopyText(d->aucSn, sizeof(d->aucSn) - 1, sn);
  CopyText(d->aucArraySn, LPM_ARRAY_SN_LEN, arraySn);
  std::memset(d->UUID, uuidByte, sizeof(d->UUID));
  std::strcpy(d->szDeviceName, "unknown");
  d->lb = &g_testLbs;
  d->pstVendorDriver = &g_testVds;
  d->bDiskCanBeHoldOn = 1;
  d->iHoldOnTime = 60;
  // Comes after the locks, lists and identity are set, because from here on the disk can be found
  // by others.
  LPM_PMDiskAdd(d);
  disks_.push_back(d);
  return d;
}

void TopologyTest::FreeDisk(LPM_DISK_T* d) {
  // A disk whose last TPG went was detached and freed by the path manager already.
  bool listed = false;
  LPM_ReadLockForDisksListRwLock();
  for (USI_LIST_T* pos = g_stLPMDisksList.pstNext; pos != &g_stLPMDisksList; pos = pos->pstNext) {
    // Only addresses are compared. The disk may be freed memory, so nothing is read through d
    // until the walk has found it in the list.
    listed = listed || USI_LIST_ENTRY(pos, LPM_DISK_T, stList) == d;
  }
  LPM_UnLockForDisksListRwLock();
  if (!listed) return;
  LPM_PMDiskDelete(d);
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&d->stRemoveLock), MPI_RET_OK);
  MPI_DiyRemoveLockDestroy(&d->stRemoveLock);
  MPI_SpinLockDestroy(&d->stPerf.stLock);
  LBS_PathSnapFree(d);
  MPI_MemFree(d, sizeof(LPM_DISK_T));
}

// The path belongs to the caller until AttachPath takes it over; before that, TearDown does not
// know of it.
LPM_PATH_T* TopologyTest::NewPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId,
                                  uint32_t pathId) {
  auto* p = static_cast<LPM_PATH_T*>(MPI_ZMemAlloc(sizeof(LPM_PATH_T), kh::GFP_KERNEL));
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(MPI_DiyRemoveLockInit(&p->stRemoveLock), MPI_RET_OK);
  EXPECT_EQ(MPI_SpinLockRankedInitialize(&p->stPathLock, LPM_LOCK_RANK_PATH), MPI_RET_OK);
  USI_ListInit(&p->stTpgList);
  USI_ListInit(&p->stDiskList);
  USI_ListInit(&p->stPathSetList);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_INIT);
  MPI_AtomicSet(&p->stLunState, QRV_PATH_LUN_STATE_NORMAL);
  MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_NORMAL);
  p->bIsPathEnable = 1;
  p->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
  p->uiPathId = pathId;
  p->uiTpgId = tpgId;
  // TPG 3 becomes CTE0.D. From 26 on the letters repeat, so 32 gives CTE0.G.
  std::snprintf(p->aucTpgName, sizeof(p->aucTpgName), "CTE0.%c", static_cast<char>('A' + tpgId % 26));
  std::memset(p->ucUUID, uuidByte, sizeof(p->ucUUID));
  CopyText(p->aucArraySn, LPM_ARRAY_SN_LEN, arraySn);
  std::strcpy(p->aucVendorId, "VARNEX");
  std::strcpy(p->aucProductId, "XSAN");
  std::strcpy(p->aucRevisionId, "1000");
  p->aucArrayVersion[0] = 2;
  p->aucArrayVersion[2] = 9;
  p->pstVendorDriver = &g_testVds;
  return p;
}

LPM_TPG_T* TopologyTest::AttachPath(LPM_PATH_T* p, uint32_t state) {
  MPI_REF_T ref{};
  LPM_TPG_T* tpg = LPM_PMTpgLookupCreate(p, &ref);
  // Without a TPG the path is freed here, so the caller must not use its pointer after a null
  // answer.
  if (tpg == nullptr) {
    MPI_DiyRemoveLockDestroy(&p->stRemoveLock);
    MPI_SpinLockDestroy(&p->stPathLock);
    MPI_MemFree(p, sizeof(LPM_PATH_T));
    return nullptr;
  }
  LPM_DISK_T* disk = tpg->pstDisk;
  // The disk lock is taken before the TPG lock, in the same order as in DetachPath. Each list
  // changes together with its counter under the lock, so that a holder sees the two agree.
  MPI_FlagWriteLock(&disk->stDiskRwLock);
  MPI_SpinLockEnter(&tpg->stTpgLock);
  USI_ListAddTail(&p->stTpgList, &tpg->stPathList);
  ++tpg->uiNumOfPaths;
  p->pstTpg = tpg;
  MPI_SpinLockLeave(&tpg->stTpgLock);
  USI_ListAddTail(&p->stDiskList, &disk->astTpgPathList[tpg->uiTpgId]);
  ++disk->uiNumOfPaths;
  MPI_FlagWriteUnlock(&disk->stDiskRwLock);
  (void)LPM_PMTpgStateSet(tpg, QRV_TPG_ATTACHED);
  MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(state));
  // The reference from the lookup is given up only once the path is linked; from then on the TPG's
  // path count keeps it from being detached.
  LPM_INTF_TpgDeference(tpg, &ref);
  paths_.push_back(p);
  return tpg;
}

// The path stays in paths_, which TearDown walks, so a test that calls this itself must first take
// the path out of that vector.
void TopologyTest::DetachPath(LPM_PATH_T* p) {
  LPM_TPG_T* tpg = p->pstTpg;
  LPM_DISK_T* disk = tpg->pstDisk;
  MPI_AtomicSet(&p->stPathState, QRV_PATH_REMOVING);
  MPI_FlagWriteLock(&disk->stDiskRwLock);
  MPI_SpinLockEnter(&tpg->stTpgLock);
  USI_ListDelInit(&p->stTpgList);
  --tpg->uiNumOfPaths;
  MPI_SpinLockLeave(&tpg->stTpgLock);
  USI_ListDelInit(&p->stDiskList);
  --disk->uiNumOfPaths;
  MPI_FlagWriteUnlock(&disk->stDiskRwLock);
  // Runs after the count has dropped and both locks are released. With paths left the TPG stays;
  // with the last one gone the TPG and even the disk may be freed, so neither is touched after
  // this call.
  LPM_PMTpgDetach(tpg);
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&p->stRemoveLock), MPI_RET_OK);
  MPI_DiyRemoveLockDestroy(&p->stRemoveLock);
  MPI_SpinLockDestroy(&p->stPathLock);
  MPI_MemFree(p, sizeof(LPM_PATH_T));
}

LPM_ARRAY_T* TopologyTest::AttachArray(LPM_PATH_T* p) {
  MPI_REF_T ref{};
  LPM_ARRAY_T* array = LPM_PMArrayAttach(p, &ref);
  if (array != nullptr) {
    // The reference is dropped at once, so the returned pointer holds no claim on the array. It is
    // meant for use within the test, before TearDown removes the arrays.
    LPM_ArrayDeference(array, &ref);
  }
  return array;
}

LPM_PHYPATH_T* TopologyTest::NewPhyPath(LPM_ARRAY_T* array, uint32_t id, uint32_t tpgId,
                                        uint32_t lunNum, uint8_t enable, uint32_t state) {
  auto* pp = static_cast<LPM_PHYPATH_T*>(MPI_ZMemAlloc(sizeof(LPM_PHYPATH_T), kh::GFP_KERNEL));
  EXPECT_EQ(MPI_DiyRemoveLockInit(&pp->stRemoveLock), MPI_RET_OK);
  MPI_AtomicSet(&pp->stPhyPathState, QRV_PHYPATH_ATTACHED);
  pp->uiPhyPathId = id;
  pp->uiTpgId = tpgId;
  pp->uiArrayId = array->uiArrayId;
  pp->pstArray = array;
  pp->uiLunNum = lunNum;
  pp->bIsPhyPathEnable = enable;
  pp->uiPhyPathState = state;
  // Allocated before the write lock is taken, although the walk below may find that it is not
  // needed.
  auto* entry = static_cast<LPM_TPG_ENABLE_T*>(MPI_ZMemAlloc(sizeof(LPM_TPG_ENABLE_T), kh::GFP_KERNEL));
  EXPECT_EQ(MPI_DiyRemoveLockInit(&entry->stRemoveLock), MPI_RET_OK);
  entry->uiTpgId = tpgId;
  entry->bIsTpgEnbale = 1;
  LPM_WriteLockForArraysListRwLock();
  USI_ListAddTail(&pp->stList, &array->stPhyPathList);
  bool known = false;
  // Each TPG has one enable entry that counts its physical paths: the first path on TPG 0 links
  // the new entry with count 1, a second one raises that count to 2 and leaves its own entry
  // spare.
  for (USI_LIST_T* e = array->stTpgEnableList.pstNext; e != &array->stTpgEnableList; e = e->pstNext) {
    auto* have = USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList);
    if (have->uiTpgId == tpgId) {
      ++have->uiPathNum;
      known = true;
    }
  }
  if (!known) {
    entry->uiPathNum = 1;
    USI_ListAddTail(&entry->stList, &array->stTpgEnableList);
  }
  LPM_UnLockForArraysListRwLock();
  // The spare entry was not linked, so nobody else can reach it and it can be freed after the
  // unlock.
  if (known) {
    MPI_DiyRemoveLockDestroy(&entry->stRemoveLock);
    MPI_MemFree(entry, sizeof(LPM_TPG_ENABLE_T));
  }
  return pp;
}

}  // namespace lpmtest

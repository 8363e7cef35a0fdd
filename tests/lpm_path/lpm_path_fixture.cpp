// The path fixture: HBA list and snapshot pool per test, hook-allocated paths.
#include "lpm_path_fixture.h"

#include <algorithm>
#include <cstring>

#include "mpi_mem.h"
#include "lpm_ping.h"
#include "lpm_pm.h"

namespace lpmtest {

namespace {

// Fills the whole field with zeros and then copies at most room bytes. Text as long as the field
// leaves no terminator: with room 4, "abcdef" is stored as "abcd" and nothing after it.
void CopyText(char* dst, size_t room, const std::string& s) {
  std::memset(dst, 0, room);
  std::memcpy(dst, s.data(), std::min(room, s.size()));
}

}  // namespace

// The base topology comes up before the HBA list and the snapshot pool. An ASSERT that fails here
// leaves SetUp at once, so the resets below run only after both inits succeeded.
void PathTest::SetUp() {
  TopologyTest::SetUp();
  ASSERT_EQ(LPM_INTF_PMInit(), MPI_RET_OK);
  ASSERT_EQ(LPM_INTF_PathInit(), MPI_RET_OK);
  // Task times, the physical path id index and the removal delay are put back to known values, so
  // that expected ids and times do not depend on which test ran before.
  LPM_INTF_PingResetTaskTimes();
  LPM_PmResetPhypathIdIndex();
  LPM_SetPypathRemoveDelayTime(LPM_PHYPATH_REMOVE_DELAY_DEFAULT);
}

void PathTest::TearDown() {
  while (!hookPaths_.empty()) DropPath(hookPaths_.back());
  // The hooked paths are already gone at this point: DropPath follows a path to its TPG and disk,
  // so it has to run while the topology still stands.
  LPM_INTF_PathFini();
  LPM_WriteLockForArraysListRwLock();
  // Zeroes uiLunNum on each physical path still listed under an array, whatever count the test
  // left there, before LPM_INTF_PMFini runs. The write lock covers the walk over both list levels.
  for (USI_LIST_T* a = g_stLPMArraysList.pstNext; a != &g_stLPMArraysList; a = a->pstNext) {
    auto* array = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
    for (USI_LIST_T* p = array->stPhyPathList.pstNext; p != &array->stPhyPathList; p = p->pstNext) {
      USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->uiLunNum = 0;
    }
  }
  LPM_UnLockForArraysListRwLock();
  LPM_INTF_PMFini();
  TopologyTest::TearDown();
}

LPM_PATH_T* PathTest::HookPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId,
                               const PortSpec& port, uint32_t state) {
  LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
  EXPECT_NE(p, nullptr);
  p->uiTpgId = tpgId;
  // The letter repeats every 26 groups: TPG 0 gives CTE0.A, TPG 1 gives CTE0.B, and TPG 26 gives
  // CTE0.A again.
  std::snprintf(p->aucTpgName, sizeof(p->aucTpgName), "CTE0.%c", static_cast<char>('A' + tpgId % 26));
  std::memset(p->ucUUID, uuidByte, sizeof(p->ucUUID));
  CopyText(p->aucArraySn, LPM_ARRAY_SN_LEN, arraySn);
  std::strcpy(p->aucVendorId, "VARNEX");
  std::strcpy(p->aucProductId, "XSAN");
  std::strcpy(p->aucRevisionId, "1000");
  // Formats a 6 followed by the UUID byte as 31 hex digits, 32 characters in all, so disks with
  // different UUID bytes also get different serials.
  std::snprintf(p->aucSn, sizeof(p->aucSn), "6%031x", uuidByte);
  p->aucArrayVersion[0] = 2;
  p->aucArrayVersion[2] = 6;
  p->pstVendorDriver = &g_testVds;
  CopyText(p->szInitiatorWWN, LPM_PATH_PORT_NAME_LEN, port.ini);
  CopyText(p->szTargetWWN, LPM_PATH_PORT_NAME_LEN, port.tgt);
  p->ucPathPortType = port.portType;
  p->uiHostId = port.host;
  p->uiTgtId = port.target;
  p->uiSharedCardFlag = port.shared;
  p->ucProtocol = port.protocol;
  MPI_REF_T ref{};
  // The lookup receives the path itself, so its identity, array and port fields are filled in
  // before this call. The reference it takes is held until the linking is finished.
  LPM_TPG_T* tpg = LPM_PMTpgLookupCreate(p, &ref);
  EXPECT_NE(tpg, nullptr);
  LPM_DISK_T* disk = tpg->pstDisk;
  // The disk lock is taken before the TPG lock, and DropPath keeps the same order. Each list is
  // changed together with its counter under the lock, so the two agree for other lock holders.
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
  // The wanted state is stored directly once the path is linked, so a test can start from any
  // state without passing through the transitions before it.
  MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(state));
  LPM_INTF_TpgDeference(tpg, &ref);
  hookPaths_.push_back(p);
  return p;
}

// On a failed attach the path is already linked into its TPG and disk, so it goes through DropPath
// and is not simply freed.
LPM_PATH_T* PathTest::AttachedPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId,
                                   const PortSpec& port) {
  LPM_PATH_T* p = HookPath(uuidByte, arraySn, tpgId, port);
  if (LPM_PMPhyPathAttach(p) != MPI_RET_OK) {
    DropPath(p);
    return nullptr;
  }
  return p;
}

void PathTest::DropPath(LPM_PATH_T* p) {
  // Forgetting the pointer first means the loop in TearDown advances even if an assertion below
  // returns early.
  hookPaths_.erase(std::remove(hookPaths_.begin(), hookPaths_.end(), p), hookPaths_.end());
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
  LPM_PMTpgDetach(tpg);
  // A path made by HookPath alone has no physical path, hence no LUN count to take back.
  if (p->pstPhyPath != nullptr) {
    LPM_PhyPathLunNumDecrease(p->uiPathId, p->ucProtocol);
  }
  // Removal of the lock must succeed before the memory goes. If it fails, the ASSERT returns from
  // the function and the path is not freed.
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&p->stRemoveLock), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(p);
}

LPM_PHYPATH_T* PathTest::PhyPath(uint32_t id) {
  MPI_REF_T ref{};
  LPM_PHYPATH_T* phy = INTF_LPM_PhyPathLookupById(id, &ref);
  LPM_PhyPathDeference(phy, &ref);
  return phy;
}

uint32_t PathTest::Task39Ms() {
  // Starts at 0, so the result is 0 if the getter writes no time.
  uint32_t ms = 0;
  LPM_INTF_PingGetTaskTime(LPM_PING_TASK_REDUNDANCY, &ms, nullptr);
  return ms;
}

}  // namespace lpmtest

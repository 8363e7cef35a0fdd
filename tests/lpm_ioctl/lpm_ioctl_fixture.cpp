#include "lpm_ioctl_fixture.h"

#include <cstring>

#include "kls_log.h"
#include "lpm_ping_internal.h"
#include "vlm_vlun.h"
#include "lpm_pm.h"

namespace lpmioctltest {

MPI_RESULT_E Request(uint32_t cmd, void* record) {
  IOCTL_DISPATCH_T d = {cmd, reinterpret_cast<uint64_t>(record)};
  return INTF_IOCTL_Dispatch(&d);
}

VXIOC_DATA_COMMON_ST Common(uint32_t sub) {
  VXIOC_DATA_COMMON_ST rec;
  std::memset(&rec, 0x5A, sizeof(rec));
  rec.uiSubCmd = sub;
  return rec;
}

void IoctlTest::SetUp() {
  // The vlun table outlives the topology: a disk's detach asks it for the disk's vlun. It is
  // made before the topology takes its count of the memory handed out.
  ASSERT_EQ(VLM_VLunInit(), MPI_RET_OK);
  TopologyTest::SetUp();
  // The attach work list and the path manager's queue, which the attach state request reads.
  ASSERT_EQ(LPM_INTF_PMInit(), MPI_RET_OK);
  ASSERT_EQ(LPM_PingTaskInit(), MPI_RET_OK);  // every probing task at its interval
  ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
  ASSERT_EQ(LPM_IoctlInit(), MPI_RET_OK);
}

void IoctlTest::TearDown() {
  LPM_IoctlFini();
  INTF_IOCTL_Fini();
  LPM_INTF_PMFini();
  TopologyTest::TearDown();
  VLM_VLunFini();
}

LPM_PATH_T* IoctlTest::AddPath(LPM_DISK_T* disk, uint32_t tpgId, uint32_t pathId, uint32_t state) {
  LPM_PATH_T* p = NewPath(disk->UUID[0], disk->aucArraySn, tpgId, pathId);
  EXPECT_EQ(MPI_SpinLockInitialize(&p->stPerf.stLock), MPI_RET_OK);
  EXPECT_EQ(MPI_SpinLockInitialize(&p->stStatLock), MPI_RET_OK);
  EXPECT_NE(AttachPath(p, state), nullptr);
  myPaths_.push_back(p);
  return p;
}

LPM_DISK_T* IoctlTest::ActiveDisk(uint32_t diskId, const std::vector<std::pair<uint32_t, uint32_t>>& paths,
                                  const std::string& arraySn) {
  LPM_DISK_T* disk = NewDisk(diskId, "LUN" + std::to_string(diskId), arraySn,
                             static_cast<uint8_t>(diskId + 1));
  MPI_AtomicSet(&disk->stDiskState, QRV_DISK_ACTIVE);
  LPM_PATH_T* first = nullptr;
  for (const auto& [tpg, id] : paths) {
    LPM_PATH_T* p = AddPath(disk, tpg, id);
    if (first == nullptr) first = p;
  }
  if (first != nullptr) {
    LPM_ARRAY_T* array = AttachArray(first);
    EXPECT_NE(array, nullptr);
    if (array != nullptr) disk->uiArrayId = array->uiArrayId;
  }
  return disk;
}

LPM_ARRAY_T* IoctlTest::Array(const std::string& arraySn) {
  // The identity is all 20 bytes, NUL-padded.
  char sn[LPM_ARRAY_SN_LEN + 1] = {};
  arraySn.copy(sn, LPM_ARRAY_SN_LEN);
  MPI_REF_T ref{};
  LPM_ARRAY_T* array = INTF_LPM_ArrayLookupBySn(sn, &ref);
  if (array != nullptr) LPM_ArrayDeference(array, &ref);
  return array;
}

LPM_PHYPATH_T* IoctlTest::PhyPath(LPM_ARRAY_T* array, uint32_t id, uint32_t tpgId, uint32_t lunNum) {
  LPM_PHYPATH_T* pp = NewPhyPath(array, id, tpgId, lunNum);
  EXPECT_EQ(MPI_SpinLockInitialize(&pp->stReliabilityLock), MPI_RET_OK);
  MPI_AtomicSet(&pp->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
  return pp;
}

}  // namespace lpmioctltest

// Topology queries on a small topology: id lists with their cuts, disk, path, physical path and
// TPG records, the outstanding I/O sum, text fields read within their widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "khost/mem.h"
#include "lpm_ioctl_fixture.h"
#include "vlm_vlun.h"
#include "mpi_test_env.h"

namespace {

using lpmioctltest::Request;
using mpitest::KlogMark;

// The tests build a small topology, set fields on its objects and check the records that the
// queries return. Id list requests use a plain array of 32-bit words: selectors and the room
// available come first, then the count found, then the ids, which start at word 3, 5 or 6
// depending on the request. The other requests use typed records, often laid over a byte buffer so
// that the whole record can be compared. The outstanding I/O test calls its function directly
// instead of going through Request.
class QueryTest : public lpmioctltest::IoctlTest {};

// Word 0 carries the room for ids, word 2 receives the count and the ids follow from word 3, in
// the order in which the arrays were attached.
TEST_F(QueryTest, ArrayIdsAreCutAtTheCountAsked) {
  ActiveDisk(0, {{0, 1}}, "ARRAY-A");
  ActiveDisk(1, {{0, 2}}, "ARRAY-B");
  ActiveDisk(2, {{0, 3}}, "ARRAY-C");
  const uint32_t first = Array("ARRAY-A")->uiArrayId;
  const uint32_t second = Array("ARRAY-B")->uiArrayId;
  struct Case {
    uint32_t n;
    uint32_t count;
    int warn;
  };
  // Three arrays exist. Room for 2 or 0 cuts the list and logs one warning, while room for exactly
  // 3 is enough and logs none.
  for (const Case& c : {Case{2, 2, 1}, Case{0, 0, 1}, Case{3, 3, 0}}) {
    SCOPED_TRACE(c.n);
    // The fill pattern matches no expected count, so a count that was never written cannot pass.
    std::vector<uint32_t> rec(3 + 3, 0xEEEEEEEE);
    rec[0] = c.n;
    KlogMark mark;
    ASSERT_EQ(Request(VXIOC_CMD_GET_ARRAY_IDS, rec.data()), MPI_RET_OK);
    EXPECT_EQ(rec[2], c.count);
    EXPECT_EQ(lpmtest::LogCount(mark, "WARN", "LPM array id's num is over max"), c.warn);
    if (c.count >= 2) {
      EXPECT_EQ(rec[3], first);
      EXPECT_EQ(rec[4], second);
    }
  }
}

TEST_F(QueryTest, DiskIdsSkipDisksNotAttachedAndHonourTheArraySelector) {
  ActiveDisk(0, {{0, 1}}, "ARRAY-A");
  LPM_DISK_T* init = ActiveDisk(1, {{0, 2}}, "ARRAY-A");
  // ActiveDisk leaves the disk ACTIVE, so the state is moved back afterwards. Disk 1 then stays
  // out of the list although its array is selected.
  MPI_AtomicSet(&init->stDiskState, QRV_DISK_INIT);
  ActiveDisk(2, {{0, 3}}, "ARRAY-B");
  const uint32_t arrayB = Array("ARRAY-B")->uiArrayId;
  struct Case {
    uint32_t selector;
    std::vector<uint32_t> ids;
  };
  for (const Case& c : {Case{VXIOC_ALL_ARRAYS, {0, 2}}, Case{arrayB, {2}}}) {
    // Word 0 selects the array, word 2 gives the room, word 4 receives the count and the ids start
    // at word 5.
    std::vector<uint32_t> rec(5 + 4, 0);
    rec[0] = c.selector;
    rec[2] = 4;
    ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_IDS, rec.data()), MPI_RET_OK);
    ASSERT_EQ(rec[4], c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(rec[5 + i], c.ids[i]);
  }
  // Disks of a physical path: those with a path of that id.
  std::vector<uint32_t> rec(5 + 4, 0);
  // This request takes the physical path id in word 1. Only disk 2 was built with a path of id 3.
  rec[1] = 3;
  rec[2] = 4;
  ASSERT_EQ(Request(VXIOC_CMD_GET_PHYPATH_DISK_IDS, rec.data()), MPI_RET_OK);
  ASSERT_EQ(rec[4], 1u);
  EXPECT_EQ(rec[5], 2u);
}

TEST_F(QueryTest, PathIdsOfADiskAndOfAnUnknownDisk) {
  // TPG 0 holds two paths and fills the room for 2, which leaves path 3 of TPG 1 without a place.
  ActiveDisk(0, {{0, 1}, {0, 2}, {1, 3}});
  std::vector<uint32_t> rec(3 + 2, 0);
  rec[0] = 0;
  rec[1] = 2;
  KlogMark mark;
  ASSERT_EQ(Request(VXIOC_CMD_GET_PATH_IDS, rec.data()), MPI_RET_OK);
  EXPECT_EQ(rec[2], 2u);
  EXPECT_EQ(rec[3], 1u);
  EXPECT_EQ(rec[4], 2u);
  // The second TPG still has a path when the room is gone: one WARN line per such group.
  EXPECT_EQ(mark.Count("LPM path id's num is over max {2} required by ioctl."), 1);

  // An unknown disk is answered with success and an empty list. The count starts at 9, so the 0
  // has to be written by the request.
  rec = {77, 2, 9, 0, 0};
  ASSERT_EQ(Request(VXIOC_CMD_GET_PATH_IDS, rec.data()), MPI_RET_OK);
  EXPECT_EQ(rec[2], 0u);
}

// Physical path 1 is in TPG 0, and 2 and 3 are in TPG 1. That gives two groups in the id list and
// the ids 2 and 3 in the details of group 1.
TEST_F(QueryTest, TpgIdsInfoAndNames) {
  ActiveDisk(0, {{0, 1}, {1, 2}});
  LPM_ARRAY_T* array = Array();
  PhyPath(array, 1, 0);
  PhyPath(array, 2, 1);
  PhyPath(array, 3, 1);
  // Index 31 is the highest group id the name query accepts below; 32 is refused.
  std::snprintf(array->aacTpgName[31], sizeof(array->aacTpgName[31]), "CTE0.Z");

  std::vector<uint32_t> ids(3 + 32, 0);
  ids[0] = array->uiArrayId;
  ids[1] = 32;
  ASSERT_EQ(Request(VXIOC_CMD_GET_TPG_IDS, ids.data()), MPI_RET_OK);
  EXPECT_EQ(ids[2], 2u);

  // Six header words come before the ids: array, group and room go in as words 0 to 2, the enabled
  // flag and the count come back in words 3 and 4.
  std::vector<uint32_t> info(6 + 4, 0);
  info[0] = array->uiArrayId;
  info[1] = 1;
  info[2] = 4;
  ASSERT_EQ(Request(VXIOC_CMD_GET_TPG_INFO, info.data()), MPI_RET_OK);
  EXPECT_EQ(info[3], 1u);  // enabled
  EXPECT_EQ(info[4], 2u);
  EXPECT_EQ(info[6], 2u);
  EXPECT_EQ(info[7], 3u);
  info[1] = 5;  // no entry for that group
  // A group without an entry gives INVALID_PARAM here, while the name query answers FAIL for an id
  // out of range. Callers can see the difference.
  EXPECT_EQ(Request(VXIOC_CMD_GET_TPG_INFO, info.data()), MPI_RET_INVALID_PARAM);

  VXIOC_DATA_TPG_INFO_ST name = {};
  name.uiArrayId = array->uiArrayId;
  name.uiTpgId = 31;
  ASSERT_EQ(Request(VXIOC_CMD_GET_TPG_NAME, &name), MPI_RET_OK);
  EXPECT_EQ(std::string(name.unOut.szName, 6), "CTE0.Z");
  name.uiTpgId = 32;
  EXPECT_EQ(Request(VXIOC_CMD_GET_TPG_NAME, &name), MPI_RET_FAIL);
}

TEST_F(QueryTest, DiskInfoWithItsPathSummary) {
  std::vector<std::pair<uint32_t, uint32_t>> paths;
  // Ids 0 to 64 go to TPG 0 and ids 65 to 129 to TPG 1, which puts two paths beyond the 128 that
  // are counted.
  for (uint32_t i = 0; i < 130; ++i) paths.push_back({i < 65 ? 0u : 1u, i});
  LPM_DISK_T* disk = ActiveDisk(4, paths);
  disk->ullSectors = 2048;
  disk->ulBlockSize = 512;
  std::strcpy(disk->szDeviceName, "varnexa");
  // The last two paths (beyond 128) are degraded: they set the flag but are not counted.
  int n = 0;
  for (LPM_PATH_T* p : myPaths_) {
    // Only the paths at positions 128 and 129 become busy, so the degraded flag can be set only if
    // the scan goes on after the count has stopped.
    if (n++ >= 128) MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_BUSY);
  }
  // Three of the counted paths are changed: one disabled, one failed, one in INIT. The first two
  // are not usable, so 128 - 2 = 126.
  myPaths_[0]->bIsPathEnable = 0;
  MPI_AtomicSet(&myPaths_[1]->stPathState, QRV_PATH_FAILED);
  MPI_AtomicSet(&myPaths_[2]->stPathState, QRV_PATH_INIT);

  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_DISK_INFO_ST), 0);
  auto* rec = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(bytes.data());
  rec->uiDiskId = 4;
  ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_INFO, rec), MPI_RET_OK);
  EXPECT_EQ(rec->uiPathCount, 128u);
  EXPECT_EQ(rec->uiUsablePathCount, 126u);  // 128 less the disabled and the failed; INIT counts
  EXPECT_EQ(rec->bHasNormalPath, 1);
  EXPECT_EQ(rec->bHasDegradedPath, 1);
  EXPECT_EQ(rec->ullCapacity, 2048u * 512u);
  EXPECT_EQ(rec->uiVlunId, VXIOC_NO_VLUN_ID);
  EXPECT_EQ(rec->uiNumOfTpgs, 2u);
  EXPECT_EQ(rec->uiDiskState, QRV_DISK_ACTIVE);
  EXPECT_EQ(std::string(rec->szVenDriverName), "kq-default");
  EXPECT_EQ(std::string(rec->szDeviceName), "varnexa");
  EXPECT_EQ(std::string(rec->szSn, 4), "LUN4");
  // Once the disk has its vlun, the vlun's id answers.
  VLM_VLUN_T vlun{};
  vlun.uiVLunId = 7;
  disk->pstVLun = &vlun;
  ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_INFO, rec), MPI_RET_OK);
  EXPECT_EQ(rec->uiVlunId, 7u);
  // The vlun is a local variable, so the disk must let go of it before the test ends; detaching
  // the disk in TearDown asks for its vlun.
  disk->pstVLun = nullptr;

  // A disk that is found but still in INIT is refused, with its own log line and with the caller's
  // record left byte for byte as sent.
  MPI_AtomicSet(&disk->stDiskState, QRV_DISK_INIT);
  std::vector<uint8_t> sent(sizeof(VXIOC_DATA_DISK_INFO_ST), 0x11);
  reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(sent.data())->uiDiskId = 4;
  std::vector<uint8_t> again = sent;
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_GET_DISK_INFO, again.data()), MPI_RET_FAIL);
  EXPECT_EQ(again, sent);
  EXPECT_EQ(mark.Count("LPM find disk by id {4}, but disk attach not success."), 1);
  MPI_AtomicSet(&disk->stDiskState, QRV_DISK_ACTIVE);
}

TEST_F(QueryTest, DiskByNameReadsTheNameWithinItsField) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}});
  std::strcpy(disk->szDeviceName, "varnexa");
  // The buffer is filled with 'x' and is 16 bytes longer than the record, so bytes around the name
  // are not NUL by chance.
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_DISK_INFO_ST) + 16, 'x');
  auto* rec = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(bytes.data());
  std::memset(rec->szDeviceName, 0, sizeof(rec->szDeviceName));
  std::strcpy(rec->szDeviceName, "varnexa");
  ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_INFO_BY_NAME, rec), MPI_RET_OK);
  EXPECT_EQ(rec->uiVlunId, VXIOC_NO_VLUN_ID);

  // A name that fills its 40 bytes is cut within them, in the lookup and in the log.
  std::memset(rec->szDeviceName, 'x', sizeof(rec->szDeviceName));
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_GET_DISK_INFO_BY_NAME, rec), MPI_RET_FAIL);
  // The field has 40 bytes and the last one gives way to the terminating NUL, which leaves 39
  // characters.
  EXPECT_EQ(mark.Count("LPM can't find disk by name {" + std::string(39, 'x') + "}."), 1);
}

// The path and the physical path belong together through their shared id 5, so the path's record
// also reports the failure count, port type and enable switch of the physical path.
TEST_F(QueryTest, PathAndPhysicalPathRecords) {
  LPM_DISK_T* disk = ActiveDisk(0, {{1, 5}});
  LPM_ARRAY_T* array = Array();
  array->scsiCapability = 0x100;
  // Both capability words are merged in the answer: 0x100 and 0x1000000 give 0x1000100.
  array->capabilityExt = 0x1000000;
  LPM_PHYPATH_T* pp = PhyPath(array, 5, 1, 2);
  pp->ucPhyPathPortType = 1;
  pp->uiPhyPathFailedCount = 4;
  // Fills the whole name without a terminator, so the copy into the record has to stop by length
  // and add the NUL itself.
  std::memset(pp->szInitiatorWWN, 'I', LPM_PHYPATH_PORT_NAME_LEN);  // no NUL in the field
  LPM_PATH_T* path = myPaths_[0];
  path->uiSharedCardFlag = 1;
  MPI_AtomicSet(&path->stPathIoState, QRV_PATH_IO_FAILBACK);
  MPI_AtomicSet(&path->stPathReliabilityData.stCmdBusyCount, 6);

  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_INFO_ST), 0);
  auto* rec = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST*>(bytes.data());
  rec->uiDiskId = 0;
  rec->uiPathId = 5;
  ASSERT_EQ(Request(VXIOC_CMD_GET_PATH_INFO, rec), MPI_RET_OK);
  EXPECT_EQ(rec->uiTpgId, 1u);
  EXPECT_EQ(rec->uiArrayId, disk->uiArrayId);
  EXPECT_EQ(rec->uiIoState, QRV_PATH_IO_FAILBACK);
  EXPECT_EQ(rec->bFailback, 1);
  EXPECT_EQ(rec->uiCmdBusy, 6u);
  EXPECT_EQ(rec->uiPhyPathFailed, 4u);
  EXPECT_EQ(rec->uiPortType, 1u);
  EXPECT_EQ(rec->uiCapability, 0x1000100u);
  EXPECT_EQ(rec->bPhyPathEnable, 1);
  EXPECT_EQ(rec->uiSharedCardFlag, 1u);
  rec->uiPathId = 6;
  EXPECT_EQ(Request(VXIOC_CMD_GET_PATH_INFO, rec), MPI_RET_FAIL);

  std::vector<uint8_t> ppBytes(sizeof(VXIOC_DATA_PHYPATH_INFO_ST), 0);
  auto* ppRec = reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST*>(ppBytes.data());
  ppRec->uiPhyPathId = 5;
  ASSERT_EQ(Request(VXIOC_CMD_GET_PHYPATH_INFO, ppRec), MPI_RET_OK);
  EXPECT_EQ(ppRec->uiTpgId, 1u);
  EXPECT_EQ(ppRec->uiLunNum, 2u);
  EXPECT_EQ(ppRec->uiState, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(ppRec->ullFailCount, 4u);
  EXPECT_EQ(ppRec->uiCapability, 0x1000100u);
  // 241 name bytes and a written NUL.
  EXPECT_EQ(std::string(ppRec->szInitiatorWWN), std::string(241, 'I'));
  // An active physical path reports the status its logical paths give it.
  MPI_AtomicSet(&path->stPathState, QRV_PATH_FAILED);
  // The physical path's own state was not touched. Its one logical path is now failed, and that
  // alone turns the reported status to FAILED.
  ASSERT_EQ(Request(VXIOC_CMD_GET_PHYPATH_INFO, ppRec), MPI_RET_OK);
  EXPECT_EQ(ppRec->uiState, LPM_PHYPATH_STATUS_FAILED);
  MPI_AtomicSet(&path->stPathState, QRV_PATH_ACTIVE);
}

// The sum runs across disks and takes only paths with the physical path's id: 3 from disk 0 and 4
// from disk 1 make 7, while the 50 on path 6 stay out.
TEST_F(QueryTest, OutstandingIoIsSummedWithoutTouchingThePhysicalPath) {
  ActiveDisk(0, {{0, 5}});
  ActiveDisk(1, {{0, 5}, {0, 6}});
  LPM_PHYPATH_T* pp = PhyPath(Array(), 5, 0, 2);
  // A marker value: the sum goes to the caller's record, and this field must neither feed it nor
  // be overwritten.
  pp->uiOutstandingIo = 99;
  MPI_AtomicSet(&myPaths_[0]->stPathLBSData.stCmdIoCount, 3);
  MPI_AtomicSet(&myPaths_[1]->stPathLBSData.stCmdIoCount, 4);
  MPI_AtomicSet(&myPaths_[2]->stPathLBSData.stCmdIoCount, 50);  // another physical path

  VXIOC_DATA_PHYPATH_INFO_ST rec = {};
  rec.uiOutstandingIo = 1234;
  LPM_IoctlGetOustandingIOByPhyPath(pp, &rec);
  EXPECT_EQ(rec.uiOutstandingIo, 7u);
  EXPECT_EQ(pp->uiOutstandingIo, 99u);

  // Without room for the disk pointers the field keeps what the caller sent.
  rec.uiOutstandingIo = 1234;
  // Allocation is made to fail for both memory classes, so the table of disk pointers cannot be
  // obtained from either.
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, -1);
  kh::mem_fail_inject(kh::MemClass::kSleeping, 0, -1);
  KlogMark mark;
  LPM_IoctlGetOustandingIOByPhyPath(pp, &rec);
  // Reset before the checks, so that the injected failures do not reach later allocations,
  // including those of TearDown.
  kh::mem_fail_reset();
  EXPECT_EQ(rec.uiOutstandingIo, 1234u);
  EXPECT_EQ(mark.Count("Alloc memory for disks pointer group fail"), 1);
}

TEST_F(QueryTest, HostReservationKeyIsComparedButNeverLogged) {
  // Without the configuration store the key cannot be read.
  VXIOC_DATA_PR_KEY_ST key = {};
  std::strcpy(key.szPrKey, "secret-key-1");
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_CMP_HOST_PR_KEY, &key), MPI_RET_FAIL);
  // The message names the setting that could not be read, not the value the caller sent.
  EXPECT_EQ(mark.Count("Lookup {pr_key} from KCF fail."), 1);
  // The mark was taken before the request, so the count covers what the request logged, its
  // failure message included.
  EXPECT_EQ(mark.Count("secret-key-1"), 0);
}

}  // namespace

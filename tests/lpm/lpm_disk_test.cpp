// Disks: the table by id at its limits, snapshots beyond one old buffer, the pool of 64, lookups
// by serial number, device name and path identity, path counts, and a lookup racing a delete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "kls_log.h"
#include "lpm_test_fixture.h"
#include "lpm_pm.h"

namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

class DiskTest : public lpmtest::TopologyTest {};

int g_diskVisits = 0;
// The walk takes a plain function, so the count is kept in a global that each test resets before a
// walk.
void CountDisk(LPM_DISK_T*, void*) { ++g_diskVisits; }

TEST_F(DiskTest, FullTableFindsTheLastIdRefusesTheNextAndVisitsEveryDisk) {
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  for (uint32_t id = 0; id < LPM_MAX_DISK_NUM; ++id) NewDisk(id, "LUN" + std::to_string(id), "ARRAY", 1);
  EXPECT_EQ(LPM_INTF_DisksGetAllCount(), LPM_MAX_DISK_NUM);
  // A preferred id of LPM_MAX_DISK_NUM is outside the table and so means no preference. With every
  // slot taken the answer is the invalid id.
  EXPECT_EQ(LPM_INTF_DiskGetFreeId(LPM_MAX_DISK_NUM), LPM_INVALID_DISK_ID);

  MPI_REF_T ref{};
  // The literal numbers pin the table size: 16383 is the last valid id and 16384 the first one the
  // lookups must refuse before they index the table.
  LPM_DISK_T* last = LPM_INTF_DiskLookupById(16383, &ref);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->uiDiskId, 16383u);
  LPM_INTF_DiskDeference(last, &ref);
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_DiskLookupById(16384, &ref), nullptr);
  EXPECT_EQ(LogCount(mark, "ERROR", "Lookup Disk ID {16384} failed."), 1);
  EXPECT_EQ(LPM_GetDiskFromDisksGroupById(16384), nullptr);

  // More disks than the 10240 an old snapshot buffer held: all of them are visited.
  g_diskVisits = 0;
  // A null array means no filter, so the disks of all arrays are visited.
  LPM_INTF_DiskExecuteForEachOfArray(nullptr, CountDisk, nullptr);
  EXPECT_EQ(g_diskVisits, static_cast<int>(LPM_MAX_DISK_NUM));
}

TEST_F(DiskTest, FreeIdIsThePreferredOneOrTheLowestFree) {
  NewDisk(0, "LUN0", "ARRAY", 1);
  NewDisk(2, "LUN2", "ARRAY", 2);
  // With 0 and 2 taken, no preference gives 1, the lowest gap. A free preferred id such as 5 is
  // granted as it is, and the taken id 2 falls back to 1, not to the next id above it.
  EXPECT_EQ(LPM_INTF_DiskGetFreeId(LPM_MAX_DISK_NUM), 1u);
  EXPECT_EQ(LPM_INTF_DiskGetFreeId(5), 5u);
  EXPECT_EQ(LPM_INTF_DiskGetFreeId(2), 1u);
  KlogMark mark;
  MPI_REF_T ref{};
  // An id within the range but without a disk fails with the same log line as one beyond the
  // table.
  EXPECT_EQ(LPM_INTF_DiskLookupById(1, &ref), nullptr);
  EXPECT_EQ(LogCount(mark, "ERROR", "Lookup Disk ID {1} failed."), 1);
}

TEST_F(DiskTest, TheSixtyFifthSnapshotFailsAtOnce) {
  NewDisk(0, "LUN0", "ARRAY", 1);
  // Holding every pool entry at once leaves none for the walk below, which needs one for its
  // snapshot of the disks.
  LPM_DISK_MEM_T* taken[LPM_DISK_MEM_POOL_NUM] = {};
  for (auto& entry : taken) {
    entry = LPM_INTF_DiskMemGet();
    ASSERT_NE(entry, nullptr);
  }
  // An empty pool answers null at once and does not wait for an entry to come back.
  EXPECT_EQ(LPM_INTF_DiskMemGet(), nullptr);
  g_diskVisits = 0;
  KlogMark mark;
  // Without a snapshot buffer the walk visits no disk at all and logs an error. It returns nothing
  // to its caller, so the log line is the only sign.
  LPM_INTF_DiskExecuteForEachOfArray(nullptr, CountDisk, nullptr);
  EXPECT_EQ(g_diskVisits, 0);
  EXPECT_EQ(LogCount(mark, "ERROR", "look memory for all disks fail"), 1);
  for (auto* entry : taken) LPM_INTF_DiskMemPut(entry);
  LPM_INTF_DiskExecuteForEachOfArray(nullptr, CountDisk, nullptr);
  EXPECT_EQ(g_diskVisits, 1);
}

TEST_F(DiskTest, SerialAndDeviceNameLookupsCompareWithinTheirTerminators) {
  const std::string sn32(32, 'S');
  LPM_DISK_T* disk = NewDisk(0, sn32, "ARRAY", 1);
  // A name longer than the field is cut to 32 characters and still terminated.
  LPM_INTF_DiskSetDeviceName("vdisk-long-name-that-runs-past-thirty-three", disk);
  EXPECT_EQ(std::strlen(disk->szDeviceName), 32u);
  LPM_INTF_DiskSetDeviceName("varnexa", disk);

  // The key starts zeroed, so byte 32 ends the serial. Writing an X there makes the key longer
  // than the disk's serial, which must no longer match, and neither may the shorter SSS.
  char key[40] = {};
  std::memcpy(key, sn32.data(), 32);
  MPI_REF_T ref{};
  LPM_DISK_T* found = LPM_INTF_DiskLookupBySn(key, &ref);
  EXPECT_EQ(found, disk);
  LPM_INTF_DiskDeference(found, &ref);
  key[32] = 'X';  // the terminator counts
  EXPECT_EQ(LPM_INTF_DiskLookupBySn(key, &ref), nullptr);
  EXPECT_EQ(LPM_INTF_DiskLookupBySn("SSS", &ref), nullptr);

  // A name match without an available path is reported but not handed out, unless any path will do.
  uint8_t matched = 0;
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_DiskLookupByDeviceName("varnexa", &matched, &ref, 0), nullptr);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(LogCount(mark, "ERROR", "found disk deviceName {varnexa} , but with no avaliable path."), 1);
  found = LPM_INTF_DiskLookupByDeviceName("varnexa", &matched, &ref, 1);
  EXPECT_EQ(found, disk);
  LPM_INTF_DiskDeference(found, &ref);
  // The path carries the disk's uuid and array serial, so it is attached to this disk, and the
  // strict lookup that failed above now succeeds.
  ASSERT_NE(AttachPath(NewPath(1, "ARRAY", 0, 1)), nullptr);
  found = LPM_INTF_DiskLookupByDeviceName("varnexa", &matched, &ref, 0);
  EXPECT_EQ(found, disk);
  LPM_INTF_DiskDeference(found, &ref);
  // The flag is still 1 from the lookup before. Clearing it lets the next check show that the
  // shorter name "varnex" is no match, even with the lenient setting.
  matched = 0;
  EXPECT_EQ(LPM_INTF_DiskLookupByDeviceName("varnex", &matched, &ref, 1), nullptr);
  EXPECT_EQ(matched, 0);
}

TEST_F(DiskTest, PathIdentityNeedsTheUuidAndAMatchingArraySerial) {
  LPM_DISK_T* plain = NewDisk(0, "LUN0", "ARRAY-A", 1);
  LPM_DISK_T* special = NewDisk(1, "LUN1", "ARRAY-B", 2);
  special->uiSpecialLun = 0x10;
  // The uuid has to match in every case, as the last row shows with a known array serial. The
  // serial then decides, apart from the exceptions noted at the rows.
  struct Case {
    uint8_t uuid;
    const char* arraySn;
    uint32_t deviceBits;
    LPM_DISK_T* expect;
  } cases[] = {
      {1, "ARRAY-A", 0, plain},
      {1, "ARRAY-Z", 0, nullptr},
      {1, "", 0, plain},            // no array serial: joins a disk that is no special LUN
      {2, "", 0, nullptr},          // ... but not a special one
      {2, "ARRAY-Z", 0x2000000, special},  // a QGW device joins whatever its serial
      {3, "ARRAY-A", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arraySn);
    LPM_PATH_T* path = NewPath(c.uuid, c.arraySn, 0, 1);
    path->capability[1] = c.deviceBits;
    MPI_REF_T ref{};
    // The call returns OK even when no disk fits, so the pointer is the only result. Starting from
    // a non-null value proves that a miss really writes null.
    LPM_DISK_T* disk = reinterpret_cast<LPM_DISK_T*>(1);
    EXPECT_EQ(LPM_INTF_DiskLookupByPath(path, &ref, &disk), MPI_RET_OK);
    EXPECT_EQ(disk, c.expect);
    // In the rows without a match the disk is null here, so the release has to accept that.
    LPM_INTF_DiskDeference(disk, &ref);
    // The path was only used as a search key and never attached to a disk, so the test destroys
    // its lock and frees it here.
    MPI_DiyRemoveLockDestroy(&path->stRemoveLock);
    MPI_MemFree(path, sizeof(LPM_PATH_T));
  }
}

TEST_F(DiskTest, RemovingDisksAreLeftOutOfSnapshotsButFoundBySerial) {
  LPM_DISK_T* removing = NewDisk(0, "LUN0", "ARRAY", 1);
  NewDisk(1, "LUN1", "ARRAY", 2);
  EXPECT_EQ(LPM_PMDiskStateSet(removing, QRV_DISK_REMOVING), MPI_RET_OK);
  // Removal is one-way: a disk in that state cannot be made active again.
  EXPECT_EQ(LPM_PMDiskStateSet(removing, QRV_DISK_ACTIVE), MPI_RET_FAIL);
  LPM_DISK_T* all[4] = {};
  uint32_t count = 0;
  MPI_REF_T ref{};
  // Only disk 1 is returned, and the caller owns a reference on each disk it gets. The serial
  // lookup below still finds the removing disk, so its callers cannot take an active disk for
  // granted.
  LPM_INTF_DisksLookupAll(all, 4, &count, &ref);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(all[0]->uiDiskId, 1u);
  LPM_INTF_DiskDeference(all[0], &ref);
  LPM_DISK_T* found = LPM_INTF_DiskLookupBySn("LUN0", &ref);
  EXPECT_EQ(found, removing);
  LPM_INTF_DiskDeference(found, &ref);
  EXPECT_STREQ(LPM_GetDiskStateName(QRV_DISK_REMOVING), "QRV_DISK_REMOVING");
  // The MIN and MAX values only bound the range and have no name of their own.
  EXPECT_STREQ(LPM_GetDiskStateName(QRV_DISK_STATE_MIN), "unknown disk status");
  EXPECT_STREQ(LPM_GetDiskStateName(QRV_DISK_STATE_MAX), "unknown disk status");
}

TEST_F(DiskTest, PathCountsClassifyByStateEnableAndIoState) {
  LPM_DISK_T* disk = NewDisk(0, "LUN0", "ARRAY", 1);
  // A disabled path is a fault whatever its state. For enabled paths the state decides first, and
  // the I/O state then splits the active ones into good, degraded or not counted.
  struct P {
    uint32_t state;
    uint8_t enable;
    uint32_t io;
  } paths[] = {
      {QRV_PATH_INIT, 1, QRV_PATH_IO_NORMAL},                 // init ok
      {QRV_PATH_INIT, 0, QRV_PATH_IO_NORMAL},                 // fault
      {QRV_PATH_ACTIVE, 1, QRV_PATH_IO_FAILBACK},             // good
      {QRV_PATH_ACTIVE_CHECKING, 1, QRV_PATH_IO_NORMAL},      // good
      {QRV_PATH_ACTIVE, 1, QRV_PATH_IO_BUSY},                 // degraded
      {QRV_PATH_ACTIVE, 1, QRV_PATH_IO_POTENTIAL_FAULT},      // degraded
      {QRV_PATH_ACTIVE, 1, QRV_PATH_IO_SENSITIVE_DELAYED},    // nowhere
      {QRV_PATH_ACTIVE, 1, QRV_PATH_IO_NOT_READY},            // nowhere
      {QRV_PATH_ACTIVE, 0, QRV_PATH_IO_NORMAL},               // fault
      {QRV_PATH_FAILED, 1, QRV_PATH_IO_NORMAL},               // fault
  };
  uint32_t id = 0;
  for (const P& p : paths) {
    // The paths alternate between TPG 0 and 1, so the totals are right only if the count covers
    // all TPGs of the disk.
    LPM_PATH_T* path = NewPath(1, "ARRAY", id % 2, id);
    ASSERT_NE(AttachPath(path, p.state), nullptr);
    path->bIsPathEnable = p.enable;
    MPI_AtomicSet(&path->stPathIoState, static_cast<int32_t>(p.io));
    ++id;
  }
  // Starting at 9 shows that the counters are set and not added to. The results 1, 2, 2 and 3 make
  // 8 of the 10 paths, since two fall into no class.
  uint64_t init = 9, good = 9, degraded = 9, fault = 9;
  EXPECT_EQ(INTF_LPM_DiskGetPathCount(disk, &init, &good, &degraded, &fault), MPI_RET_OK);
  EXPECT_EQ(init, 1u);
  EXPECT_EQ(good, 2u);
  EXPECT_EQ(degraded, 2u);
  EXPECT_EQ(fault, 3u);
  EXPECT_EQ(INTF_LPM_DiskGetPathCount(nullptr, &init, &good, &degraded, &fault), MPI_RET_FAIL);
}

// Run under ASan: a lookup must never touch a disk that is being freed.
TEST_F(DiskTest, LookupByIdRacingADeleteNeverTouchesAFreedDisk) {
  INTF_KLS_SetLevel(KLS_LOG_WARN);
  for (int round = 0; round < 50; ++round) {
    LPM_DISK_T* disk = NewDisk(7, "LUN7", "ARRAY", 1);
    // The disk is taken off the fixture's list because the test frees it itself; left there it
    // would be freed a second time at the end.
    disks_.pop_back();
    std::atomic<bool> stop{false};
    std::atomic<int> hits{0};
    std::thread reader([&] {
      while (!stop.load()) {
        MPI_REF_T ref{};
        LPM_DISK_T* d = LPM_INTF_DiskLookupById(7, &ref);
        if (d != nullptr) {
          // This read happens while the reference is held, and it is the access that would hit
          // freed memory if the delete did not wait for readers.
          if (d->uiDiskId == 7) hits.fetch_add(1);
          LPM_INTF_DiskDeference(d, &ref);
        }
      }
    });
    while (hits.load() == 0) std::this_thread::yield();
    // At least one lookup has succeeded by now, so the reader is known to be running. It is
    // stopped only after the free, so its lookups go on during and after the delete.
    FreeDisk(disk);
    stop.store(true);
    reader.join();
  }
}

}  // namespace

namespace {

class DiskSetterTest : public lpmtest::TopologyTest {};

TEST_F(DiskSetterTest, SyncDataCopiesTheClusterFieldsAndAClusteredDiskDoesNotHoldOn) {
  LPM_DISK_T* src = NewDisk(0, "LUN0", "ARRAY", 1);
  LPM_DISK_T* dst = NewDisk(1, "LUN1", "ARRAY", 2);
  LPM_DISK_T* held = NewDisk(2, "LUN2", "ARRAY", 3);
  LPM_INTF_DiskSetDeviceName("varnexb", src);
  // The key is 8 raw bytes without a terminator, which is why it is compared with memcmp below.
  std::memcpy(src->ucLockKey, "KEY-0001", 8);
  MPI_AtomicSet(&src->stLockState, QRV_PR_REGISTER);
  MPI_AtomicSet(&src->stLockType, 7);
  src->ucAPTPL = 1;
  // The target comes first and the source second. Besides the copied fields, the sync turns off
  // hold-on for the target.
  LPM_INTF_SyncDataforDisk(dst, src);
  EXPECT_STREQ(dst->szDeviceName, "varnexb");
  EXPECT_EQ(std::memcmp(dst->ucLockKey, "KEY-0001", 8), 0);
  EXPECT_EQ(MPI_AtomicRead(&dst->stLockType), 7);
  EXPECT_EQ(dst->ucAPTPL, 1);
  EXPECT_EQ(dst->bDiskCanBeHoldOn, 0);
  // This flag on the target must be set before the sync; it is the exception that lets a clustered
  // disk keep holding on.
  held->bHoldOnForCluster = 1;
  LPM_INTF_SyncDataforDisk(held, src);
  EXPECT_EQ(held->bDiskCanBeHoldOn, 1);
}

TEST_F(DiskSetterTest, AllPathStatesTwinSitePriorityAndTheClusterPathOfADisk) {
  EXPECT_EQ(INTF_LPM_UpdateDisksTwPriorityByPypath(5, 3), MPI_RET_FAIL);  // no disk at all
  LPM_DISK_T* disk = NewDisk(0, "LUN0", "ARRAY", 1);
  LPM_DISK_T* other = NewDisk(1, "LUN1", "ARRAY", 2);
  LPM_PATH_T* a = NewPath(1, "ARRAY", 0, 5);
  LPM_PATH_T* b = NewPath(1, "ARRAY", 1, 6);
  ASSERT_NE(AttachPath(a), nullptr);
  ASSERT_NE(AttachPath(b), nullptr);
  // The two paths lie on different TPGs, so the call has to go through all of them.
  LPM_INTF_DiskSetAllPathesState(disk, QRV_PATH_FAILED);
  EXPECT_EQ(MPI_AtomicRead(&a->stPathState), QRV_PATH_FAILED);
  EXPECT_EQ(MPI_AtomicRead(&b->stPathState), QRV_PATH_FAILED);

  // Path id 6 belongs to the first disk only, so that disk gets 3 and the other keeps 1. A null
  // disk reads as 1 too.
  EXPECT_EQ(INTF_LPM_UpdateDisksTwPriorityByPypath(6, 3), MPI_RET_OK);
  EXPECT_EQ(INTF_LPM_GetDiskTwPriority(disk), 3u);
  EXPECT_EQ(INTF_LPM_GetDiskTwPriority(other), 1u);
  EXPECT_EQ(INTF_LPM_GetDiskTwPriority(nullptr), 1u);

  // The cluster processing uses the first path of an active one-path disk.
  LPM_PATH_T* solo = NewPath(2, "ARRAY", 0, 9);
  ASSERT_NE(AttachPath(solo), nullptr);
  MPI_AtomicSet(&other->stDiskState, QRV_DISK_ACTIVE);
  // The path set is filled by hand, since attaching a path does not by itself put it there for
  // this test. The set must hold exactly one path and the disk must be active.
  other->apstPathSet[0] = solo;
  other->uiNumInPathSet = 1;
  KlogMark mark;
  LPM_INTF_DiskProcessCluster(other);
  EXPECT_EQ(LogCount(mark, "INFO", "process cluster for first path"), 1);
  // The set is emptied again so that it does not keep pointing at a path the fixture frees. With
  // an empty set the disk has no active path, even though solo is still attached.
  other->apstPathSet[0] = nullptr;
  other->uiNumInPathSet = 0;
  EXPECT_EQ(LPM_INTF_DiskIsHaveActivePath(other), 0);
}

TEST_F(DiskSetterTest, DumpsStopOrSkipAtRemovingDisks) {
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  // The removing disk has the lower id and so comes first, which is what lets the two dumps differ
  // on the disk behind it.
  LPM_DISK_T* removing = NewDisk(0, "LUN0", "ARRAY", 1);
  NewDisk(1, "LUN1", "ARRAY", 2);
  ASSERT_NE(AttachPath(NewPath(2, "ARRAY", 0, 4)), nullptr);
  EXPECT_EQ(LPM_PMDiskStateSet(removing, QRV_DISK_REMOVING), MPI_RET_OK);
  KlogMark all;
  // The full dump reports the removing disk and goes on, so disk 1 and its path 4 are still
  // printed.
  EXPECT_EQ(INTF_LPM_DisksPrint(), 0);
  EXPECT_EQ(LogCount(all, "INFO", "disk {0} is in state {26}."), 1);
  EXPECT_EQ(LogCount(all, "INFO", "]uiDiskId=1"), 1);
  EXPECT_EQ(LogCount(all, "INFO", "]uiPathId=4"), 1);
  KlogMark io;
  // The I/O dump ends at the removing disk, so the hold-on list of disk 1 never appears. It
  // returns 0 all the same.
  EXPECT_EQ(INTF_LPM_DisksPrintIO(), 0);
  EXPECT_EQ(LogCount(io, "INFO", "disk {0} is in state {26}."), 1);
  EXPECT_EQ(LogCount(io, "INFO", "uiDiskId={1}Holdonlist start"), 0);
}

}  // namespace

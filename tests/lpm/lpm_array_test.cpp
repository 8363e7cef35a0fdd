// Arrays: creation from the first path and disk, identity by all 20 SN bytes, ids, detach and
// delete-all, lookups of physical paths, TPG names, retry settings and the error-consult task.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kls_log.h"
#include "lpm_err_consult.h"
#include "lpm_test_fixture.h"
#include "lpm_ping.h"

namespace {

using lpmtest::g_vds;
using lpmtest::LogCount;
using mpitest::KlogMark;

// An array is made only from a path that already sits on a disk, so the helper builds the disk,
// attaches the path and then asks for the array. It returns null when no array could be made,
// which the exhaustion test relies on.
class ArrayTest : public lpmtest::TopologyTest {
 protected:
  // A disk with one active path on TPG `tpg`, and the array of that path.
  LPM_ARRAY_T* ArrayFor(uint32_t diskId, const std::string& arraySn, uint8_t uuid, uint32_t tpg = 0,
                        LPM_PATH_T** pathOut = nullptr) {
    // Disk and path get the same uuid and array SN, because that pair is how attaching a path
    // finds its disk.
    LPM_DISK_T* disk = NewDisk(diskId, "LUN" + std::to_string(diskId), arraySn, uuid);
    disk->uiCmdRetryDelay = 7;
    LPM_PATH_T* path = NewPath(uuid, arraySn, tpg, 100 + diskId);
    EXPECT_NE(AttachPath(path), nullptr);
    if (pathOut != nullptr) *pathOut = path;
    LPM_ARRAY_T* array = AttachArray(path);
    // The disk learns its array id only on success. A refused array leaves the field as it was.
    if (array != nullptr) disk->uiArrayId = array->uiArrayId;
    return array;
  }
};

TEST_F(ArrayTest, CreationCopiesFromPathAndDiskAndAsksTheVendorDriver) {
  // A vendor driver that cannot tell the array's mode is no reason to refuse the array. Version
  // 2.9 with an OK answer gives single TPG mode and one synchronous error-consult call; version
  // 2.1 with a failure gives neither, only a warning, and the array is still attached.
  struct Case {
    uint8_t major, minor;
    MPI_RESULT_E conformation;
    uint8_t single;
    int syncErrCalls;
    const char* line;
  } cases[] = {
      {2, 9, MPI_RET_OK, 1, 1, "Getting array conformation succeed, {single tpg mode}"},
      {2, 1, MPI_RET_FAIL, 0, 0, "Getting array conformation fail, set array {not single tpg mode}"},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new double for each row makes syncErrCalls count this row alone.
    g_vds = lpmtest::VdsDouble{};
    g_vds.conformationRet = c.conformation;
    std::string sn = "ARRAY-" + std::to_string(id);
    LPM_DISK_T* disk = NewDisk(id, "LUN" + std::to_string(id), sn, static_cast<uint8_t>(id + 1));
    // These values must be on the disk before the array is attached, since creation copies them
    // once: 5000 into the retry delay and 30000 into the hold-on time.
    disk->uiCmdRetryDelay = 5000;
    disk->iHoldOnTime = 30000;
    LPM_PATH_T* path = NewPath(static_cast<uint8_t>(id + 1), sn, 0, id);
    // The path keeps major and minor at indexes 0 and 2, while the array stores them side by side
    // at 0 and 1.
    path->aucArrayVersion[0] = c.major;
    path->aucArrayVersion[2] = c.minor;
    ASSERT_NE(AttachPath(path), nullptr);
    KlogMark mark;
    LPM_ARRAY_T* array = AttachArray(path);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->uiArrayId, id);
    EXPECT_EQ(MPI_AtomicRead(&array->stArrayState), QRV_ARRAY_ATTACHED);
    EXPECT_EQ(array->bIsSingleTpgMode, c.single);
    EXPECT_EQ(g_vds.syncErrCalls, c.syncErrCalls);
    EXPECT_EQ(LogCount(mark, c.conformation == MPI_RET_OK ? "DEBUG" : "WARN", c.line), 1);
    EXPECT_STREQ(array->szVenDriverName, "kq-default");
    EXPECT_EQ(array->bSendHostInfoFail, 1);
    EXPECT_EQ(array->uiIoRetryDelay, 5000u);
    EXPECT_EQ(array->uiIoholdOnTime, 30000u);
    EXPECT_EQ(std::string(array->aucArraySn), sn);
    EXPECT_EQ(array->aucIntfVersion[0], c.major);
    EXPECT_EQ(array->aucIntfVersion[1], c.minor);
    ++id;
  }
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 2u);
}

TEST_F(ArrayTest, IdentityIsAllTwentySnBytesAndASecondPathFindsTheArray) {
  // The explicit length 7 keeps the byte behind the embedded null. Compared as C strings both
  // serials would read ARRAY and the two arrays would merge into one.
  const std::string snX("ARRAY\0X", 7);
  const std::string snY("ARRAY\0Y", 7);
  LPM_PATH_T* pathA = nullptr;
  LPM_ARRAY_T* a = ArrayFor(0, snX, 1, 0, &pathA);
  LPM_ARRAY_T* b = ArrayFor(1, snY, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 2u);

  // The second path shares uuid and SN with the first but lies on TPG 1, so it must join array a
  // and leave the count at 2.
  LPM_PATH_T* second = NewPath(1, snX, 1, 200);
  ASSERT_NE(AttachPath(second), nullptr);
  KlogMark mark;
  EXPECT_EQ(AttachArray(second), a);
  EXPECT_EQ(LogCount(mark, "INFO", "LPM find array for path"), 1);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 2u);

  MPI_REF_T ref{};
  // The key is a full zero-padded SN buffer, because the lookup compares all 20 bytes and snY
  // itself has only 7.
  char key[LPM_ARRAY_SN_LEN] = {};
  std::memcpy(key, snY.data(), snY.size());
  LPM_ARRAY_T* found = INTF_LPM_ArrayLookupBySn(key, &ref);
  EXPECT_EQ(found, b);
  // A successful lookup holds a reference on the array, which has to be given back with the same
  // ref.
  LPM_ArrayDeference(found, &ref);
}

TEST_F(ArrayTest, IdsAreHandedOutOnceAndExhaustionRefusesNewArrays) {
  // The counter holds the next id to hand out, so the last valid id can still be used once and the
  // request after it must fail.
  g_uiLPMArrayId = LPM_MAX_ARRAY_ID;
  LPM_ARRAY_T* last = ArrayFor(0, "ARRAY-LAST", 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->uiArrayId, LPM_MAX_ARRAY_ID);

  KlogMark mark;
  EXPECT_EQ(ArrayFor(1, "ARRAY-MORE", 2), nullptr);
  EXPECT_EQ(LogCount(mark, "ERROR", "(LPM_EVENT) LPM get available array id fail, array SN {ARRAY-MORE}"), 1);
  EXPECT_EQ(LogCount(mark, "ERROR", "LPM attach a new array for path"), 1);

  // The array without physical path goes away; its id does not come back.
  LPM_PMArrayDetach(LPM_MAX_ARRAY_ID);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 0u);
  // No array is left now, yet creation is still refused. Ids are spent for good, so the limit is
  // on arrays ever created and not on those present.
  KlogMark again;
  EXPECT_EQ(ArrayFor(2, "ARRAY-AGAIN", 3), nullptr);
  EXPECT_EQ(LogCount(again, "ERROR", "get available array id fail"), 1);
}

TEST_F(ArrayTest, DetachKeepsAnArrayWithPhysicalPathsAndDeleteAllStopsWhereNothingMoves) {
  LPM_ARRAY_T* array = ArrayFor(0, "ARRAY-0", 1);
  ASSERT_NE(array, nullptr);
  // This one physical path is enough to make the detach below a no-op, so the count stays at 1.
  NewPhyPath(array, 5, 0, /*lunNum=*/1);
  LPM_PMArrayDetach(array->uiArrayId);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 1u);

  // The physical path still carries a LUN, so its detach leaves it: the delete ends.
  KlogMark mark;
  // That this call returns at all is part of the test: it must notice that a pass removed nothing
  // and stop, or it would loop forever on the array that stays.
  LPM_INTF_PMArrayDelete();
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 1u);
  EXPECT_EQ(LogCount(mark, "ERROR", "LPM delete all arrays stopped, {1} arrays with {1} physical paths are left."), 1);
}

TEST_F(ArrayTest, PhysicalPathQueriesOfAnArray) {
  LPM_ARRAY_T* array = ArrayFor(0, "ARRAY-0", 1);
  ASSERT_NE(array, nullptr);
  // Paths 1, 2 and 3 lie on TPG 3 and path 4 on TPG 4. Path 2 is disabled and path 3 has failed,
  // so queries by id see all four, while queries for usable paths see only 1 and 4.
  NewPhyPath(array, 1, 3);
  NewPhyPath(array, 2, 3, 1, /*enable=*/0);
  NewPhyPath(array, 3, 3, 0, 1, LPM_PHYPATH_STATUS_FAILED);
  NewPhyPath(array, 4, 4, 0);

  uint32_t ids[4] = {};
  KlogMark mark;
  // Three paths match, but the caller allows two. The result is cut to that limit with a warning,
  // and the return value is the number written, not the number found.
  EXPECT_EQ(LPM_INTF_ArrayGetPhyPathIdsByTpgId(array, 3, ids, 2), 2u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 2u);
  EXPECT_EQ(LogCount(mark, "WARN", "LPM physical path id's num is over max{2}, skip residual ids."), 1);
  EXPECT_EQ(LPM_INTF_ArrayGetAllPhyPathIds(ids, 4), 4u);

  LPM_PHYPATH_T* usable[4] = {};
  uint32_t count = 0;
  MPI_REF_T ref{};
  LPM_ArrayPhyPathsLookup(array, usable, 4, &count, &ref);
  ASSERT_EQ(count, 2u);  // enabled and active ones only
  EXPECT_EQ(usable[0]->uiPhyPathId, 1u);
  EXPECT_EQ(usable[1]->uiPhyPathId, 4u);
  // The lookup took a reference on each path it returned, so every entry up to count has to be
  // released.
  for (uint32_t i = 0; i < count; ++i) MPI_DiyRemoveLockRelease(&usable[i]->stRemoveLock);
  EXPECT_EQ(INTF_LPM_GetArrayActivePhyPathNum(array), 2u);
  EXPECT_EQ(LPM_PMGetValidArrayNumber(), 1u);

  LPM_TPG_ENABLE_T* entry = INTF_LPM_ArrayTpgLookup(array, 3, &ref);
  ASSERT_NE(entry, nullptr);
  // The entry counts all paths of the TPG, including the disabled and the failed one.
  EXPECT_EQ(entry->uiPathNum, 3u);
  MPI_DiyRemoveLockRelease(&entry->stRemoveLock);
  EXPECT_EQ(INTF_LPM_ArrayTpgLookup(array, 9, &ref), nullptr);
}

TEST_F(ArrayTest, TpgNamesSkipIdsAboveThirtyOneAndRetrySettingsAreStoredAndLogged) {
  LPM_PATH_T* path = nullptr;
  LPM_ARRAY_T* array = ArrayFor(0, "ARRAY-0", 1, 2, &path);
  ASSERT_NE(array, nullptr);
  LPM_VENDOR_DISK_DATA_T vendor{};
  vendor.uiValid = 1;
  // TPG names have slots 0 to 31. Work id 32 is one too high and must be skipped without a write
  // past the table, while owner id 31 is the last valid slot.
  vendor.uiWorkTpgId = 32;
  vendor.uiOwnerTpgId = 31;
  std::strcpy(vendor.szWorkTpgName, "WORK");
  std::strcpy(vendor.szOwnerTpgName, "OWNER");
  LPM_DISK_T* disk = path->pstTpg->pstDisk;
  disk->pVendorData = &vendor;
  LPM_PMArrayUpdateTpgName(array, disk, path);
  // The vendor data lives on this function's stack, so the disk must let go of it before the test
  // ends.
  disk->pVendorData = nullptr;
  // TPG 2 is the one the path was created on. It gets a name although neither vendor id refers to
  // it.
  EXPECT_STREQ(array->aacTpgName[2], "CTE0.C");
  EXPECT_STREQ(array->aacTpgName[31], "OWNER");

  KlogMark mark;
  const uint32_t seconds = 3;
  const uint32_t times = 9;
  EXPECT_EQ(INTF_LPM_SetArrayIoRetryDelay(array, &seconds), MPI_RET_OK);
  EXPECT_EQ(INTF_LPM_SetArrayIoRetryTimes(array, &times), MPI_RET_OK);
  // The delay is passed in seconds and stored in milliseconds, 3 becoming 3000, and the log shows
  // the stored value. The retry count is stored as given.
  EXPECT_EQ(array->uiIoRetryDelay, 3000u);
  EXPECT_EQ(array->uiIoRetryTimes, 9u);
  EXPECT_EQ(LogCount(mark, "INFO", "array{0} ioRetryDelay is updated to {3000}"), 1);
  EXPECT_EQ(LogCount(mark, "DEBUG", "array{0} ioRetryTimes is updated to {9}"), 1);
}

int g_visits = 0;
// Adding the argument instead of 1 also proves that it is passed through: two arrays with 10 give
// 20.
void CountArray(LPM_ARRAY_T*, uint64_t arg) { g_visits += static_cast<int>(arg); }

TEST_F(ArrayTest, ForEachVisitsEveryArrayAndNothingWithoutArrays) {
  g_visits = 0;
  // The walk over an empty list must not keep any memory it allocated.
  const int64_t live = MPI_GetAllocMemory();
  INTF_LPM_ExecuteFuncForEachArray(CountArray, 1);
  EXPECT_EQ(g_visits, 0);
  EXPECT_EQ(MPI_GetAllocMemory(), live);
  ASSERT_NE(ArrayFor(0, "ARRAY-0", 1), nullptr);
  ASSERT_NE(ArrayFor(1, "ARRAY-1", 2), nullptr);
  INTF_LPM_ExecuteFuncForEachArray(CountArray, 10);
  EXPECT_EQ(g_visits, 20);
}

TEST_F(ArrayTest, ErrorConsultTaskAsksOnlyThroughAnActivePhysicalPath) {
  LPM_PATH_T* path = nullptr;
  LPM_ARRAY_T* array = ArrayFor(0, "ARRAY-0", 1, 0, &path);
  ASSERT_NE(array, nullptr);
  LPM_PHYPATH_T* failed = NewPhyPath(array, 7, 0, 1, 1, LPM_PHYPATH_STATUS_FAILED);
  // The active physical path takes the id of the array's own path, 100, while the failed one has
  // an unrelated id.
  LPM_PHYPATH_T* active = NewPhyPath(array, path->uiPathId, 0);
  // Both calls report that the task is done, so only the vendor call count shows whether a
  // question was sent.
  EXPECT_EQ(LPM_INTF_ArrayErrorConsultPingUpdate(failed), LPM_PING_DONE);
  EXPECT_EQ(g_vds.asyncErrCalls, 0);
  EXPECT_EQ(LPM_INTF_ArrayErrorConsultPingUpdate(active), LPM_PING_DONE);
  EXPECT_EQ(g_vds.asyncErrCalls, 1);

  // Each TPG id has its own list; there is none above 31.
  EXPECT_EQ(LPM_ArrayErrConsultListOf(array, 32), nullptr);
  EXPECT_EQ(LPM_ArrayErrConsultListOf(array, 31), &array->astErrConsultList[31]);
  const LPM_ERR_CONSULT_T e{1, 2, 3, 0x11, 0x00, 0, &g_lpmErrorConsult[QRV_ACT_FAILOVER_TPG]};
  EXPECT_EQ(LPM_INTF_InsertErrConsultList(&e, &array->astErrConsultList[1]), 36);
  EXPECT_EQ(LPM_INTF_LookupErrorConsultByCode(&array->astErrConsultList[1], 1, 2, 3, 0x11, 0).iAction,
            QRV_ACT_FAILOVER_TPG);
  // The entry went into the list of TPG 1, so the same five codes looked up in the list of TPG 0
  // must not find it.
  EXPECT_NE(LPM_INTF_LookupErrorConsultByCode(&array->astErrConsultList[0], 1, 2, 3, 0x11, 0).iAction,
            QRV_ACT_FAILOVER_TPG);
}

}  // namespace

namespace {

TEST_F(ArrayTest, ASyncListEntryGivesItsIdToTheArrayOfItsSn) {
  char sn[LPM_ARRAY_SN_LEN] = {};
  std::memcpy(sn, "ARRAY-SYNC", 10);
  ASSERT_EQ(LPM_ArraySyncArrayInfo(40, sn), MPI_RET_OK);
  EXPECT_EQ(g_uiLPMArrayId, 41u);
  // The lower id 7 must not pull the counter back from 41, or ids already reserved could be handed
  // out again. The literal is padded to 20 bytes because the SN is read at full length.
  ASSERT_EQ(LPM_ArraySyncArrayInfo(7, "ARRAY-UNUSED\0\0\0\0\0\0\0\0"), MPI_RET_OK);
  EXPECT_EQ(g_uiLPMArrayId, 41u);
  KlogMark mark;
  LPM_ARRAY_T* array = ArrayFor(0, "ARRAY-SYNC", 1);
  ASSERT_NE(array, nullptr);
  // The array takes the id 40 reserved for its SN and uses none from the counter, so the next
  // unknown SN still gets 41.
  EXPECT_EQ(array->uiArrayId, 40u);
  EXPECT_EQ(LogCount(mark, "INFO", "lookup Array form sync array list succeed, array sn {ARRAY-SYNC} , array id {40}."), 1);
  LPM_ARRAY_T* other = ArrayFor(1, "ARRAY-OTHER", 2);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->uiArrayId, 41u);
  // The entry never used is cleared with the array layer (TearDown checks its memory).
}

TEST_F(ArrayTest, TheDumpPrintsEveryArrayWithItsEntriesAndPhysicalPaths) {
  INTF_KLS_SetLevel(KLS_LOG_INFO);
  // This SN fills all 20 bytes with no padding, so the dump has to print it whole and nothing from
  // behind it.
  LPM_ARRAY_T* array = ArrayFor(0, "ABCDEFGHIJKLMNOPQRST", 1);
  ASSERT_NE(array, nullptr);
  LPM_PHYPATH_T* pp = NewPhyPath(array, 3, 0);
  pp->ucPhyPathPortType = 3;
  std::strcpy(pp->szInitiatorWWN, "iqn.2026-12.com.example:host");
  KlogMark mark;
  EXPECT_EQ(INTF_LPM_ArrayPrintInfo(), 0);
  EXPECT_EQ(LogCount(mark, "INFO", "g_uiLPMArraysCount       =1"), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "aucArraySn          =ABCDEFGHIJKLMNOPQRST"), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "   uiTpgId       =0"), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "           uiPhyPathId          =3"), 1);
  // The dump masks the first five characters of the initiator name: "iqn.2" becomes five stars and
  // the rest is printed unchanged.
  EXPECT_EQ(LogCount(mark, "INFO", "szInitiatorWWN       =*****026-12.com.example:host"), 1);
}

}  // namespace

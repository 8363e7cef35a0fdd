// Views on a small topology: chunked shard answers asked onward at usCurNum and attached to the
// disks of their domain; overflow marks the array for a new update; vnode views skip a disk being
// removed; the hourly forced refresh; the start gate of the periodic update; unit views pointed at
// by the paths of their physical path.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "khost/clock.h"
#include "lbs.h"
#include "lpm_ioctl_fixture.h"
#include "lpm_ping.h"
#include "lpm_view.h"
#include "mpi_test_env.h"
#include "vds_driver.h"
#include "vds_vendor_data.h"


namespace {

using mpitest::KlogMark;

// Two disks on one array, in shard domains 3 and 4, receive view answers that the tests make up
// themselves. The vendor driver's request callbacks are replaced by recorders that send nothing,
// so a test plays the array: it calls the fill functions with an answer and then looks at what was
// asked next. Partial answers, the count of outstanding requests and the need-update flag live in
// the array context ctx_, while finished views hang on the per-disk align_ entries. The recorders
// are globals and are reset before each test.
std::vector<std::pair<uint32_t, uint32_t>> g_asked;  // (view type, start index)
int g_versionAsks = 0;

// Returns OK without delivering an answer, so a request stays outstanding until the test itself
// fills in the next chunk or lowers the counter.
MPI_RESULT_E RecordView(LPM_PATH_T*, uint32_t type, uint32_t start) {
  g_asked.emplace_back(type, start);
  return MPI_RET_OK;
}
MPI_RESULT_E RecordVersion(LPM_PATH_T*) {
  ++g_versionAsks;
  return MPI_RET_OK;
}

class ViewArrayTest : public lpmioctltest::IoctlTest {
 protected:
  void SetUp() override {
    IoctlTest::SetUp();
    g_asked.clear();
    g_versionAsks = 0;
    driver_.AsyncReportView = RecordView;
    driver_.AsyncUpdateAllView = RecordVersion;
    disk_ = ActiveDisk(0, {{0, 1}});
    other_ = ActiveDisk(1, {{0, 2}});
    for (LPM_DISK_T* d : {disk_, other_}) {
      d->bAlignment = 1;
      // The disk id is the index into align_ and also into myPaths_ in PathOf, so the two disks
      // must have ids 0 and 1.
      d->pAlignInfo = &align_[d->uiDiskId];
      d->uiArrayId = Array()->uiArrayId;
    }
    // Different domains let a test tell a shard view that went to the right disk from one handed
    // to both disks.
    disk_->usDomainId = 3;
    other_->usDomainId = 4;
    for (LPM_PATH_T* p : myPaths_) {
      p->pstVendorDriver = &driver_;
      p->aucArrayVersion[0] = 2;
      p->aucArrayVersion[2] = 19;
    }
    array_ = Array();
    INTF_LPM_InitViewArrayInfo(array_);
    // The context is looked up only after INTF_LPM_InitViewArrayInfo has run for the array; the
    // tests dereference ctx_ unchecked, hence the assertion.
    ctx_ = LPM_ArrayAlignContext(array_);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    INTF_LPM_DiscardViewArrayInfo(array_);
    // The align info is a member of this fixture, not a separate allocation, so the disks let go
    // of it before the base class tears down.
    for (LPM_DISK_T* d : {disk_, other_}) d->pAlignInfo = nullptr;
    IoctlTest::TearDown();
  }
  LPM_PATH_T* PathOf(LPM_DISK_T* d) { return myPaths_[d->uiDiskId]; }

  VDS_DRIVER_T driver_{};
  LPM_DISK_ALIGN_CONTEXT_T align_[2]{};
  LPM_DISK_T* disk_ = nullptr;
  LPM_DISK_T* other_ = nullptr;
  LPM_ARRAY_T* array_ = nullptr;
  LPM_ARRAY_ALIGN_CONTEXT_T* ctx_ = nullptr;
};

// Four chunks of 250 make up 1000 entries. The first three leave the view short and ask for more
// at 250, 500 and 750; the fourth completes it and asks nothing.
TEST_F(ViewArrayTest, ShardChunksAreAskedOnwardAndTheCompleteViewGoesToItsDomain) {
  std::vector<uint16_t> items(250, 9);
  for (uint32_t start = 0; start < 1000; start += 250) {
    SCOPED_TRACE(start);
    ASSERT_EQ(INTF_LPM_FillShardViewInfo(PathOf(disk_), items.data(), 1000, 250), MPI_RET_OK);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> next = {{0, 250}, {0, 500}, {0, 750}};
  EXPECT_EQ(g_asked, next);
  // Filling a chunk does not lower the count, and nothing here calls INTF_LPM_DecreFlushViewCnt,
  // so the three requests remain counted.
  EXPECT_EQ(MPI_AtomicRead(&ctx_->stFlushViewCnt), 3);  // one per onward request
  ASSERT_NE(align_[0].pstShardView, nullptr);
  EXPECT_EQ(align_[0].pstShardView->usTotalNum, 1000);
  EXPECT_EQ(align_[0].pstShardView->ausShard[999], 9);
  EXPECT_EQ(align_[1].pstShardView, nullptr);  // another domain
  EXPECT_TRUE(USI_ListIsEmpty(&ctx_->stCacheShardList));

  // A second complete view of the domain replaces the first.
  LPM_SHARD_VIEW_T* first = align_[0].pstShardView;
  std::vector<uint16_t> all(4, 1);
  ASSERT_EQ(INTF_LPM_FillShardViewInfo(PathOf(disk_), all.data(), 4, 4), MPI_RET_OK);
  // Comparing addresses works only because the old view still exists while the new one is
  // allocated; a block freed first could come back at the same address.
  EXPECT_NE(align_[0].pstShardView, first);
  EXPECT_EQ(align_[0].pstShardView->usTotalNum, 4);
}

TEST_F(ViewArrayTest, AnOverflowingChunkDropsThePartialViewAndAsksAgainNextTime) {
  std::vector<uint16_t> items(300, 1);
  ASSERT_EQ(INTF_LPM_FillShardViewInfo(PathOf(disk_), items.data(), 1000, 300), MPI_RET_OK);
  // Cleared so that the 1 seen below can only come from the overflow. The second chunk would end
  // at 300 + 800 = 1100, past the total of 1000.
  ctx_->bNeedUpdate = 0;
  std::vector<uint16_t> big(800, 1);
  EXPECT_EQ(INTF_LPM_FillShardViewInfo(PathOf(disk_), big.data(), 1000, 800), MPI_RET_FAIL);
  EXPECT_EQ(ctx_->bNeedUpdate, 1);
  EXPECT_TRUE(USI_ListIsEmpty(&ctx_->stCacheShardList));
  EXPECT_EQ(align_[0].pstShardView, nullptr);
  // A vnode answer cut short by a retry loses its cached part too.
  const LPM_VNODE_ITEM_T one[] = {{0, 1, 1}};
  // One item of two announced leaves the view incomplete, so it waits in pstCacheVnode instead of
  // being attached to the disks.
  ASSERT_EQ(INTF_LPM_FillVnodeViewInfo(PathOf(disk_), one, 2, 1), MPI_RET_OK);
  ASSERT_NE(ctx_->pstCacheVnode, nullptr);
  INTF_LPM_ReportViewRetry(PathOf(disk_), LPM_VIEW_TYPE_VNODE);
  EXPECT_EQ(ctx_->pstCacheVnode, nullptr);
}

TEST_F(ViewArrayTest, CompleteVnodeViewGoesToEveryDiskButOneBeingRemoved) {
  // The state alone decides here: both disks are on the same array and have align info, yet the
  // one being removed gets no view.
  MPI_AtomicSet(&other_->stDiskState, QRV_DISK_REMOVING);
  const LPM_VNODE_ITEM_T items[] = {{0, 1, 2}, {1, 0, 5}};
  KlogMark mark;
  ASSERT_EQ(INTF_LPM_FillVnodeViewInfo(PathOf(disk_), items, 2, 2), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("tpgid|cpuid { 1| 2, 0| 5,}"));
  ASSERT_NE(align_[0].pstVnodeView, nullptr);
  // The disk shares the array's vnode view instead of owning a copy, so the view must outlive the
  // disk's pointer to it.
  EXPECT_EQ(align_[0].pstVnodeView, ctx_->pstVnode);
  EXPECT_EQ(align_[1].pstVnodeView, nullptr);
  MPI_AtomicSet(&other_->stDiskState, QRV_DISK_ACTIVE);
}

TEST_F(ViewArrayTest, UnchangedVersionsRefreshOnlyAfterAnHour) {
  // With the clock frozen, time moves only by the explicit steps, which makes the one-second
  // margins around the hour exact.
  mpitest::FrozenClock clock;
  ASSERT_EQ(INTF_LPM_UpdateViewsVersion(array_->aucArraySn, 5, 1), MPI_RET_OK);
  EXPECT_EQ(ctx_->bNeedUpdate, 1);  // the first report differs from all ones
  KlogMark mark;
  INTF_LPM_UpdateAllViews(PathOf(disk_));
  EXPECT_EQ(mark.Count("all views will be updated."), 1);
  struct Step {
    uint64_t seconds;
    int refreshes;
  };
  // The first unchanged answer starts the hour; it runs out after 3600 s.
  for (const Step& s : {Step{0, 0}, Step{3599, 0}, Step{2, 1}, Step{10, 0}}) {
    SCOPED_TRACE(s.seconds);
    // The steps add up to 0, 3599, 3601 and 3611 s after the first unchanged answer. Only 3601 is
    // past the hour; at 3611 the refresh is just 10 s old, so the wait has begun anew.
    kh::clock_step_ns(s.seconds * 1000000000ULL);
    ASSERT_EQ(INTF_LPM_UpdateViewsVersion(array_->aucArraySn, 5, 1), MPI_RET_OK);
    KlogMark step;
    INTF_LPM_UpdateAllViews(PathOf(disk_));
    EXPECT_EQ(step.Count("all views will be updated."), s.refreshes);
  }
  // The array has the full serial number size and is zero-filled behind the text, so comparing the
  // whole length stays inside it.
  char unknown[LPM_ARRAY_SN_LEN + 1] = "NO-SUCH-ARRAY";  // serial numbers are compared whole
  EXPECT_EQ(INTF_LPM_UpdateViewsVersion(unknown, 5, 1), MPI_RET_FAIL);
}

TEST_F(ViewArrayTest, PeriodicUpdateStartsOnlyWhenNothingIsOutstanding) {
  // The alignment switch is shared beyond this test, so its value is kept here and put back at the
  // end.
  const uint8_t saved = INTF_LPM_GetAlignmentStat();
  INTF_LPM_SetAlignmentStat(1);
  EXPECT_EQ(INTF_LPM_PingUpdateAllViewsInfo(array_), 3001);
  EXPECT_EQ(g_versionAsks, 1);
  EXPECT_EQ(MPI_AtomicRead(&ctx_->stFlushViewCnt), 1);
  KlogMark mark;
  // The return value is 3001 whether or not a request goes out, so only g_versionAsks and the log
  // show that this call was held back.
  EXPECT_EQ(INTF_LPM_PingUpdateAllViewsInfo(array_), 3001);  // the first is still outstanding
  EXPECT_EQ(g_versionAsks, 1);
  EXPECT_TRUE(mark.Has("No need to update views info."));
  INTF_LPM_DecreFlushViewCnt(PathOf(disk_));
  EXPECT_EQ(MPI_AtomicRead(&ctx_->stFlushViewCnt), 0);
  // The count is back at 0 by now, so the switch being off is the only thing left that can stop
  // the request.
  INTF_LPM_SetAlignmentStat(0);
  EXPECT_EQ(INTF_LPM_PingUpdateAllViewsInfo(array_), 3001);
  EXPECT_EQ(g_versionAsks, 1);
  INTF_LPM_SetAlignmentStat(saved);
}

TEST_F(ViewArrayTest, UnitViewIsPointedAtByThePathsOfItsPhysicalPath) {
  LPM_PHYPATH_T* phy = PhyPath(array_, 1, 0);
  // The upper half of an item is the TPG and the lower half the CPU: 0x00050003 puts TPG 5 in slot
  // 0 with mask bit 3, and 0x00000001 puts TPG 0 in slot 1. Slot 2 stays unused and reads 0x20,
  // which is above the largest TPG an item can carry, 0x1F.
  const uint32_t items[] = {0x00050003, 0x00000001};
  ASSERT_EQ(INTF_LPM_FillUnitViewInfo(PathOf(disk_), items, 2, 2), MPI_RET_OK);
  EXPECT_EQ(phy->aucUnitTpgMap[0], 5);
  EXPECT_EQ(phy->ausUnitCpuMask[0], 1u << 3);
  EXPECT_EQ(phy->aucUnitTpgMap[1], 0);
  EXPECT_EQ(phy->aucUnitTpgMap[2], 0x20);
  // The path points into the arrays of the physical path and holds no copy, so a later change
  // there is seen through the path at once.
  EXPECT_EQ(PathOf(disk_)->apUnitView[0], phy->aucUnitTpgMap);
  EXPECT_EQ(PathOf(disk_)->apUnitView[1], phy->ausUnitCpuMask);
  EXPECT_EQ(PathOf(other_)->apUnitView[0], nullptr);  // on physical path 2
  // The path filter now reaches TPG 5 CPU 3 only.
  LPM_PRIVATE_CMD_T ctx{};
  ctx.usTpgKey = 5;
  ctx.usCpuKey = 3;
  EXPECT_EQ(INTF_LPM_FilterAlignmentPath(&ctx, PathOf(disk_)), MPI_RET_OK);
  ctx.usCpuKey = 4;
  EXPECT_EQ(INTF_LPM_FilterAlignmentPath(&ctx, PathOf(disk_)), MPI_RET_FAIL);
  // Five different TPGs do not fit the four slots. The refused answer must not disturb the map,
  // because paths are already filtering by it.
  const uint32_t five[] = {0x00000001, 0x00010001, 0x00020001, 0x00030001, 0x00040001};
  EXPECT_EQ(INTF_LPM_FillUnitViewInfo(PathOf(disk_), five, 5, 5), MPI_RET_FAIL);
  EXPECT_EQ(phy->aucUnitTpgMap[0], 5);  // unchanged
}

}  // namespace

namespace {

TEST_F(ViewArrayTest, SlicingParametersReportAChangeOnce) {
  VDS_DISK_BASIC_INFO_T info{};
  info.granularity = 3;
  info.skipStep = 1;
  info.sliceSizeShiftInByte = 20;
  info.sliceIdShift = 2;
  // The align info starts zeroed, so the first call finds a difference, stores the values and
  // reports true; the second compares equal. Changing a single field is enough for another true.
  EXPECT_TRUE(INTF_LPM_GetGranularityInfo(&info, disk_));
  EXPECT_FALSE(INTF_LPM_GetGranularityInfo(&info, disk_));
  EXPECT_EQ(align_[0].sliceSizeShiftInByte, 20);
  info.sliceIdShift = 3;
  EXPECT_TRUE(INTF_LPM_GetGranularityInfo(&info, disk_));
  EXPECT_FALSE(INTF_LPM_GetGranularityInfo(nullptr, disk_));
}

TEST_F(ViewArrayTest, AttachProbesTakeAttachedViewsOrAskForThemSoon) {
  LPM_PHYPATH_T* phy = PhyPath(array_, 1, 0);
  // Attaching takes the unit view from the path's physical path, so the link is set by hand here
  // and removed again at the end of the test.
  PathOf(disk_)->pstPhyPath = phy;
  // A long period is set first so that the drop to 5000 is visible. Setting it can fail when the
  // task is not there, and then the period is not checked.
  const bool haveTask = LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_VIEWS, 60000) == MPI_RET_OK;
  ctx_->bNeedUpdate = 0;
  INTF_LPM_AlignmentAttach(PathOf(disk_));
  EXPECT_EQ(ctx_->bNeedUpdate, 1);
  if (haveTask) {
    EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(LPM_PING_TASK_VIEWS), 5000);
  }
  EXPECT_EQ(PathOf(disk_)->apUnitView[0], phy->aucUnitTpgMap);

  // With both views attached the probe hands them over and asks nothing.
  std::vector<uint16_t> shard(2, 0);
  ASSERT_EQ(INTF_LPM_FillShardViewInfo(PathOf(disk_), shard.data(), 2, 2), MPI_RET_OK);
  const LPM_VNODE_ITEM_T items[] = {{0, 1, 2}};
  ASSERT_EQ(INTF_LPM_FillVnodeViewInfo(PathOf(disk_), items, 1, 1), MPI_RET_OK);
  // Detaching clears only the disk's pointers. The array context keeps both views, which is why
  // the next attach can hand them back without raising bNeedUpdate.
  INTF_LPM_AlignmentDettach(disk_);
  EXPECT_EQ(align_[0].pstShardView, nullptr);
  EXPECT_EQ(align_[0].pstVnodeView, nullptr);
  ctx_->bNeedUpdate = 0;
  INTF_LPM_AlignmentAttach(PathOf(disk_));
  EXPECT_EQ(ctx_->bNeedUpdate, 0);
  EXPECT_NE(align_[0].pstShardView, nullptr);
  EXPECT_EQ(align_[0].pstVnodeView, ctx_->pstVnode);
  PathOf(disk_)->pstPhyPath = nullptr;
}

}  // namespace

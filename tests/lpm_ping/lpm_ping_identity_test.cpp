// LUN identity: a differing WWN fences the disk once, the disk's WWN read back unfences it path
// by path, empty answers change nothing; capability flags by array version; page C0's bit 0.
#include <gtest/gtest.h>

#include <cstring>

#include "lpm_ping_fixture.h"
#include "lpm_ping_identity.h"
#include "khost/clock.h"
#include "usi.h"
#include "vlm_vlun.h"
#include "vds_driver.h"

namespace pingtest {
namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

// Feeds WWN answers, capability words and page C0 values straight into the identity handlers and
// checks the marks they leave on a disk and its two paths. Both paths lead to the same disk but
// start from different initiator ports, so a test can answer on one and look at the other. SetUp
// copies the serial of a_ into the disk, which makes aucSn the value that later counts as the
// disk's own WWN.
class IdentityTest : public PingTest {
 protected:
  void SetUp() override {
    PingTest::SetUp();
    disk_ = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
    lpmtest::PortSpec other;
    other.ini = "21000024ff3a1b02";
    a_ = AttachedPath(1, "ARRAY-SN-0001", 0);
    b_ = AttachedPath(1, "ARRAY-SN-0001", 0, other);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    std::memcpy(disk_->aucSn, a_->aucSn, sizeof(disk_->aucSn));
  }
  LPM_DISK_T* disk_ = nullptr;
  LPM_PATH_T* a_ = nullptr;
  LPM_PATH_T* b_ = nullptr;
};

TEST_F(IdentityTest, AnotherWwnFencesTheDiskOnceAndItsOwnUnfencesPathByPath) {
  const std::string other = "60000000000000000000000000000abc";
  KlogMark fence;
  LPM_AsyncGetLunWwnDoHandle(0, a_, MPI_RET_OK, other.c_str());
  EXPECT_EQ(disk_->bWwnChanged, 1);
  // The answer came in on a_ alone, yet b_ is fenced with it, because the fence covers the whole
  // disk.
  for (LPM_PATH_T* p : {a_, b_}) {
    EXPECT_EQ(p->bWwnInconsistent, 1);
    EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_FAILED));
    EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&p->stLunState)), QRV_PATH_LUN_STATE_FAULT);
  }
  EXPECT_EQ(LogCount(fence, "ERROR", "disk{0} wwn is inconsistent"), 1);
  KlogMark again;
  LPM_AsyncGetLunWwnDoHandle(0, b_, MPI_RET_OK, other.c_str());
  EXPECT_EQ(LogCount(again, "ERROR", "wwn is inconsistent"), 0) << "fenced already";
  // Failed or empty answers change nothing.
  LPM_AsyncGetLunWwnDoHandle(0, a_, MPI_RET_FAIL, disk_->aucSn);
  LPM_AsyncGetLunWwnDoHandle(0, a_, MPI_RET_OK, "");
  LPM_AsyncGetLunWwnDoHandle(0, a_, MPI_RET_OK, "00000000000000000000000000000000");
  // The disk is still fenced at this point, so an answer wrongly taken as the disk's own would
  // show up as a cleared mark.
  EXPECT_EQ(disk_->bWwnChanged, 1);
  EXPECT_EQ(a_->bWwnInconsistent, 1);
  KlogMark back;
  LPM_AsyncGetLunWwnDoHandle(0, a_, MPI_RET_OK, disk_->aucSn);
  // The disk's mark falls with the first matching answer, while b_ keeps its own; the two levels
  // can therefore disagree until each path has answered.
  EXPECT_EQ(disk_->bWwnChanged, 0);
  EXPECT_EQ(a_->bWwnInconsistent, 0);
  EXPECT_EQ(b_->bWwnInconsistent, 1) << "each path comes off with its own answer";
  EXPECT_EQ(LogCount(back, "INFO", "disk{0} and path{"), 1);
  LPM_AsyncGetLunWwnDoHandle(0, b_, MPI_RET_OK, disk_->aucSn);
  EXPECT_EQ(b_->bWwnInconsistent, 0);
  // The log mark was set before the answer on a_, so this count covers the answers of both paths.
  EXPECT_EQ(LogCount(back, "INFO", "is recovered."), 3);
  // A path whose LUN fault was this mark is probed again by task 3.
  EXPECT_EQ(LPM_PingIsDetectLunFaultLogicPath(b_), 1);
}

TEST_F(IdentityTest, AFencedDiskAsksEveryPathAndAnUnfencedOneAsksOne) {
  int asked = 0;
  // A lambda that becomes a plain function pointer cannot capture, so it reaches the local count
  // through this static pointer.
  static int* counter = nullptr;
  counter = &asked;
  VDS_DRIVER_T drv = lpmtest::g_testVds;
  drv.AsyncReportDiskWwnChange = [](LPM_PATH_T*) { ++*counter; };
  a_->pstVendorDriver = &drv;
  b_->pstVendorDriver = &drv;
  EXPECT_EQ(LPM_QueryDiskWWNWithNoActiveIO(disk_), 3001);
  EXPECT_EQ(asked, 1);
  // One marked path is enough to widen the query: the count goes from 1 to 2 although a_ carries
  // no mark.
  b_->bWwnInconsistent = 1;
  asked = 0;
  EXPECT_EQ(LPM_QueryDiskWWNWithNoActiveIO(disk_), 3001);
  EXPECT_EQ(asked, 2);
  b_->bWwnInconsistent = 0;
  // drv lives in this stack frame, so both paths get the shared driver back before the test
  // returns; otherwise they would keep a dangling pointer into teardown.
  a_->pstVendorDriver = &lpmtest::g_testVds;
  b_->pstVendorDriver = &lpmtest::g_testVds;
}

TEST_F(IdentityTest, AlignmentBitFollowsTheArrayVersionAndIsNeverCleared) {
  struct Case {
    uint8_t major, minor;
    uint32_t cap;
    uint8_t aa, align;
  };
  // Bit 7 gives active-active on either version, but alignment only on 2.8. Bit 10 gives alignment
  // from 2.9 on and nothing on 2.8. So 1u << 7 yields 1, 1 on 2.8 and 1, 0 on 2.9.
  const Case cases[] = {
      {2, 8, 1u << 7, 1, 1}, {2, 8, 1u << 10, 0, 0}, {2, 9, 1u << 10, 0, 1},
      {2, 9, 1u << 7, 1, 0}, {3, 0, 1u << 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " cap " + std::to_string(c.cap));
    // The update sets this bit but does not clear it, so it is reset for each case; the 1 left by
    // the third case would otherwise fail the fourth.
    disk_->bAlignment = 0;
    a_->aucArrayVersion[0] = c.major;
    // The minor version sits at index 2, not 1.
    a_->aucArrayVersion[2] = c.minor;
    a_->capability[0] = c.cap;
    LPM_PingUpdateDiskCapability(disk_, a_);
    EXPECT_EQ(disk_->bActiveActive, c.aa);
    EXPECT_EQ(disk_->bAlignment, c.align);
  }
  disk_->bAlignment = 1;
  a_->capability[0] = 0;
  LPM_PingUpdateDiskCapability(disk_, a_);
  EXPECT_EQ(disk_->bAlignment, 1);
}

TEST_F(IdentityTest, PageC0KeepsTheAggregateBitWithoutAConversion) {
  disk_->uiSpecialLun = 0x1;
  disk_->uiSpecialLunAttr = 0x0;
  a_->uiSpecialLun = 0x40;
  a_->uiSpecialLunAttr = 0x3;
  // No vlun: nothing is queued.
  VLM_VLUN_T* saved = disk_->pstVLun;
  disk_->pstVLun = nullptr;
  LPM_PingTakeC0PageIntoDisk(disk_, a_);
  EXPECT_EQ(disk_->uiSpecialLun, 0x40u);
  // The path reports 0x3 and the disk held 0x0: bit 1 is taken and bit 0 stays at the disk's 0,
  // which gives 0x2.
  EXPECT_EQ(disk_->uiSpecialLunAttr, 0x2u) << "no conversion queued: bit 0 kept";
  // A common vlun whose disk now reports the TwinSite bit: its conversion is queued.
  disk_->uiSpecialLun = 0x1;
  // The deferred work queue is started only if there is none yet, and the same flag decides below
  // whether this test stops it.
  const bool usi = g_pstUSIDeferredWorkQueue == nullptr;
  kh::clock_set_factor(1);
  if (usi) {
    ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  }
  // Static storage zeroes the fields not set below and keeps the vlun off the stack while queued
  // work may refer to it.
  static VLM_VLUN_T s_stVLun{};
  ASSERT_EQ(MPI_SpinLockInitialize(&s_stVLun.stVLunLock), MPI_RET_OK);
  s_stVLun.ucType = VLM_VLUN_TYPE_COMMON;
  MPI_AtomicSet(&s_stVLun.stState, VLUN_ACTIVE);
  disk_->pstVLun = &s_stVLun;
  LPM_PingTakeC0PageIntoDisk(disk_, a_);
  EXPECT_EQ(disk_->uiSpecialLunAttr, 0x3u) << "a conversion queued: bit 0 taken";
  if (usi) INTF_USI_Fini();
  kh::clock_set_factor(0);
  disk_->pstVLun = saved;
  EXPECT_EQ(s_stVLun.pstAggreInfo, nullptr);  // the vlun has no disk to join
}

// One call takes 60 off a delay that is above zero and leaves a zero alone. The result is not
// clamped: 120 becomes 60, but 30 becomes -30, so a delay that has run out can be negative as well
// as zero.
TEST_F(IdentityTest, DiskInfoTaskCountsTheTrespassDelaysDown) {
  disk_->iTimeoutLunTrespassDelayTime = 120;
  disk_->iSensitiveLunTrespassDelayTime = 0;
  disk_->iTwStopToNormalTresspassDelayTime = 30;
  EXPECT_EQ(LPM_PingUpdateDiskInfo(disk_), 3001);
  EXPECT_EQ(disk_->iTimeoutLunTrespassDelayTime, 60);
  EXPECT_EQ(disk_->iSensitiveLunTrespassDelayTime, 0);
  EXPECT_EQ(disk_->iTwStopToNormalTresspassDelayTime, -30);
}

}  // namespace
}  // namespace pingtest

// Sub-command 30: admission by switch, capability, active physical paths and the attach age on a
// stepped clock; array lookup by serial number then id; the record handed to the builder (build
// type, interface version source, bounded text fields) as the SCSI alarm data shows it; failed
// sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "khost/clock.h"
#include "lpm_alarm.h"
#include "lpm_ioctl_fixture.h"
#include "mpi_test_env.h"
#include "mpi_time.h"
#include "vds_driver.h"
#include "lpm_alarm_transport.h"
#include "vlm_cmd.h"
#include "lbs.h"
#include "lpm_pm.h"

namespace {

using lpmioctltest::Request;
using mpitest::KlogMark;

using alarmtest::g_transport;

// Reads the power-on clock that the attach stamp is written and compared in; t starts zeroed.
uint64_t NowSeconds() {
  MPI_TIME_T t{};
  MPI_GetPowerOnTime(&t);
  return t.ullSeconds;
}

// Every test starts with an admissible array: switch on, capability bit set, one physical path
// looked up for it, and attach age zero. A test then breaks one condition at a time.
class AlarmTest : public lpmioctltest::IoctlTest {
 protected:
  void SetUp() override {
    IoctlTest::SetUp();
    alarmtest::Install();
    g_uiLPMAlarmEnable = 1;
    disk_ = ActiveDisk(0, {{0, 1}, {1, 2}}, "ARRAY-SN-0123456789X");  // 20 characters
    // Both the build and the send go through the SCSI driver, so the recording transport can read
    // the finished alarm bytes from the command.
    for (LPM_PATH_T* p : myPaths_) p->pstVendorDriver = &g_vdsScsiDriver;
    INTF_LPM_LbSelectOptimalPathSet(disk_, 1, 0);
    array_ = Array("ARRAY-SN-0123456789X");
    // The lines below write through array_; a fatal failure here also keeps the test body from
    // running.
    ASSERT_NE(array_, nullptr);
    array_->scsiCapability = 1u << 1;
    // The array gets version 2, 9 and the physical path 2, 12. Only the second byte differs, so
    // byte 21 of the sent data tells which of the two was used.
    array_->aucIntfVersion[0] = 2;
    array_->aucIntfVersion[1] = 9;
    phy_ = PhyPath(array_, 1, 0);
    phy_->aucIntfVersion[0] = 2;
    phy_->aucIntfVersion[1] = 12;
    // Makes the attach age 0, so tests that create alarms of type 1 or 2 must first step the clock
    // past 30 s.
    LPM_INTF_PMSetAttachStamp(NowSeconds(), array_);
  }
  void TearDown() override {
    alarmtest::Remove();
    // Set again here because a failed ASSERT can leave a test while the switch is still 0.
    g_uiLPMAlarmEnable = 1;
    IoctlTest::TearDown();
  }
  // Builds a record that passes both lookups and names physical path 1. Texts filled to the last
  // byte force the reader to bound its copies. Needs array_ from SetUp.
  VXIOC_DATA_COMMON_ST Alarm(uint32_t type, uint32_t op) {
    VXIOC_DATA_COMMON_ST rec = lpmioctltest::Common(VXIOC_COMMON_SET_ALARM_INFO);
    VXIOC_DATA_ALARM_INFO_ST& a = rec.unData.stAlarm;
    a.uiSerial = 0x01020304;
    a.uiAlarmType = type;
    a.uiOpcode = op;
    a.uiCtrlId = '2';
    std::memset(a.szInitiatorWwn, 'I', sizeof(a.szInitiatorWwn));  // no terminator
    std::memset(a.szTargetWwn, 'T', sizeof(a.szTargetWwn));
    std::memcpy(a.szHostSerial, "HOSTSN01", 8);
    a.uiArrayId = array_->uiArrayId;
    std::memcpy(a.szArraySn, "ARRAY-SN-0123456789X", 20);
    a.szArraySn[20] = 'Z';  // the field's last byte is not part of the serial number
    a.uiPhyPathId = 1;
    a.uiPortType = 1;
    std::memset(a.szBoardDesc, 'B', sizeof(a.szBoardDesc));
    std::memset(a.szPortDesc, 'P', sizeof(a.szPortDesc));
    return rec;
  }
  MPI_RESULT_E Send(VXIOC_DATA_COMMON_ST& rec) { return Request(VXIOC_CMD_COMMON, &rec); }
  // Calls the handler directly to read its result (the registry turns failures into 1031).
  MPI_RESULT_E Handle(VXIOC_DATA_COMMON_ST& rec) { return LPM_IoctlSetAlarmInfo(&rec); }

  mpitest::FrozenClock clock_;
  LPM_DISK_T* disk_ = nullptr;
  LPM_ARRAY_T* array_ = nullptr;
  LPM_PHYPATH_T* phy_ = nullptr;
};

TEST_F(AlarmTest, CreateAlarmsWaitThirtySecondsAfterAttachClearAndTakeoverDoNot) {
  struct Case {
    uint64_t afterSec;
    uint32_t type, op;
    MPI_RESULT_E ret;
  };
  // afterSec counts from the attach, not from the previous case, and must not decrease, because
  // the unsigned difference taken below would wrap. The times 0, 20 and 31 give steps of 0, 20 and
  // 11 s.
  const Case cases[] = {
      {0, 2, 1, MPI_RET_NOTHING_DONE},  {0, 2, 2, MPI_RET_OK}, {0, 4, 1, MPI_RET_OK},
      {20, 1, 1, MPI_RET_NOTHING_DONE}, {20, 5, 2, MPI_RET_OK}, {31, 1, 1, MPI_RET_OK},
      {31, 3, 1, MPI_RET_OK},
  };
  const uint64_t attach = NowSeconds();
  uint64_t elapsed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.afterSec) + "s type " + std::to_string(c.type) + " op " +
                 std::to_string(c.op));
    kh::clock_step_ns((c.afterSec - elapsed) * 1000000000ULL);
    elapsed = c.afterSec;
    // Puts the original stamp back before each case, since the handler can rewrite it, as the end
    // of this test shows. The age is then exactly afterSec.
    LPM_INTF_PMSetAttachStamp(attach, array_);
    g_transport.sent.clear();
    VXIOC_DATA_COMMON_ST rec = Alarm(c.type, c.op);
    EXPECT_EQ(Handle(rec), c.ret);
    // Must stay fatal: the checks below index sent[0], which does not exist if nothing was sent.
    ASSERT_EQ(g_transport.sent.size(), c.ret == MPI_RET_OK ? 1u : 0u);
    if (c.ret == MPI_RET_OK) {
      EXPECT_EQ(g_transport.sent[0].arrayId, array_->uiArrayId);
      EXPECT_EQ(g_transport.sent[0].data[32], c.type);
      EXPECT_EQ(g_transport.sent[0].data[31], c.op);
    }
  }
  // An attach stamp in the future is pulled back to now and refuses this once.
  LPM_INTF_PMSetAttachStamp(NowSeconds() + 100, array_);
  VXIOC_DATA_COMMON_ST rec = Alarm(2, 1);
  EXPECT_EQ(Handle(rec), MPI_RET_NOTHING_DONE);
  // Exact equality holds because the clock stands still between the call and this read.
  EXPECT_EQ(LPM_INTF_PMGetAttachStamp(array_), NowSeconds());
}

// The result tells the refusals apart: a switch that is off or an unknown array gives
// MPI_RET_FAIL, while a missing capability or no active path gives MPI_RET_NOTHING_DONE. Each
// block restores what it changed, so the next one fails for its own reason only.
TEST_F(AlarmTest, RefusalsReachNothingOfTheArray) {
  // Past the 30 s wait, so the attach age cannot be what refuses an alarm here.
  kh::clock_step_ns(31ULL * 1000000000ULL);
  {
    SCOPED_TRACE("switch off");
    g_uiLPMAlarmEnable = 0;
    KlogMark mark;
    VXIOC_DATA_COMMON_ST rec = Alarm(4, 2);
    EXPECT_EQ(Handle(rec), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("The alarm switch is ON, can not send alarminfo to array."));
    // Starts at 7 so that reading 0 proves the command wrote the value.
    VXIOC_DATA_VALUE_ST value = {7};
    ASSERT_EQ(Request(VXIOC_CMD_GET_ALARM_ENABLE, &value), MPI_RET_OK);
    EXPECT_EQ(value.uiValue, 0u);
    g_uiLPMAlarmEnable = 1;
  }
  {
    SCOPED_TRACE("no path alarm capability");
    array_->scsiCapability = 0;
    // Bit 0 is the wrong bit: a nonzero capability word alone must not admit the alarm.
    array_->nvmeCapability = 1u << 0;
    VXIOC_DATA_COMMON_ST rec = Alarm(4, 2);
    EXPECT_EQ(Handle(rec), MPI_RET_NOTHING_DONE);
    array_->nvmeCapability = 1u << 1;  // either word carries it
    EXPECT_EQ(Handle(rec), MPI_RET_OK);
    array_->scsiCapability = 1u << 1;
    array_->nvmeCapability = 0;
    // Drops the one alarm that was admitted above, so the final check for an empty list covers the
    // refusals alone.
    g_transport.sent.clear();
  }
  {
    SCOPED_TRACE("no active physical path");
    phy_->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE + 1;
    VXIOC_DATA_COMMON_ST rec = Alarm(2, 2);
    EXPECT_EQ(Handle(rec), MPI_RET_NOTHING_DONE);
    phy_->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
  }
  {
    SCOPED_TRACE("unknown array");
    VXIOC_DATA_COMMON_ST rec = Alarm(2, 2);
    // 14 bytes are 13 characters and the terminator, which cuts off the rest of the old serial
    // number.
    std::memcpy(rec.unData.stAlarm.szArraySn, "NO-SUCH-ARRAY", 14);
    // The id must be unknown too, otherwise the lookup falls back to it and finds the array.
    rec.unData.stAlarm.uiArrayId = array_->uiArrayId + 100;
    EXPECT_EQ(Handle(rec), MPI_RET_FAIL);
    EXPECT_NE(Send(rec), MPI_RET_OK);
  }
  EXPECT_TRUE(g_transport.sent.empty());
}

// No clock step is needed, as a clear alarm does not wait for the attach age.
TEST_F(AlarmTest, UnknownSerialNumberWithKnownIdStillSends) {
  KlogMark mark;
  VXIOC_DATA_COMMON_ST rec = Alarm(4, 2);
  std::memcpy(rec.unData.stAlarm.szArraySn, "NO-SUCH-ARRAY", 14);
  ASSERT_EQ(Send(rec), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("Can't find the arraywwn {NO-SUCH-ARRAY} in kernel data. Will not send the alarm {4}."));
  ASSERT_EQ(g_transport.sent.size(), 1u);
  EXPECT_EQ(g_transport.sent[0].arrayId, array_->uiArrayId);
}

TEST_F(AlarmTest, PathAlarmCarriesPhysicalPathVersionElseTheArraysAndBoundedTexts) {
  kh::clock_step_ns(31ULL * 1000000000ULL);
  VXIOC_DATA_COMMON_ST rec = Alarm(2, 1);
  ASSERT_EQ(Handle(rec), MPI_RET_OK);
  // No physical path has id 99, so the second alarm takes its version from the array.
  rec.unData.stAlarm.uiPhyPathId = 99;
  KlogMark mark;
  ASSERT_EQ(Handle(rec), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("physical path{99} lookup fail, set version by array."));
  ASSERT_EQ(g_transport.sent.size(), 2u);
  EXPECT_EQ(g_transport.sent[0].data[20], 2);
  EXPECT_EQ(g_transport.sent[0].data[21], 12);  // the physical path's version
  EXPECT_EQ(g_transport.sent[1].data[21], 9);   // the array's
  // Refers into g_transport.sent, so no further alarm may be sent while d is in use: a growing
  // vector can move its elements.
  const std::vector<uint8_t>& d = g_transport.sent[0].data;
  // Sixteen characters of each WWN and description, and nothing of the field beyond.
  EXPECT_EQ(std::string(d.begin() + 106, d.begin() + 122), std::string(16, 'T'));
  EXPECT_EQ(d[122], 0);
  EXPECT_EQ(std::string(d.begin() + 138, d.begin() + 154), std::string(16, 'I'));
  EXPECT_EQ(d[154], 0);
  // The two descriptions lie back to back, 176 + 16 = 192, so no zero byte separates them.
  EXPECT_EQ(std::string(d.begin() + 176, d.begin() + 192), std::string(16, 'B'));
  EXPECT_EQ(std::string(d.begin() + 192, d.begin() + 208), std::string(16, 'P'));
  EXPECT_EQ(std::memcmp(&d[33], "HOSTSN01", 8), 0);
  EXPECT_TRUE(mark.Has("Alarm Information: type{path disconnect : 0x2}, action{create alarm : 1}, SN{0x1020304}"));
  // The log prints the 20 characters and the trailing Z, although the lookup matched without it.
  EXPECT_TRUE(mark.Has("alarm array sn[ARRAY-SN-0123456789XZ]"));
}

TEST_F(AlarmTest, TpgAlarmsPrintTheirControllerAndAFailedSendIsReported) {
  kh::clock_step_ns(31ULL * 1000000000ULL);
  KlogMark mark;
  VXIOC_DATA_COMMON_ST rec = Alarm(1, 1);
  ASSERT_EQ(Send(rec), MPI_RET_OK);
  ASSERT_EQ(g_transport.sent.size(), 1u);
  // Offset 106 depends on the alarm type: here it holds the controller character, in a path alarm
  // the first character of the target WWN.
  EXPECT_EQ(g_transport.sent[0].data[106], '2');
  EXPECT_EQ(g_transport.sent[0].data[105], 1);
  EXPECT_TRUE(mark.Has("controller id is {1 : 0x32}"));
  EXPECT_TRUE(mark.Has("sync send alarm type{1} action{1} success with pathid{"));

  struct Case {
    uint8_t drv, status;
  };
  // Either status alone must fail the send: first a driver error with SCSI status 0, then driver
  // success with SCSI status 2.
  for (const Case& c : {Case{VX_DRVRET_NO_PATH, 0}, Case{VX_DRVRET_SUCCESS, 2}}) {
    g_transport.answerDrv = c.drv;
    g_transport.answerStatus = c.status;
    KlogMark failMark;
    EXPECT_EQ(Handle(rec), MPI_RET_FAIL);
    EXPECT_TRUE(failMark.Has("sync send alarm type{1} action{1} fail with pathid{"));
  }
}

}  // namespace

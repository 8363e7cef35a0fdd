// Sense decisions of the SCSI driver: every row of the status and sense-key tables with its
// action and LUN-fault mark, the sense-length gates, and the merged logging.
#include <string>

#include <gtest/gtest.h>

#include "drv_test_util.h"
#include "kls_merge_log.h"
#include "kls_merge_park.h"
#include "vds_scsi_fixture.h"
#include "vds_sense.h"
#include "lpm_cmd.h"

namespace vdsscsitest {
namespace {

// Keeps one command on one path and rewrites its status and sense bytes for each decision. The
// disk, TPG and path numbers 3, 1 and 7 given here reappear in the expected log text.
class SenseTest : public ScsiTest {
 protected:
  void SetUp() override {
    // The base fixture has to be up before the disk and path are made, and TearDown frees the
    // command before the base goes down.
    ScsiTest::SetUp();
    disk_ = ScsiDisk(3);
    path_ = ScsiPath(disk_, 1, 7);
    cmd_ = LPM_INTF_CmdNonVlunAlloc();
    ASSERT_NE(cmd_, nullptr);
    cmd_->pstLpmCmd->pstPath = path_;
    // With the driver status fixed at success, the SCSI status and sense bytes are the only input
    // that changes between calls.
    cmd_->ucDrvStatus = VX_DRVRET_SUCCESS;
    // 0x2A is WRITE(10); the merged line prints it as the op.
    cmd_->stScsi.aucCdb[0] = 0x2A;
  }
  void TearDown() override {
    LPM_INTF_CmdNonVlunFree(cmd_);
    ScsiTest::TearDown();
  }
  // Resets the LUN state first, so that a fault set by one decision cannot leak into the next.
  // LunFault therefore has to be read before Decide is called again.
  QRV_ACT_T Decide(uint8_t status, uint8_t senseLen, uint8_t key, uint8_t asc, uint8_t ascq) {
    MPI_AtomicSet(&path_->stLunState, QRV_PATH_LUN_STATE_NORMAL);
    cmd_->stScsi.ucScsiStatus = status;
    cmd_->stScsi.ucSenseLen = senseLen;
    cmd_->stScsi.ucSenseKey = key;
    cmd_->stScsi.ucAsc = asc;
    cmd_->stScsi.ucAscq = ascq;
    // A start value that no row expects, so a parser that sets no action fails the comparison.
    QRV_ACT_T action = QRV_ACT_STATE_MIN;
    g_vdsScsiDriver.ParseSpecificCmdErr(cmd_->pstLpmCmd, &action);
    return action;
  }
  bool LunFault() { return MPI_AtomicRead(&path_->stLunState) == QRV_PATH_LUN_STATE_FAULT; }

  LPM_DISK_T* disk_ = nullptr;
  LPM_PATH_T* path_ = nullptr;
  VLM_CMD_T* cmd_ = nullptr;
};

// One input and its expected outcome. Status 0x02 is CHECK CONDITION, the only status here whose
// rows carry sense data.
struct Row {
  uint8_t status, len, key, asc, ascq;
  QRV_ACT_T action;
  bool fault;
};

// The fault mark goes with the failover actions: each row that fails over to a path or TPG marks
// the LUN, and no other row does. The length gate depends on the key: 05 with 25/00 counts from 3
// bytes on, while 02 with 04/0C is passed up at 11 bytes and fails over the TPG at 12.
TEST_F(SenseTest, EveryRowOfTheTables) {
  // The key matters as much as the code pair: 55/01 fails over the TPG under keys 02 and 04 but is
  // a plain command error under 03.
  const Row rows[] = {
      // statuses
      {0x00, 0, 0, 0, 0, QRV_ACT_SUCCESS, false},
      {0x08, 0, 0, 0, 0, QRV_ACT_BUSY_RETRY, false},
      {0x18, 0, 0, 0, 0, QRV_ACT_CMD_ERROR, false},
      {0x22, 0, 0, 0, 0, QRV_ACT_RETRY_DEC, false},
      {0x28, 0, 0, 0, 0, QRV_ACT_BUSY_RETRY, false},
      {0x40, 0, 0, 0, 0, QRV_ACT_RETRY_DEC, false},
      // sense length gates
      {0x02, 2, 0x02, 0x04, 0x0C, QRV_ACT_CMD_ERROR, false},
      {0x02, 2, 0x05, 0x25, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 2, 0x04, 0x55, 0x01, QRV_ACT_CMD_ERROR, false},
      {0x02, 2, 0x06, 0x29, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 3, 0x05, 0x25, 0x00, QRV_ACT_FAILOVER_PATH, true},
      {0x02, 11, 0x02, 0x04, 0x0C, QRV_ACT_CMD_ERROR, false},
      // not ready
      {0x02, 12, 0x02, 0x04, 0x01, QRV_ACT_BUSY_RETRY, false},
      {0x02, 12, 0x02, 0x04, 0x03, QRV_ACT_FAILOVER_PATH, true},
      {0x02, 12, 0x02, 0x04, 0x0A, QRV_ACT_CMD_ERROR, false},
      {0x02, 12, 0x02, 0x04, 0x0C, QRV_ACT_FAILOVER_TPG, true},
      {0x02, 18, 0x02, 0x20, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x02, 0x55, 0x01, QRV_ACT_FAILOVER_TPG, true},
      {0x02, 18, 0x02, 0x04, 0x02, QRV_ACT_CMD_ERROR, false},
      // medium error
      {0x02, 18, 0x03, 0x11, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x03, 0x20, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x03, 0x55, 0x01, QRV_ACT_CMD_ERROR, false},
      // hardware error
      {0x02, 18, 0x04, 0x55, 0x01, QRV_ACT_FAILOVER_TPG, true},
      {0x02, 18, 0x04, 0x67, 0x0A, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x04, 0x00, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x04, 0x55, 0x00, QRV_ACT_CMD_ERROR, false},
      // illegal request
      {0x02, 18, 0x05, 0x20, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x21, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x24, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x25, 0x00, QRV_ACT_FAILOVER_PATH, true},
      {0x02, 18, 0x05, 0x25, 0x01, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x26, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x26, 0x06, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x26, 0x07, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x26, 0x08, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x05, 0x26, 0x09, QRV_ACT_CMD_ERROR, false},
      // unit attention
      {0x02, 18, 0x06, 0x29, 0x00, QRV_ACT_RETRY_DEC, false},
      {0x02, 18, 0x06, 0x2A, 0x06, QRV_ACT_RETRY_DEC, false},
      {0x02, 18, 0x06, 0x2A, 0x09, QRV_ACT_RETRY_DEC, false},
      {0x02, 18, 0x06, 0x3F, 0x0E, QRV_ACT_RETRY_DEC, false},
      {0x02, 18, 0x06, 0x3F, 0x01, QRV_ACT_RETRY_DEC, false},
      // data protect
      {0x02, 18, 0x07, 0x27, 0x07, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x07, 0x30, 0x0C, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x07, 0x30, 0x00, QRV_ACT_CMD_ERROR, false},
      // aborted command
      {0x02, 18, 0x0B, 0x00, 0x00, QRV_ACT_RETRY_DEC, false},
      {0x02, 18, 0x0B, 0x00, 0x01, QRV_ACT_CMD_ERROR, false},
      // unknown keys
      {0x02, 18, 0x00, 0x00, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x01, 0x00, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x09, 0x00, 0x00, QRV_ACT_CMD_ERROR, false},
      {0x02, 18, 0x0F, 0x00, 0x00, QRV_ACT_CMD_ERROR, false},
  };
  // The merging thread does not run here: every decision is taken and nothing is logged.
  ASSERT_FALSE(KLS_MergeLogThreadIsRuning());
  mpitest::KlogMark mark;
  for (const Row& r : rows) {
    // The int casts are needed because a uint8_t would be streamed as a character. std::hex stays
    // in force until changed, so the length switches to decimal and back.
    SCOPED_TRACE(testing::Message() << std::hex << "status " << int(r.status) << " len " << std::dec << int(r.len)
                                    << std::hex << " key " << int(r.key) << " " << int(r.asc) << "/" << int(r.ascq));
    EXPECT_EQ(Decide(r.status, r.len, r.key, r.asc, r.ascq), r.action);
    EXPECT_EQ(LunFault(), r.fault);
  }
  EXPECT_EQ(vdstest::Lines(mark, "ERROR", "VDS", "sensekey"), 0);
  EXPECT_EQ(vdstest::Lines(mark, "WARN", "VDS", "Cmd scsi status"), 0);
}

// Two equal decisions and one different one must give two lines. Start and stop run on a fast
// clock, the decisions on a frozen one.
TEST_F(SenseTest, MergedLinesOncePerKeyWhileTheThreadRuns) {
  {
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    ASSERT_EQ(KLS_MergeLogInit(), MPI_RET_OK);
  }
  // Decisions taken before the thread runs are not logged, as the table test shows, so the test
  // has to wait for it.
  ASSERT_TRUE(drvtest::WaitUntil([] { return KLS_MergeLogThreadIsRuning(); }, 5.0));
  mpitest::KlogMark mark;
  {
    // With time standing still and the thread parked, no merge period can end between the two
    // equal decisions, which would split them into two lines.
    drvtest::ClockSpeed frozen(0);
    EXPECT_TRUE(drvtest::ParkMergeThread());
    EXPECT_EQ(Decide(0x02, 18, 0x06, 0x2A, 0x06), QRV_ACT_RETRY_DEC);
    EXPECT_EQ(Decide(0x02, 18, 0x06, 0x2A, 0x06), QRV_ACT_RETRY_DEC);
    EXPECT_EQ(Decide(0x02, 18, 0x0B, 0x00, 0x01), QRV_ACT_CMD_ERROR);
  }
  {
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    // The lines are counted only after the merge log has been shut down, when no more output can
    // be pending from the thread.
    KLS_MergeLogFini();
  }
  // Expected once although the decision was taken twice, because both calls share the same key,
  // code pair and device.
  EXPECT_EQ(vdstest::Lines(mark, "ERROR", "VDS",
                           "Cmd sensekey is \"unit attention\", work tpg has changed, action is \"decrease retry\".sense "
                           "length {18},sense key {0x06},asc/ascq {0x2a/06},op {0x2a},cmd {"),
            1);
  EXPECT_EQ(vdstest::Lines(mark, "ERROR", "VDS",
                           "Cmd sensekey is \"abort command\", but sense data unknown, action is \"pass to upper layer\"."),
            1);
  // Two is one unit attention line plus one abort line; a repeated decision that slipped through
  // would make it three.
  EXPECT_EQ(vdstest::Lines(mark, "ERROR", "VDS", "(disk (3),tpg {1},path {7})"), 2);
}

}  // namespace
}  // namespace vdsscsitest

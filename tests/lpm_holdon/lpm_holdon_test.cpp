// I/O hold-on: commands of a disk without a usable path are held and resubmitted in order when a
// path returns, fail once the time is over (task 5 on khost's stepped clock), and the command hold
// of an I/O suspension, the turn-off request and the configured time behave at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "drv_test_util.h"
#include "khost/clock.h"
#include "lpm_holdon.h"
#include "lpm_test_fixture.h"
#include "usi.h"
#include "lpm_cmd.h"
#include "lpm_path_release.h"
#include "lpm_ping.h"
#include "vlm_cmd.h"

namespace {

using lpmtest::TopologyTest;

// A driver command of a disk whose completions are recorded in order.
struct HeldCmd {
  VLM_CMD_T cmd{};
  LPM_PRIVATE_CMD_T lpm{};
  int id = 0;
};

// Completions arrive on the driver's threads: a command's id and its status are recorded together,
// and a wait sees both or neither.
std::mutex g_doneMutex;
std::vector<int> g_done;
std::vector<uint8_t> g_doneStatus;

void RecordDone(VLM_CMD_T* cmd, uint64_t arg) {
  std::lock_guard<std::mutex> hold(g_doneMutex);
  g_done.push_back(static_cast<int>(arg));
  g_doneStatus.push_back(cmd->ucDrvStatus);
}

std::vector<VLM_CMD_T*> g_senderDone;
void SenderDone(VLM_CMD_T* cmd, uint64_t) { g_senderDone.push_back(cmd); }

class HoldOnTest : public TopologyTest {
 protected:
  void SetUp() override {
    {
      drvtest::ClockSpeed fast(drvtest::kFastClock);
      ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
    }
    TopologyTest::SetUp();
    g_done.clear();
    g_doneStatus.clear();
    g_senderDone.clear();
    disk_ = NewDisk(7, "LUNSN7", "ARRAYSN", 0x27);
    LPM_INTF_HoldOnDiskAlloc(disk_);
    MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
    LPM_INTF_PingResetTaskTimes();
  }
  void TearDown() override {
    // Nothing may stay held on a disk that is freed.
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    EXPECT_TRUE(drvtest::WaitUntil([&] { return disk_->bHoldOnWorkQueued == 0; }));
    EXPECT_TRUE(USI_ListIsEmpty(&disk_->stHoldOnCmdList));
    cmds_.clear();
    TopologyTest::TearDown();
    INTF_USI_Fini();
  }

  HeldCmd* Cmd() {
    cmds_.push_back(std::make_unique<HeldCmd>());
    HeldCmd* c = cmds_.back().get();
    c->id = static_cast<int>(cmds_.size());
    c->lpm.pstDisk = disk_;
    c->cmd.pstLpmCmd = &c->lpm;
    USI_ListInit(&c->cmd.stNode);
    VLM_CmdPushDone(&c->cmd, static_cast<uint64_t>(c->id), RecordDone);
    return c;
  }
  uint32_t State() const { return LPM_HoldOnState(disk_); }
  void StepSeconds(uint64_t s) { kh::clock_step_ns(s * 1000000000ull); }
  bool WaitDone(size_t n) {
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    return drvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> hold(g_doneMutex);
      return g_done.size() >= n && disk_->bHoldOnWorkQueued == 0;
    });
  }

  LPM_DISK_T* disk_ = nullptr;
  std::vector<std::unique_ptr<HeldCmd>> cmds_;
};

TEST_F(HoldOnTest, CommandWithoutPathIsHeldAndTheStartTimeEndsAtTheFirstTaskRun) {
  // The 60 ms start value is under a second: the hold ends at the first run of task 5.
  HeldCmd* c = Cmd();
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&c->cmd, SenderDone), 1);
  EXPECT_EQ(State(), QRV_DISK_IN_HOLDON);
  EXPECT_EQ(c->cmd.uiScheduleDelay, LPM_HOLDON_CMD_SCHEDULE_DELAY_MS);
  EXPECT_EQ(c->cmd.uiDeferred, 1u);
  EXPECT_EQ(disk_->bHoldOnWorkStop, 1);
  EXPECT_EQ(disk_->iDiskHoldOnInterval, 60);
  uint8_t needUpdate = 0;
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_DISK_HOLDON, nullptr, &needUpdate));
  EXPECT_EQ(needUpdate, 1);

  EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(disk_), 3001);
  EXPECT_EQ(State(), QRV_DISK_OUT_HOLDON);
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(g_doneStatus[0], VX_DRVRET_NO_PATH);

  // Out of hold-on: a new command is not held, a detach goes ahead.
  HeldCmd* d = Cmd();
  EXPECT_EQ(LPM_INTF_HoldOnCmdHandle(&d->cmd, SenderDone), 0);
  EXPECT_EQ(LPM_INTF_HoldOnStartPend(disk_), 0);
  VLM_CmdPopDone(&d->cmd);
}

struct NoHoldCase {
  const char* name;
  uint32_t diskState;
  uint32_t inPathSet;
  uint8_t canHold;
  uint32_t holdMs;
  uint8_t wwnChanged;
};

TEST_F(HoldOnTest, CommandIsNotHeldWhenTheDiskMustNotHold) {
  const NoHoldCase cases[] = {
      {"disk not active", QRV_DISK_INIT, 0, 1, 60000, 0},
      {"paths in the path set", QRV_DISK_ACTIVE, 1, 1, 60000, 0},
      {"hold-on not allowed", QRV_DISK_ACTIVE, 0, 0, 60000, 0},
      {"time zero", QRV_DISK_ACTIVE, 0, 1, 0, 0},
      {"WWN changed", QRV_DISK_ACTIVE, 0, 1, 60000, 1},
  };
  for (const NoHoldCase& k : cases) {
    SCOPED_TRACE(k.name);
    MPI_AtomicSet(&disk_->stDiskState, static_cast<int32_t>(k.diskState));
    disk_->uiNumInPathSet = k.inPathSet;
    disk_->bDiskCanBeHoldOn = k.canHold;
    disk_->iHoldOnTime = k.holdMs;
    disk_->bWwnChanged = k.wwnChanged;
    HeldCmd* c = Cmd();
    EXPECT_EQ(LPM_INTF_HoldOnCmdHandle(&c->cmd, SenderDone), 0);
    EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
    EXPECT_TRUE(USI_ListIsEmpty(&disk_->stHoldOnCmdList));
    VLM_CmdPopDone(&c->cmd);
  }
  disk_->uiNumInPathSet = 0;
  disk_->bWwnChanged = 0;
}

TEST_F(HoldOnTest, ActivePathHandsTheCommandBackWithLinkDown) {
  // A path became active again while the path set is still empty.
  MPI_AtomicSet(&disk_->stDiskPriority, QRV_DISK_PRIORITY_NORMAL);
  HeldCmd* c = Cmd();
  EXPECT_EQ(LPM_INTF_HoldOnCmdHandle(&c->cmd, SenderDone), 1);
  ASSERT_EQ(g_senderDone.size(), 1u);
  EXPECT_EQ(c->cmd.ucDrvStatus, VX_DRVRET_LINK_DOWN);
  EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
  VLM_CmdPopDone(&c->cmd);
}

TEST_F(HoldOnTest, PathAttachDrainsInHeldOrderAndTimeoutFailsWhatIsHeld) {
  ASSERT_EQ(LPM_INTF_HoldOnSetDiskCfgIoPendTime(disk_, "10"), MPI_RET_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  uint64_t earliest = 0;
  ASSERT_EQ(LPM_INTF_HoldOnPingGetTaskTimeForDisk(disk_, &earliest), MPI_RET_OK);
  const uint64_t start = disk_->stHoldOnStartTime.ullSeconds;
  EXPECT_EQ(earliest, start + (disk_->stHoldOnStartTime.ullMicroSeconds != 0 ? 1 : 0) + 10);

  StepSeconds(9);
  EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(disk_), 3001);
  EXPECT_EQ(State(), QRV_DISK_IN_HOLDON);
  EXPECT_TRUE(g_done.empty());

  LPM_INTF_HoldOnPathAttach(disk_);
  EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
  EXPECT_EQ(disk_->iDiskHoldOnInterval, 0);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(g_done, (std::vector<int>{1, 2, 3}));

  // A second loss of all paths runs into the time limit.
  g_done.clear();
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  StepSeconds(10);
  EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(disk_), 3001);
  EXPECT_EQ(State(), QRV_DISK_OUT_HOLDON);
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(g_doneStatus.back(), VX_DRVRET_NO_PATH);

  // A path attach brings a timed-out disk back too.
  LPM_INTF_HoldOnPathAttach(disk_);
  EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
}

TEST_F(HoldOnTest, DetachIsPutOffWhileHeldAndGoesAheadOnceTimedOut) {
  struct Row {
    uint32_t before;
    uint8_t result;
    uint32_t after;
  };
  const Row rows[] = {
      {QRV_DISK_NO_HOLDON, 1, QRV_DISK_IN_HOLDON},
      {QRV_DISK_IN_HOLDON, 1, QRV_DISK_IN_HOLDON},
      {QRV_DISK_CMD_HOLDON, 1, QRV_DISK_CMD_HOLDON},
      {QRV_DISK_OUT_HOLDON, 0, QRV_DISK_OUT_HOLDON},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.before);
    LPM_HoldOnSetState(disk_, r.before);
    MPI_FlagReadLock(&disk_->stDiskRwLock);
    EXPECT_EQ(LPM_INTF_HoldOnStartPend(disk_), r.result);
    MPI_FlagReadUnlock(&disk_->stDiskRwLock);
    EXPECT_EQ(State(), r.after);
  }
}

// A disk whose hold-on is off (suspension time 0), or that is not working, is not held at its
// detach: it leaves at once, where a disk with a time waits for a path to come back.
TEST_F(HoldOnTest, ADetachHoldsOnlyAWorkingDiskWithASuspensionTime) {
  struct Row {
    const char* what;
    const char* seconds;
    uint32_t diskState;
    uint8_t held;
    uint32_t after;
  };
  const Row rows[] = {
      {"suspension time 30 s", "30", QRV_DISK_ACTIVE, 1, QRV_DISK_IN_HOLDON},
      {"suspension time 0", "0", QRV_DISK_ACTIVE, 0, QRV_DISK_NO_HOLDON},
      {"suspension time 0, disk starting", "0", QRV_DISK_INIT, 0, QRV_DISK_NO_HOLDON},
      {"disk disabled", "30", QRV_DISK_DISABLE, 0, QRV_DISK_NO_HOLDON},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LPM_HoldOnSetState(disk_, QRV_DISK_NO_HOLDON);
    ASSERT_EQ(LPM_INTF_HoldOnSetDiskCfgIoPendTime(disk_, r.seconds), MPI_RET_OK);
    MPI_AtomicSet(&disk_->stDiskState, static_cast<int32_t>(r.diskState));
    MPI_FlagWriteLock(&disk_->stDiskRwLock);
    EXPECT_EQ(LPM_INTF_HoldOnStartPend(disk_), r.held);
    MPI_FlagWriteUnlock(&disk_->stDiskRwLock);
    EXPECT_EQ(State(), r.after);
  }
  MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
  LPM_HoldOnSetState(disk_, QRV_DISK_NO_HOLDON);
}

TEST_F(HoldOnTest, ADetachWhileThePathsAreLetGoOfEndsTheHoldAndSendsBackWhatItHeld) {
  // Task 5 walks no removing disk: a hold the detach left on would keep its commands (and the
  // disk's vlun open) for good, and the module's exit would wait on it forever.
  for (const uint32_t state : {QRV_DISK_IN_HOLDON, QRV_DISK_CMD_HOLDON}) {
    SCOPED_TRACE(state);
    HeldCmd* c = Cmd();
    ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&c->cmd, SenderDone), 1);
    LPM_HoldOnSetState(disk_, state);
    LPM_INTF_SetReleasingAllPaths(1);
    MPI_FlagWriteLock(&disk_->stDiskRwLock);
    EXPECT_EQ(LPM_INTF_HoldOnStartPend(disk_), 0);
    MPI_FlagWriteUnlock(&disk_->stDiskRwLock);
    LPM_INTF_SetReleasingAllPaths(0);
    EXPECT_EQ(State(), QRV_DISK_OUT_HOLDON);
    ASSERT_TRUE(WaitDone(cmds_.size()));
    LPM_HoldOnSetState(disk_, QRV_DISK_NO_HOLDON);
  }
  EXPECT_EQ(g_doneStatus, std::vector<uint8_t>(2, VX_DRVRET_NO_PATH));
}

TEST_F(HoldOnTest, CommandHoldStopLeavesTheStateToTask5AndPathAttachDoesNotEndIt) {
  LPM_INTF_CtrlDiskHoldonForCmd(disk_, 5000);
  EXPECT_EQ(State(), QRV_DISK_CMD_HOLDON);
  HeldCmd* a = Cmd();
  HeldCmd* b = Cmd();
  EXPECT_EQ(LPM_INTF_HandleHoldonForCmd(&a->cmd), 1);
  EXPECT_EQ(LPM_INTF_HandleHoldonForCmd(&b->cmd), 1);
  EXPECT_EQ(disk_->bHoldOnWorkStop, 0);

  StepSeconds(2);
  uint32_t total = 0, remain = 0;
  LPM_INTF_GetDiskHoldonTimeInfoForCmd(disk_, &total, &remain);
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(remain, 3000u);

  LPM_INTF_HoldOnPathAttach(disk_);
  EXPECT_EQ(State(), QRV_DISK_CMD_HOLDON);

  LPM_INTF_CtrlDiskHoldonForCmd(disk_, 0);
  EXPECT_EQ(State(), QRV_DISK_CMD_HOLDON);
  EXPECT_EQ(disk_->iHoldOnTimeForCmd, 0);
  LPM_INTF_GetDiskHoldonTimeInfoForCmd(disk_, &total, &remain);
  EXPECT_EQ(remain, 0u);
  HeldCmd* c = Cmd();
  EXPECT_EQ(LPM_INTF_HandleHoldonForCmd(&c->cmd), 0);
  VLM_CmdPopDone(&c->cmd);

  EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(disk_), 3001);
  EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(g_done, (std::vector<int>{3, 1, 2}));
}

TEST_F(HoldOnTest, DrainRestartsOnlyTheCommandsListedWhenItStarted) {
  // The first restarted command is held again (all paths gone once more): the drain stops, the
  // rest go back ahead of it and wait for the next drain.
  disk_->iHoldOnTime = 30000;
  HeldCmd* a = Cmd();
  HeldCmd* b = Cmd();
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&a->cmd, SenderDone), 1);
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&b->cmd, SenderDone), 1);
  HeldCmd* again = Cmd();
  static HeldCmd* s_again;
  static LPM_DISK_T* s_disk;
  s_again = again;
  s_disk = disk_;
  // a's restart completes through this entry first, which holds another command.
  VLM_CmdPushDone(&a->cmd, 0, [](VLM_CMD_T*, uint64_t) {
    EXPECT_EQ(LPM_INTF_HoldOnCmdHandle(&s_again->cmd, SenderDone), 1);
    EXPECT_EQ(LPM_HoldOnState(s_disk), QRV_DISK_IN_HOLDON);
  });
  LPM_INTF_HoldOnPathAttach(disk_);
  {
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    ASSERT_TRUE(drvtest::WaitUntil([&] { return disk_->bHoldOnWorkQueued == 0; }));
  }
  EXPECT_TRUE(g_done.empty());  // a's own entry is still below the test's
  std::vector<VLM_CMD_T*> order;
  for (USI_LIST_T* p = disk_->stHoldOnCmdList.pstNext; p != &disk_->stHoldOnCmdList; p = p->pstNext) {
    order.push_back(USI_LIST_ENTRY(p, VLM_CMD_T, stNode));
  }
  EXPECT_EQ(order, (std::vector<VLM_CMD_T*>{&b->cmd, &again->cmd}));
  VLM_CmdPopDone(&a->cmd);
  EXPECT_EQ(INTF_LPM_AwakeHoldIoUpper(disk_), 0);
  EXPECT_EQ(g_done, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g_doneStatus, (std::vector<uint8_t>{VX_DRVRET_NO_PATH, VX_DRVRET_NO_PATH, VX_DRVRET_NO_PATH}));
  EXPECT_EQ(MPI_PercpuRead(&disk_->atCmdCount), 0);
}

TEST_F(HoldOnTest, HeldCommandsFailUpwardWhenTheDiskIsBeingRemoved) {
  disk_->iHoldOnTime = 30000;
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  disk_->stRemoveLock.ucRemoving = 1;  // the disk's removal has begun
  LPM_INTF_HoldOnPathAttach(disk_);
  disk_->stRemoveLock.ucRemoving = 0;
  EXPECT_TRUE(USI_ListIsEmpty(&disk_->stHoldOnCmdList));
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(g_doneStatus, (std::vector<uint8_t>{VX_DRVRET_NO_PATH, VX_DRVRET_NO_PATH}));
}

// The other roads out of a hold on a disk whose removal has begun fail what is held too (no drain
// may run for it any more): the hold's time running out and a path that becomes usable again.
TEST_F(HoldOnTest, TimeOverOrAUsablePathFailsWhatIsHeldOnADiskBeingRemoved) {
  struct Road {
    const char* name;
    void (*end)(LPM_DISK_T*);
  };
  const Road roads[] = {
      {"time over",
       [](LPM_DISK_T* d) {
         d->iHoldOnTime = 0;
         EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(d), 3001);
       }},
      {"path usable again",
       [](LPM_DISK_T* d) {
         d->uiNumInPathSet = 1;
         EXPECT_EQ(LPM_HandleHoldonForPathStateChange(d), MPI_RET_OK);
         d->uiNumInPathSet = 0;
       }},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    g_done.clear();
    g_doneStatus.clear();
    LPM_HoldOnSetState(disk_, QRV_DISK_NO_HOLDON);
    disk_->iHoldOnTime = 30000;
    ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
    ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
    disk_->stRemoveLock.ucRemoving = 1;  // the disk's removal has begun
    r.end(disk_);
    disk_->stRemoveLock.ucRemoving = 0;
    EXPECT_TRUE(USI_ListIsEmpty(&disk_->stHoldOnCmdList));
    ASSERT_TRUE(WaitDone(2));
    EXPECT_EQ(g_doneStatus, (std::vector<uint8_t>{VX_DRVRET_NO_PATH, VX_DRVRET_NO_PATH}));
  }
}

// A disk whose removal was taken back works again: a path that attaches ends its hold and
// resends what is held, as on an active disk.
TEST_F(HoldOnTest, PathAttachDrainsADiskWhoseRemovalWasTakenBack) {
  disk_->iHoldOnTime = 30000;
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_REMOVING_CANCEL);
  LPM_INTF_HoldOnPathAttach(disk_);
  EXPECT_EQ(State(), QRV_DISK_NO_HOLDON);
  ASSERT_TRUE(WaitDone(1));
  MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
}

TEST_F(HoldOnTest, TurnOffRequestZeroesTheTimesAndRunsTask5AtOnce) {
  EXPECT_EQ(LPM_INTF_TurnOffLunIoSuspension(4242), MPI_RET_IOCTL_FAIL);
  disk_->iHoldOnTime = 30000;
  ASSERT_EQ(LPM_INTF_HoldOnCmdHandle(&Cmd()->cmd, SenderDone), 1);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_DISK_HOLDON, 600000), MPI_RET_OK);
  EXPECT_EQ(LPM_INTF_TurnOffLunIoSuspension(disk_->uiDiskId), MPI_RET_OK);
  EXPECT_EQ(disk_->iHoldOnTime, 0u);
  EXPECT_EQ(disk_->iHoldOnTimeForCmd, 0);
  uint32_t ms = 0;
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_DISK_HOLDON, &ms, nullptr));
  EXPECT_EQ(ms, 100u);
  // The drain resubmits while the disk is still in 34; task 5 then ends the hold.
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(LPM_INTF_HoldOnPingHandleDiskPend(disk_), 3001);
  EXPECT_EQ(State(), QRV_DISK_OUT_HOLDON);
}

TEST_F(HoldOnTest, SuspensionTimeSettingRefusesValuesOutsideItsRange) {
  struct Row {
    const char* text;
    MPI_RESULT_E result;
    uint32_t timeMs;
    uint8_t canHold;
  };
  const Row rows[] = {
      {"30", MPI_RET_OK, 30000, 1},    {"0", MPI_RET_OK, 0, 0},
      {"45", MPI_RET_OK, 45000, 1},    {"-1", MPI_RET_FAIL, 45000, 1},
      {"4294968", MPI_RET_FAIL, 45000, 1}, {"12x", MPI_RET_FAIL, 45000, 1},
      {"4294967", MPI_RET_OK, 4294967000u, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(LPM_INTF_HoldOnSetDiskCfgIoPendTime(disk_, r.text), r.result);
    EXPECT_EQ(disk_->iHoldOnTime, r.timeMs);
    EXPECT_EQ(disk_->bDiskCanBeHoldOn, r.canHold);
  }
  // A registered cluster disk keeps its permission.
  disk_->bDiskCanBeHoldOn = 0;
  MPI_AtomicSet(&disk_->stLockState, 59);
  EXPECT_EQ(LPM_INTF_HoldOnSetDiskCfgIoPendTime(disk_, "20"), MPI_RET_OK);
  EXPECT_EQ(disk_->bDiskCanBeHoldOn, 0);
}

TEST_F(HoldOnTest, ArrayCopiesLandAtTheirOffsets) {
  LPM_ARRAY_T array{};
  disk_->iHoldOnTime = 20000;
  ASSERT_EQ(LPM_INTF_HoldOnArrayAlloc(&array, disk_), MPI_RET_OK);
  uint8_t record[512] = {};
  ASSERT_EQ(LPM_INTF_HoldOnIoctlGetArrayInfo(record, &array), MPI_RET_OK);
  uint32_t can = 0, time = 0;
  std::memcpy(&can, record + 420, 4);
  std::memcpy(&time, record + 424, 4);
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(time, 20000u);
}

}  // namespace

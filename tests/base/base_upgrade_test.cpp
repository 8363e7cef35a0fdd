// Online upgrade between the two test-double drivers: a complete upgrade with a reservation
// request holding the synchronisation barrier, its rollback, a barrier that does not close, a
// dispatch still inside the old driver when the I/O switches, and sub-commands sent while
// another is still running.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "base_fixture.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/sched.h"
#include "mem_disk.h"

namespace basetest {
namespace {

const std::string kSn = "6b0b1c2d3e4f50617283940a1b2c3d4e";

class BaseUpgrade : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    blktest::MemDisk::Options o;
    o.name = "pdisk1";
    o.bytes = 1 << 20;
    pdisk_ = std::make_unique<blktest::MemDisk>(o);
    pnum_ = DevNumber(pdisk_->devt());

    // The old driver carries a physical device and a SCSI virtual disk.
    ASSERT_EQ(Load("basetest_drv_b"), 0);
    b_ = Drv('b');
    ASSERT_EQ(b_->index.load(), 1u);
    ASSERT_EQ(Attach(pnum_ + " scsi"), MPI_RET_OK);
    snprintf(b_->alias, sizeof(b_->alias), "vxup");
    VHBA_BASE_VLUN_PARAM_T p = VlunParam(1, kSn, &vb_, &setup_, VHBA_PROTOCOL_SCSI);
    ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
    ASSERT_STREQ(p.aucAlias, "vxup");
    uint32_t dev = 0;
    ASSERT_EQ(kh::lookup_bdev("/dev/vxup", &dev), 0);
    disk_ = kh::get_gendisk(dev);
    ASSERT_NE(disk_, nullptr);
  }
  void TearDown() override {
    if (disk_) kh::put_disk(disk_);
    UnloadAll();
    pdisk_.reset();
    BaseTest::TearDown();
  }

  // Brings the new driver in: start, load, join the disk, rebuild the devices into it.
  void BringInNewDriver() {
    ASSERT_EQ(OuCmd(OU_IOC_START), MPI_RET_OK);
    ASSERT_EQ(Load("basetest_drv_a"), 0);
    a_ = Drv('a');
    ASSERT_EQ(a_->index.load(), 0u);
    VHBA_BASE_VLUN_PARAM_T p = VlunParam(0, kSn, &va_, &setup_, VHBA_PROTOCOL_SCSI);
    ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
    EXPECT_STREQ(p.aucAlias, "vxup");
    EXPECT_EQ(a_->alias_calls.load(), 0);  // joined the existing disk
    ASSERT_EQ(OuCmd(OU_IOC_REBUILD_PATH), MPI_RET_OK);
    EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_CHECKPATHINFO));
    EXPECT_EQ(a_->devices.size(), 1u);
  }

  // A reservation pass-through request, submitted on its own thread; it ends when the driver
  // completes it.
  std::future<kh::blk_status_t> Reserve() {
    int err = 0;
    kh::Request* rq = kh::blk_get_request(disk_->queue, kh::REQ_OP_SCSI_OUT, 0, &err);
    EXPECT_NE(rq, nullptr) << err;
    rq->scsi.cmd[0] = 0x16;  // RESERVE(6)
    rq->scsi.cmd_len = 6;
    kh::Gendisk* disk = disk_;
    return std::async(std::launch::async, [rq, disk] {
      kh::blk_status_t st = kh::blk_execute_rq(disk->queue, disk, rq, false);
      kh::blk_put_request(rq);
      return st;
    });
  }
  // The synchronisation, sent on its own thread: the request's result and the record's status.
  std::future<std::pair<int32_t, uint32_t>> SyncData() {
    return std::async(std::launch::async, [this] {
      OU_IOC_DATA_T s{};
      int32_t r = OuCmd(OU_IOC_SYNC_DATA, 0, &s);
      return std::make_pair(r, s.uiStatus);
    });
  }
  // Both drivers let go of the disk, the one at index 1 last.
  void DetachBothDrivers() {
    for (uint32_t index : {0u, 1u}) {
      VHBA_BASE_VLUN_PARAM_T p = VlunParam(index, kSn, index ? &vb_ : &va_, &setup_, VHBA_PROTOCOL_SCSI);
      ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
    }
  }
  static bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 60000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
  }
  int ReadOnce() {
    int err = 0;
    kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::disk_devt(disk_), kh::FMODE_READ, nullptr, &err);
    if (!bdev) return err;
    std::vector<char> buf(4096);
    int rc = kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size());
    kh::blkdev_put(bdev, kh::FMODE_READ);
    return rc;
  }

  std::unique_ptr<blktest::MemDisk> pdisk_;
  std::string pnum_;
  kh::Gendisk* disk_ = nullptr;
  DrvCtl* a_ = nullptr;
  DrvCtl* b_ = nullptr;
  DrvVlun va_;
  DrvVlun vb_;
  VHBA_EXT_MQ_SETUP_T setup_ = {16, -1, 0, 1};
};

TEST_F(BaseUpgrade, NewDriverTakesOverWhileTheDiskStays) {
  BringInNewDriver();
  OU_IOC_DATA_T d{};
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_INFO, OU_MOD_SELECT_POST, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.aullPathInfo[0], 1u);  // the new driver's paths
  EXPECT_EQ(d.u.aullPathInfo[7], 1u);  // the base list
  ASSERT_EQ(OuCmd(OU_IOC_GET_EXT_MOD_NAME, OU_MOD_SELECT_POST, &d), MPI_RET_OK);
  EXPECT_EQ(std::string(d.u.acModName, 8), "varnex_a");

  // Management requests follow the routing choice.
  unsigned char record[16] = {};
  ASSERT_EQ(OuCmd(OU_IOC_SET_IOCTL_MOD, OU_MOD_SELECT_POST), MPI_RET_OK);
  EXPECT_EQ(Control(0x80104D5C, record).result, MPI_RET_OK);
  EXPECT_EQ(a_->ioctl_calls.load(), 1);
  EXPECT_EQ(b_->ioctl_calls.load(), 0);

  // A reservation in the old driver holds the barrier: the synchronisation waits for it.
  b_->hold_requests = true;
  auto reserve = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  auto sync = SyncData();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a_->sync_calls.load(), 0);
  EXPECT_EQ(sync.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(ReleaseHeld(b_), 1u);
  EXPECT_EQ(reserve.get(), kh::BLK_STS_OK);
  auto [result, status] = sync.get();
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_DONE);
  EXPECT_EQ(a_->sync_calls.load(), 1);
  EXPECT_EQ(a_->pre_sync_data_result.load(), MPI_RET_OK);  // the old driver answered the new
  EXPECT_EQ(b_->get_sync_calls.load(), 1);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_CLEARPREMODPATH));

  // I/O now goes to the new driver.
  b_->hold_requests = false;
  EXPECT_EQ(ReadOnce(), 0);
  EXPECT_EQ(a_->dispatched.load(), 1);
  EXPECT_EQ(b_->dispatched.load(), 1);

  // The old driver lets go of its paths and its disk, then leaves.
  ASSERT_EQ(OuCmd(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.uiStatus, OU_IOC_STATUS_DONE);
  EXPECT_EQ(b_->clear_all_path_calls.load(), 1);
  VHBA_BASE_VLUN_PARAM_T p = VlunParam(1, kSn, &vb_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
  d = {};
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_REMOVE, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.stPathRemove.uiVlunExistCount, 0u);
  EXPECT_EQ(d.u.stPathRemove.uiVlunRemovedCount, 1u);
  EXPECT_EQ(d.u.stPathRemove.ucIoZero, 1);
  ASSERT_EQ(Unload("basetest_drv_b"), 0);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_NORMAL));

  EXPECT_TRUE(Exists("/dev/vxup"));
  EXPECT_EQ(ReadOnce(), 0);
  EXPECT_EQ(a_->dispatched.load(), 2);
  EXPECT_EQ(Control(0x80104D5C, record).result, MPI_RET_OK);
  EXPECT_EQ(a_->ioctl_calls.load(), 2);

  p = VlunParam(0, kSn, &va_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
}

TEST_F(BaseUpgrade, RollbackKeepsTheOldDriver) {
  BringInNewDriver();
  // A device that leaves during the upgrade is reported by the path check.
  std::vector<char> r = MiscRecord(pnum_);
  ASSERT_EQ(Misc(VX_MISC_DETACH_CMD, r.data()), 0);
  EXPECT_THAT(a_->removed, ::testing::ElementsAre(pnum_));
  EXPECT_THAT(b_->removed, ::testing::ElementsAre(pnum_));
  OU_IOC_DATA_T d{};
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_INFO, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.uiStatus, OU_IOC_STATUS_PATH_REMOVED);
  EXPECT_EQ(d.u.aullPathInfo[7], 0u);
  d = {};
  ASSERT_EQ(OuCmd(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_POST, &d), MPI_RET_OK);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_ROLLBACK_CLEARPATH));
  EXPECT_EQ(a_->clear_all_path_calls.load(), 1);
  VHBA_BASE_VLUN_PARAM_T p = VlunParam(0, kSn, &va_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_REMOVE, OU_MOD_SELECT_POST, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.stPathRemove.uiVlunExistCount, 0u);
  ASSERT_EQ(Unload("basetest_drv_a"), 0);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_NORMAL));

  EXPECT_EQ(ReadOnce(), 0);
  EXPECT_EQ(b_->dispatched.load(), 1);
  unsigned char record[16] = {};
  EXPECT_EQ(Control(0x80104D5C, record).result, MPI_RET_OK);
  EXPECT_EQ(b_->ioctl_calls.load(), 1);

  p = VlunParam(1, kSn, &vb_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
}

TEST_F(BaseUpgrade, SynchronisationGivesUpWhenTheBarrierStaysBusy) {
  BringInNewDriver();
  kh::clock_set_factor(0);
  b_->hold_requests = true;
  auto reserve = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  auto sync = SyncData();
  // The sync may start its wait after any one step: step until it has given up.
  for (int i = 0; i < 2000 && sync.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
    kh::clock_step_ns(61ull * 1000000000ull);
  ASSERT_EQ(sync.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the sync never gave up";
  auto [result, status] = sync.get();
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_TRY_AGAIN);
  EXPECT_EQ(a_->sync_calls.load(), 0);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_CHECKPATHINFO));
  kh::clock_set_factor(1.0);

  // The working driver did not change.
  EXPECT_EQ(ReleaseHeld(b_), 1u);
  EXPECT_EQ(reserve.get(), kh::BLK_STS_OK);
  b_->hold_requests = false;
  EXPECT_EQ(ReadOnce(), 0);
  EXPECT_EQ(b_->dispatched.load(), 2);

  DetachBothDrivers();
}

TEST_F(BaseUpgrade, ARefusedReservationLeavesTheBarrier) {
  BringInNewDriver();
  b_->dispatch_status = kh::BLK_STS_IOERR;
  EXPECT_EQ(Reserve().get(), kh::BLK_STS_IOERR);
  EXPECT_EQ(b_->dispatched.load(), 1);
  b_->dispatch_status = 0;

  // A request left inside would keep the barrier from closing until the 60-second limit; the
  // clock moves only by steps, so that limit can only pass when the steps reach it.
  kh::clock_set_factor(0);
  auto sync = SyncData();
  for (int s = 0; s < 120 && sync.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++s) {
    kh::clock_step_ns(1000000000ull);
  }
  auto [result, status] = sync.get();
  kh::clock_set_factor(1.0);
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_DONE);
  EXPECT_EQ(a_->sync_calls.load(), 1);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_CLEARPREMODPATH));

  DetachBothDrivers();
}

TEST_F(BaseUpgrade, ClearingTheOldPathsWaitsForItsBusinessIoAndCheckingClearsAgain) {
  BringInNewDriver();
  // The old driver still has business I/O: try again later, nothing is cleared.
  b_->barrier_list_result = MPI_RET_TIMEOUT;
  OU_IOC_DATA_T d{};
  ASSERT_EQ(OuCmd(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.uiStatus, OU_IOC_STATUS_TRY_AGAIN);
  EXPECT_EQ(b_->clear_all_path_calls.load(), 0);
  b_->barrier_list_result = MPI_RET_OK;
  d = {};
  ASSERT_EQ(OuCmd(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.uiStatus, OU_IOC_STATUS_DONE);
  EXPECT_EQ(b_->clear_all_path_calls.load(), 1);

  // While its vlun is still attached, each check clears the old driver's paths once more.
  d = {};
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_REMOVE, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.stPathRemove.uiVlunExistCount, 1u);
  EXPECT_EQ(b_->clear_all_path_calls.load(), 2);
  VHBA_BASE_VLUN_PARAM_T p = VlunParam(1, kSn, &vb_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
  d = {};
  ASSERT_EQ(OuCmd(OU_IOC_CHECK_PATH_REMOVE, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.stPathRemove.uiVlunExistCount, 0u);
  EXPECT_EQ(b_->clear_all_path_calls.load(), 2);
  p = VlunParam(0, kSn, &va_, &setup_, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
}

// A program that drives an upgrade can die while its sub-command goes on: here a synchronisation
// held by a reservation inside the barrier. The next program's questions wait until it has ended
// and then see the I/O switched; had one seen the state before the switch, it would have rolled
// back the build that now carries the I/O. The rebuild's test hooks do not wait.
TEST_F(BaseUpgrade, ASubCommandWaitsForTheOneStillRunning) {
  BringInNewDriver();
  kh::clock_set_factor(0);
  b_->hold_requests = true;
  auto reserve = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  auto sync = SyncData();
  ASSERT_TRUE(WaitFor([&] { return LogHas("sync data begin"); }));
  auto state = std::async(std::launch::async, [&] { return OuState(); });
  auto name = std::async(std::launch::async, [&] {
    OU_IOC_DATA_T n{};
    int32_t r = OuCmd(OU_IOC_GET_EXT_MOD_NAME, OU_MOD_SELECT_PRE, &n);
    return std::make_pair(r, std::string(n.u.acModName));
  });
  ASSERT_TRUE(WaitFor([&] {
    return LogHas("{get OU state} waits for {sync data} to end") &&
           LogHas("{get ext mod name} waits for {sync data} to end");
  }));
  EXPECT_EQ(OuCmd(OU_IOC_DFT_WAIT), MPI_RET_OK);
  EXPECT_EQ(OuCmd(OU_IOC_DFT_CLEAR), MPI_RET_OK);
  EXPECT_EQ(state.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(name.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  EXPECT_EQ(ReleaseHeld(b_), 1u);
  EXPECT_EQ(reserve.get(), kh::BLK_STS_OK);
  auto [result, status] = sync.get();
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_DONE);
  EXPECT_EQ(state.get(), static_cast<uint32_t>(OU_STATE_CLEARPREMODPATH));
  EXPECT_EQ(name.get(), std::make_pair(int32_t{MPI_RET_OK}, std::string("varnex_b")));
  kh::clock_set_factor(1.0);
  b_->hold_requests = false;
  DetachBothDrivers();
}

// Questions about the upgrade are anyone's to ask, as often as they like. One that finds no step
// running writes no line; a flood of them behind a running step writes the line naming that step
// a few times, not once each.
TEST_F(BaseUpgrade, TheLineOfAWaitingQuestionIsWrittenOnlyWhileAStepRunsAndBounded) {
  BringInNewDriver();
  kh::clock_set_factor(0);
  const auto waitsLines = [&] {
    int n = 0;
    for (const std::string& line : Log()) n += line.find(" waits for {") != std::string::npos ? 1 : 0;
    return n;
  };
  // Each phase in a rate-limit window of its own, whatever the tests before left of theirs.
  kh::clock_step_ns(6000000000ull);
  Mark();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_CHECKPATHINFO));
  EXPECT_EQ(waitsLines(), 0) << "a question that found no step running";

  kh::clock_step_ns(6000000000ull);
  Mark();
  b_->hold_requests = true;
  auto reserve = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  auto sync = SyncData();
  ASSERT_TRUE(WaitFor([&] { return LogHas("sync data begin"); }));
  std::vector<std::future<uint32_t>> questions;
  for (int i = 0; i < 100; ++i) questions.push_back(std::async(std::launch::async, [&] { return OuState(); }));
  ASSERT_TRUE(WaitFor([&] { return LogHas("{get OU state} waits for {sync data} to end"); }));
  EXPECT_EQ(ReleaseHeld(b_), 1u);
  EXPECT_EQ(reserve.get(), kh::BLK_STS_OK);
  EXPECT_EQ(sync.get().second, OU_IOC_STATUS_DONE);
  for (auto& q : questions) EXPECT_EQ(q.get(), static_cast<uint32_t>(OU_STATE_CLEARPREMODPATH));
  const int lines = waitsLines();
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 10) << "of 100 questions";
  kh::clock_set_factor(1.0);
  b_->hold_requests = false;
  DetachBothDrivers();
}

// The processor yields of each thread, counted while a test watches.

TEST_F(BaseUpgrade, TheSwitchWaitsForADispatchAlreadyOnItsWayIntoTheOldDriver) {
  BringInNewDriver();
  // A read took the old driver as the working one and is still inside its dispatch when the I/O
  // switches: the old driver lets go of its disks right after the switch, so the switch must
  // not end before that dispatch has.
  b_->block_dispatch = true;
  auto read = std::async(std::launch::async, [&] { return ReadOnce(); });
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  auto sync = SyncData();
  ASSERT_TRUE(WaitFor([&] { return a_->sync_calls.load() == 1; }));
  // A question about the state waits for the switch to end.
  auto state = std::async(std::launch::async, [&] { return OuState(); });
  ASSERT_TRUE(WaitFor([&] { return LogHas("{get OU state} waits for {sync data} to end"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sync.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(state.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  b_->block_dispatch = false;
  EXPECT_EQ(read.get(), 0);
  auto [result, status] = sync.get();
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_DONE);
  EXPECT_EQ(state.get(), static_cast<uint32_t>(OU_STATE_CLEARPREMODPATH));
  // Later requests go to the new driver.
  EXPECT_EQ(ReadOnce(), 0);
  EXPECT_EQ(a_->dispatched.load(), 1);
  EXPECT_EQ(b_->dispatched.load(), 1);

  DetachBothDrivers();
}

std::mutex g_yieldsMu;
std::map<pid_t, int> g_yields;

void CountYield() {
  std::lock_guard<std::mutex> g(g_yieldsMu);
  ++g_yields[static_cast<pid_t>(syscall(SYS_gettid))];
}

void ResetYields() {
  std::lock_guard<std::mutex> g(g_yieldsMu);
  g_yields.clear();
}

int YieldsOf(pid_t tid) {
  std::lock_guard<std::mutex> g(g_yieldsMu);
  auto it = g_yields.find(tid);
  return it == g_yields.end() ? 0 : it->second;
}

TEST_F(BaseUpgrade, BarrierCallersGiveAPendingSynchronisationTheirLimitOfYields) {
  BringInNewDriver();
  blktest::MemDisk::Options o;
  o.name = "pdisk2";
  o.bytes = 1 << 20;
  blktest::MemDisk pdisk2(o);
  const std::string pnum2 = DevNumber(pdisk2.devt());

  // A reservation stays inside the barrier, so the synchronisation stays pending and the
  // barrier open.
  kh::clock_set_factor(0);
  b_->hold_requests = true;
  auto first = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 1; }));
  kh::set_cond_resched_hook(CountYield);
  auto sync = SyncData();
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> g(g_yieldsMu);
    return !g_yields.empty();  // the closing synchronisation is waiting
  }));

  // Each caller waits its kind's number of rounds for the synchronisation, then passes.
  ResetYields();
  ASSERT_EQ(Attach(pnum2 + " scsi"), MPI_RET_OK);
  EXPECT_EQ(YieldsOf(b_->pia_tid.load()), 10) << "attach";
  std::vector<char> r = MiscRecord(pnum2);
  ResetYields();
  ASSERT_EQ(Misc(VX_MISC_DETACH_CMD, r.data()), 0);
  EXPECT_EQ(YieldsOf(b_->pia_tid.load()), 10) << "removal";
  ResetYields();
  auto second = Reserve();
  ASSERT_TRUE(WaitFor([&] { return b_->dispatched.load() == 2; }));
  EXPECT_EQ(YieldsOf(b_->dispatch_tid.load()), 5) << "reservation";
  kh::set_cond_resched_hook(nullptr);

  EXPECT_EQ(sync.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(ReleaseHeld(b_), 2u);
  EXPECT_EQ(first.get(), kh::BLK_STS_OK);
  EXPECT_EQ(second.get(), kh::BLK_STS_OK);
  auto [result, status] = sync.get();
  EXPECT_EQ(result, MPI_RET_OK);
  EXPECT_EQ(status, OU_IOC_STATUS_DONE);
  kh::clock_set_factor(1.0);
  b_->hold_requests = false;
  DetachBothDrivers();
}

}  // namespace
}  // namespace basetest

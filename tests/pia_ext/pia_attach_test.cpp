// Arrival, removal and change of devices through the fake path hook: what the path manager is
// asked and in which order, the rollback of a failing attach, the removal that waits for held
// lookups, and the clearing that refuses attaches and drains the list.
#include <atomic>
#include <cstring>
#include <thread>

#include "khost/clock.h"
#include "pia_fixture.h"

namespace piatest {
namespace {

class PiaAttachTest : public PiaTest {
 protected:
  void SetUp() override {
    PiaTest::SetUp();
    LoadSan(small_san("nvme"));
    ASSERT_EQ(devs_.size(), 2u);
  }
  void TearDown() override {
    kh::clock_set_factor(1.0);
    PiaTest::TearDown();
  }
  int32_t Attach(const Dev& d) {
    PIA_ATTACH_INFO_T a = d.attach();
    return PIA_ExtHandleByType(PIA_EXT_HANDLE_ATTACH, &a, sizeof(a));
  }
  int32_t Attach(const Dev& d, const std::string& info) {
    PIA_ATTACH_INFO_T a = d.attach();
    std::memset(a.acDevInfo, 0, sizeof(a.acDevInfo));
    std::strncpy(a.acDevInfo, info.c_str(), sizeof(a.acDevInfo) - 1);
    return PIA_ExtHandleByType(PIA_EXT_HANDLE_ATTACH, &a, sizeof(a));
  }
  static int32_t Remove(const std::string& num) {
    return PIA_ExtHandleByType(PIA_EXT_HANDLE_REMOVE, const_cast<char*>(num.c_str()),
                               static_cast<uint32_t>(num.size() + 1));
  }
  static int32_t Change(const std::string& num) {
    return PIA_ExtHandleByType(PIA_EXT_HANDLE_CHANGE, const_cast<char*>(num.c_str()),
                               static_cast<uint32_t>(num.size() + 1));
  }
};

TEST_F(PiaAttachTest, ArrivalAnnouncesALogicalPathAndRemovalTakesItBack) {
  const Dev& d = devs_[0];
  ASSERT_EQ(Attach(d), MPI_RET_OK);
  EXPECT_EQ(hook_log().take(), (std::vector<std::string>{"alloc", "attach"}));
  EXPECT_EQ(INTF_PIA_GetPathNum(), 1u);
  EXPECT_EQ(INTF_PIA_ExtCheckIoZero(), 0);

  PIA_PATH_T* pia = PIA_LookupPathByDevNumber(d.devnum.c_str());
  ASSERT_NE(pia, nullptr);
  LPM_PATH_T* path = pia->pstPath;
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->pPiaData, pia);
  EXPECT_EQ(path->ucPathPortType, 7);
  EXPECT_EQ(path->ucProtocol, PIA_PROTOCOL_NVME);
  EXPECT_EQ(std::string(path->szDeviceName), d.name);
  EXPECT_EQ(std::to_string(path->uiHostId) + ":" + std::to_string(path->uiChannelId) + ":" +
                std::to_string(path->uiTgtId) + ":" + std::to_string(path->ullPLunId),
            d.info.substr(d.info.rfind(' ') + 1));
  PIA_LookdownPath(pia);

  // The same device again: nothing new, the virtual disk resynchronises.
  EXPECT_EQ(Attach(d), MPI_RET_ALREADY_EXIST);
  EXPECT_EQ(Change(d.devnum), MPI_RET_OK);
  EXPECT_EQ(hook_log().take(), (std::vector<std::string>{"exec:0x2301", "exec:0x2301"}));
  EXPECT_EQ(INTF_PIA_GetPathNum(), 1u);

  // Removal: removing, detach (the entry still points at the path), then free.
  EXPECT_EQ(Remove(d.devnum), MPI_RET_OK);
  EXPECT_EQ(hook_log().take(), (std::vector<std::string>{"removing", "detach", "free"}));
  EXPECT_EQ(INTF_PIA_GetPathNum(), 0u);
  EXPECT_EQ(INTF_PIA_ExtCheckIoZero(), 1);
  EXPECT_EQ(Remove(d.devnum), MPI_RET_NOT_FOUND);
  EXPECT_EQ(Change(d.devnum), MPI_RET_NOT_FOUND);
}

TEST_F(PiaAttachTest, FailingAttachUndoesEverything) {
  const Dev& d = devs_[0];
  const std::string bad_hctl = d.devnum + " nvme VARNEX VX5600 1:0:0:1:9";
  struct Case {
    const char* what;
    bool fail_alloc, fail_attach;
    std::string info;
    std::vector<std::string> calls;
  } cases[] = {
      {"no logical path", true, false, d.info, {"alloc"}},
      {"bad HCTL", false, false, bad_hctl, {"alloc", "free"}},
      {"path manager refuses", false, true, d.info, {"alloc", "attach", "free"}},
  };
  for (Case& c : cases) {
    hook_log().fail_alloc = c.fail_alloc;
    hook_log().fail_attach = c.fail_attach;
    EXPECT_EQ(Attach(d, c.info), MPI_RET_FAIL) << c.what;
    EXPECT_EQ(hook_log().take(), c.calls) << c.what;
    EXPECT_EQ(INTF_PIA_GetPathNum(), 0u) << c.what;
    EXPECT_EQ(hook_log().live_paths.load(), 0) << c.what;
  }
  // The attach count went back: a clear-all does not wait for a ghost attach.
  hook_log().fail_alloc = hook_log().fail_attach = false;
  EXPECT_EQ(Attach(d), MPI_RET_OK);
}

TEST_F(PiaAttachTest, DevicesThatAreNotOursOrNotReadable) {
  const Dev& d = devs_[0];
  struct Case {
    std::string info;
    int32_t expect;
  } cases[] = {
      {d.devnum + " sata VARNEX VX5600 0:0:0:1", MPI_RET_NOTHING_DONE},   // unknown protocol
      {d.devnum + " nvme OTHER VX5600 0:0:0:1", MPI_RET_NOTHING_DONE},    // no supported-array rule
      {d.devnum + " nvme VARNEX VX9999 0:0:0:1", MPI_RET_NOTHING_DONE},
      {d.devnum + " nvme VARNEXXXX VX5600 0:0:0:1", MPI_RET_FAIL},        // vendor too long
      {d.devnum + " scsi VARNEX VX5600 0:0:0:1", MPI_RET_NOTHING_DONE},   // SCSI switch off
      {"1234567890:12345 nvme VARNEX VX5600 0:0:0:1", MPI_RET_FAIL},      // number of 16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Attach(d, c.info), c.expect) << c.info;
    EXPECT_EQ(INTF_PIA_GetPathNum(), 0u) << c.info;
  }
  EXPECT_EQ(hook_log().live_paths.load(), 0);
}

TEST_F(PiaAttachTest, EventTypesAndRecordBounds) {
  ASSERT_EQ(Attach(devs_[0]), MPI_RET_OK);
  EXPECT_EQ(PIA_ExtHandleByType(3, nullptr, 0), MPI_RET_UNSUPPORTED_TYPE);
  EXPECT_EQ(PIA_ExtHandleByType(PIA_EXT_HANDLE_REMOVE, nullptr, 0), MPI_RET_NOT_FOUND);
  // A number that is not terminated within the record (or within 16 bytes) is refused.
  char unterminated[32];
  std::memset(unterminated, '7', sizeof(unterminated));
  EXPECT_EQ(PIA_ExtHandleByType(PIA_EXT_HANDLE_REMOVE, unterminated, sizeof(unterminated)),
            MPI_RET_NOT_FOUND);
  std::string num = devs_[0].devnum;
  EXPECT_EQ(PIA_ExtHandleByType(PIA_EXT_HANDLE_CHANGE, num.data(), static_cast<uint32_t>(num.size())),
            MPI_RET_NOT_FOUND);
  EXPECT_EQ(INTF_PIA_GetPathNum(), 1u);

  // The first number, cut to the buffer and always terminated.
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(INTF_PIA_GetPathDevNumber(small, 3), MPI_RET_OK);
  EXPECT_EQ(std::string(small), num.substr(0, 2));
  char full[PIA_DEV_NUMBER_LEN] = {};
  EXPECT_EQ(INTF_PIA_GetPathDevNumber(full, sizeof(full)), MPI_RET_OK);
  EXPECT_EQ(std::string(full), num);
  EXPECT_EQ(INTF_PIA_GetPathDevNumber(full, 0), MPI_RET_NOT_FOUND);

  // Only one path manager registers.
  EXPECT_EQ(INTF_PIA_PathHookRegister(&g_fakeHook), MPI_RET_INVALID_PARAM);
}

TEST_F(PiaAttachTest, RemovalWaitsForAHeldLookup) {
  kh::clock_set_factor(50.0);  // its one-second naps pass quickly
  const Dev& d = devs_[0];
  ASSERT_EQ(Attach(d), MPI_RET_OK);
  PIA_PATH_T* held = PIA_LookupPathByDevNumber(d.devnum.c_str());
  ASSERT_NE(held, nullptr);
  std::atomic<bool> done{false};
  std::thread remover([&] {
    EXPECT_EQ(Remove(d.devnum), MPI_RET_OK);
    done = true;
  });
  // The path manager has let go and the entry is unlinked, but the removal waits for us.
  for (int i = 0; i < 1000 && INTF_PIA_GetPathNum() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(INTF_PIA_GetPathNum(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(held->pstPath, nullptr);  // no dangling logical path for the lookup holder
  PIA_LookdownPath(held);
  remover.join();
  EXPECT_TRUE(done.load());
}

TEST_F(PiaAttachTest, ClearingRefusesAttachesAndDrainsTheList) {
  kh::clock_set_factor(50.0);
  ASSERT_EQ(Attach(devs_[0]), MPI_RET_OK);
  ASSERT_EQ(Attach(devs_[1]), MPI_RET_OK);
  hook_log().take();
  INTF_PIA_ExtClearAllPath();
  INTF_PIA_ExtWaitAllPathClear();
  EXPECT_EQ(INTF_PIA_GetPathNum(), 0u);
  EXPECT_EQ(hook_log().count("free"), 2);
  // The disks losing their last path are not held for paths that could come back.
  EXPECT_EQ(hook_log().count("holdon-out"), 1);
  // Nor are the paths let go of reported as failed.
  EXPECT_EQ(hook_log().count("releasing"), 1);
  EXPECT_EQ(Attach(devs_[0]), MPI_RET_FAIL);  // "varnex mod is removing!"
  EXPECT_EQ(INTF_PIA_GetPathNum(), 0u);
  // A new start takes devices again.
  INTF_PIA_ExtStop();
  ASSERT_EQ(INTF_PIA_ExtStart(), MPI_RET_OK);
  EXPECT_EQ(Attach(devs_[0]), MPI_RET_OK);
}

}  // namespace
}  // namespace piatest

namespace piatest {
namespace {

// The answers the virtual-disk layer gathers path by path: 1030 stops the walk once answered,
// 1024 lets it go on.
TEST_F(PiaAttachTest, DeviceCallbacksAndNotices) {
  ASSERT_EQ(Attach(devs_[0]), MPI_RET_OK);
  PIA_PATH_T* pia = PIA_LookupPathByDevNumber(devs_[0].devnum.c_str());
  ASSERT_NE(pia, nullptr);
  LPM_PATH_T* path = pia->pstPath;
  hook_log().take();

  uint32_t queueType = 9;
  EXPECT_EQ(INTF_PIA_GetMqFlagInPhyBlkDev(path, &queueType), MPI_RET_FAIL);
  EXPECT_EQ(queueType, 1u);
  uint8_t flag = 9;
  EXPECT_EQ(INTF_PIA_CheckNvmePhyBlkDev(path, &flag), MPI_RET_FAIL);
  EXPECT_EQ(flag, PIA_PROTOCOL_NVME);
  uint32_t tags[4] = {};
  EXPECT_EQ(INTF_PIA_GetMqTagSet(path, tags), MPI_RET_FAIL);
  EXPECT_EQ(tags[0], 2u);   // hardware queues of the simulated device
  EXPECT_EQ(tags[1], 64u);  // depth

  // The virtual disk keeps discard and non-rotational only when the device has them, never DAX.
  uint64_t flags = (1ull << kh::QUEUE_FLAG_DISCARD) | (1ull << kh::QUEUE_FLAG_NONROT) |
                   (1ull << kh::QUEUE_FLAG_SECERASE) | (1ull << kh::QUEUE_FLAG_DAX);
  EXPECT_EQ(INTF_PIA_SyncPhyDevQueueFlag(path, &flags), MPI_RET_OK);
  EXPECT_EQ(flags, (1ull << kh::QUEUE_FLAG_DISCARD) | (1ull << kh::QUEUE_FLAG_NONROT));
  kh::QueueLimits lim;
  kh::blk_set_default_limits(&lim);
  EXPECT_EQ(INTF_PIA_SyncPhyDevLimits(path, &lim), MPI_RET_OK);
  EXPECT_EQ(lim.max_hw_sectors, devs_[0].bdev->bd_disk->queue->limits.max_hw_sectors);

  // Busy: every busy device lets the walk go on, the first idle one stops it.
  uint8_t busy = 9;
  EXPECT_EQ(INTF_PIA_CheckDevicesBusy(path, &busy), MPI_RET_FAIL);
  EXPECT_EQ(busy, 0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"busy", true}}, &err), 0) << err;
  EXPECT_EQ(INTF_PIA_CheckDevicesBusy(path, &busy), MPI_RET_OK);
  EXPECT_EQ(busy, 1);
  ASSERT_EQ(sansim::san_fault_clear("lun", "arr:1", &err), 0) << err;

  // A path without its device data does not answer and lets the walk go on.
  LPM_PATH_T bare{};
  EXPECT_EQ(INTF_PIA_CheckNvmePhyBlkDev(&bare, &flag), MPI_RET_OK);
  EXPECT_EQ(INTF_PIA_GetMqFlagInPhyBlkDev(&bare, &queueType), MPI_RET_OK);
  EXPECT_EQ(INTF_PIA_GetMqTagSet(&bare, tags), MPI_RET_OK);

  INTF_PIA_NotifyPathAttachDone(path);
  INTF_PIA_SetDeviceBusy(path);
  INTF_PIA_SetDeviceBusy(nullptr);
  EXPECT_EQ(hook_log().take(), (std::vector<std::string>{"exec:0x2301", "exec:0x2302"}));
  PIA_LookdownPath(pia);
}

}  // namespace
}  // namespace piatest

// The clone roads against the simulated SAN: a direct read cloned onto an NVMe path device with
// its data and completion, busy devices answering "requeue", and a virtual-disk command that
// finds no request free on its first attempt (status 24) and on a repeated one.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/mem.h"
#include "lpm_cmd.h"
#include "pia_cmd.h"
#include "pia_fixture.h"
#include "vhba_ext.h"

namespace {

struct DirectSeen {
  std::atomic<int> calls{0};
  uint8_t success = 0;
  uint32_t direction = 0;
  uint64_t length = 0;
  LPM_PATH_T* path = nullptr;
};
DirectSeen g_seen;

}  // namespace

// The command layer's completion of the direct road, recorded.
void INTF_LPM_DirectRwCmdDone(void* pDirectCmd, LPM_PATH_T* pstPath, LPM_CMD_DONE_T pfnDone) {
  (void)pfnDone;
  auto* d = static_cast<VHBA_EXT_DIRECT_RW_CMD_T*>(pDirectCmd);
  g_seen.success = d->ucSuccess;
  g_seen.direction = d->uiDirection;
  g_seen.length = d->ullLength;
  g_seen.path = pstPath;
  g_seen.calls.fetch_add(1);
}

namespace piatest {
namespace {

bool WaitFor(const std::function<bool()>& fn) {
  for (int i = 0; i < 5000; ++i) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fn();
}

class PiaCloneTest : public PiaTest {
 protected:
  void SetUp() override {
    PiaTest::SetUp();
    ASSERT_EQ(PIA_BioSetInit(), MPI_RET_OK);
    ASSERT_EQ(PIA_CacheInit(), MPI_RET_OK);
    ASSERT_EQ(PIA_WorkInit(), MPI_RET_OK);
    LoadSan(small_san("nvme"));
    path_ = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
    pia_ = std::make_unique<PIA_PATH_T>();
    pia_->pstBlockDevice = devs_[0].bdev;
    pia_->ucProtocol = PIA_PROTOCOL_NVME;
    path_->pPiaData = pia_.get();
    path_->ucProtocol = PIA_PROTOCOL_NVME;
    g_seen.calls = 0;
  }
  void TearDown() override {
    PIA_WorkFini();
    PIA_CacheFini();
    PIA_BioSetFini();
    std::free(path_);
    PiaTest::TearDown();
  }
  // A source request of `bios` 4 KiB bios at sector 64 over buf_.
  void Source(unsigned int op, uint32_t bios) {
    buf_.assign(bios * 4096, 0);
    vecs_.assign(bios, kh::BioVec{});
    bios_.assign(bios, kh::Bio{});
    src_ = std::make_unique<kh::Request>();
    src_->cmd_flags = op;
    src_->__sector = 64;
    src_->__data_len = bios * 4096;
    for (uint32_t i = 0; i < bios; ++i) {
      vecs_[i] = kh::BioVec{buf_.data() + i * 4096, 4096};
      bios_[i].bi_sector = 64 + i * 8;
      bios_[i].bi_size = 4096;
      bios_[i].bi_opf = op;
      bios_[i].bi_io_vec = &vecs_[i];
      bios_[i].bi_vcnt = 1;
      bios_[i].bi_next = i + 1 < bios ? &bios_[i + 1] : nullptr;
    }
    src_->bio = &bios_[0];
    src_->biotail = &bios_[bios - 1];
    ctx_ = {};
    ctx_.pstRequest = src_.get();
    ctx_.uiDataLen = bios * 4096;
  }
  LPM_PATH_T* path_ = nullptr;
  std::unique_ptr<PIA_PATH_T> pia_;
  std::unique_ptr<kh::Request> src_;
  std::vector<uint8_t> buf_;
  std::vector<kh::BioVec> vecs_;
  std::vector<kh::Bio> bios_;
  VHBA_EXT_REQUEST_CTX_T ctx_{};
};

TEST_F(PiaCloneTest, DirectReadIsClonedOntoThePathAndKeepsItsClone) {
  std::vector<uint8_t> data(8192);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(kh::blkdev_issue_rw(devs_[0].bdev, kh::REQ_OP_WRITE, 64, data.data(), data.size()), 0);
  sansim::san_counters_reset();
  Source(kh::REQ_OP_READ, 2);
  VHBA_EXT_DIRECT_RW_CMD_T direct{};
  direct.pstReqCtx = &ctx_;
  ASSERT_EQ(INTF_PIA_DirectAsyncSendRwCmd(&direct, path_, [](VLM_CMD_T*, uint64_t) {}), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([] { return g_seen.calls.load() == 1; }));
  EXPECT_EQ(g_seen.success, 1);
  EXPECT_EQ(g_seen.direction, VLM_CMD_DIR_READ);
  EXPECT_EQ(g_seen.length, 8192u);
  EXPECT_EQ(g_seen.path, path_);
  EXPECT_EQ(buf_, data);
  EXPECT_EQ(ctx_.uiDoneLen, 8192u);
  EXPECT_EQ(ctx_.ucBlkStatus, 0);
  EXPECT_EQ(sansim::san_counter(devs_[0].name, sansim::OpKind::kNvmeIo, 0x02), 1u);
  // The clone stays for the virtual disk to release when it ends the request.
  ASSERT_NE(ctx_.pstClone, nullptr);
  PIA_ReleaseClone(ctx_.pstClone);
}

// A device that keeps protection information: its profile reaches the virtual disk with the first
// read or write, once the clones' bio set has its integrity pool; a pool that cannot be made
// fails the attempt and leaves nothing behind.
TEST_F(PiaCloneTest, AProtectedDevicesProfileReachesTheVirtualDisk) {
  ASSERT_GE(devs_.size(), 2u);
  kh::Gendisk* device = devs_[0].bdev->bd_disk;
  kh::Gendisk* virtualDisk = devs_[1].bdev->bd_disk;  // stands for the vlun's disk
  kh::BlkIntegrity profile{};
  std::strcpy(profile.name, "T10-DIF-TYPE1-CRC");
  profile.tuple_size = 8;
  profile.interval_exp = 9;
  kh::blk_integrity_register(device, &profile);
  Source(kh::REQ_OP_READ, 1);
  src_->rq_disk = virtualDisk;
  VHBA_EXT_DIRECT_RW_CMD_T direct{};
  direct.pstReqCtx = &ctx_;

  kh::mem_fail_inject(kh::MemClass::kAtomic, 0, -1);
  const MPI_RESULT_E failed = INTF_PIA_DirectAsyncSendRwCmd(&direct, path_, [](VLM_CMD_T*, uint64_t) {});
  kh::mem_fail_reset();
  EXPECT_EQ(failed, MPI_RET_FAIL);
  EXPECT_EQ(ctx_.pstClone, nullptr);
  EXPECT_EQ(kh::blk_get_integrity(virtualDisk), nullptr);
  EXPECT_FALSE(kh::bioset_integrity_ready(PIA_GetBioSet()));

  ASSERT_EQ(INTF_PIA_DirectAsyncSendRwCmd(&direct, path_, [](VLM_CMD_T*, uint64_t) {}), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([] { return g_seen.calls.load() == 1; }));
  EXPECT_EQ(g_seen.success, 1);
  EXPECT_TRUE(kh::bioset_integrity_ready(PIA_GetBioSet()));
  const kh::BlkIntegrity* taken = kh::blk_get_integrity(virtualDisk);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->name, "T10-DIF-TYPE1-CRC");
  EXPECT_EQ(taken->tuple_size, 8);
  ASSERT_NE(ctx_.pstClone, nullptr);
  PIA_ReleaseClone(ctx_.pstClone);
  kh::blk_integrity_unregister(device);
  kh::blk_integrity_unregister(virtualDisk);
}

TEST_F(PiaCloneTest, BusyDeviceAnswersRequeueWithoutAClone) {
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", sansim::san_devices()[0].array + ":1", {{"busy", true}}, &err), 0) << err;
  Source(kh::REQ_OP_WRITE, 1);
  VHBA_EXT_DIRECT_RW_CMD_T direct{};
  direct.pstReqCtx = &ctx_;
  EXPECT_EQ(INTF_PIA_DirectAsyncSendRwCmd(&direct, path_, [](VLM_CMD_T*, uint64_t) {}), MPI_RET_BUSY);
  EXPECT_EQ(ctx_.pstClone, nullptr);
  EXPECT_EQ(g_seen.calls.load(), 0);
}

// No request free: the first attempt of a virtual-disk command comes back with status 24 and
// block status 9 at once; a repeated attempt ends unissued with 9 through the protocol.
TEST_F(PiaCloneTest, NoRequestFreeGivesRequeueOnlyOnTheFirstAttempt) {
  kh::RequestQueue* q = devs_[0].bdev->bd_disk->queue;
  std::vector<kh::Request*> held;
  for (int i = 0; i < 100000; ++i) {
    int e = 0;
    kh::Request* r = kh::blk_get_request(q, kh::REQ_OP_READ, kh::BLK_MQ_REQ_NOWAIT, &e);
    if (r == nullptr) {
      ASSERT_EQ(e, -EAGAIN);
      break;
    }
    held.push_back(r);
  }
  ASSERT_FALSE(held.empty());
  Source(kh::REQ_OP_READ, 1);
  auto* cmd = static_cast<VLM_CMD_T*>(std::calloc(1, sizeof(VLM_CMD_T)));
  cmd->ucKind = VLM_CMD_KIND_VHBA;
  cmd->usFlags = VLM_CMD_FLAG_NVME;
  cmd->pUpperData = &ctx_;
  PIA_CMD_T pia_cmd{};
  std::atomic<int> done{0};
  auto fn = [](VLM_CMD_T*, uint64_t a) { reinterpret_cast<std::atomic<int>*>(a)->fetch_add(1); };
  PIA_SendCmdOnPath(cmd, &pia_cmd, path_, reinterpret_cast<uint64_t>(&done), fn);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_REQUEUE);
  EXPECT_EQ(cmd->uiUpperStatus, kh::BLK_STS_RESOURCE);
  cmd->uiDeferred = 1;
  cmd->ucDrvStatus = 0;
  PIA_SendCmdOnPath(cmd, &pia_cmd, path_, reinterpret_cast<uint64_t>(&done), fn);
  EXPECT_EQ(done.load(), 2);
  EXPECT_NE(cmd->ucDrvStatus, VX_DRVRET_REQUEUE);
  EXPECT_EQ(cmd->uiUpperStatus & 0xFF, kh::BLK_STS_RESOURCE);
  EXPECT_EQ(ctx_.pstClone, nullptr);
  for (kh::Request* r : held) kh::blk_put_request(r);
  std::free(cmd);
}

// A virtual-disk write goes out as a clone and completes through the protocol's end routine.
TEST_F(PiaCloneTest, CloneRoadWritesAndCompletesOnce) {
  sansim::san_counters_reset();
  Source(kh::REQ_OP_WRITE, 3);
  for (size_t i = 0; i < buf_.size(); ++i) buf_[i] = static_cast<uint8_t>(0x5A ^ i);
  const std::vector<uint8_t> written = buf_;
  auto* cmd = static_cast<VLM_CMD_T*>(std::calloc(1, sizeof(VLM_CMD_T)));
  cmd->ucKind = VLM_CMD_KIND_VHBA;
  cmd->usFlags = VLM_CMD_FLAG_NVME;
  cmd->pUpperData = &ctx_;
  PIA_CMD_T pia_cmd{};
  std::atomic<int> done{0};
  PIA_SendCmdOnPath(cmd, &pia_cmd, path_, reinterpret_cast<uint64_t>(&done),
                    [](VLM_CMD_T*, uint64_t a) { reinterpret_cast<std::atomic<int>*>(a)->fetch_add(1); });
  ASSERT_TRUE(WaitFor([&] { return done.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(cmd->uiRealLen, 3u * 4096);
  EXPECT_EQ(ctx_.pstClone, nullptr);  // NVMe clones are released at once
  EXPECT_EQ(sansim::san_counter(devs_[0].name, sansim::OpKind::kNvmeIo, 0x01), 1u);
  std::vector<uint8_t> back(written.size());
  ASSERT_EQ(kh::blkdev_issue_rw(devs_[0].bdev, kh::REQ_OP_READ, 64, back.data(), back.size()), 0);
  EXPECT_EQ(back, written);
  std::free(cmd);
}

}  // namespace
}  // namespace piatest

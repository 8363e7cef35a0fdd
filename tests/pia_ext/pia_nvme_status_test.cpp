// NVMe completions to driver statuses: the special statuses, the block-status list, expiry on
// khost's clock, commands that never went out, and the controller state file that decides a
// failed request allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kcf_test_conf.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "mpi_test_env.h"
#include "pia_protocol.h"

namespace {

std::unique_ptr<VLM_CMD_T> NvmeCmd(uint8_t kind = VLM_CMD_KIND_LPM) {
  auto cmd = std::make_unique<VLM_CMD_T>();
  std::memset(cmd.get(), 0, sizeof(VLM_CMD_T));
  cmd->usFlags = VLM_CMD_FLAG_NVME;
  cmd->ucKind = kind;
  return cmd;
}

struct StatusCase {
  uint8_t blk;
  uint32_t nvme;
  uint64_t elapsed_s;
  uint32_t timeout_ticks;
  uint8_t drv;
};

TEST(PiaNvmeStatus, CompletionsWithExpiryOnTheVirtualClock) {
  mpitest::FrozenClock frozen;
  const StatusCase cases[] = {
      {10, 0x021, 0, 0, VX_DRVRET_SUCCESS},         // special statuses come first
      {7, 0x082, 40, 0, VX_DRVRET_SUCCESS},
      {10, 0x370, 40, 0, VX_DRVRET_NOT_STEADY},     // even when expired
      {10, 0x4370, 0, 0, VX_DRVRET_NOT_STEADY},     // do-not-retry bit ignored
      {10, 0x0C4, 0, 0, VX_DRVRET_SUCCESS},         // IOERR: the NVMe status decides
      {10, 0x371, 0, 0, VX_DRVRET_NOT_STEADY},
      {10, 0x006, 0, 0, VX_DRVRET_DEV_PATH_ERROR},
      {7, 0x281, 0, 0, VX_DRVRET_ILLEGAL_PARAMETER},  // a status of the list's first kind
      {1, 0x001, 0, 0, VX_DRVRET_ILLEGAL_PARAMETER},
      {4, 0x000, 0, 0, VX_DRVRET_DEV_PATH_ERROR},   // transport: not in the list
      {10, 0x006, 31, 0, VX_DRVRET_PHBA_TIMEOUT},   // no timeout: 30 s or more
      {10, 0x006, 29, 0, VX_DRVRET_DEV_PATH_ERROR},
      {10, 0x006, 6, 500, VX_DRVRET_PHBA_TIMEOUT},  // its own timeout of 5 s
      {10, 0x006, 4, 500, VX_DRVRET_DEV_PATH_ERROR},
      {7, 0x281, 40, 0, VX_DRVRET_ILLEGAL_PARAMETER},  // expiry only for the NVMe-decided kind
  };
  for (const StatusCase& c : cases) {
    auto cmd = NvmeCmd();
    auto rq = std::make_unique<kh::Request>();
    rq->start_time_ns = kh::uptime_ns();
    rq->timeout = c.timeout_ticks;
    rq->nvme.status = c.nvme;
    kh::clock_step_ns(c.elapsed_s * 1000000000ull);
    PIA_NvmeTransfferRequestError(cmd.get(), rq.get(), c.blk);
    EXPECT_EQ(cmd->ucDrvStatus, c.drv) << "blk " << int(c.blk) << " nvme 0x" << std::hex << c.nvme
                                       << std::dec << " after " << c.elapsed_s << " s";
    EXPECT_EQ(cmd->uiUpperStatus, c.blk);
    EXPECT_EQ(cmd->stNvme.uiNvmeStatus, c.nvme);
  }
}

TEST(PiaNvmeStatus, CommandsThatNeverWentOut) {
  struct Case {
    uint8_t blk;
    int32_t alloc_err;
    uint8_t drv;
  } cases[] = {
      {9, 0, VX_DRVRET_BUSY_RETRY},           {13, 0, VX_DRVRET_BUSY_RETRY},
      {9, -EAGAIN, VX_DRVRET_BUSY_RETRY},     {7, 0, VX_DRVRET_ILLEGAL_PARAMETER},
      {1, 0, VX_DRVRET_ILLEGAL_PARAMETER},    {10, 0, VX_DRVRET_DEV_PATH_ERROR},
      {2, 0, VX_DRVRET_DEV_PATH_ERROR},       {10, -ENOMEM, VX_DRVRET_REQUEST_ALLOC_FAIL},
  };
  for (const Case& c : cases) {
    auto cmd = NvmeCmd();
    PIA_ProtocolEndUnissueReq(cmd.get(), nullptr, c.blk, c.alloc_err);
    EXPECT_EQ(cmd->ucDrvStatus, c.drv) << int(c.blk) << " " << c.alloc_err;
    EXPECT_EQ(cmd->uiUpperStatus, c.blk);
  }
}

TEST(PiaNvmeStatus, StatusOfAnIoctlWithoutARequest) {
  // The ioctl road has no request and hence no expiry.
  auto cmd = NvmeCmd();
  PIA_NvmeParseRequestError(cmd.get(), PIA_NvmeStatusToBlkStatus(0x4002), 0x4002, false);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_ILLEGAL_PARAMETER);
  EXPECT_EQ(cmd->uiUpperStatus, kh::BLK_STS_NOTSUPP);
  EXPECT_EQ(PIA_NvmeStatusToBlkStatus(0x083), kh::BLK_STS_NEXUS);
  EXPECT_EQ(PIA_NvmeStatusToBlkStatus(0x0C4), kh::BLK_STS_IOERR);
}

TEST(PiaNvmeStatus, ControllerStateFromItsFile) {
  const char* kState = "/sys/class/nvme-fabrics/ctl/nvme77/state";
  auto disk = std::make_unique<kh::Gendisk>();
  std::snprintf(disk->disk_name, sizeof(disk->disk_name), "nvme77n3");
  struct Case {
    const char* text;  // nullptr: no file
    uint8_t blk;
  } cases[] = {
      {"live\n", kh::BLK_STS_RESOURCE}, {"live", kh::BLK_STS_RESOURCE},
      {"connecting\n", kh::BLK_STS_IOERR}, {"lively\n", kh::BLK_STS_IOERR},
      {nullptr, kh::BLK_STS_IOERR},
  };
  for (const Case& c : cases) {
    if (c.text)
      kcftest::WriteRooted(kState, c.text);
    else
      kcftest::RemoveRooted(kState);
    EXPECT_EQ(PIA_NvmeGetBlkErrorByCtrlState(disk.get()), c.blk) << (c.text ? c.text : "(none)");
  }
  // A name that is not a namespace of the NVMe driver has no controller to ask.
  kcftest::WriteRooted(kState, "live\n");
  std::snprintf(disk->disk_name, sizeof(disk->disk_name), "nvme77");
  EXPECT_EQ(PIA_NvmeGetBlkErrorByCtrlState(disk.get()), kh::BLK_STS_IOERR);
  kcftest::RemoveRooted(kState);
}

}  // namespace

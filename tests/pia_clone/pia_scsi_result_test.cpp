// SCSI completions into driver statuses: the result word alone, then whole requests with sense
// data, block statuses and timeouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "pia_cmd.h"

namespace {

struct IoStatusCase {
  uint32_t result;
  uint8_t drv;
  uint8_t scsi;
};

class PiaIoStatusTest : public ::testing::TestWithParam<IoStatusCase> {};

TEST_P(PiaIoStatusTest, ResultWordGivesDriverAndScsiStatus) {
  const IoStatusCase& c = GetParam();
  uint8_t drv = 0, scsi = 0;
  PIA_TransfferIoStatus(c.result, &drv, &scsi);
  EXPECT_EQ(drv, c.drv);
  EXPECT_EQ(scsi, c.scsi);
}

INSTANTIATE_TEST_SUITE_P(
    Results, PiaIoStatusTest,
    ::testing::Values(IoStatusCase{0x00000000, VX_DRVRET_NOT_STEADY, 0xFF},      // nothing at all
                      IoStatusCase{0x06000000, VX_DRVRET_PHBA_TIMEOUT, 0xFF},    // driver timeout
                      IoStatusCase{0x04070000, VX_DRVRET_PHYPATH_ERROR, 0xFF},   // driver error first
                      IoStatusCase{0x08000002, VX_DRVRET_SUCCESS, 0x02},         // sense + CHECK CONDITION
                      IoStatusCase{0x00000003, VX_DRVRET_SUCCESS, 0x02},         // bit 0 is not status
                      IoStatusCase{0x00010000, VX_DRVRET_LINK_DOWN, 0xFF},
                      IoStatusCase{0x00020018, VX_DRVRET_BUS_RESET, 0xFF},       // plain: status dropped
                      IoStatusCase{0x00050008, VX_DRVRET_SUCCESS, 0x08},         // status byte first
                      IoStatusCase{0x00050000, VX_DRVRET_PHBA_TIMEOUT, 0xFF},
                      IoStatusCase{0x00070000, VX_DRVRET_PHBA_ERROR, 0xFF},
                      IoStatusCase{0x000A0018, VX_DRVRET_SUCCESS, 0x18},         // pass-through keeps it
                      IoStatusCase{0x000F0000, VX_DRVRET_LINK_DOWN, 0xFF},
                      IoStatusCase{0x00110000, VX_DRVRET_INSUFFICIENT_RESOURCE, 0xFF},
                      IoStatusCase{0x00130002, VX_DRVRET_SUCCESS, 0x02},
                      IoStatusCase{0x00200000, VX_DRVRET_UNKNOWN, 0xFF}));       // no row

struct RequestCase {
  const char* name;
  uint32_t result;
  std::vector<uint8_t> sense;
  uint8_t blk;
  bool passthrough;
  uint8_t drv;
  uint8_t scsi;
  uint8_t key, asc, ascq;
  uint32_t format;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class PiaRequestErrorTest : public ::testing::TestWithParam<RequestCase> {};

std::vector<uint8_t> Fixed(uint8_t key, uint8_t add_len, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = add_len;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

TEST_P(PiaRequestErrorTest, ResultSenseAndBlockStatus) {
  const RequestCase& c = GetParam();
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = c.passthrough ? kh::REQ_OP_SCSI_IN : kh::REQ_OP_READ;
  rq->rq_flags = kh::RQF_STARTED;
  rq->scsi.sense = rq->scsi.sense_buf;
  rq->scsi.result = c.result;
  if (!c.sense.empty()) std::memcpy(rq->scsi.sense_buf, c.sense.data(), c.sense.size());
  rq->scsi.sense_len = static_cast<uint32_t>(c.sense.size());
  rq->start_time_ns = kh::uptime_ns();
  VLM_CMD_T cmd{};
  cmd.ucDrvStatus = VX_DRVRET_SUCCESS;
  cmd.stScsi.aucCdb[0] = 0x28;
  PIA_TransfferRequestScsiError(&cmd, rq.get(), c.blk);
  EXPECT_EQ(cmd.ucDrvStatus, c.drv);
  EXPECT_EQ(cmd.stScsi.ucScsiStatus, c.scsi);
  EXPECT_EQ(cmd.stScsi.ucSenseKey, c.key);
  EXPECT_EQ(cmd.stScsi.ucAsc, c.asc);
  EXPECT_EQ(cmd.stScsi.ucAscq, c.ascq);
  EXPECT_EQ(cmd.uiSenseFormat, c.format);
  EXPECT_EQ(cmd.ucOsHostStatus, static_cast<uint8_t>(c.result >> 16));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PiaRequestErrorTest,
    ::testing::Values(
        RequestCase{"FixedSense", 0x08000002, Fixed(0x06, 10, 0x3F, 0x0E), 10, false, 1, 2, 6, 0x3F, 0x0E, 0},
        RequestCase{"FixedSenseShortAdditionalLength", 0x08000002, Fixed(0x02, 4, 0x04, 0x03), 10, false, 1, 2, 2, 0,
                    0, 0},
        RequestCase{"DescriptorSense", 0x08000002, {0x72, 0x04, 0x44, 0x01, 0, 0, 0, 0}, 10, false, 1, 2, 4, 0x44, 1,
                    1},
        // CHECK CONDITION with an empty sense: not a status at all, the block status decides.
        RequestCase{"EmptySenseFallsToBlockStatus", 0x00000002, Fixed(0, 10, 0, 0), 10, false, 21, 0, 0, 0, 0, 0},
        RequestCase{"PassThroughCheckConditionClearsStatus", 0x00000002, Fixed(5, 10, 0x24, 0), 6, true, 2, 0, 0, 0, 0,
                    0},
        // Host byte 0x10 alone is cleared before the lookup: no result left.
        RequestCase{"TargetFailureOnlyIsNotSteady", 0x00100000, {}, 10, false, 27, 0xFF, 0, 0, 0, 0},
        RequestCase{"NexusFailureWithCheckConditionDecodesSense", 0x00110002, Fixed(0x05, 10, 0x20, 0), 10, false, 1, 2,
                    5, 0x20, 0, 0},
        RequestCase{"GoodWithTargetError", 0x00000000 | 0x00000001, {}, 5, false, 2, 0, 0, 0, 0, 0},
        RequestCase{"GoodWithUnmappedBlockStatus", 0x00000001, {}, 1, false, 15, 0, 0, 0, 0, 0},
        RequestCase{"Busy", 0x00000008, {}, 9, false, 1, 8, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.name); });

// The request's timeout is in ticks and its start in nanoseconds; an error on a request that
// outlived its timeout is a timeout.
TEST(PiaRequestTimeout, ElapsedTimeBeyondTheTimeoutGivesPhbaTimeout) {
  kh::clock_step_ticks(5 * kh::kHz);
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = kh::REQ_OP_READ;
  rq->rq_flags = kh::RQF_STARTED;
  rq->scsi.result = 0x00070000;  // DID_ERROR
  rq->timeout = 2 * kh::kHz;     // two seconds
  VLM_CMD_T cmd{};
  rq->start_time_ns = kh::uptime_ns() - 1000000000ull;  // one second ago: within
  PIA_TransfferRequestScsiError(&cmd, rq.get(), 10);
  EXPECT_EQ(cmd.ucDrvStatus, VX_DRVRET_PHBA_ERROR);
  rq->start_time_ns = kh::uptime_ns() - 3000000000ull;  // three seconds ago: beyond
  PIA_TransfferRequestScsiError(&cmd, rq.get(), 10);
  EXPECT_EQ(cmd.ucDrvStatus, VX_DRVRET_PHBA_TIMEOUT);
  rq->timeout = 0;  // none set: never a timeout
  PIA_TransfferRequestScsiError(&cmd, rq.get(), 10);
  EXPECT_EQ(cmd.ucDrvStatus, VX_DRVRET_PHBA_ERROR);
}

TEST(PiaUnissued, AllocationErrorsLookLikeAFullQueue) {
  VLM_CMD_T cmd{};
  PIA_TransfferScsiRequestInnerError(&cmd, nullptr, kh::BLK_STS_RESOURCE, 0);
  EXPECT_EQ(cmd.ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(cmd.stScsi.ucScsiStatus, 0x28);
  PIA_TransfferScsiRequestInnerError(&cmd, nullptr, kh::BLK_STS_IOERR, 0);
  EXPECT_EQ(cmd.ucDrvStatus, VX_DRVRET_DEV_PATH_ERROR);  // no queue counts as dying
}

}  // namespace

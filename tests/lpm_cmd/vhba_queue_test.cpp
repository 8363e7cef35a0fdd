// Virtual disk queues and protocol operations: the multi-queue setup table, the CDB of reads and
// writes, pass-through CDB checks, and the SCSI outcome written back into a pass-through request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base_intf.h"
#include "khost/blk_mq.h"
#include "vhba_ext_queue.h"
#include "vlm_cmd.h"

// Services of the adapter, the base module and the shell that these tests do not reach.
MPI_RESULT_E INTF_PIA_GetMqTagSet(LPM_PATH_T*, void*) { return MPI_RET_FAIL; }
uint32_t INTF_SHELL_EXT_GetWorkIndex() { return 0; }
int32_t INTF_VHBA_BaseHandleByType(uint32_t, void*, uint32_t) { return MPI_RET_FAIL; }
MPI_RESULT_E INTF_OU_PlusGetPreModSyncData(const char*, uint32_t, void*) { return MPI_RET_FAIL; }

namespace {

// A row holds the physical tag set's queue count and depth plus the CPU count, then the queues and
// depth expected for the virtual disk. Where hw is 1 the expected queue count follows the CPUs up
// to 8: 4 CPUs give 4, 32 give 8.
struct MqCase {
  uint32_t hw, depth, cpus;
  uint32_t want_hw, want_depth;
};

class VhbaMqSetupTest : public ::testing::TestWithParam<MqCase> {};

TEST_P(VhbaMqSetupTest, QueuesAndDepthFromThePhysicalTagSet) {
  const MqCase& c = GetParam();
  // The function reads the tag set as bare 32-bit words, so their order matters: queue count,
  // depth, NUMA node, flags. The last two must come out unchanged.
  const uint32_t tag[4] = {c.hw, c.depth, 1, 0x21};
  VHBA_EXT_MQ_SETUP_T setup{};
  VHBA_ExtMqSetupFromTagSet(tag, c.cpus, &setup);
  EXPECT_EQ(setup.uiHwQueueNum, c.want_hw);
  EXPECT_EQ(setup.uiQueueDepth, c.want_depth);
  EXPECT_EQ(setup.iNumaNode, 1);
  EXPECT_EQ(setup.uiFlags, 0x21u);
}

INSTANTIATE_TEST_SUITE_P(Table, VhbaMqSetupTest,
                         ::testing::Values(MqCase{32, 1024, 16, 8, 64}, MqCase{1, 1024, 4, 4, 128},
                                           MqCase{1, 64, 32, 8, 64}, MqCase{2, 128, 8, 2, 128},
                                           MqCase{4, 256, 8, 4, 128}));

// lba_bytes is the width of the address field that follows the opcode's choice: 4 bytes for 0x28
// and 0x2A, 8 for 0x88 and 0x8A.
struct CdbCase {
  unsigned int op;
  uint64_t sector;
  uint8_t opcode;
  uint8_t lba_bytes;
};

class VhbaCdbTest : public ::testing::TestWithParam<CdbCase> {};

TEST_P(VhbaCdbTest, ReadsAndWritesGetTenOrSixteenByteCdbs) {
  const CdbCase& c = GetParam();
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = c.op;
  rq->__sector = c.sector;
  VLM_CMD_T cmd{};
  ASSERT_EQ(VHBA_ExtProtocolInitVxCmd(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), nullptr), MPI_RET_OK);
  EXPECT_EQ(cmd.stScsi.aucCdb[0], c.opcode);
  uint64_t lba = 0;
  // Rebuilds the big-endian address from CDB byte 2 onwards. Sector 0x123456789A is stored as 00
  // 00 00 12 34 56 78 9A.
  for (uint8_t i = 0; i < c.lba_bytes; ++i) lba = (lba << 8) | cmd.stScsi.aucCdb[2 + i];
  EXPECT_EQ(lba, c.sector);
  // The length stays 16 even for the ten-byte opcodes.
  EXPECT_EQ(cmd.stScsi.ucCdbLen, 16);
}

// The first two rows sit on the boundary: 0xFFFFFFFF is the last sector that fits four bytes, and
// one more needs the eight-byte form.
INSTANTIATE_TEST_SUITE_P(Table, VhbaCdbTest,
                         ::testing::Values(CdbCase{kh::REQ_OP_READ, 0xFFFFFFFFull, 0x28, 4},
                                           CdbCase{kh::REQ_OP_READ, 0x100000000ull, 0x88, 8},
                                           CdbCase{kh::REQ_OP_WRITE, 7, 0x2A, 4},
                                           CdbCase{kh::REQ_OP_WRITE, 0x123456789Aull, 0x8A, 8}));

TEST(VhbaPassThrough, CdbLengthIsCheckedAndReservationsStartFromAWorkQueue) {
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = kh::REQ_OP_SCSI_IN;
  // The CDB is read through a pointer, which has to be aimed at the request's own buffer first.
  rq->scsi.cmd = rq->scsi.__cmd;
  VLM_CMD_T cmd{};
  cmd.stScsi.aucCdb[0] = 0x2A;  // left over from an earlier use
  rq->scsi.cmd_len = 0;
  EXPECT_EQ(VHBA_ExtProtocolInitVxCmd(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), nullptr), MPI_RET_FAIL);
  rq->scsi.cmd_len = 17;
  EXPECT_EQ(VHBA_ExtProtocolInitVxCmd(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), nullptr), MPI_RET_FAIL);
  rq->scsi.cmd_len = 6;  // TEST UNIT READY
  std::memset(rq->scsi.__cmd, 0, 6);
  ASSERT_EQ(VHBA_ExtProtocolInitVxCmd(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), nullptr), MPI_RET_OK);
  EXPECT_EQ(cmd.stScsi.ucCdbLen, 6);
  // The stale 0x2A must be gone, which shows that the request's bytes replaced it.
  EXPECT_EQ(cmd.stScsi.aucCdb[0], 0x00);
  EXPECT_NE(cmd.usFlags & VLM_CMD_FLAG_START_DEFER, 0);
  // A fresh command, so the defer flag set on the previous one cannot carry over into this check.
  VLM_CMD_T inq{};
  rq->scsi.__cmd[0] = 0x12;
  ASSERT_EQ(VHBA_ExtProtocolInitVxCmd(VHBA_PROTOCOL_SCSI, &inq, rq.get(), nullptr), MPI_RET_OK);
  EXPECT_EQ(inq.usFlags & VLM_CMD_FLAG_START_DEFER, 0);
}

// The expected result packs the SCSI status into the low byte and a host code from bit 16: status
// 0x18 with host code 0x11 gives 0x110018.
struct OutcomeCase {
  uint8_t drv, scsi;
  uint8_t blk;
  uint32_t result;
};

class VhbaOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(VhbaOutcomeTest, BlockStatusResultResidualAndSense) {
  const OutcomeCase& c = GetParam();
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = kh::REQ_OP_SCSI_IN;
  rq->scsi.sense = rq->scsi.sense_buf;
  VLM_CMD_T cmd{};
  cmd.ucDrvStatus = c.drv;
  cmd.stScsi.ucScsiStatus = c.scsi;
  // Only the decoded key and code are set; the raw sense bytes stay zero. The sense checked below
  // must therefore be built from these fields.
  cmd.stScsi.ucSenseKey = 5;
  cmd.stScsi.ucAsc = 0x24;
  // 512 bytes asked and 200 moved leave a residual of 312, expected on every row, failed ones
  // included.
  cmd.uiDataLen = 512;
  cmd.uiRealLen = 200;
  uint32_t status = 0;
  VHBA_ExtProtocolUpdateOriginalError(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), &status);
  EXPECT_EQ(status, c.blk);
  EXPECT_EQ(rq->scsi.result, c.result);
  EXPECT_EQ(rq->scsi.resid_len, 312u);  // bytes not transferred
  if (c.scsi == 2 && c.drv == 1) {
    EXPECT_EQ(rq->scsi.sense_len, 96u);
    // Fixed-format sense: 0xF0 is response code 0x70 with the valid bit, the key is in byte 2 and
    // the additional code in byte 12.
    EXPECT_EQ(rq->scsi.sense_buf[0], 0xF0);
    EXPECT_EQ(rq->scsi.sense_buf[2], 5);
    EXPECT_EQ(rq->scsi.sense_buf[12], 0x24);
  }
}

// Driver statuses 2 and 24 share the result 0x70000 but differ in block status, 6 against 10, so
// one cannot be derived from the other.
INSTANTIATE_TEST_SUITE_P(Table, VhbaOutcomeTest,
                         ::testing::Values(OutcomeCase{1, 0x18, 6, 0x110018}, OutcomeCase{1, 0x02, 10, 0x02},
                                           OutcomeCase{7, 0, 10, 0x10000}, OutcomeCase{13, 0, 10, 0x4000000},
                                           OutcomeCase{2, 0, 6, 0x70000}, OutcomeCase{24, 0, 10, 0x70000},
                                           OutcomeCase{21, 0, 10, 0x10000}));

TEST(VhbaOutcome, SenseCopiedIntoTheRequestIsBoundedByItsBuffer) {
  auto rq = std::make_unique<kh::Request>();
  rq->cmd_flags = kh::REQ_OP_SCSI_IN;
  rq->scsi.sense = rq->scsi.sense_buf;
  VLM_CMD_T cmd{};
  cmd.ucDrvStatus = VX_DRVRET_SUCCESS;
  cmd.stScsi.ucScsiStatus = 2;
  cmd.stScsi.ucSenseLen = 200;  // longer than any buffer
  // The fill stops at the array's real size, while the length field goes on claiming 200 bytes.
  std::memset(cmd.stScsi.aucSense, 0x70, sizeof(cmd.stScsi.aucSense));
  uint32_t status = 0;
  VHBA_ExtProtocolUpdateOriginalError(VHBA_PROTOCOL_SCSI, &cmd, rq.get(), &status);
  EXPECT_EQ(rq->scsi.sense_len, 96u);
}

}  // namespace

// The SCSI driver's own slots: its table, the byte offset of a CDB, the protocol match, the
// action of its own failed commands, the cluster hook and the view answers' item counts.
#include <gtest/gtest.h>

#include "vds_driver.h"
#include "vds_scsi_driver.h"
#include "vds_scsi_fixture.h"
#include "lpm_cmd.h"

namespace vdsscsitest {
namespace {

// Exercises the SCSI driver mostly through its function table, with commands and answer bytes made
// by hand and passed straight to a slot or parser. The base fixture registers the driver and
// supplies the counting transport, which shows whether a call sent anything. Case tables hold
// values on both sides of a limit, and refused input is checked along with accepted input.
TEST_F(ScsiTest, TheDriverIsRegisteredWithEverySlotFilled) {
  EXPECT_EQ(INTF_VDS_DriverLookup(VDS_PROTOCOL_SCSI), &g_vdsScsiDriver);
  // The table is read as an array of pointers from ReportPathBasicInfo on, which works just as
  // long as the slots lie next to each other with nothing else between them.
  const auto* slots = reinterpret_cast<void* const*>(&g_vdsScsiDriver.ReportPathBasicInfo);
  for (uint32_t i = 0; i < VDS_DRIVER_SLOT_COUNT; ++i) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  }
  for (uint32_t type = 0; type < VDS_BUILD_CMD_TYPE_COUNT; ++type) {
    EXPECT_NE(g_vdsBuildCmds.apfnBuild[type], nullptr) << "type " << type;
  }
  LPM_PATH_T* path = LonePath();
  EXPECT_EQ(g_vdsScsiDriver.BuildSpecificCmdWithType(8, path, nullptr), nullptr);
  VLM_CMD_T* cmd = g_vdsScsiDriver.BuildSpecificCmdWithType(VDS_BUILD_PHYPATH_TEST, path, nullptr);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(Bytes(cmd->stScsi.aucCdb, cmd->stScsi.aucCdb + cmd->stScsi.ucCdbLen), (Bytes{0x12, 0, 0, 0, 255, 0}));
  LPM_INTF_ScsiInquiryCmdFree(cmd);
}

// The block address is read high byte first and shifted by 9 for 512-byte blocks. READ(6) has 21
// address bits, so a byte 1 of 0xFF counts as 0x1F: 0x1F0001 << 9 is 0x3E000200. The address
// 0xFFFFFFFF needs a 64-bit shift to keep its top bits.
TEST_F(ScsiTest, ByteOffsetOfReadsAndWrites) {
  struct Case {
    Bytes cdb;
    MPI_RESULT_E ret;
    uint64_t offset;
  } cases[] = {
      {{0x08, 0xFF, 0x00, 0x01, 0, 0}, MPI_RET_OK, 0x3E000200ULL},
      {{0x0A, 0x01, 0x02, 0x03, 0, 0}, MPI_RET_OK, 0x10203ULL << 9},
      {{0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 8, 0}, MPI_RET_OK, 0x01020304ULL << 9},
      {{0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 8, 0}, MPI_RET_OK, 0xFFFFFFFFULL << 9},
      {{0xA8, 0, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0}, MPI_RET_OK, 9ULL << 9},
      {{0xAA, 0, 0, 0, 1, 0, 0, 0, 0, 8, 0, 0}, MPI_RET_OK, 256ULL << 9},
      {{0x88, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0}, MPI_RET_OK, 0x100000002ULL << 9},
      {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0}, MPI_RET_OK, 512},
      {{0x41, 0, 0, 0, 0, 1, 0, 0, 1, 0}, MPI_RET_NOTHING_DONE, ~0ULL},
      {{0x2F, 0, 0, 0, 0, 1, 0, 0, 1, 0}, MPI_RET_NOTHING_DONE, ~0ULL},
      {{0x00, 0, 0, 0, 0, 0}, MPI_RET_NOTHING_DONE, ~0ULL},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(int(c.cdb[0]));
    c.cdb.resize(16, 0);
    // Starting at 0 shows that a result of nothing done still writes all ones to the output.
    uint64_t offset = 0;
    EXPECT_EQ(g_vdsScsiDriver.AnalysisLbaByCdb(c.cdb.data(), 16, &offset), c.ret);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST_F(ScsiTest, MatchInternalActionAndClusterHook) {
  LPM_DISK_T* disk = ScsiDisk(9);
  LPM_PATH_T* path = LonePath();
  EXPECT_EQ(g_vdsScsiDriver.DiskMatchAttachPath(disk, path), MPI_RET_OK);
  path->ucProtocol = VDS_PROTOCOL_NVME;
  EXPECT_EQ(g_vdsScsiDriver.DiskMatchAttachPath(disk, path), MPI_RET_WRONG_STATE);

  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  // Status 0x02 is CHECK CONDITION and ends as a command error; 0x08 is BUSY and leads to a retry.
  cmd->stScsi.ucScsiStatus = 0x02;
  EXPECT_EQ(g_vdsScsiDriver.HandleInternalCmdErrToAction(cmd->pstLpmCmd), QRV_ACT_CMD_ERROR);
  cmd->stScsi.ucScsiStatus = 0x08;
  EXPECT_EQ(g_vdsScsiDriver.HandleInternalCmdErrToAction(cmd->pstLpmCmd), QRV_ACT_RETRY_DEC);

  // The hook's effect is not compared; the three calls, with opcode 0x00, opcode 0x28, and 0x00 on
  // a command flagged NVMe, just have to return.
  cmd->stScsi.aucCdb[0] = 0x00;
  g_vdsScsiDriver.HandleClusterForSuccCmd(cmd->pstLpmCmd);
  cmd->stScsi.aucCdb[0] = 0x28;
  g_vdsScsiDriver.HandleClusterForSuccCmd(cmd->pstLpmCmd);
  cmd->stScsi.aucCdb[0] = 0x00;
  cmd->usFlags = VLM_CMD_FLAG_NVME;
  g_vdsScsiDriver.HandleClusterForSuccCmd(cmd->pstLpmCmd);
  LPM_INTF_CmdNonVlunFree(cmd);

  // The counter restarts so that it shows that the refused call failed without sending a command.
  g_scsi.sends = 0;
  EXPECT_EQ(g_vdsScsiDriver.AsyncReportView(path, 3, 0), MPI_RET_FAIL);
  EXPECT_EQ(g_scsi.sends, 0u);
}

// An F5 answer: page length, total and count.
Bytes ViewAnswer(uint16_t pageLen, uint16_t total, uint16_t count) {
  // Just the header is filled and the items stay zero, so the count parsers are judged on lengths
  // and counts alone.
  Bytes b(4096, 0);
  b[2] = static_cast<uint8_t>(pageLen >> 8);
  b[3] = static_cast<uint8_t>(pageLen);
  b[8] = static_cast<uint8_t>(total >> 8);
  b[9] = static_cast<uint8_t>(total);
  b[10] = static_cast<uint8_t>(count >> 8);
  b[11] = static_cast<uint8_t>(count);
  return b;
}

TEST_F(ScsiTest, ViewItemCountsMustFitTheAnswer) {
  using CountFn = MPI_RESULT_E (*)(VLM_CMD_T*, uint32_t*, uint32_t*);
  struct Case {
    const char* name;
    CountFn fn;
    Bytes answer;
    uint32_t real;
    MPI_RESULT_E ret;
  } cases[] = {
      {"shard 10/3 in 26", VDS_ScsiGetShardItemsCnt, ViewAnswer(22, 10, 3), 4096, MPI_RET_OK},
      {"shard 10/3 in 25", VDS_ScsiGetShardItemsCnt, ViewAnswer(21, 10, 3), 4096, MPI_RET_FAIL},
      {"shard count 0", VDS_ScsiGetShardItemsCnt, ViewAnswer(22, 10, 0), 4096, MPI_RET_FAIL},
      {"shard total below count", VDS_ScsiGetShardItemsCnt, ViewAnswer(22, 2, 3), 4096, MPI_RET_FAIL},
      {"vnode 2 in 32", VDS_ScsiGetVnodeItemsCnt, ViewAnswer(28, 2, 2), 4096, MPI_RET_OK},
      {"vnode 2 in 31", VDS_ScsiGetVnodeItemsCnt, ViewAnswer(27, 2, 2), 4096, MPI_RET_FAIL},
      {"unit 4 in 36", VDS_ScsiGetUnitItemsCnt, ViewAnswer(32, 4, 4), 4096, MPI_RET_OK},
      {"unit page of 19", VDS_ScsiGetUnitItemsCnt, ViewAnswer(15, 4, 4), 4096, MPI_RET_FAIL},
      {"less arrived than announced", VDS_ScsiGetUnitItemsCnt, ViewAnswer(32, 4, 4), 30, MPI_RET_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VLM_CMD_T* cmd = Answered(c.answer, 4096);
    // Arrived bytes are set apart from the announced page length: 32 + 4 makes 36, so with 30
    // arrived the answer is refused. The shard and vnode cases sit on the limit, 26 against 25
    // bytes and 32 against 31.
    cmd->uiRealLen = c.real;
    uint32_t total = 0, count = 0;
    EXPECT_EQ(c.fn(cmd, &total, &count), c.ret);
    LPM_INTF_ScsiInquiryCmdFree(cmd);
  }
  Bytes c0(744, 0);
  c0[1] = 0xC0;
  c0[2] = 0x02;
  c0[3] = 0xE4;  // page length 740
  // Low bytes of two big-endian fields, one ending at byte 703 and the version ending at byte 711.
  c0[703] = 5;
  c0[711] = 9;
  uint32_t alg = 0;
  uint64_t version = 0;
  ASSERT_EQ(VDS_ScsiGetViewsVersion(c0.data(), 744, &alg, &version), MPI_RET_OK);
  EXPECT_EQ(alg, 5u);
  EXPECT_EQ(version, 9u);
  c0[3] = 0xC3;  // page length 707: + 4 is not above 711
  EXPECT_EQ(VDS_ScsiGetViewsVersion(c0.data(), 744, &alg, &version), MPI_RET_FAIL);
}

}  // namespace
}  // namespace vdsscsitest

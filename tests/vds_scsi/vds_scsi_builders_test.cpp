// Command bytes of the SCSI builders: CDBs, the vendor mode page, host information, alarms and
// the code-stream test data.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "kcf.h"
#include "vds_driver.h"
#include "vds_scsi_fixture.h"
#include "lpm_lock_base.h"
#include "lpm_alarm.h"

namespace vdsscsitest {
namespace {

// Checks the bytes that the SCSI builders put into commands, without sending them. Each test
// builds its commands, compares CDBs or data bytes at fixed offsets with literals, and frees the
// commands again. The host information and alarm tests depend on a host record that outlives them,
// so their fixture class fills it before each test and unlinks its ports afterwards. Lengths are
// expected high byte first.
Bytes Cdb(VLM_CMD_T* cmd) { return Bytes(cmd->stScsi.aucCdb, cmd->stScsi.aucCdb + cmd->stScsi.ucCdbLen); }

void Free(VLM_CMD_T* cmd) { LPM_INTF_ScsiInquiryCmdFree(cmd); }

TEST_F(ScsiTest, CdbsOfTheOwnCommands) {
  struct Case {
    const char* name;
    VLM_CMD_T* cmd;
    Bytes cdb;
    uint32_t buf;
  } cases[] = {
      {"inquiry 0x83", LPM_ScsiInquiryCmdAlloc(1, 0x83, 255), {0x12, 1, 0x83, 0, 255, 0}, 255},
      {"inquiry C0", LPM_ScsiInquiryC0PageCmdAlloc(1, 0xC0), {0x12, 1, 0xC0, 0x02, 0xE8, 0}, 744},
      {"read capacity 10", LPM_ScsiReadCapacityCmdAlloc(0x25), Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"read capacity 16", LPM_ScsiReadCapacityCmdAlloc(0x9E),
       Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, 32},
      {"view report", LPM_ScsiF5CmdAlloc(0x0102, 4096, 130),
       Bytes{0xF5, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0x10, 0x00, 130, 0}, 4096},
      {"host info switch", LPM_ScsiOpCodeC7CmdAlloc(4096, 0x81),
       Bytes{0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x81, 0}, 4096},
      {"mode select", LPM_ScsiModeSelectAlloc(576, 1, 1), {0x55, 0x11, 0, 0, 0, 0, 0, 0x02, 0x40, 0}, 576},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.cmd, nullptr);
    // Buffer sizes reappear in the CDB high byte first: 744 is 0x02E8 in the C0 inquiry, 576 is
    // 0x0240 in the mode select, 4096 is 0x1000 in bytes 12 and 13 of F5 and C7.
    EXPECT_EQ(Cdb(c.cmd), c.cdb);
    EXPECT_EQ(VDS_ScsiCmdBufLen(c.cmd), c.buf);
    Free(c.cmd);
  }
  VLM_CMD_T* ms = LPM_ScsiModeSelectAlloc(240, 0, 1);
  EXPECT_EQ(ms->ucDirection, VLM_CMD_DIR_WRITE);
  EXPECT_EQ(ms->ucKind, VLM_CMD_KIND_LPM);
  EXPECT_EQ(ms->uiDataLen, 240u);
  Free(ms);
}

class ScsiHostInfoTest : public ScsiTest {
 protected:
  void SetUp() override {
    ScsiTest::SetUp();
    host_ = INTF_KCF_GetHostInfo();
    // A null link means that the host record has not been prepared yet. The lock is initialized
    // just in that case, because the record is shared by the tests while the list is set up anew
    // for each.
    if (host_->stFcPorts.pstNext == nullptr) {
      ASSERT_EQ(MPI_SpinLockInitialize(&host_->stLock), MPI_RET_OK);
    }
    USI_ListInit(&host_->stFcPorts);
    std::strcpy(host_->acHostName, "host-one");
    std::strcpy(host_->acIpType, "ipv4");
    std::strcpy(host_->acIpAddress, "10.1.2.3");
    std::strcpy(host_->acOsVersion, "os-9");
  }
  void TearDown() override {
    // ports_ dies with the fixture while the host record stays, so the list is emptied before its
    // nodes go away.
    USI_ListInit(&host_->stFcPorts);
    ScsiTest::TearDown();
  }
  void AddPorts(uint32_t n) {
    // The list is emptied before assign overwrites nodes that may still be linked, and the vector
    // gets its full size before a node is added, since growing it later could move linked nodes.
    USI_ListInit(&host_->stFcPorts);
    ports_.assign(n, KCF_FC_PORT_INFO_T{});
    for (uint32_t i = 0; i < n; ++i) {
      std::memset(ports_[i].aucPortWwn, static_cast<int>(0x20 + i), 8);
      std::snprintf(ports_[i].acModel, sizeof(ports_[i].acModel), "model-%u", i);
      std::strcpy(ports_[i].acFirmwareVersion, "fw");
      std::strcpy(ports_[i].acDriverVersion, "drv");
      USI_ListAddTail(&ports_[i].stList, &host_->stFcPorts);
    }
  }
  KCF_HOST_INFO_T* host_ = nullptr;
  std::vector<KCF_FC_PORT_INFO_T> ports_;
};

TEST_F(ScsiHostInfoTest, LengthAndFcListFollowTheArrayVersion) {
  struct Case {
    uint8_t minor;
    uint32_t ports;
    // Total data length: 256 for minor 3, and for minor 4 it is 192 plus 128 per entry, so 3 ports
    // give 576 and 17 ports, cut to 16, give 2240.
    uint32_t len;
    uint32_t list;
    uint32_t entries;
  } cases[] = {{3, 3, 256, 0, 0}, {4, 3, 576, 384, 3}, {4, 17, 2240, 2048, 16}, {4, 0, 192, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2." << int(c.minor) << " with " << c.ports << " ports");
    AddPorts(c.ports);
    LPM_PATH_T* path = LonePath(2, c.minor);
    VLM_CMD_T* cmd = VDS_ScsiBuildSpecificCmdWithType(VDS_BUILD_HOST_INFO, path, nullptr);
    ASSERT_NE(cmd, nullptr);
    const uint8_t* d = VDS_ScsiCmdData(cmd);
    ASSERT_EQ(cmd->uiDataLen, c.len);
    EXPECT_EQ(Cdb(cmd), (Bytes{0x55, 0x01, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.len >> 8),
                               static_cast<uint8_t>(c.len), 0}));
    // An 8-byte mode header and an 8-byte block descriptor precede the page at byte 16. The page's
    // length field leaves out the first 20 bytes: 576 gives 556, or 0x022C.
    EXPECT_EQ(Bytes(d, d + 23), (Bytes{0, 0, 0, 0x10, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x71, 0x01,
                                       static_cast<uint8_t>((c.len - 20) >> 8), static_cast<uint8_t>(c.len - 20),
                                       0x02, 0x11, 0xC1}));
    EXPECT_EQ(Bytes(d + 31, d + 34), (Bytes{0x1F, 0x02, 0x30}));
    EXPECT_EQ(0, std::memcmp(d + 35, LPM_GetPRKey(), 8));
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 43), "host-one");
    EXPECT_EQ(Bytes(d + 108, d + 112), (Bytes{10, 1, 2, 3}));
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 124), "os-9");
    if (c.minor > 3) {
      EXPECT_EQ(VDS_Be16(d + 176), c.list);
      EXPECT_EQ(d[179], 0x80);
      // Entries start at byte 192 and lie 128 bytes apart, with the model at 8, the firmware at 40
      // and the driver version at 72. With 17 ports the last entry checked is port 15, at byte
      // 2112.
      for (uint32_t i = 0; i < c.entries; ++i) {
        EXPECT_EQ(d[192 + 128 * i], 0x20 + i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 192 + 128 * i + 8)), "model-" + std::to_string(i));
        EXPECT_STREQ(reinterpret_cast<const char*>(d + 192 + 128 * i + 40), "fw");
        EXPECT_STREQ(reinterpret_cast<const char*>(d + 192 + 128 * i + 72), "drv");
      }
    } else {
      EXPECT_EQ(Bytes(d + 176, d + 256), Bytes(80, 0));
    }
    Free(cmd);
  }
}

TEST_F(ScsiHostInfoTest, AlarmsCarryVersionHostAndPathParts) {
  LPM_PATH_ALARM_INFO_T path{};
  path.ucPortType = 1;
  path.uiAlarmSn = 0x01020304;
  path.uiOpcode = 1;
  path.uiAlarmType = 2;
  std::strcpy(path.szTargetWWN, "2100aabbccddeeff00");
  std::strcpy(path.szInitiatorWWN, "1000112233445566");
  std::strcpy(path.szBoardDesc, "board-A");
  std::strcpy(path.szPortDesc, "port-4");
  path.uiControllerId = 1;
  path.uiBoardId = 2;
  path.uiPortId = 3;
  path.uiBoardType = 4;
  path.uiFrameType = 5;
  path.uiFrameId = 6;
  struct Case {
    uint8_t major, minor;
    uint8_t v0, v1;
    bool pathPart;
  } cases[] = {{2, 1, 'V', 'X', false}, {1, 9, 'V', 'X', false}, {2, 2, 2, 2, true}, {2, 16, 2, 16, true},
               {2, 19, 2, 17, true}};
  // Versions 2.1 and 1.9 give the letters V and X and no path part, 2.2 and 2.16 are passed
  // through, and 2.19 is lowered to 2.17.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
    path.aucIntfVersion[0] = c.major;
    path.aucIntfVersion[1] = c.minor;
    VLM_CMD_T* cmd = LPM_INTF_ScsiPathAlarmBuild(nullptr, &path);
    ASSERT_NE(cmd, nullptr);
    const uint8_t* d = VDS_ScsiCmdData(cmd);
    EXPECT_EQ(cmd->uiDataLen, 240u);
    EXPECT_EQ(VDS_Be16(d + 18), 188u);
    EXPECT_EQ(d[20], c.v0);
    EXPECT_EQ(d[21], c.v1);
    EXPECT_EQ(d[22], 0xC0);
    EXPECT_EQ(VDS_Be32(d + 27), 0x01020304u);
    EXPECT_EQ(d[31], 1);
    EXPECT_EQ(d[32], 2);
    // An all-zero host identifier is replaced by the reservation key.
    EXPECT_EQ(0, std::memcmp(d + 33, LPM_GetPRKey(), 8));
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 41), "host-one");
    EXPECT_EQ(d[105], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 106), 16), "2100aabbccddeeff");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 138), 16), "1000112233445566");
    if (c.pathPart) {
      // Controller, board and port ids, board type, frame type and frame id take one byte each, in
      // that order.
      EXPECT_EQ(Bytes(d + 170, d + 176), (Bytes{1, 2, 3, 4, 5, 6}));
      EXPECT_STREQ(reinterpret_cast<const char*>(d + 176), "board-A");
      EXPECT_STREQ(reinterpret_cast<const char*>(d + 192), "port-4");
    } else {
      EXPECT_EQ(Bytes(d + 170, d + 240), Bytes(70, 0));
    }
    Free(cmd);
  }
  LPM_TPG_ALARM_INFO_T tpg{};
  std::memcpy(tpg.aucHostSn, "HOSTSN01", 8);
  tpg.uiAlarmType = 1;
  tpg.uiControllerId = 9;
  tpg.ucPortType = 6;
  tpg.aucIntfVersion[0] = 2;
  tpg.aucIntfVersion[1] = 5;
  VLM_CMD_T* cmd = LPM_INTF_ScsiTpgAlarmBuild(nullptr, &tpg);
  const uint8_t* d = VDS_ScsiCmdData(cmd);
  // A host identifier that is not all zero is kept, and byte 106, where the path alarm has its
  // target name, holds the controller id.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 33), 8), "HOSTSN01");
  EXPECT_EQ(d[105], 6);
  EXPECT_EQ(d[106], 9);
  Free(cmd);
  cmd = LPM_INTF_ScsiCommonTakeOverAlarmBuild(nullptr, &tpg);
  d = VDS_ScsiCmdData(cmd);
  // The take-over alarm carries the reservation key although the same record still holds HOSTSN01,
  // and it leaves out the host name, port type and controller.
  EXPECT_EQ(0, std::memcmp(d + 33, LPM_GetPRKey(), 8));
  EXPECT_EQ(Bytes(d + 41, d + 107), Bytes(66, 0));
  Free(cmd);
  EXPECT_EQ(LPM_INTF_ScsiPathAlarmBuild(nullptr, nullptr), nullptr);
}

TEST_F(ScsiTest, CodeStreamIsTheFirstBlockThenCopiesOfTheSecond) {
  struct Case {
    uint32_t unit;
    uint8_t lenByte;
    // High byte of the page length, whose low byte is 0xEC: 8192 - 20 is 8172, or 0x1FEC.
    uint8_t pageLen;
    // Expected total, 1024 times the unit for 8, 10 and 3; a unit of 5 gives the same 3072 bytes
    // as 3.
    uint32_t bytes;
  } cases[] = {{8, 0x20, 0x1F, 8192}, {10, 0x28, 0x27, 10240}, {3, 0x0C, 0x0B, 3072}, {5, 0x0C, 0x0B, 3072}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    LPM_PATH_T* path = LonePath();
    path->uiCodeStreamLen = c.unit;
    VLM_CMD_T* cmd = LPM_INTF_ScsiSendCodeStreamCmdAlloc(path, nullptr);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(Cdb(cmd), (Bytes{0x55, 0, 0, 0, 0, 0, 0, c.lenByte, 0, 0}));
    ASSERT_EQ(cmd->uiDataLen, c.bytes);
    const uint8_t* d = VDS_ScsiCmdData(cmd);
    EXPECT_EQ(Bytes(d, d + 23), (Bytes{0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0x28, 0, 0x71, 0x01,
                                       c.pageLen, 0xEC, 0x02, 0x02, 0xC2}));
    EXPECT_EQ(Bytes(d + 23, d + 190), Bytes(167, 0x7E));
    EXPECT_EQ(Bytes(d + 190, d + 194), (Bytes{0x74, 0x7E, 0xAB, 0xB5}));
    EXPECT_EQ(Bytes(d + 193, d + 244), Bytes(51, 0xB5));
    EXPECT_EQ(Bytes(d + 244, d + 246), (Bytes{0x5E, 0x4A}));
    EXPECT_EQ(Bytes(d + 246, d + 414), Bytes(168, 0x7E));
    EXPECT_EQ(Bytes(d + 414, d + 417), (Bytes{0x6B, 0x7E, 0x54}));
    EXPECT_EQ(Bytes(d + 417, d + 468), Bytes(51, 0x4A));
    EXPECT_EQ(Bytes(d + 468, d + 471), (Bytes{0xBE, 0xB5, 0x7E}));
    EXPECT_EQ(Bytes(d + 471, d + 512), Bytes(41, 0));
    Bytes second(d, d + 512);
    // Later blocks repeat the pattern with the 23 header bytes zeroed; 8192 bytes make 16 blocks,
    // so 15 are compared.
    std::fill(second.begin(), second.begin() + 23, 0);
    for (uint32_t b = 1; b < c.bytes / 512; ++b) {
      ASSERT_EQ(Bytes(d + 512 * b, d + 512 * (b + 1)), second) << "block " << b;
    }
    LPM_INTF_ScsiCodeStreamCmdFree(cmd);
    VLM_CMD_T* rcv = LPM_INTF_ScsiReceiveCodeStreamCmdAlloc(path, nullptr);
    // The receive command asks for page 0x31 with subpage 1, the page sent above as 0x71, which is
    // 0x31 with the subpage-format bit 0x40 set.
    EXPECT_EQ(Cdb(rcv), (Bytes{0x5A, 0x08, 0x31, 0x01, 0, 0, 0, c.lenByte, 0, 0}));
    EXPECT_EQ(rcv->uiDataLen, c.bytes);
    LPM_INTF_ScsiCodeStreamCmdFree(rcv);
  }
}

}  // namespace
}  // namespace vdsscsitest

// The vendor registry (start, lookup, double registration, slot 30) and the bytes of the NVMe
// vendor commands the builders make.
#include <cstring>
#include <vector>

#include "kcf.h"
#include "lpm_ascii_string.h"
#include "mpi_mem.h"
#include "vds_test_fixture.h"
#include "vds_tpg_group.h"
#include "lpm_lock_base.h"
#include "lpm_alarm.h"

namespace vdstest {
namespace {

// Walks the circular list until it is back at the head. The head is not a driver and is not
// counted, so an empty list gives 0.
uint32_t RegisteredCount() {
  uint32_t n = 0;
  for (USI_LIST_T* p = g_vdsDriverList.pstNext; p != &g_vdsDriverList; p = p->pstNext) ++n;
  return n;
}

using VdsRegistryTest = VdsTest;

TEST_F(VdsRegistryTest, LookupByProtocolAndRefusedDoubleRegistration) {
  mpitest::KlogMark mark;
  EXPECT_EQ(INTF_VDS_DriverLookup(0), &g_vdsScsiDriver);
  EXPECT_EQ(INTF_VDS_DriverLookup(1), &g_vdsNvmeDriver);
  // An unknown protocol gives null and one warning; the mark taken at the start limits the count
  // to this test's log lines.
  EXPECT_EQ(INTF_VDS_DriverLookup(2), nullptr);
  EXPECT_EQ(Lines(mark, "WARN", "VDS", "Getting vendor driver{2} fail."), 1);
  // SCSI first, NVMe second.
  EXPECT_EQ(g_vdsDriverList.pstNext, &g_vdsScsiDriver.stList);
  // The list node sits inside the driver, so linking it a second time would break the chain. The
  // repeated registration has to leave the count at 2.
  INTF_VDS_DriverRegister(&g_vdsNvmeDriver);
  EXPECT_EQ(RegisteredCount(), 2u);
  INTF_VDS_DriverUnRegister(&g_vdsNvmeDriver);
  EXPECT_EQ(RegisteredCount(), 1u);
  INTF_VDS_DriverUnRegister(&g_vdsNvmeDriver);  // not listed: left alone
  EXPECT_EQ(INTF_VDS_DriverLookup(1), nullptr);
  // The list is global, so the test leaves it with both drivers, as it found it.
  INTF_VDS_DriverRegister(&g_vdsNvmeDriver);
  EXPECT_EQ(RegisteredCount(), 2u);
}

TEST_F(VdsRegistryTest, TablesAreFilledAndSlot30ChecksTheType) {
  const VDS_DRIVER_T& d = g_vdsNvmeDriver;
  // Reads the table as an array of pointers in which ReportPathBasicInfo is slot 1. This holds
  // only while the slots are consecutive pointer-sized members; a member added between them shifts
  // every later slot number.
  auto first = reinterpret_cast<void* const*>(&d.ReportPathBasicInfo);
  for (uint32_t slot = 1; slot <= VDS_DRIVER_SLOT_COUNT; ++slot) {
    // Slot 24 is the one entry expected to be null in the NVMe table.
    if (slot == 24) {
      EXPECT_EQ(first[slot - 1], nullptr);
    } else {
      EXPECT_NE(first[slot - 1], nullptr) << "slot " << slot;
    }
  }
  for (void* f : {reinterpret_cast<void*>(d.IsInOwnTpgGroup), reinterpret_cast<void*>(d.DiskAttach),
                  reinterpret_cast<void*>(d.GetVendorData)}) {
    EXPECT_NE(f, nullptr);
  }
  // Both tables point at the same routines here, so a change to one of them affects SCSI and NVMe
  // alike.
  EXPECT_EQ(d.GetTheOtherTpgIDInGroup, g_vdsScsiDriver.GetTheOtherTpgIDInGroup);
  EXPECT_EQ(d.DiskDetach, g_vdsScsiDriver.DiskDetach);

  mpitest::KlogMark mark;
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  EXPECT_EQ(d.BuildSpecificCmdWithType(8, path, nullptr), nullptr);
  EXPECT_EQ(Lines(mark, "FATAL", "VDS", "in param invalid type{8}."), 1);
  VLM_CMD_T* cmd = d.BuildSpecificCmdWithType(VDS_BUILD_PATH_TEST, path, nullptr);
  ASSERT_NE(cmd, nullptr);
  // Byte 40 is the low byte of dword 10, where the sub-command is.
  EXPECT_EQ(cmd->stNvme.aucNvmeCmd[40], VDS_NVME_SUB_PATH_TEST);
  VDS_NvmeFreeVxCmd(cmd);
}

TEST_F(VdsRegistryTest, SharedTpgGroupRoutines) {
  // Groups pair up as an even id and the odd one after it, so the partner differs in the lowest
  // bit only: 6 gives 7 and 7 gives 6.
  EXPECT_EQ(VDS_GetTheOtherTpgIDInGroup(0), 1u);
  EXPECT_EQ(VDS_GetTheOtherTpgIDInGroup(1), 0u);
  EXPECT_EQ(VDS_GetTheOtherTpgIDInGroup(6), 7u);
  EXPECT_EQ(VDS_GetTheOtherTpgIDInGroup(7), 6u);
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 3, 1);
  // Above 2.6 any of the three; at 2.6 the owner or its partner.
  EXPECT_EQ(VDS_IsInOwnTpgGroup(path, 0, 5, 3), 1);
  // The path is in group 3, which is none of 0, 5 and 4.
  EXPECT_EQ(VDS_IsInOwnTpgGroup(path, 0, 5, 4), 0);
  path->aucArrayVersion[2] = 6;
  // Owner 2 has partner 3, the path's group, so it matches. In the next call owner 0 has partner
  // 1, and the two 3s after it do not count at this version.
  EXPECT_EQ(VDS_IsInOwnTpgGroup(path, 2, 5, 9), 1);
  EXPECT_EQ(VDS_IsInOwnTpgGroup(path, 0, 3, 3), 0);

  // The starting values differ from the expected ones, so an output that is not written shows.
  uint32_t valid = 9, work = 0, owner = 0, mirror = 0;
  VDS_GetVendorData(disk, &valid, &work, &owner, &mirror);
  EXPECT_EQ(valid, 0u);
  EXPECT_EQ(work, VDS_TPG_ID_NONE);
  EXPECT_EQ(mirror, VDS_TPG_ID_NONE);
  // Each output is optional; the call has to cope with all four being null.
  VDS_GetVendorData(disk, nullptr, nullptr, nullptr, nullptr);

  uint32_t prio = 0;
  // Codes 0, 1 and 2 become 2, 0 and 3. Code 3 is refused, yet the output is still written, with
  // 1, so it does not keep the value of the round before.
  const uint32_t expected[4] = {2, 0, 3, 1};
  for (uint32_t code = 0; code < 4; ++code) {
    EXPECT_EQ(VDS_TranslateTwPriority(&prio, code), code < 3 ? MPI_RET_OK : MPI_RET_FAIL);
    EXPECT_EQ(prio, expected[code]);
  }
}

TEST(VdsAsciiTest, HexTextTrimAndRoom) {
  const uint8_t bytes[4] = {0xAB, 0x01, 0, 0};
  // Four bytes need eight hex digits and a terminator, so 9 is the smallest room that works; the
  // call with 8 fails.
  char text[9];
  EXPECT_EQ(LPM_AsciiToString(bytes, 4, text, sizeof(text), 0), MPI_RET_OK);
  EXPECT_STREQ(text, "ab010000");
  // A last argument of 1 drops the trailing zeros, so the text ends after 01.
  EXPECT_EQ(LPM_AsciiToString(bytes, 4, text, sizeof(text), 1), MPI_RET_OK);
  EXPECT_STREQ(text, "ab01");
  EXPECT_EQ(LPM_AsciiToString(bytes, 4, text, 8, 0), MPI_RET_FAIL);
  // An empty input is a parameter error, told apart from too little room.
  EXPECT_EQ(LPM_AsciiToString(bytes, 0, text, 8, 0), MPI_RET_INVALID_PARAM);
}

// ---- builders ---------------------------------------------------------------------------------------

using VdsBuildTest = VdsTest;

TEST_F(VdsBuildTest, InquiriesAndTestsCarryNamespaceSubCommandAndLength) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  struct Case {
    VLM_CMD_T* (*build)(LPM_PATH_T*, void*);
    // The upper half of dword 10 is the data length and the lower half the sub-command: 0x00200010
    // is 32 bytes for 0x10, and 0x01F80000 is 504 bytes for 0.
    uint32_t dword10;
    uint32_t len;
  } cases[] = {
      {VDS_NvmeBuildPathTest, 0x00200010, 32},
      {VDS_NvmeBuildPhypathTest, 0x00200011, 32},
      {VDS_NvmeBuildPrvInqNsCmd, 0x01F80000, 504},
      {VDS_NvmeBuildPrvInqPathCmd, 0x02900001, 656},
  };
  for (const Case& c : cases) {
    VLM_CMD_T* cmd = c.build(path, nullptr);
    ASSERT_NE(cmd, nullptr);
    const uint8_t* b = cmd->stNvme.aucNvmeCmd;
    EXPECT_EQ(b[0], 0xC2);
    EXPECT_EQ(VDS_Le32(b + 4), 3u);  // the path's LUN id
    EXPECT_EQ(VDS_Le32(b + 40), c.dword10);
    EXPECT_EQ(VDS_Le32(b + 44), 0u);
    EXPECT_EQ(cmd->uiDataLen, c.len);
    EXPECT_EQ(cmd->ucDirection, VLM_CMD_DIR_READ);
    EXPECT_EQ(cmd->ucKind, VLM_CMD_KIND_LPM);
    EXPECT_TRUE(VLM_CmdIsNvme(cmd));
    VDS_NvmeFreeVxCmd(cmd);
  }
  VDS_NVME_VIEW_REQ_T req{VDS_NVME_SUB_VNODE_VIEW, 0x00010002};
  VLM_CMD_T* cmd = VDS_NvmeBuildPrvInqViewsCmd(path, &req);
  ASSERT_NE(cmd, nullptr);
  // A view request asks for 0x1000, or 4096, bytes with sub-command 5. The second value of the
  // request goes into dword 11, which is 0 for the commands above.
  EXPECT_EQ(VDS_Le32(cmd->stNvme.aucNvmeCmd + 40), 0x10000005u);
  EXPECT_EQ(VDS_Le32(cmd->stNvme.aucNvmeCmd + 44), 0x00010002u);
  VDS_NvmeFreeVxCmd(cmd);
}

TEST_F(VdsBuildTest, PathAlarmWwnWidthFollowsThePathsPortType) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  LPM_PATH_ALARM_INFO_T info{};
  // This stays 6 while the path's own port type changes from case to case, so the WWN width can
  // only come from the path.
  info.ucPortType = 6;
  info.uiAlarmSn = 0x01020304;
  info.uiAlarmType = 2;
  info.uiOpcode = 1;
  info.aucIntfVersion[0] = 2;
  info.aucIntfVersion[1] = 19;
  // The fill runs past the 80 bytes the payload has for each WWN, so the builder's own limit has
  // to end the copy.
  std::memset(info.szTargetWWN, 'T', 100);
  std::memset(info.szInitiatorWWN, 'I', 100);
  std::strcpy(info.szBoardDesc, "board");
  info.uiControllerId = 1;
  info.uiBoardId = 2;
  info.uiPortId = 3;
  info.uiBoardType = 4;
  info.uiFrameType = 5;
  info.uiFrameId = 6;
  struct Case {
    uint8_t portType;
    uint32_t wwnBytes;
  } cases[] = {{6, 80}, {2, 0}, {1, 16}};
  for (const Case& c : cases) {
    path->ucPathPortType = c.portType;
    VLM_CMD_T* cmd = VDS_NvmeBuildPrvPathAlarmCmd(path, &info);
    ASSERT_NE(cmd, nullptr);
    const uint8_t* b = cmd->stNvme.aucNvmeCmd;
    EXPECT_EQ(b[0], 0xC1);
    // Alarms go out with namespace 0, not with the path's LUN id as the inquiries do.
    EXPECT_EQ(VDS_Le32(b + 4), 0u);
    // The payload ends with the initiator WWN: offset 224 plus 80 bytes is 304.
    EXPECT_EQ(VDS_Le32(b + 40), (304u << 16) | 1u);
    EXPECT_EQ(cmd->ucDirection, VLM_CMD_DIR_WRITE);
    const uint8_t* d = VDS_NvmeCmdData(cmd);
    EXPECT_EQ(VDS_Le16(d), 304);
    EXPECT_EQ(d[4], 2);
    EXPECT_EQ(d[6], 17);  // capped
    EXPECT_EQ(std::memcmp(d + 8, LPM_GetPRKey(), 8), 0);  // no host id: the host key
    EXPECT_EQ(VDS_Le64(d + 80), 0x01020304u);
    EXPECT_EQ(d[88], 1);
    EXPECT_EQ(d[89], 2);
    // The last 6 is the port type from info. It goes out unchanged even when the path's type is 2
    // or 1.
    const uint8_t expect96[7] = {1, 2, 3, 4, 5, 6, 6};
    EXPECT_EQ(std::memcmp(d + 96, expect96, 7), 0);
    EXPECT_EQ(std::memcmp(d + 112, "board", 6), 0);
    uint32_t n = 0;
    while (n < 80 && d[144 + n] == 'T') ++n;
    EXPECT_EQ(n, c.wwnBytes) << "port type " << int(c.portType);
    n = 0;
    while (n < 80 && d[224 + n] == 'I') ++n;
    EXPECT_EQ(n, c.wwnBytes);
    // A WWN of 80 bytes fills its field and has no terminator; offset 304 would already be past
    // the payload.
    if (c.wwnBytes < 80) {
      EXPECT_EQ(d[224 + c.wwnBytes], 0);
    }
    VDS_NvmeFreeVxCmd(cmd);
  }
  // The common takeover carries the head only.
  LPM_TPG_ALARM_INFO_T tpg{};
  // The same record feeds both alarms below. The common takeover ignores its host serial and
  // controller id and sends the host key and 0, while the group alarm carries 0x55 and 9.
  std::memset(tpg.aucHostSn, 0x55, 8);
  tpg.uiControllerId = 9;
  VLM_CMD_T* cmd = VDS_NvmeBuildPrvComTakeoverAlarmCmd(path, &tpg);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(std::memcmp(VDS_NvmeCmdData(cmd) + 8, LPM_GetPRKey(), 8), 0);
  EXPECT_EQ(VDS_NvmeCmdData(cmd)[96], 0);
  VDS_NvmeFreeVxCmd(cmd);
  cmd = VDS_NvmeBuildPrvTpgAlarmCmd(path, &tpg);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(VDS_NvmeCmdData(cmd)[8], 0x55);
  EXPECT_EQ(VDS_NvmeCmdData(cmd)[96], 9);
  VDS_NvmeFreeVxCmd(cmd);
  EXPECT_EQ(VDS_NvmeBuildPrvPathAlarmCmd(path, nullptr), nullptr);
}

// Gives the shared host record known texts and a port list the test controls. The listed ports
// live in ports_, so the list must never outlast or be resized along with that vector while still
// linked.
class VdsHostInfoTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    host_ = INTF_KCF_GetHostInfo();
    saved_ = host_->stFcPorts;
    // A null link means the record was never set up, so its lock is initialised only in that case.
    if (host_->stFcPorts.pstNext == nullptr) {
      ASSERT_EQ(MPI_SpinLockInitialize(&host_->stLock), MPI_RET_OK);
    }
    USI_ListInit(&host_->stFcPorts);
    std::strcpy(host_->acHostName, "host-one");
    std::strcpy(host_->acIpType, "ipv4");
    std::strcpy(host_->acIpAddress, "10.1.2.3");
    std::strcpy(host_->acOsVersion, "os-9");
    host_->ucNofIniStatus = '1';
  }
  void TearDown() override {
    // The shared list still links into ports_, which goes away with the fixture, so the head is
    // emptied first.
    USI_ListInit(&host_->stFcPorts);
    VdsTest::TearDown();
  }
  void AddPorts(uint32_t n) {
    // Sized before anything is linked, because growing the vector later could move the nodes the
    // list points to.
    ports_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      KCF_FC_PORT_INFO_T& p = ports_[i];
      p = KCF_FC_PORT_INFO_T{};
      // Each port gets its own fill byte, 0x20 plus its index, so the first byte of an entry tells
      // which port it holds.
      std::memset(p.aucPortWwn, static_cast<int>(0x20 + i), 8);
      std::snprintf(p.acModel, sizeof(p.acModel), "model-%u", i);
      std::strcpy(p.acFirmwareVersion, "fw");
      std::strcpy(p.acDriverVersion, "drv");
      USI_ListAddTail(&p.stList, &host_->stFcPorts);
    }
  }
  KCF_HOST_INFO_T* host_ = nullptr;
  USI_LIST_T saved_{};
  std::vector<KCF_FC_PORT_INFO_T> ports_;
};

TEST_F(VdsHostInfoTest, TwentyPortsFillTheBufferNoneLeaveTheHead) {
  struct Case {
    // The used length is a 192-byte head plus 128 for each port, up to 16 ports: 3 ports give 192
    // + 384 = 576, and 20 ports stop at 192 + 2048 = 2240.
    uint32_t ports;
    uint32_t used;
  } cases[] = {{20, 2240}, {0, 192}, {3, 576}};
  for (const Case& c : cases) {
    // Unlinks the ports of the round before, since AddPorts is about to resize the vector that
    // holds them.
    USI_ListInit(&host_->stFcPorts);
    AddPorts(c.ports);
    VLM_CMD_T* cmd = VDS_NvmeBuildPrvHostInfoCmd(nullptr, nullptr);
    ASSERT_NE(cmd, nullptr);
    // The command always asks for the full 2240 bytes; only the length inside the payload follows
    // the number of ports.
    EXPECT_EQ(VDS_Le32(cmd->stNvme.aucNvmeCmd + 40), 2240u << 16);
    EXPECT_EQ(cmd->uiDataLen, 2240u);
    const uint8_t* d = VDS_NvmeCmdData(cmd);
    EXPECT_EQ(VDS_Le16(d), c.used) << c.ports << " ports";
    EXPECT_EQ(d[4], 0x02);
    EXPECT_EQ(d[5], 0x11);
    EXPECT_EQ(d[8], 2);
    EXPECT_EQ(d[10], 0x11);
    EXPECT_EQ(d[16], 31);
    EXPECT_EQ(d[17], 2);
    EXPECT_EQ(d[18], 48);
    EXPECT_EQ(std::memcmp(d + 20, LPM_GetPRKey(), 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 28), "host-one");
    EXPECT_NE(d[92], 0);
    // The address text is sent as four binary bytes at 96 to 99, here from 10 to 3.
    EXPECT_EQ(d[96], 10);
    EXPECT_EQ(d[99], 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 112), "os-9");
    EXPECT_EQ(d[161], '1');
    // The length of the port area leaves out the head, and the entry size follows it.
    EXPECT_EQ(VDS_Le16(d + 176), c.used - 192);
    EXPECT_EQ(VDS_Le16(d + 178), 128);
    if (c.ports > 0) {
      EXPECT_EQ(d[192], 0x20);
      EXPECT_STREQ(reinterpret_cast<const char*>(d + 200), "model-0");
      EXPECT_STREQ(reinterpret_cast<const char*>(d + 232), "fw");
      EXPECT_STREQ(reinterpret_cast<const char*>(d + 264), "drv");
      // Checks the last entry sent. With 20 ports it is the sixteenth, at 192 + 128 * 15 = 2112,
      // starting with 0x2F; the four ports after it are left out.
      EXPECT_EQ(d[192 + 128 * (std::min(c.ports, 16u) - 1)], 0x20 + std::min(c.ports, 16u) - 1);
    }
    VDS_NvmeFreeVxCmd(cmd);
  }
}

TEST_F(VdsBuildTest, CodeStreamOfThreeKilobytes) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  path->uiCodeStreamLen = 3;
  VLM_CMD_T* cmd = VDS_NvmeBuildPrvSendStreamCmd(path, nullptr);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->uiDataLen, 3072u);
  // The length of 3 counts kilobytes, so 3072 goes into the upper half of dword 10, above
  // sub-command 2.
  EXPECT_EQ(VDS_Le32(cmd->stNvme.aucNvmeCmd + 40), (3072u << 16) | 2u);
  const uint8_t* d = VDS_NvmeCmdData(cmd);
  EXPECT_EQ(VDS_Le16(d), 3072);
  EXPECT_EQ(d[4], 2);
  EXPECT_EQ(d[6], 17);
  EXPECT_EQ(d[22], 0);
  EXPECT_EQ(d[23], 0x7E);
  EXPECT_EQ(d[192], 0xAB);
  EXPECT_EQ(d[470], 0x7E);
  for (int i = 471; i <= 534; ++i) ASSERT_EQ(d[i], 0) << i;
  // The pattern repeats every 512 bytes, but the first block has header fields at its start. The
  // comparison therefore begins at 23, and 489 bytes take it to the end of the block. Later blocks
  // are compared whole.
  EXPECT_EQ(std::memcmp(d + 535, d + 23, 489), 0);
  EXPECT_EQ(std::memcmp(d + 1024, d + 512, 512), 0);
  EXPECT_EQ(std::memcmp(d + 2560, d + 512, 512), 0);
  VDS_NvmeFreeVxCmd(cmd);
  cmd = VDS_NvmeBuildPrvReceiveStreamCmd(path, nullptr);
  ASSERT_NE(cmd, nullptr);
  // Receiving keeps the opcode 0xC1 that the alarms use for writing, while ucDirection marks it as
  // a read.
  EXPECT_EQ(cmd->ucDirection, VLM_CMD_DIR_READ);
  EXPECT_EQ(cmd->stNvme.aucNvmeCmd[0], 0xC1);
  VDS_NvmeFreeVxCmd(cmd);
}

// ---- sends --------------------------------------------------------------------------------------------

MPI_RESULT_E SeeAnswer(LPM_PATH_T*, const uint8_t* data, void* out, MPI_RESULT_E result) {
  *static_cast<const uint8_t**>(out) = data;
  return result == MPI_RET_CMD_ERROR ? MPI_RET_CMD_ERROR : result;
}

TEST_F(VdsBuildTest, SyncSendHandsOnTheDataOfAnErrorStatus) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  mpitest::KlogMark mark;
  // The command is delivered but answered with an error status, so the result routine gets the
  // data along with the error.
  g_array.nvmeStatus = 0x0002;
  const uint8_t* seen = nullptr;
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(path, nullptr, &seen, VDS_NvmeBuildPrvInqNsCmd, SeeAnswer),
            MPI_RET_CMD_ERROR);
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(Lines(mark, "ERROR", "LPM", "error{512, 1, 2}"), 1);
  g_array.sendResult = MPI_RET_TIMEOUT;
  // A non-null start value, so the null seen afterwards proves that the result routine ran and was
  // given no data.
  seen = reinterpret_cast<const uint8_t*>(1);
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(path, nullptr, &seen, VDS_NvmeBuildPrvInqNsCmd, SeeAnswer),
            MPI_RET_TIMEOUT);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(nullptr, nullptr, &seen, VDS_NvmeBuildPrvInqNsCmd, SeeAnswer),
            MPI_RET_INVALID_PARAM);
  // No usable path of the disk.
  const int32_t state = MPI_AtomicRead(&path->stPathState);
  // The disk's only path is failed, which leaves the disk send nothing to choose. The state is put
  // back because the same path is used again below.
  MPI_AtomicSet(&path->stPathState, QRV_PATH_FAILED);
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInDisk(disk, nullptr, &seen, VDS_NvmeBuildPrvInqNsCmd, SeeAnswer),
            MPI_RET_FAIL);
  MPI_AtomicSet(&path->stPathState, state);
  // Nothing built: the result routine hears of it with 1037 and no data.
  auto buildsNothing = [](LPM_PATH_T*, void*) -> VLM_CMD_T* { return nullptr; };
  seen = reinterpret_cast<const uint8_t*>(1);
  EXPECT_EQ(INTF_VDS_NvmeSyncCmdInPath(path, nullptr, &seen, buildsNothing, SeeAnswer),
            MPI_RET_NO_MEMORY);
  EXPECT_EQ(seen, nullptr);
}

// A completion that fails the test if it runs: a send refused before it starts reports through its
// return value alone.
void NeverDone(LPM_PATH_T*, const uint8_t*, MPI_RESULT_E) { ADD_FAILURE() << "completion ran"; }

TEST_F(VdsBuildTest, AsyncSendOnAPathBeingRemovedBuildsNothing) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  // Once removal has begun the lock can no longer be taken, so both the path send and the disk
  // send have to fail.
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&path->stRemoveLock), MPI_RET_OK);
  EXPECT_EQ(INTF_VDS_NvmeAsyncCmdInPath(path, nullptr, VDS_NvmeBuildPrvInqNsCmd, NeverDone),
            MPI_RET_FAIL);
  EXPECT_EQ(g_array.sends, 0u);
  EXPECT_EQ(INTF_VDS_NvmeAsyncCmdInDisk(disk, nullptr, VDS_NvmeBuildPrvInqNsCmd, NeverDone),
            MPI_RET_FAIL);
  // A removed lock cannot be taken again, so it is destroyed and made anew to leave the path
  // usable.
  MPI_DiyRemoveLockDestroy(&path->stRemoveLock);
  ASSERT_EQ(MPI_DiyRemoveLockInit(&path->stRemoveLock), MPI_RET_OK);
}

}  // namespace
}  // namespace vdstest

// The vendor support fixture: drivers registered, the scripted array as the command transport.
#include "drvtest_cmd_double.h"
#include "vds_test_fixture.h"

#include <algorithm>
#include <cstring>

#include "lpm_disk.h"
#include "lpm_ping_internal.h"

namespace vdstest {

// Answers vendor admin commands from one shared scripted record instead of a device, and prepares
// the disks and paths that tests run against. SetUp resets the record, fills the default answers
// and installs the transport before the drivers are registered. A command sent after that lands in
// the transport, which notes it and copies back the answer its bytes select. Tests steer a result
// by changing g_array between commands.
ScriptedArray g_array;

namespace {
MPI_RESULT_E ScriptedTransport(VLM_CMD_T* cmd) {
  ++g_array.sends;
  // The count and the command bytes are taken before the scripted send result is looked at, so a
  // refused send still shows in sends and lastCmd.
  std::memcpy(g_array.lastCmd, cmd->stNvme.aucNvmeCmd, 64);
  if (g_array.sendResult != MPI_RET_OK) return g_array.sendResult;
  cmd->ucDrvStatus = g_array.drvStatus;
  cmd->stNvme.uiNvmeStatus = g_array.nvmeStatus;
  const uint8_t* answer = nullptr;
  uint32_t len = 0;
  // Under opcode 0xC2, byte 40 picks the answer: 0 the namespace, 1 the path, 4 to 6 the view;
  // other values get no data.
  uint8_t sub = cmd->stNvme.aucNvmeCmd[40];
  if (cmd->stNvme.aucNvmeCmd[0] == 0xC2) {
    if (sub == 0) {
      answer = g_array.ns;
      len = sizeof(g_array.ns);
    } else if (sub == 1) {
      answer = g_array.path;
      len = sizeof(g_array.path);
    } else if (sub >= 4 && sub <= 6) {
      answer = g_array.view;
      len = g_array.viewRealLen;
    }
  }
  uint8_t* data = VDS_NvmeCmdData(cmd);
  if (answer != nullptr && data != nullptr) {
    // The copy is cut to the caller's buffer: with viewRealLen at 4096 and a 512-byte buffer, 512
    // bytes arrive. viewRealLen must not pass the 4096 bytes that view holds.
    len = std::min(len, cmd->uiDataLen);
    std::memcpy(data, answer, len);
    cmd->uiRealLen = len;
  } else {
    // Without an answer the full requested length is reported and the data buffer stays as the
    // caller left it.
    cmd->uiRealLen = cmd->uiDataLen;
  }
  return MPI_RET_OK;
}

void PutText(uint8_t* p, const std::string& s) { std::memcpy(p, s.data(), s.size()); }
}  // namespace

void FillNsAnswer(uint8_t* ns, uint16_t validLen) {
  std::memset(ns, 0, 504);
  VDS_PutLe16(ns, validLen);
  for (int i = 0; i < 16; ++i) ns[4 + i] = static_cast<uint8_t>(0x10 + i);
  VDS_PutLe32(ns + 20, 7);
  VDS_PutLe64(ns + 24, 2097152);
  VDS_PutLe32(ns + 32, 512);
  ns[41] = 0x02;
  ns[60] = '1';
  PutText(ns + 64, "CTE0.A");
  ns[72] = '2';
  PutText(ns + 76, "CTE0.B");
  PutText(ns + 96, "lun-short");
  VDS_PutLe32(ns + 224, 0x1234);
  VDS_PutLe16(ns + 228, 5);
  ns[230] = 3;
  ns[231] = 4;
  ns[496] = 20;
  ns[497] = 6;
}

void FillPathAnswer(uint8_t* path, uint16_t validLen, uint8_t portType, uint8_t tpgByte) {
  std::memset(path, 0, 656);
  VDS_PutLe16(path, validLen);
  PutText(path + 4, "VNX-XSAN ");
  PutText(path + 44, "ARRAYSERIAL000000001");
  PutText(path + 64, "2100aabbccddeeff");
  path[80] = 0x3F;
  path[81] = 0x04;
  path[120] = 1;
  path[124] = portType;
  path[125] = 1;
  path[126] = 0;
  path[128] = 9;
  path[140] = path[144] = 2;
  path[142] = path[146] = 19;
  path[148] = tpgByte;
  PutText(path + 152, "CTE0.A");
  path[160] = 3;
  path[161] = 2;
  PutText(path + 164, "frame-3");
  path[196] = 1;
  path[197] = 2;
  PutText(path + 200, "board A");
  path[216] = 4;
  PutText(path + 220, "port 4");
  PutText(path + 236, "array/A/p4");
  // Both names fill their 80 bytes, so bytes 364 to 443 run straight into the second name with no
  // terminator between them.
  std::string target(80, 'T'), initiator(80, 'I');
  PutText(path + 364, target);
  PutText(path + 444, initiator);
  VDS_PutLe64(path + 528, 420);
  VDS_PutLe64(path + 536, 11);
  VDS_PutLe64(path + 544, 22);
  PutText(path + 552, "array-one");
  VDS_PutLe32(path + 636, 3);
  // Ends at byte 648, the valid length that SetUp passes.
  VDS_PutLe64(path + 640, 77);
}

int Lines(const mpitest::KlogMark& mark, const std::string& level, const std::string& module,
          const std::string& text) {
  int n = 0;
  for (const kh::LogRecord& r : mark.Records()) {
    if (r.text.find("[" + level + "][" + module + "]") != std::string::npos &&
        r.text.find(text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

void VdsTest::SetUp() {
  lpmtest::TopologyTest::SetUp();
  ASSERT_EQ(LPM_PingTaskInit(), MPI_RET_OK);  // every ping task at its interval
  g_array = ScriptedArray{};
  FillNsAnswer(g_array.ns, 504);
  FillPathAnswer(g_array.path, 648);
  g_pfnVdsPendingTransport = ScriptedTransport;
  ASSERT_EQ(INTF_VDS_DriverInit(), MPI_RET_OK);
}

void VdsTest::TearDown() {
  INTF_VDS_DriverFini();
  g_pfnVdsPendingTransport = nullptr;
  // The disks must still exist here, so their vendor records go before the topology fixture is
  // torn down.
  for (LPM_DISK_T* d : vendorDisks_) VDS_DiskDetach(d);
  vendorDisks_.clear();
  lpmtest::TopologyTest::TearDown();
}

LPM_DISK_T* VdsTest::NvmeDisk(uint32_t id) {
  LPM_DISK_T* d = NewDisk(id, "sn" + std::to_string(id), "ARRAYSERIAL000000001",
                          static_cast<uint8_t>(id + 1));
  d->pstVendorDriver = &g_vdsNvmeDriver;
  EXPECT_EQ(VDS_DiskAttach(d), MPI_RET_OK);
  vendorDisks_.push_back(d);
  return d;
}

LPM_PATH_T* VdsTest::NvmePath(LPM_DISK_T* disk, uint32_t tpg, uint32_t pathId) {
  LPM_PATH_T* p = NewPath(disk->UUID[0], "ARRAYSERIAL000000001", tpg, pathId);
  // Linked with the topology's test driver, so that no command goes out while linking; the
  // disk's driver still checks that the path's protocol is the disk's.
  p->ucProtocol = VDS_PROTOCOL_NVME;
  EXPECT_NE(AttachPath(p), nullptr);
  p->pstVendorDriver = &g_vdsNvmeDriver;
  p->ullLunId = 3;
  p->aucArrayVersion[2] = 19;
  return p;
}

}  // namespace vdstest

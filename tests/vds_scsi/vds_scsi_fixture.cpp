// The SCSI vendor driver fixture: a scripted SCSI array behind the pending command transport.
#include "drvtest_cmd_double.h"
#include "vds_scsi_fixture.h"

#include <algorithm>
#include <cstring>

#include "mpi_mem.h"

namespace vdsscsitest {

// Plays a SCSI array for the driver tests: a command sent during a test reaches one transport
// function, which logs the CDB and answers from g_scsi. SetUp lets the base fixture finish first
// and then replaces its transport, so the NVMe answers no longer apply. Tests store their pages
// before the inquiry that reads them, while ScsiPath brings temporary pages for the linking.
ScsiArray g_scsi;

namespace {

MPI_RESULT_E ScsiTransport(VLM_CMD_T* cmd) {
  ++g_scsi.sends;
  g_scsi.cdbs.emplace_back(cmd->stScsi.aucCdb, cmd->stScsi.aucCdb + cmd->stScsi.ucCdbLen);
  if (g_scsi.sendResult != MPI_RET_OK) return g_scsi.sendResult;
  cmd->ucDrvStatus = g_scsi.drvStatus;
  cmd->stScsi.ucScsiStatus = g_scsi.scsiStatus;
  const Bytes* answer = nullptr;
  const uint8_t* cdb = cmd->stScsi.aucCdb;
  if (cdb[0] == 0x12) {
    if ((cdb[1] & 1) == 0) {
      answer = &g_scsi.standard;
    } else {
      auto it = g_scsi.pages.find(cdb[2]);
      if (it != g_scsi.pages.end()) answer = &it->second;
    }
  } else if (cdb[0] == 0x25) {
    answer = &g_scsi.cap10;
  } else if (cdb[0] == 0x9E) {
    answer = &g_scsi.cap16;
  }
  uint8_t* data = VDS_ScsiCmdData(cmd);
  // Without a stored answer the command still completes, with 0 bytes, so a missing page looks
  // like an empty reply.
  cmd->uiRealLen = 0;
  if (answer != nullptr && data != nullptr && !answer->empty()) {
    uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(answer->size()), VDS_ScsiCmdBufLen(cmd));
    std::memcpy(data, answer->data(), len);
    cmd->uiRealLen = len;
  }
  return MPI_RET_OK;
}

}  // namespace

// len must be at least 4, because the length field leaves out the 4 header bytes: 744 gives 740,
// stored as 0x02 and 0xE4.
Bytes Page(uint8_t code, uint32_t len) {
  Bytes b(len, 0);
  b[1] = code;
  b[2] = static_cast<uint8_t>((len - 4) >> 8);
  b[3] = static_cast<uint8_t>(len - 4);
  return b;
}

void ScsiTest::SetUp() {
  vdstest::VdsTest::SetUp();
  g_scsi = ScsiArray{};
  g_pfnVdsPendingTransport = ScsiTransport;
}

void ScsiTest::TearDown() {
  for (LPM_PATH_T* p : lonePaths_) {
    MPI_DiyRemoveLockDestroy(&p->stRemoveLock);
    MPI_SpinLockDestroy(&p->stPathLock);
    MPI_MemFree(p, sizeof(LPM_PATH_T));
  }
  lonePaths_.clear();
  vdstest::VdsTest::TearDown();
}

LPM_DISK_T* ScsiTest::ScsiDisk(uint32_t id) {
  // The vendor record is attached under the NVMe driver, and the disk is handed to the SCSI driver
  // after that.
  LPM_DISK_T* d = NvmeDisk(id);
  d->pstVendorDriver = &g_vdsScsiDriver;
  return d;
}

LPM_PATH_T* ScsiTest::ScsiPath(LPM_DISK_T* disk, uint32_t tpg, uint32_t pathId, uint8_t major, uint8_t minor) {
  LPM_PATH_T* p = NewPath(disk->UUID[0], "ARRAYSERIAL000000001", tpg, pathId);
  p->ucProtocol = VDS_PROTOCOL_SCSI;
  p->pstVendorDriver = &g_vdsScsiDriver;
  p->aucArrayVersion[0] = major;
  p->aucArrayVersion[2] = minor;
  // The topology asks the path's TPG through the driver (page C9, or C4 up to 2.1).
  Bytes c9 = Page(0xC9, 100);
  c9[14] = static_cast<uint8_t>('1' + tpg);
  Bytes c4 = Page(0xC4, 44);
  c4[29] = static_cast<uint8_t>('1' + tpg);
  // The first swaps put these answers in for the linking and the later ones bring the test's own
  // pages back. A page the test had not stored stays behind as an empty entry, which the transport
  // treats like no answer.
  std::swap(g_scsi.pages[0xC9], c9);
  std::swap(g_scsi.pages[0xC4], c4);
  EXPECT_NE(AttachPath(p), nullptr);
  std::swap(g_scsi.pages[0xC9], c9);
  std::swap(g_scsi.pages[0xC4], c4);
  // Inquiries sent while linking are dropped from the log, so a test counts from zero.
  g_scsi.sends = 0;
  g_scsi.cdbs.clear();
  return p;
}

LPM_PATH_T* ScsiTest::LonePath(uint8_t major, uint8_t minor) {
  LPM_PATH_T* p = NewPath(0x77, "ARRAYSERIAL000000001", 0, 900 + static_cast<uint32_t>(lonePaths_.size()));
  p->ucProtocol = VDS_PROTOCOL_SCSI;
  p->pstVendorDriver = &g_vdsScsiDriver;
  p->aucArrayVersion[0] = major;
  p->aucArrayVersion[2] = minor;
  lonePaths_.push_back(p);
  return p;
}

VLM_CMD_T* ScsiTest::Answered(const Bytes& answer, uint16_t allocLen, uint8_t drv, uint8_t status) {
  VLM_CMD_T* cmd = LPM_ScsiInquiryCmdAlloc(1, answer.size() > 1 ? answer[1] : 0, allocLen);
  EXPECT_NE(cmd, nullptr);
  // A 744-byte page with the default allocation of 511 arrives cut to 511 bytes.
  uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(answer.size()), allocLen);
  std::memcpy(VDS_ScsiCmdData(cmd), answer.data(), len);
  cmd->uiRealLen = len;
  cmd->ucDrvStatus = drv;
  cmd->stScsi.ucScsiStatus = status;
  return cmd;
}

}  // namespace vdsscsitest

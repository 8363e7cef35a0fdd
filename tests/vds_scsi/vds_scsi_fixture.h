// Fixture of the SCSI vendor driver tests: the vendor support fixture with a scripted SCSI array
// as the command transport (INQUIRY pages, READ CAPACITY answers, statuses) and SCSI disks and
// paths on the SCSI driver.
#ifndef VDS_SCSI_FIXTURE_H
#define VDS_SCSI_FIXTURE_H

#include <cstdint>
#include <map>
#include <vector>

#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "vds_test_fixture.h"

namespace vdsscsitest {

using Bytes = std::vector<uint8_t>;

struct ScsiArray {
  Bytes standard;
  std::map<uint8_t, Bytes> pages;   // VPD pages by code
  Bytes cap10;
  Bytes cap16;
  MPI_RESULT_E sendResult = MPI_RET_OK;
  uint8_t drvStatus = VX_DRVRET_SUCCESS;
  uint8_t scsiStatus = 0;
  uint32_t sends = 0;
  std::vector<Bytes> cdbs;          // every CDB sent, in order
};
extern ScsiArray g_scsi;

// A VPD page of total length len: byte 1 the code, bytes 2-3 len - 4.
Bytes Page(uint8_t code, uint32_t len);

class ScsiTest : public vdstest::VdsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  LPM_DISK_T* ScsiDisk(uint32_t id);
  // A SCSI path of the disk on TPG tpg with array version major.minor.
  LPM_PATH_T* ScsiPath(LPM_DISK_T* disk, uint32_t tpg, uint32_t pathId, uint8_t major = 2, uint8_t minor = 19);
  // A SCSI path that belongs to no disk (for inquiries that only fill the path).
  LPM_PATH_T* LonePath(uint8_t major = 2, uint8_t minor = 19);
  // A command of the builders with an answer copied in as if the array had sent it.
  VLM_CMD_T* Answered(const Bytes& answer, uint16_t allocLen = 511, uint8_t drv = VX_DRVRET_SUCCESS,
                      uint8_t status = 0);

  std::vector<LPM_PATH_T*> lonePaths_;
};

}  // namespace vdsscsitest

#endif

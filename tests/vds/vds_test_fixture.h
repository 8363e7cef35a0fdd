// Fixture of the vendor support tests: the topology fixture with the vendor drivers registered,
// an NVMe disk and path on the NVMe driver, and a scripted array that answers the vendor admin
// commands from prepared namespace, path and view answers.
#ifndef VDS_TEST_FIXTURE_H
#define VDS_TEST_FIXTURE_H

#include <cstdint>
#include <string>

#include "lpm_test_fixture.h"
#include "vds_driver.h"
#include "vds_nvme_cmd.h"
#include "vds_nvme_driver.h"
#include "vds_vendor_data.h"

namespace vdstest {

// What the scripted array answers and what it was sent.
struct ScriptedArray {
  uint8_t ns[504] = {};
  uint8_t path[656] = {};
  uint8_t view[4096] = {};
  uint32_t viewRealLen = 4096;
  MPI_RESULT_E sendResult = MPI_RET_OK;
  uint8_t drvStatus = VX_DRVRET_SUCCESS;
  uint32_t nvmeStatus = 0;
  uint8_t lastCmd[64] = {};
  uint32_t sends = 0;
};
extern ScriptedArray g_array;

// A namespace answer: valid length, WWN bytes 0x10.., LUN id 7, 2097152 blocks of 512, work
// '1', owner '2', no mirror, short name "lun-short".
void FillNsAnswer(uint8_t* ns, uint16_t validLen);
// A path answer: valid length, module "VNX-XSAN ", version 2.19, port type byte, TPG byte.
void FillPathAnswer(uint8_t* path, uint16_t validLen, uint8_t portType = 1, uint8_t tpgByte = '1');

// Kernel-log lines since the mark at a level ("WARN") of a module ("LPM") containing text.
int Lines(const mpitest::KlogMark& mark, const std::string& level, const std::string& module,
          const std::string& text);

class VdsTest : public lpmtest::TopologyTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // An NVMe disk with its vendor record, and an attached NVMe path of it on TPG tpg.
  LPM_DISK_T* NvmeDisk(uint32_t id);
  LPM_PATH_T* NvmePath(LPM_DISK_T* disk, uint32_t tpg, uint32_t pathId);

  std::vector<LPM_DISK_T*> vendorDisks_;
};

}  // namespace vdstest

#endif

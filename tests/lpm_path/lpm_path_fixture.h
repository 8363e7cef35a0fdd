// Fixture of the path tests: the topology fixture with the HBA list and the snapshot pool
// started, and builders of logical paths made by the path hook's own allocation, attached to
// their TPG and disk, and optionally to their physical path.
#ifndef LPM_PATH_FIXTURE_H
#define LPM_PATH_FIXTURE_H

#include <string>
#include <vector>

#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_test_fixture.h"

namespace lpmtest {

struct PortSpec {
  std::string ini = "21000024ff3a1b01";
  std::string tgt = "2100f4e9d4a1c001";
  uint8_t portType = 1;
  uint32_t host = 1;
  uint32_t target = 0;
  uint32_t shared = 0;
  uint8_t protocol = LPM_PROTOCOL_SCSI;
};

class PathTest : public TopologyTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path allocated by the hook of the disk with that UUID byte, on TPG `tpgId`, linked into its
  // TPG and disk (state given), not attached to a physical path.
  LPM_PATH_T* HookPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId,
                       const PortSpec& port = PortSpec{}, uint32_t state = QRV_PATH_ACTIVE);
  // HookPath, then the physical path attach; null (and the path freed) when that fails.
  LPM_PATH_T* AttachedPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId,
                           const PortSpec& port = PortSpec{});
  // Unlinks the path, counts its LUN off its physical path and frees it.
  void DropPath(LPM_PATH_T* path);
  LPM_PHYPATH_T* PhyPath(uint32_t id);  // without a reference; the test is single-threaded
  uint32_t Task39Ms();

  std::vector<LPM_PATH_T*> hookPaths_;
};

}  // namespace lpmtest

#endif

// Fixture of the management-request tests: the topology layers and the request table started,
// requests sent through the registry as the control device hands them on, and builders of a
// small topology whose paths carry every lock the handlers take.
#ifndef LPM_IOCTL_FIXTURE_H
#define LPM_IOCTL_FIXTURE_H

#include <string>
#include <vector>

#include "ioctl_registry.h"
#include "lpm_ioctl.h"
#include "lpm_path_enable.h"
#include "lpm_test_fixture.h"

namespace lpmioctltest {

// A request as the base module hands it on: the code and the caller's record address.
MPI_RESULT_E Request(uint32_t cmd, void* record);
// A common record whose bytes beyond the sub-command carry a pattern.
VXIOC_DATA_COMMON_ST Common(uint32_t sub);

class IoctlTest : public lpmtest::TopologyTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An attached path of a disk: its TPG and disk are created as needed; the path's id is its
  // physical path's id.
  LPM_PATH_T* AddPath(LPM_DISK_T* disk, uint32_t tpgId, uint32_t pathId,
                      uint32_t state = QRV_PATH_ACTIVE);
  // A disk of array "ARRAY" in state ACTIVE with one path per (tpg, id) pair, and the array.
  LPM_DISK_T* ActiveDisk(uint32_t diskId, const std::vector<std::pair<uint32_t, uint32_t>>& paths,
                         const std::string& arraySn = "ARRAY");
  // The array of the disks built so far with that SN (attached through the first path).
  LPM_ARRAY_T* Array(const std::string& arraySn = "ARRAY");
  // A physical path of the array, with its locks ready.
  LPM_PHYPATH_T* PhyPath(LPM_ARRAY_T* array, uint32_t id, uint32_t tpgId, uint32_t lunNum = 1);

  std::vector<LPM_PATH_T*> myPaths_;
};

}  // namespace lpmioctltest

#endif

// Fixture of the path manager's topology tests: the array and disk layers started on a frozen
// khost clock, a recording vendor driver and load-balance policy, and builders of the smallest
// topology (disks, paths, TPGs, arrays, physical paths) through the layers' own routines.
#ifndef LPM_TEST_FIXTURE_H
#define LPM_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_topology.h"
#include "lpm_tpg.h"
#include "mpi_test_env.h"
#include "vds_driver.h"

namespace lpmtest {

// What the test vendor driver answers and what it saw.
struct VdsDouble {
  MPI_RESULT_E conformationRet = MPI_RET_OK;
  uint8_t single = 1;
  MPI_RESULT_E syncErrRet = MPI_RET_OK;
  MPI_RESULT_E ownWorkRet = MPI_RET_OK;
  int syncErrCalls = 0;
  int asyncErrCalls = 0;
  int ownWorkCalls = 0;
};

struct LbsDouble {
  MPI_RESULT_E tpgAttachRet = MPI_RET_OK;
  std::vector<std::string> calls;
};

extern VdsDouble g_vds;
extern LbsDouble g_lbs;
extern VDS_DRIVER_T g_testVds;
extern LBS_DRIVER_T g_testLbs;

// Kernel-log lines since the mark that contain `text` at a driver log level ("WARN", ...).
int LogCount(const mpitest::KlogMark& mark, const std::string& level, const std::string& text);

class TopologyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A disk in the list and the table, with the test policy and vendor driver.
  LPM_DISK_T* NewDisk(uint32_t id, const std::string& sn, const std::string& arraySn,
                      uint8_t uuidByte);
  // Takes the disk out of the list and table and frees it (its TPGs must be gone).
  void FreeDisk(LPM_DISK_T* disk);
  // A path of the disk with that UUID byte and array SN, on TPG `tpgId`, not yet attached.
  LPM_PATH_T* NewPath(uint8_t uuidByte, const std::string& arraySn, uint32_t tpgId, uint32_t pathId);
  // Finds or creates the path's TPG and links the path into it (state ACTIVE unless given).
  LPM_TPG_T* AttachPath(LPM_PATH_T* path, uint32_t state = QRV_PATH_ACTIVE);
  // Unlinks the path from its TPG (detaching the TPG with its last path) and frees it.
  void DetachPath(LPM_PATH_T* path);
  // Finds or creates the array of an attached path.
  LPM_ARRAY_T* AttachArray(LPM_PATH_T* path);
  // A physical path of the array (with its TPG enable entry).
  LPM_PHYPATH_T* NewPhyPath(LPM_ARRAY_T* array, uint32_t id, uint32_t tpgId, uint32_t lunNum = 1,
                            uint8_t enable = 1, uint32_t state = LPM_PHYPATH_STATUS_ACTIVE);

  std::vector<LPM_PATH_T*> paths_;
  std::vector<LPM_DISK_T*> disks_;
  int64_t liveBefore_ = 0;
};

}  // namespace lpmtest

#endif

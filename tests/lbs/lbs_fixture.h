// A small in-process topology for path selection tests: one array, disks with paths on TPGs,
// each path with its physical path, built directly from the records, and the load-balance
// registry started.
#ifndef LBS_FIXTURE_H
#define LBS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lbs.h"
#include "lpm_inflight.h"
#include "vds_driver.h"

namespace lbstest {

// One path with its own physical path.
struct TestPath {
    LPM_PATH_T stPath;
    LPM_PHYPATH_T stPhy;
};

class TestDisk {
 public:
  TestDisk(uint32_t uiDiskId, uint32_t uiArrayId);
  ~TestDisk();
  // A TPG of the disk (created on first use, in order of first use).
  LPM_TPG_T* Tpg(uint32_t uiTpgId, uint32_t uiGroup = 0);
  // An active, enabled path on the TPG with the io state and a physical path (unless bNoPhy).
  LPM_PATH_T* AddPath(uint32_t uiTpgId, uint32_t uiIoState = QRV_PATH_IO_NORMAL,
                      bool bNoPhy = false);
  // Sets the path set to exactly these paths, in order (no rebuild).
  void SetPathSet(const std::vector<LPM_PATH_T*>& paths);
  void SetVendorData(uint32_t uiWork, uint32_t uiOwner, uint32_t uiMirror, uint32_t uiValid = 1);
  void UsePolicy(LBS_DRIVER_T* pstPolicy) { disk->lb = pstPolicy; }
  // Links the disk into the global disks list (and out again at destruction).
  void Publish();
  std::vector<uint32_t> PathSetIds() const;
  std::vector<uint32_t> AllPathSetIds() const;
  std::vector<uint32_t> RRListIds() const;
  LPM_PATH_T* path(size_t i) { return &paths_[i]->stPath; }
  size_t count() const { return paths_.size(); }

  std::unique_ptr<LPM_DISK_T> disk;
  LPM_VENDOR_DISK_DATA_T vendor{};
  VDS_DRIVER_T vds{};

 private:
  std::vector<std::unique_ptr<LPM_TPG_T>> tpgs_;
  std::vector<std::unique_ptr<TestPath>> paths_;
  bool published_ = false;
};

// Starts the disk and array layers and the load-balance registry around each test.
class LbsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A published array with this extended capability word.
  LPM_ARRAY_T* AddArray(uint32_t uiArrayId, uint32_t uiCapExt = 0);

  std::vector<std::unique_ptr<LPM_ARRAY_T>> arrays_;
  MPI_REF_T ref_{"lbs_test", 0, 0};
};

// Context for the policies: a previous path and the disk.
LPM_PRIVATE_CMD_T MakeContext(LPM_DISK_T* pstDisk, LPM_PATH_T* pstPrev = nullptr);

}  // namespace lbstest

#endif

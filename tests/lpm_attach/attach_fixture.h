// Fixture of the attach tests: the path manager's queue over a scripted vendor driver and the
// scripted vlun manager; the works run on the queue's own worker, the tests wait for their effects
// and step khost's clock for retries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "attach_vlun_double.h"
#include "khost/clock.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path_fixture.h"
#include "lpm_pm.h"
#include "mpi_test_env.h"
#include "vds_vendor_data.h"
#include "vlm_vlun.h"

namespace lpmtest {

struct Script {
  MPI_RESULT_E basicInfo = MPI_RET_OK;
  uint32_t basicInfoCalls = 0;
  uint32_t nameLen = 4;  // the device's length word of the name text
};
extern Script g_script;
extern VDS_DRIVER_T g_scripted;

class AttachTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    g_script = Script{};
    g_stAttachVLun = {MPI_RET_OK, MPI_RET_OK, 0, 0, nullptr, 0};
    g_ucAttachHoldOnStarts = 0;
    USI_ListInit(&g_vdsDriverList);
    ASSERT_EQ(MPI_SpinLockRankedInitialize(&g_vdsDriverLock, VDS_DRIVER_LOCK_RANK), MPI_RET_OK);
    INTF_VDS_DriverRegister(&g_scripted);
  }
  void TearDown() override {
    for (LPM_PATH_T* p : paths_) {
      EXPECT_EQ(LPM_INTF_PMPathHookDetach(p), MPI_RET_OK);
      LPM_INTF_PMPathHookFree(p);
    }
    paths_.clear();
    INTF_VDS_DriverUnRegister(&g_scripted);
    PathTest::TearDown();
  }

  // A path as the adapter hands it over: its identity is what the array would report.
  LPM_PATH_T* Offer(uint8_t lun, uint32_t tpgId, const std::string& ini = "21000024ff3a1b01") {
    LPM_PATH_T* p = LPM_INTF_PMPathHookAlloc();
    p->ucProtocol = LPM_PROTOCOL_SCSI;
    p->uiTpgId = tpgId;
    std::snprintf(p->aucTpgName, sizeof(p->aucTpgName), "CTE0.%c", static_cast<char>('A' + tpgId));
    std::strcpy(p->aucArraySn, "ARRAY-SN-0001");
    std::strcpy(p->aucVendorId, "VARNEX");
    std::strcpy(p->aucProductId, "XSAN");
    std::strcpy(p->aucRevisionId, "1000");
    std::snprintf(p->aucSn, sizeof(p->aucSn), "6%031x", lun);
    p->aucArrayVersion[0] = 2;
    p->aucArrayVersion[2] = 6;
    std::strcpy(p->szInitiatorWWN, ini.c_str());
    std::strcpy(p->szTargetWWN, "2100f4e9d4a1c001");
    p->ucPathPortType = LPM_PORT_TYPE_FC;
    p->uiHostId = 1;
    std::memset(p->ucUUID, lun, sizeof(p->ucUUID));
    offered_.push_back(p);
    return p;
  }
  LPM_PATH_T* AttachNow(LPM_PATH_T* p) {
    EXPECT_EQ(LPM_INTF_PMPathHookAttach(p), MPI_RET_OK);
    paths_.push_back(p);
    return p;
  }
  // The works run on the path manager's worker thread.
  static bool WaitFor(const std::function<bool()>& cond, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
  static uint32_t State(LPM_PATH_T* p) { return LPM_PathGetState(p); }
  static LPM_DISK_T* DiskOf(LPM_PATH_T* p) { return p->pstTpg != nullptr ? p->pstTpg->pstDisk : nullptr; }
  void StepMs(uint64_t ms) { kh::clock_step_ns(ms * 1000 * 1000); }
  // Small steps as time would pass: a retry's timer may be armed a moment after the work that
  // armed it was seen, and one large step could land before it.
  void PassMs(uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += 100) {
      StepMs(100);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  // Steps in 100 ms until cond holds, at most maxMs, then waits in real time.
  bool PassUntil(const std::function<bool()>& cond, uint64_t maxMs) {
    for (uint64_t done = 0; done < maxMs; done += 100) {
      if (WaitFor(cond, 5)) return true;
      StepMs(100);
    }
    return WaitFor(cond);
  }

  std::vector<LPM_PATH_T*> paths_;
  std::vector<LPM_PATH_T*> offered_;
};

}  // namespace lpmtest

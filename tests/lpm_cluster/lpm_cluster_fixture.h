// Fixture of the cluster-lock tests: the topology fixture with the in-test persistent-reservation
// LUN behind the command transport, disks with their lock data and the driver's own key.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lpm_lock.h"
#include "lpm_lock_base.h"
#include "lpm_pr_lun.h"
#include "lpm_test_fixture.h"

namespace lpmcluster {

class ClusterTest : public lpmtest::TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    PrLunInstall();
    disk_ = Disk(4, 0x44);
    uint8_t key[8];
    LPM_LockGetConfigPRKey(key);
    driverKey_ = KeyNum(key);
  }
  void TearDown() override {
    for (VLM_CMD_T* c : cmds_) LPM_LockBaseFreePRCmd(c);
    PrLunRemove();
    TopologyTest::TearDown();
  }
  LPM_DISK_T* Disk(uint32_t id, uint8_t uuid) {
    LPM_DISK_T* d = NewDisk(id, "LUNSN" + std::to_string(id), "ARRAYSN", uuid);
    MPI_AtomicSet(&d->stDiskState, QRV_DISK_ACTIVE);
    LPM_INTF_LockDiskAlloc(d);
    return d;
  }
  LPM_PATH_T* Path(LPM_DISK_T* d, uint32_t tpg, uint32_t id) {
    LPM_PATH_T* p = NewPath(d->UUID[0], "ARRAYSN", tpg, id);
    EXPECT_NE(AttachPath(p), nullptr);
    return p;
  }
  // A command of the cluster on the disk, with a parameter list of `paramLen` bytes.
  VLM_CMD_T* Cmd(LPM_DISK_T* d, std::initializer_list<uint8_t> cdb, uint32_t paramLen = 0) {
    VLM_CMD_T* c = LPM_LockBaseAllocPRCmd(paramLen != 0 ? paramLen : 8);
    EXPECT_NE(c, nullptr);
    c->pstLpmCmd->pstDisk = d;
    std::memset(c->stScsi.aucCdb, 0, sizeof(c->stScsi.aucCdb));
    std::copy(cdb.begin(), cdb.end(), c->stScsi.aucCdb);
    c->stScsi.ucCdbLen = static_cast<uint8_t>(cdb.size());
    c->uiDataLen = paramLen;
    cmds_.push_back(c);
    return c;
  }
  uint32_t LockState(LPM_DISK_T* d) { return static_cast<uint32_t>(MPI_AtomicRead(&d->stLockState)); }
  uint32_t LockType(LPM_DISK_T* d) { return static_cast<uint32_t>(MPI_AtomicRead(&d->stLockType)); }

  LPM_DISK_T* disk_ = nullptr;
  uint64_t driverKey_ = 0;
  std::vector<VLM_CMD_T*> cmds_;
};

}  // namespace lpmcluster

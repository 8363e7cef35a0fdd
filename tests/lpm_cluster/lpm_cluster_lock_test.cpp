// Cluster locks on a LUN shared with a foreign initiator: SCSI-2 reserve and release emulated
// with a type-6 reservation under the driver's key, resets, SCSI-3 commands in a SCSI-2 cluster,
// the second node's TEST UNIT READY, the vlun's cluster lock and the registration of new paths.
#include "bal_sgl.h"
#include "lpm_cluster_fixture.h"
#include "vlm_vlun.h"
#include "lpm_cmd.h"

namespace {

using namespace lpmcluster;

// Registrations are kept per nexus, so the driver has to register its key once for each path,
// while the reservation belongs to the LUN and is sent a single time. A return value of 1 means
// that the command was completed here, with its outcome in the command's driver and SCSI status.
TEST_F(ClusterTest, ReserveRegistersEveryPathAndReservesOnceWithTheDriverKey) {
  Path(disk_, 0, 1);
  Path(disk_, 1, 2);
  VLM_CMD_T* c = Cmd(disk_, {0x16, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(c), 1u);
  EXPECT_EQ(c->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(c->stScsi.ucScsiStatus, 0);
  // Paths 1 and 2 give two nexus entries with the same key. A missing entry would leave that path
  // outside a registrants-only reservation, and its I/O would meet a conflict.
  EXPECT_EQ(g_lun.regs.size(), 2u);
  for (const auto& [nexus, key] : g_lun.regs) EXPECT_EQ(key, driverKey_) << nexus;
  EXPECT_TRUE(g_lun.reserved);
  EXPECT_EQ(g_lun.type, 6);
  EXPECT_EQ(g_lun.resvKey, driverKey_);
  EXPECT_EQ(LockState(disk_), QRV_PR_REGISTER);
  EXPECT_EQ(disk_->bDiskCanBeHoldOn, 0);

  // Again from this host: GOOD without a new reservation.
  const int reserves = Sent(0x5F, 0x01);
  // RESERVE(10) follows a RESERVE(6), so both forms must meet the same lock state. The count taken
  // before it shows that no second PR OUT reserve reached the LUN.
  VLM_CMD_T* again = Cmd(disk_, {0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(again), 1u);
  EXPECT_EQ(again->stScsi.ucScsiStatus, 0);
  EXPECT_EQ(Sent(0x5F, 0x01), reserves);
}

TEST_F(ClusterTest, Scsi2CommandsAgainstAForeignHolder) {
  Path(disk_, 0, 1);
  // The foreign nexus registers key 0x5151 first (service action 0x06) and then reserves with type
  // 6 under that key (0x01); the order matters, as an unregistered nexus may not reserve.
  ASSERT_EQ(PrOut(kForeign, 0x06, 0, 0, 0x5151), 0);
  ASSERT_EQ(PrOut(kForeign, 0x01, 6, 0x5151, 0), 0);

  VLM_CMD_T* reserve = Cmd(disk_, {0x16, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(reserve), 1u);
  // A conflict is an answer of the device and not a transport error, so the driver status stays
  // success and 0x18 is found in the SCSI status alone.
  EXPECT_EQ(reserve->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(reserve->stScsi.ucScsiStatus, 0x18);
  EXPECT_EQ(LockState(disk_), QRV_PR_INIT);

  VLM_CMD_T* release = Cmd(disk_, {0x17, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(release), 1u);
  // A release from a host that holds nothing still ends with GOOD, so only the state of the LUN
  // can show that the foreign holder kept its reservation.
  EXPECT_EQ(release->stScsi.ucScsiStatus, 0);
  EXPECT_TRUE(g_lun.reserved);
  EXPECT_EQ(g_lun.resvKey, 0x5151u);

  // Only foreign keys: a LUN reset answers GOOD and clears nothing.
  VLM_CMD_T* reset = Cmd(disk_, {0xDE});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(reset), 1u);
  EXPECT_EQ(reset->stScsi.ucScsiStatus, 0);
  // The key 0x5151 was not made by the driver, so the disk is classed as part of a SCSI-3 cluster,
  // and no CLEAR (service action 0x03) may go out, since it would wipe the foreign registration.
  EXPECT_EQ(LockType(disk_), QRV_CLUSTER_SCSI3);
  EXPECT_TRUE(g_lun.reserved);
  EXPECT_EQ(Sent(0x5F, 0x03), 0);
}

TEST_F(ClusterTest, ReleaseByTheHolderClearsTheLun) {
  Path(disk_, 0, 1);
  Path(disk_, 1, 2);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(Cmd(disk_, {0x16, 0, 0, 0, 0, 0})), 1u);
  ASSERT_TRUE(g_lun.reserved);
  // RELEASE(10) has to end what RESERVE(6) took. The registrations of both paths go along with the
  // reservation, otherwise the driver's key would stay on the LUN.
  VLM_CMD_T* release = Cmd(disk_, {0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(release), 1u);
  EXPECT_EQ(release->stScsi.ucScsiStatus, 0);
  EXPECT_FALSE(g_lun.reserved);
  EXPECT_TRUE(g_lun.regs.empty());
  EXPECT_EQ(LockState(disk_), QRV_PR_UNREGISTER);
  EXPECT_EQ(disk_->bDiskCanBeHoldOn, 1);
}

// The reservation is taken through disk_ but the reset is sent on the other disk, so the changed
// state of disk_ proves that the reset goes beyond the disk it was addressed to.
TEST_F(ClusterTest, BusResetClearsEveryDiskCarryingTheDriverKey) {
  LPM_DISK_T* other = Disk(5, 0x55);
  Path(disk_, 0, 1);
  Path(other, 0, 7);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(Cmd(disk_, {0x16, 0, 0, 0, 0, 0})), 1u);
  ASSERT_EQ(LockState(disk_), QRV_PR_REGISTER);
  // Both disks answer through the one test LUN; the second sees the driver key as well.
  VLM_CMD_T* reset = Cmd(other, {0xEE});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(reset), 1u);
  EXPECT_EQ(reset->stScsi.ucScsiStatus, 0);
  EXPECT_TRUE(g_lun.regs.empty());
  EXPECT_FALSE(g_lun.reserved);
  EXPECT_EQ(LockState(disk_), QRV_PR_UNREGISTER);

  // A LUN that cannot be read makes the bus reset fail.
  g_lun.drvStatus[7] = VX_DRVRET_LINK_DOWN;
  // This reset is sent on disk_, whose path 1 still answers; it is path 7 of the other disk that
  // is down. One unreadable disk is therefore enough to fail the whole command.
  VLM_CMD_T* failing = Cmd(disk_, {0xEE});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(failing), 1u);
  EXPECT_EQ(failing->ucDrvStatus, VX_DRVRET_NO_PATH);
}

TEST_F(ClusterTest, Scsi3CommandsConflictInAScsi2ClusterAndTheSecondNodeSeesConflict) {
  Path(disk_, 0, 1);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(Cmd(disk_, {0x16, 0, 0, 0, 0, 0})), 1u);
  // PERSISTENT RESERVE IN, READ KEYS: the allocation length in bytes 7 and 8 is 0x0408 = 1032, the
  // same as the buffer length passed to the helper.
  VLM_CMD_T* in = Cmd(disk_, {0x5E, 0, 0, 0, 0, 0, 0, 0x04, 0x08, 0}, 1032);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(in), 1u);
  EXPECT_EQ(in->stScsi.ucScsiStatus, 0x18);
  EXPECT_EQ(LockType(disk_), QRV_CLUSTER_SCSI2_FIRSTNODE);

  // Seen from a second node: the reservation is held by the other host's driver key.
  LPM_DISK_T* second = Disk(6, 0x66);
  Path(second, 0, 9);
  // Only the key and the registrations are exchanged; the reserved flag and type 6 remain from the
  // reserve of the first disk, so the LUN now looks as if another host had taken it.
  g_lun.resvKey = 0;
  const uint8_t foreignHost[8] = {'1', '1', '1', '1', '2', '2', '2', '2'};
  uint8_t foreignKey[8];
  // The key has to come from the driver's own generator, fed with another host's id. A plain
  // number such as 0x5151 would be classed as SCSI-3, as the test with the foreign holder shows.
  LPM_LockBaseGenRPKey(foreignHost, foreignKey);
  g_lun.regs = {{kForeign, KeyNum(foreignKey)}};
  g_lun.resvKey = KeyNum(foreignKey);
  LPM_INTF_LockCheckClusterType(second);
  EXPECT_EQ(LockType(second), QRV_CLUSTER_SCSI2_SECONDNODE);
  VLM_CMD_T* tur = Cmd(second, {0x00, 0, 0, 0, 0, 0});
  // The TEST UNIT READY is set up as a success, so the conflict found afterwards can only come
  // from the lock type of the disk. The returned 24 is the same value as 0x18.
  tur->ucDrvStatus = VX_DRVRET_SUCCESS;
  tur->stScsi.ucScsiStatus = 0;
  EXPECT_EQ(LPM_INTF_LockProcessTurDone(second, tur), 24);
  EXPECT_EQ(tur->stScsi.ucScsiStatus, 0x18);
  // The test of a path that has not joined a disk yet completes without a cluster state.
  tur->stScsi.ucScsiStatus = 0;
  EXPECT_EQ(LPM_INTF_LockProcessTurDone(nullptr, tur), static_cast<uint8_t>(QRV_NO_CLUSTER));
  EXPECT_EQ(tur->stScsi.ucScsiStatus, 0);
}

TEST_F(ClusterTest, Scsi3RegisterFansOutAndAShortParameterListIsRefused) {
  Path(disk_, 0, 1);
  Path(disk_, 1, 2);
  // A basic PR OUT parameter list has 24 bytes and this CDB announces 16. The driver answers with
  // CHECK CONDITION, 05/1A (parameter list length error), itself: the count of sent registrations
  // stays 0.
  VLM_CMD_T* shortList = Cmd(disk_, {0x5F, 0x06, 0, 0, 0, 0, 0, 0, 16, 0}, 16);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(shortList), 1u);
  EXPECT_EQ(shortList->stScsi.ucScsiStatus, 0x02);
  EXPECT_EQ(shortList->stScsi.ucSenseKey, 0x05);
  EXPECT_EQ(shortList->stScsi.ucAsc, 0x1A);
  EXPECT_EQ(Sent(0x5F, 0x06), 0);

  VLM_CMD_T* reg = Cmd(disk_, {0x5F, 0x06, 0, 0, 0, 0, 0, 0, 24, 0}, 24);
  uint8_t* p = LPM_LockBasePRCmdData(reg);
  // Bytes 8 to 15 of the list hold the service action reservation key, the key to be registered;
  // bit 0 of byte 20 is APTPL. Both must show up in the disk's lock data below.
  NumKey(0xC1C1ull, p + 8);
  p[20] = 1;
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(reg), 1u);
  EXPECT_EQ(reg->stScsi.ucScsiStatus, 0);
  EXPECT_EQ(g_lun.regs.size(), 2u);
  EXPECT_EQ(LockState(disk_), QRV_PR_REGISTER);
  // In a SCSI-3 cluster the disk keeps the key the initiator sent, not the driver's own, because
  // paths that join later are registered with it.
  EXPECT_EQ(KeyNum(disk_->ucLockKey), 0xC1C1u);
  EXPECT_EQ(disk_->ucAPTPL, 1);
  EXPECT_EQ(disk_->bDiskCanBeHoldOn, 0);
  EXPECT_EQ(LPM_INTF_LockDiskIsReserved(disk_), 1);

  // One link failing the registration: the other path registers, the failing one is marked.
  LPM_PATH_T* third = Path(disk_, 0, 3);
  g_lun.drvStatus[3] = VX_DRVRET_LINK_DOWN;
  VLM_CMD_T* again = Cmd(disk_, {0x5F, 0x06, 0, 0, 0, 0, 0, 0, 24, 0}, 24);
  NumKey(0xC2C2ull, LPM_LockBasePRCmdData(again) + 8);
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(again), 1u);
  EXPECT_EQ(again->stScsi.ucScsiStatus, 0);
  EXPECT_EQ(MPI_AtomicRead(&third->stPathState), static_cast<int32_t>(LPM_PATH_STATE_FAILED));
}

TEST_F(ClusterTest, BusyClusterLockRetriesThenAnswersBusy) {
  Path(disk_, 0, 1);
  VLM_VLUN_T vlun{};
  ASSERT_EQ(MPI_SpinLockInitialize(&vlun.stClusterLock), MPI_RET_OK);
  // The value 0 means held and 1 means free, so a zeroed vlun would count as locked as well.
  vlun.uiClusterStateLock = 0;  // another cluster command holds it
  VLM_CMD_T* c = Cmd(disk_, {0x16, 0, 0, 0, 0, 0});
  c->pstVLun = &vlun;
  c->uiRetryCount = 3;
  // On the first attempt the count is loaded with the full retry budget, replacing the 3 set
  // above, and 2 asks the caller to submit the command again.
  EXPECT_EQ(LPM_INTF_LockProcessClusterCmd(c), 2u);
  EXPECT_EQ(c->uiRetryCount, LPM_CLUSTER_CMD_RETRIES);
  // With the retried flag set the count is taken as it stands. At 0 the budget is spent and the
  // command ends with BUSY, without a single CDB having reached the LUN.
  c->usFlags |= VLM_CMD_FLAG_RETRIED;
  c->uiRetryCount = 0;
  EXPECT_EQ(LPM_INTF_LockProcessClusterCmd(c), 1u);
  EXPECT_EQ(c->stScsi.ucScsiStatus, LPM_SCSI_STATUS_BUSY);
  EXPECT_TRUE(g_lun.cdbs.empty());

  vlun.uiClusterStateLock = 1;  // free: taken for the command and given back
  VLM_CMD_T* d = Cmd(disk_, {0x16, 0, 0, 0, 0, 0});
  d->pstVLun = &vlun;
  EXPECT_EQ(LPM_INTF_LockProcessClusterCmd(d), 1u);
  EXPECT_EQ(d->stScsi.ucScsiStatus, 0);
  EXPECT_EQ(vlun.uiClusterStateLock, 1u);
  // READ(10) is no cluster command: 0 leaves it to the normal I/O path.
  EXPECT_EQ(LPM_INTF_LockProcessClusterCmd(Cmd(disk_, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0})), 0u);
  MPI_SpinLockDestroy(&vlun.stClusterLock);
}

TEST_F(ClusterTest, NewPathsFollowTheDiskLockState) {
  Path(disk_, 0, 1);
  struct Row {
    uint32_t state;
    bool lunHasKey;
    uint64_t expectKeyOnNewPath;  // 0: no registration of the new path
    int registers;
  };
  // An untouched disk sends nothing for a new path. A registered one puts its key 0xD0D0 on the
  // new nexus. An unregistered one sends one registration command too, but no key may be left
  // behind by it.
  const Row rows[] = {
      {QRV_PR_INIT, false, 0, 0},
      {QRV_PR_REGISTER, true, 0xD0D0, 1},
      {QRV_PR_UNREGISTER, false, 0, 1},
  };
  // Each row attaches one more path to the same disk, so the ids run from 20 to 22 to give a nexus
  // of its own to each; the LUN is reset per row, which also restarts the count of sent commands.
  uint32_t id = 20;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    g_lun = PrLun{};
    // The key sits on nexus 1, the path attached before the loop, and tells the driver that the
    // disk's registration is still valid.
    if (r.lunHasKey) g_lun.regs[1] = 0xD0D0;
    uint8_t key[8];
    NumKey(0xD0D0ull, key);
    LPM_LockSetLockData(disk_, r.state, 0, r.state == QRV_PR_REGISTER ? key : nullptr);
    LPM_PATH_T* p = Path(disk_, 1, id);
    EXPECT_EQ(LPM_INTF_LockCheckPRRegistration(p), MPI_RET_OK);
    EXPECT_EQ(Sent(0x5F, 0x06), r.registers);
    auto it = g_lun.regs.find(id);
    if (r.expectKeyOnNewPath != 0) {
      ASSERT_NE(it, g_lun.regs.end());
      EXPECT_EQ(it->second, r.expectKeyOnNewPath);
    } else {
      EXPECT_EQ(it, g_lun.regs.end());
    }
    ++id;
  }
  // A registered disk whose key is gone from the LUN drops its registration.
  g_lun = PrLun{};
  uint8_t key[8];
  NumKey(0xD0D0ull, key);
  LPM_LockSetLockData(disk_, QRV_PR_REGISTER, 0, key);
  EXPECT_EQ(LPM_INTF_LockCheckPRRegistration(Path(disk_, 1, 40)), MPI_RET_OK);
  // The check succeeds but does not put the key back: a key gone from the LUN may have been
  // removed by another host, and registering it again would undo that.
  EXPECT_EQ(LockState(disk_), QRV_PR_UNREGISTER);
}

uint8_t EnterDisk(LPM_DISK_T* d, uint8_t enter) {
  if (enter == 0) {
    MPI_DiyRemoveLockRelease(&d->stRemoveLock);
    return 1;
  }
  return MPI_DiyRemoveLockAcquire(&d->stRemoveLock);
}

TEST_F(ClusterTest, OnlineUpgradeDataComesFromTheActiveMemberAndGoesOnlyToActiveMembers) {
  VLM_VLUN_OPS_T ops{};
  ops.pfnHandleDiskRemoveLock = EnterDisk;
  VLM_VLUN_T vlun{};
  ASSERT_EQ(MPI_SpinLockInitialize(&vlun.stVLunLock), MPI_RET_OK);
  MPI_AtomicSet(&vlun.stState, VLUN_ACTIVE);
  vlun.ucType = VLM_VLUN_TYPE_COMMON;
  vlun.pstDiskCtx = disk_;
  vlun.pstOps = &ops;
  uint8_t key[8];
  // All eight bytes differ, so a byte swapped on the way out or back would change the number
  // compared below.
  NumKey(0x0A0B0C0D0E0F1011ull, key);
  LPM_LockSetLockData(disk_, QRV_PR_REGISTER, 1, key);
  LPM_LockSetLockType(disk_, QRV_CLUSTER_SCSI3);

  LPM_DISK_CLUSTER_DATA_T data{};
  ASSERT_EQ(LPM_INTF_LockGetVLunClusterData(&vlun, &data), MPI_RET_OK);
  EXPECT_EQ(data.ucLockKey, 0x0A0B0C0D0E0F1011ull);
  EXPECT_EQ(data.stLockState, QRV_PR_REGISTER);
  EXPECT_EQ(data.stLockType, QRV_CLUSTER_SCSI3);
  EXPECT_EQ(data.ucAPTPL, 1);

  // The lock data is wiped before the restore, so the values checked at the end can only come from
  // the saved data. The failed read in between must leave that data alone, since it is used again
  // afterwards.
  LPM_LockSetLockData(disk_, QRV_PR_INIT, 0, nullptr);
  MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_INIT);
  EXPECT_EQ(LPM_INTF_LockGetVLunClusterData(&vlun, &data), MPI_RET_FAIL);
  EXPECT_EQ(LPM_INTF_LockSetVLunClusterData(&vlun, &data), MPI_RET_FAIL);
  EXPECT_EQ(LockState(disk_), QRV_PR_INIT);
  MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
  ASSERT_EQ(LPM_INTF_LockSetVLunClusterData(&vlun, &data), MPI_RET_OK);
  EXPECT_EQ(LockState(disk_), QRV_PR_REGISTER);
  EXPECT_EQ(KeyNum(disk_->ucLockKey), 0x0A0B0C0D0E0F1011ull);
  EXPECT_EQ(disk_->ucAPTPL, 1);
  MPI_SpinLockDestroy(&vlun.stVLunLock);
}

}  // namespace

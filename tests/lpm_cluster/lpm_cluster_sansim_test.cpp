// Cluster locks against the SCSI variant of the default simulated SAN: the driver's commands go
// to the path devices as pass-through requests, the array keeps registrations per I_T nexus and
// applies the reservation rules, and a foreign initiator acts through the SAN's control.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/scsi.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"
#include "drvtest_cmd_double.h"
#include "lpm_pr_lun.h"
#include "lpm_test_fixture.h"
#include "sansim/san.h"

namespace {

using lpmcluster::KeyNum;

// Device name of each path. PathOn fills it, the transport looks it up for every command, and
// TearDown empties it because the path pointers are dead after the test.
std::map<const LPM_PATH_T*, std::string> g_devices;

// Carries a command to the path's device with its CDB and its (first) data buffer.
MPI_RESULT_E SansimTransport(VLM_CMD_T* cmd) {
  auto it = g_devices.find(cmd->pstLpmCmd->pstPath);
  // A path without a device is a failure to send at all. A device that can't be opened below is
  // different: the command counts as carried and completes with a lost link, so the driver may go
  // on to another path.
  if (it == g_devices.end()) return MPI_RET_FAIL;
  int err = 0;
  kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::name_to_dev_t(it->second.c_str()),
                                                kh::FMODE_READ | kh::FMODE_WRITE, nullptr, &err);
  if (bdev == nullptr) {
    cmd->ucDrvStatus = VX_DRVRET_LINK_DOWN;
    return MPI_RET_OK;
  }
  // Direction 2 means data towards the device; other values are sent as a read, even for a command
  // without data.
  const bool write = cmd->ucDirection == 2;
  kh::Request* rq = kh::blk_get_request(bdev->bd_queue, write ? kh::REQ_OP_SCSI_OUT : kh::REQ_OP_SCSI_IN, 0, &err);
  std::memcpy(rq->scsi.cmd, cmd->stScsi.aucCdb, cmd->stScsi.ucCdbLen);
  rq->scsi.cmd_len = cmd->stScsi.ucCdbLen;
  // An empty scatter list gives length 0, and then no buffer is mapped.
  const uint32_t len = cmd->stSgl.ucEntryCount != 0 ? cmd->stSgl.astEntry[0].uiLength : 0;
  if (len != 0) kh::blk_rq_map_kern(bdev->bd_queue, rq, cmd->stSgl.astEntry[0].pBuffer, len, kh::GFP_KERNEL);
  kh::blk_status_t st = kh::blk_execute_rq(bdev->bd_queue, bdev->bd_disk, rq, false);
  const uint8_t status = kh::status_byte(rq->scsi.result);
  cmd->stScsi.ucScsiStatus = status;
  // Fixed-format sense data has the key in the low half of byte 2 and the additional code in byte
  // 12. The length checks keep stale bytes out when the device returned less.
  cmd->stScsi.ucSenseKey = rq->scsi.sense_len > 2 ? rq->scsi.sense[2] & 0x0F : 0;
  cmd->stScsi.ucAsc = rq->scsi.sense_len > 12 ? rq->scsi.sense[12] : 0;
  // A SCSI status other than 0 proves that the device answered, even if the block layer reports an
  // error. A conflict thus gives driver success with 0x18, while an error with status 0 becomes a
  // lost link.
  cmd->ucDrvStatus = (st == 0 || status != 0) ? VX_DRVRET_SUCCESS : VX_DRVRET_LINK_DOWN;
  // With 1032 bytes asked for and a residual of 1008, 24 bytes really arrived. A residual as large
  // as the buffer or larger gives 0 instead of wrapping around.
  cmd->uiRealLen = len > rq->scsi.resid_len ? len - rq->scsi.resid_len : 0;
  // The request goes back only now because status, sense and residual were read from it; the
  // device is closed after it with the modes it was opened with.
  kh::blk_put_request(rq);
  kh::blkdev_put(bdev, kh::FMODE_READ | kh::FMODE_WRITE);
  return MPI_RET_OK;
}

// Sends a reservation request to LUN 1 of the array as the given nexus, past the driver. The check
// covers only the control call itself; a refusal such as 0x18 comes back in the "status" member
// for the caller to compare.
nlohmann::json Pr(const std::string& nexus, nlohmann::json req) {
  nlohmann::json out;
  std::string err;
  EXPECT_EQ(sansim::san_pr(nexus, "array0:1", req, &out, &err), 0) << err;
  return out;
}

class ClusterOnSansimTest : public lpmtest::TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    std::string err;
    nlohmann::json j = sansim::san_default_desc();
    // The protocol has to be switched before the description is loaded, and the SAN must be loaded
    // before PathOn can find any device in it.
    j["arrays"][0]["protocol"] = "scsi";
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
    g_pfnVdsPendingTransport = SansimTransport;
    disk_ = NewDisk(8, "LUNSN8", "ARRAYSN", 0x88);
    MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
    LPM_INTF_LockDiskAlloc(disk_);
    // The two paths use different host ports, array ports and target port groups, so the array
    // sees two separate nexuses.
    a_ = PathOn("hp0-A0", 1, 0);
    b_ = PathOn("hp1-B1", 2, 1);
  }
  void TearDown() override {
    for (VLM_CMD_T* c : cmds_) LPM_LockBaseFreePRCmd(c);
    // The transport is taken away before the device map and the SAN it depends on are cleared.
    g_pfnVdsPendingTransport = nullptr;
    g_devices.clear();
    sansim::san_clear();
    TopologyTest::TearDown();
  }
  LPM_PATH_T* PathOn(const std::string& link, uint32_t id, uint32_t tpg) {
    sansim::DeviceInfo info;
    EXPECT_EQ(sansim::san_find_device(link, "array0", 1, &info), 0) << link;
    LPM_PATH_T* p = NewPath(0x88, "ARRAYSN", tpg, id);
    // The device is recorded before the path is attached, so that a command sent during the attach
    // would already find it.
    g_devices[p] = info.name;
    EXPECT_NE(AttachPath(p), nullptr);
    return p;
  }
  // The length serves both as buffer size and as data length. The fixture keeps the command and
  // frees it in TearDown, so tests must not free it themselves.
  VLM_CMD_T* Cmd(std::initializer_list<uint8_t> cdb, uint32_t len = 8) {
    VLM_CMD_T* c = LPM_LockBaseAllocPRCmd(len);
    c->pstLpmCmd->pstDisk = disk_;
    std::memset(c->stScsi.aucCdb, 0, sizeof(c->stScsi.aucCdb));
    std::copy(cdb.begin(), cdb.end(), c->stScsi.aucCdb);
    c->stScsi.ucCdbLen = static_cast<uint8_t>(cdb.size());
    c->uiDataLen = len;
    cmds_.push_back(c);
    return c;
  }
  // A WRITE(10) of one block through the path's device: its SCSI status.
  uint8_t WriteThrough(LPM_PATH_T* p) {
    VLM_CMD_T* w = Cmd({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
    w->ucDirection = 2;
    // The path is set by hand and the transport called directly, so the driver's path choice can't
    // hide a conflict on this one nexus.
    w->pstLpmCmd->pstPath = p;
    EXPECT_EQ(SansimTransport(w), MPI_RET_OK);
    return w->stScsi.ucScsiStatus;
  }

  LPM_DISK_T* disk_ = nullptr;
  LPM_PATH_T* a_ = nullptr;
  LPM_PATH_T* b_ = nullptr;
  std::vector<VLM_CMD_T*> cmds_;
};

TEST_F(ClusterOnSansimTest, Reserve6LeavesTheDriverKeyOnEveryNexusAndReleaseClearsTheLun) {
  VLM_CMD_T* reserve = Cmd({0x16, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(reserve), 1u);
  EXPECT_EQ(reserve->ucDrvStatus, VX_DRVRET_SUCCESS);
  EXPECT_EQ(reserve->stScsi.ucScsiStatus, 0);
  uint8_t key[8];
  LPM_LockGetConfigPRKey(key);
  const std::string foreign = "fhp|A0";
  nlohmann::json keys = Pr(foreign, {{"action", "read_keys"}});
  // One key per nexus of this host, read by a foreign initiator that is not registered: reading
  // keys is allowed without a registration.
  ASSERT_EQ(keys["keys"].size(), 2u);
  for (const auto& k : keys["keys"]) EXPECT_EQ(k.get<uint64_t>(), KeyNum(key));
  nlohmann::json resv = Pr(foreign, {{"action", "read_reservation"}});
  EXPECT_EQ(resv["reservation"]["type"], 6);
  EXPECT_EQ(resv["reservation"]["key"].get<uint64_t>(), KeyNum(key));

  // Writes of this host go on; the foreign initiator is refused, also as a registrant-less nexus.
  EXPECT_EQ(WriteThrough(a_), 0);
  EXPECT_EQ(Pr(foreign, {{"action", "reserve"}, {"key", 5}, {"type", 6}})["status"], 0x18);
  // Registering key 0 removes the registration of path b_ behind the driver's back. Type 6 admits
  // registered nexuses only, so the next write on b_ meets 0x18 although a_ of the same host still
  // holds a key.
  EXPECT_EQ(Pr("hp1|B1", {{"action", "register_ignore"}, {"sa_key", 0}})["status"], 0);
  EXPECT_EQ(WriteThrough(b_), 0x18);

  // A returning link is registered again with the disk's key.
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp1-B1", false, &err), 0) << err;
  ASSERT_EQ(sansim::san_link_set("hp1-B1", true, &err), 0) << err;
  // The disk is still in the registered state and its key is still on the LUN through a_, so the
  // check puts the key on b_ again: the write passes and the count is back at two.
  EXPECT_EQ(LPM_INTF_LockCheckPRRegistration(b_), MPI_RET_OK);
  EXPECT_EQ(WriteThrough(b_), 0);
  EXPECT_EQ(Pr(foreign, {{"action", "read_keys"}})["keys"].size(), 2u);

  VLM_CMD_T* release = Cmd({0x17, 0, 0, 0, 0, 0});
  ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(release), 1u);
  EXPECT_EQ(release->stScsi.ucScsiStatus, 0);
  EXPECT_TRUE(Pr(foreign, {{"action", "read_keys"}})["keys"].empty());
  // Without a reservation the answer lacks the member altogether, hence the test for its presence
  // instead of for a value.
  EXPECT_FALSE(Pr(foreign, {{"action", "read_reservation"}}).contains("reservation"));
  EXPECT_EQ(MPI_AtomicRead(&disk_->stLockState), static_cast<int32_t>(QRV_PR_UNREGISTER));
}

TEST_F(ClusterOnSansimTest, ArrayAppliesTheReservationRules) {
  const std::string x = "fx|A0", y = "fy|A0";
  struct Row {
    const char* name;
    std::string nexus;
    nlohmann::json req;
    int status;
  };
  // The rows are one sequence, each relying on the state left by those before. The refused change
  // to 0x12 leaves 0x11 valid, with which x then reserves; y preempts 0x11, so the same reserve by
  // x fails afterwards. CLEAR is needed before the SCSI-2 reserve can succeed, and that one shuts
  // out even the reading of keys.
  const Row rows[] = {
      {"register", x, {{"action", "register"}, {"sa_key", 0x11}}, 0},
      {"register with a wrong key", x, {{"action", "register"}, {"key", 0x99}, {"sa_key", 0x12}}, 0x18},
      {"reserve unregistered", y, {{"action", "reserve"}, {"key", 0x22}, {"type", 1}}, 0x18},
      {"reserve", x, {{"action", "reserve"}, {"key", 0x11}, {"type", 3}}, 0},
      {"register other", y, {{"action", "register"}, {"sa_key", 0x22}}, 0},
      {"reserve against the holder", y, {{"action", "reserve"}, {"key", 0x22}, {"type", 3}}, 0x18},
      {"release by a non-holder", y, {{"action", "release"}, {"key", 0x22}, {"type", 3}}, 0},
      {"preempt the holder", y, {{"action", "preempt"}, {"key", 0x22}, {"sa_key", 0x11}, {"type", 6}}, 0},
      {"old holder is gone", x, {{"action", "reserve"}, {"key", 0x11}, {"type", 6}}, 0x18},
      {"scsi-2 reserve while reserved", x, {{"action", "reserve6"}}, 0x18},
      {"clear", y, {{"action", "clear"}, {"key", 0x22}}, 0},
      {"scsi-2 reserve", x, {{"action", "reserve6"}}, 0},
      {"other nexus reads keys", y, {{"action", "read_keys"}}, 0x18},
      {"scsi-2 release", x, {{"action", "release6"}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Pr(r.nexus, r.req)["status"], r.status);
  }
  // The driver's short PR OUT list is refused by the array with 05/1A/00.
  VLM_CMD_T* reg = Cmd({0x5F, 0x06, 0, 0, 0, 0, 0, 0, 16, 0}, 16);
  // The command bypasses the driver's own length check, so the direction and path it would
  // normally set are filled in here, and the refusal comes from the array.
  reg->ucDirection = 2;
  reg->pstLpmCmd->pstPath = a_;
  ASSERT_EQ(SansimTransport(reg), MPI_RET_OK);
  EXPECT_EQ(reg->stScsi.ucScsiStatus, 0x02);
  EXPECT_EQ(reg->stScsi.ucSenseKey, 0x05);
  EXPECT_EQ(reg->stScsi.ucAsc, 0x1A);
}

}  // namespace

// Persistent-reservation commands and keys: CDB and parameter bytes, the driver's registration
// key and its inverse, the key list read again with a larger buffer, and how the dispatchers
// spread a command over the paths and fold the outcomes.
#include <gtest/gtest.h>

#include <cstring>

#include "bal_convert.h"
#include "lpm_lock_base.h"
#include "lpm_path.h"
#include "lpm_pr_lun.h"
#include "lpm_test_fixture.h"

namespace {

using namespace lpmcluster;

// Each disk test runs driver code from lpm_lock_base.h against the LUN double in g_lun. SetUp
// installs that LUN with empty state and marks a new disk active; a test then attaches paths,
// scripts answers by path id, calls a builder or dispatcher, and compares both the returned class
// and the commands the LUN recorded. TearDown unhooks the LUN before the topology goes away. The
// disk starts without paths, so a test that wants commands answered has to call Path() first.
class PrBaseTest : public lpmtest::TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    PrLunInstall();
    disk_ = NewDisk(3, "LUNSN3", "ARRAYSN", 0x33);
    MPI_AtomicSet(&disk_->stDiskState, QRV_DISK_ACTIVE);
  }
  void TearDown() override {
    PrLunRemove();
    TopologyTest::TearDown();
  }
  // The array id and serial match those given to NewDisk. The id doubles as the nexus number in
  // g_lun, so drvStatus[1] scripts the path made with id 1.
  LPM_PATH_T* Path(uint32_t tpg, uint32_t id) {
    LPM_PATH_T* p = NewPath(0x33, "ARRAYSN", tpg, id);
    EXPECT_NE(AttachPath(p), nullptr);
    return p;
  }
  LPM_DISK_T* disk_ = nullptr;
};

TEST(PrKeyTest, DriverKeyIsRecognisedAndDecodesBackToHashAndMarker) {
  const uint8_t host[8] = {'9', '0', '8', '1', '7', '2', '6', '3'};
  uint8_t key[8];
  LPM_LockBaseGenRPKey(host, key);
  EXPECT_EQ(LPM_LockBaseIsLPMKey(key), 1);
  uint8_t plain[8];
  LPM_LockBaseDecodePRKey(key, plain);
  const uint32_t h = LPM_LockBaseGenHashKey(host);
  // The decoded key starts with the hash, low byte first, so the expected bytes are picked out by
  // shifts and do not depend on the host's byte order.
  uint8_t le[4] = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16),
                   static_cast<uint8_t>(h >> 24)};
  EXPECT_EQ(std::memcmp(plain, le, 4), 0);
  uint8_t again[8];
  LPM_LockBaseEncodePRKey(plain, again);
  EXPECT_EQ(std::memcmp(again, key, 8), 0);
  // Another host key gives another registration key; every marker byte counts.
  const uint8_t other[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  uint8_t otherKey[8];
  LPM_LockBaseGenRPKey(other, otherKey);
  EXPECT_NE(std::memcmp(otherKey, key, 8), 0);
  // A single flipped bit in one of these positions must be enough to make the key foreign.
  for (int pos : {1, 3, 5, 7}) {  // encoded positions of plain bytes 4..7
    uint8_t k[8];
    std::memcpy(k, key, 8);
    k[pos] ^= 0x01;
    EXPECT_EQ(LPM_LockBaseIsLPMKey(k), 0) << pos;
  }
  const uint8_t zero[8] = {};
  // An all-zero service action key is what removes a registration, so it has to be told apart from
  // a real driver key.
  EXPECT_EQ(LPM_LockBaseCheckServiceCodeIsUnregister(zero, 8), 1);
  EXPECT_EQ(LPM_LockBaseCheckServiceCodeIsUnregister(key, 8), 0);
}

TEST(PrKeyTest, ConfiguredKeyIsStoredLittleEndian) {
  uint8_t key[8];
  LPM_LockBaseNumToKey(0x0102030405060708ull, key);
  const uint8_t want[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(key, want, 8), 0);
  // Reading is not the inverse of storing: this call takes the first byte as the most significant,
  // so the bytes 08 07 .. 01 give 0x0807060504030201 and not the number stored above.
  EXPECT_EQ(LPM_LockBaseCovertKeyToNum(want), 0x0807060504030201ull);
  // This number is above the signed 64-bit maximum but below 2^64, so it also shows that the
  // conversion keeps the top bit.
  const uint64_t n = BAL_PRKeyStringToNumber("12345678901234567890");
  LPM_LockBaseNumToKey(n, key);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>(n >> (8 * i))) << i;
}

// Table of one command per builder, checking the ten CDB bytes, the direction and, for PR OUT, the
// parameter list. NumKey and KeyNum both put the first byte highest, so a key copied unchanged
// compares equal as a number.
TEST_F(PrBaseTest, CommandBytesAndParameterList) {
  uint8_t key[8], victim[8];
  NumKey(0x0102030405060708ull, key);
  NumKey(0x1112131415161718ull, victim);
  struct Row {
    const char* name;
    VLM_CMD_T* cmd;
    uint8_t cdb[10];
    uint8_t dir;
    uint64_t paramKey;
    uint64_t paramSaKey;
    uint8_t aptpl;
  };
  // Bytes 7 and 8 of the CDB hold the length, high byte first: 1032 is 0x0408, a header of 8 bytes
  // plus 128 keys of 8. The 136 bytes for the reservation are a header plus eight descriptors of
  // 16. Register carries its key in the service action field and leaves the reservation key zero;
  // preempt fills both, its own key first and the victim's second.
  Row rows[] = {
      {"read keys", LPM_LockBaseBuildPRInReadKeysCmd(1032), {0x5E, 0, 0, 0, 0, 0, 0, 0x04, 0x08, 0}, 1, 0, 0, 0},
      {"read reservation", LPM_LockBaseBuildPRInReadResevCmd(), {0x5E, 1, 0, 0, 0, 0, 0, 0, 136, 0}, 1, 0, 0, 0},
      {"register", LPM_LockBaseBuildPROutRegisterCmd(key, 1), {0x5F, 6, 0, 0, 0, 0, 0, 0, 124, 0}, 2, 0,
       0x0102030405060708ull, 1},
      {"reserve", LPM_LockBaseBuildPROutReserveCmd(key, 6), {0x5F, 1, 6, 0, 0, 0, 0, 0, 124, 0}, 2,
       0x0102030405060708ull, 0, 0},
      {"preempt", LPM_LockBaseBuildPROutPreemptCmd(key, victim, 6), {0x5F, 4, 6, 0, 0, 0, 0, 0, 124, 0}, 2,
       0x0102030405060708ull, 0x1112131415161718ull, 0},
      {"clear", LPM_LockBaseBuildPROutClearCmd(key), {0x5F, 3, 0, 0, 0, 0, 0, 0, 124, 0}, 2,
       0x0102030405060708ull, 0, 0},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.cmd, nullptr);
    EXPECT_EQ(std::memcmp(r.cmd->stScsi.aucCdb, r.cdb, 10), 0);
    EXPECT_EQ(r.cmd->stScsi.ucCdbLen, 10);
    EXPECT_EQ(r.cmd->ucDirection, r.dir);
    // PR IN commands carry no parameter list, so only the PR OUT rows look into the data buffer.
    if (r.dir == 2) {
      EXPECT_EQ(r.cmd->uiDataLen, 124u);
      const uint8_t* p = LPM_LockBasePRCmdData(r.cmd);
      EXPECT_EQ(KeyNum(p), r.paramKey);
      EXPECT_EQ(KeyNum(p + 8), r.paramSaKey);
      EXPECT_EQ(p[20], r.aptpl);
      // Everything behind the 24-byte basic list must be zero, as the device is told that all 124
      // bytes are valid.
      for (int i = 24; i < 124; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    LPM_LockBaseFreePRCmd(r.cmd);
  }
}

TEST_F(PrBaseTest, KeyListIsReadAgainWithRoomForEveryKey) {
  Path(0, 1);
  g_lun.extraKeys = 200;
  uint64_t flags = 0;
  uint32_t len = 0;
  uint8_t* keys = LPM_LockBaseGetPRKeys(disk_, &flags, &len);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(flags, LPM_PR_GOOD);
  // 200 keys need 8 + 8 * 200 = 1608 bytes. The first read has room for 128 keys, yet its header
  // already states the full length, and the second read is sized from that.
  EXPECT_EQ(len, 1608u);
  ASSERT_EQ(g_lun.cdbs.size(), 2u);
  EXPECT_EQ((g_lun.cdbs[0][7] << 8) | g_lun.cdbs[0][8], 1032);
  EXPECT_EQ((g_lun.cdbs[1][7] << 8) | g_lun.cdbs[1][8], 1608);
  EXPECT_EQ(LPM_LockBaseKeysInAnswer(keys, len), 200u);
  // Extra keys are numbered from 0x1000, so the last one having the right value shows that the
  // tail was transferred and not just counted.
  EXPECT_EQ(KeyNum(keys + 8 + 8 * 199), 0x1000u + 199);
  LPM_LockBaseReleasePRKeys(keys, len);

  // The longest list fits chained buffers; one key more is refused before any length is formed.
  g_lun.extraKeys = LPM_PR_IN_KEYS_MAX_KEYS;
  keys = LPM_LockBaseGetPRKeys(disk_, &flags, &len);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(len, LPM_PR_IN_KEYS_MAX_LEN);
  EXPECT_EQ(KeyNum(keys + 8 + 8 * (LPM_PR_IN_KEYS_MAX_KEYS - 1)), 0x1000u + LPM_PR_IN_KEYS_MAX_KEYS - 1);
  LPM_LockBaseReleasePRKeys(keys, len);
  // The refusal is seen as a null list together with the no-resource flag, so there is nothing to
  // release here.
  g_lun.extraKeys = LPM_PR_IN_KEYS_MAX_KEYS + 1;
  EXPECT_EQ(LPM_LockBaseGetPRKeys(disk_, &flags, &len), nullptr);
  EXPECT_EQ(flags, LPM_PR_NO_RESOURCE);
}

// Path 1 gets the scripted answer and path 2 always answers well, so the number of sends tells
// whether the dispatcher stopped or moved on. A command error ends the loop although it is not in
// the stop mask, while a conflict ends it only when the mask names it.
TEST_F(PrBaseTest, AnyPathStopsAtTheStopMaskAndAtCommandErrors) {
  Path(0, 1);
  Path(1, 2);
  struct Row {
    const char* name;
    uint8_t firstDrv;
    uint8_t firstScsi;
    uint64_t stop;
    size_t sends;
    uint64_t result;
  };
  const Row rows[] = {
      {"first good", 0, 0, LPM_PR_GOOD, 1, LPM_PR_GOOD},
      {"path failure moves on", VX_DRVRET_LINK_DOWN, 0, LPM_PR_GOOD, 2, LPM_PR_GOOD},
      {"command error stops", 0, 0x02, LPM_PR_GOOD, 1, LPM_PR_CMD_ERROR},
      {"conflict stops with it in the mask", 0, 0x18, LPM_PR_GOOD | LPM_PR_CONFLICT, 1, LPM_PR_CONFLICT},
      {"conflict goes on without it", 0, 0x18, LPM_PR_GOOD, 2, LPM_PR_GOOD},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_lun.cdbs.clear();
    g_lun.drvStatus.clear();
    g_lun.scsiStatus.clear();
    // Zero must not be stored: the LUN acts on the mere presence of an entry, and a driver status
    // entry would hide the SCSI status of the same path.
    if (r.firstDrv != 0) g_lun.drvStatus[1] = r.firstDrv;
    if (r.firstScsi != 0) g_lun.scsiStatus[1] = r.firstScsi;
    VLM_CMD_T* cmd = LPM_LockBaseBuildPRInReadResevCmd();
    EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAnyPath(cmd, disk_, r.stop), r.result);
    EXPECT_EQ(g_lun.cdbs.size(), r.sends);
    LPM_LockBaseFreePRCmd(cmd);
  }
}

// The path answers busy forever, so only the limit on tries can end the loop; the LUN records
// every send, including the repeated ones.
TEST_F(PrBaseTest, BusyIsRetriedOnTheSamePathAtMost255Times) {
  Path(0, 1);
  g_lun.scsiStatus[1] = 0x08;
  VLM_CMD_T* cmd = LPM_LockBaseBuildPRInReadResevCmd();
  EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAnyOnePath(cmd, disk_), LPM_PR_RETRY);
  EXPECT_EQ(g_lun.cdbs.size(), 255u);
  LPM_LockBaseFreePRCmd(cmd);
}

// One good registration makes the whole command good, and the paths that missed it are failed so
// that no I/O goes through an unregistered nexus.
TEST_F(PrBaseTest, PartialRegistrationSucceedsAndFailsTheMissedPaths) {
  LPM_PATH_T* a = Path(0, 1);
  LPM_PATH_T* b = Path(1, 2);
  LPM_PATH_T* c = Path(0, 3);
  g_lun.drvStatus[1] = VX_DRVRET_LINK_DOWN;  // path failure
  g_lun.scsiStatus[3] = 0x08;              // busy until the tries run out
  uint8_t key[8];
  NumKey(0xABCDull, key);
  VLM_CMD_T* cmd = LPM_LockBaseBuildPROutRegisterCmd(key, 0);
  EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAllPath(cmd, disk_), LPM_PR_GOOD);
  LPM_LockBaseFreePRCmd(cmd);
  EXPECT_EQ(MPI_AtomicRead(&a->stPathState), static_cast<int32_t>(LPM_PATH_STATE_FAILED));
  EXPECT_EQ(MPI_AtomicRead(&b->stPathState), static_cast<int32_t>(QRV_PATH_ACTIVE));
  EXPECT_EQ(MPI_AtomicRead(&c->stPathState), static_cast<int32_t>(LPM_PATH_STATE_FAILED));
  // Only path 2 got through to the LUN's registration table.
  EXPECT_EQ(g_lun.regs.size(), 1u);

  // No path registers: the conflict class wins over the path failures.
  MPI_AtomicSet(&a->stPathState, QRV_PATH_ACTIVE);
  // Both paths were failed by the first half and must be active again to take part. The link
  // failure scripted for path 1 is still in place, so the outcomes are path failure, conflict,
  // path failure.
  MPI_AtomicSet(&c->stPathState, QRV_PATH_ACTIVE);
  g_lun.scsiStatus.clear();
  g_lun.scsiStatus[2] = 0x18;
  g_lun.drvStatus[3] = VX_DRVRET_LINK_DOWN;
  cmd = LPM_LockBaseBuildPROutRegisterCmd(key, 0);
  EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAllPath(cmd, disk_), LPM_PR_CONFLICT);
  LPM_LockBaseFreePRCmd(cmd);
}

// Path() is not called, so the status in the command has to come from the dispatcher itself and
// not from a device answer.
TEST_F(PrBaseTest, NoPathAtAllGivesNoPathAndDriverStatus7) {
  VLM_CMD_T* cmd = LPM_LockBaseBuildPRInReadResevCmd();
  EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAnyPath(cmd, disk_, LPM_PR_GOOD), LPM_PR_NO_PATH);
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_NO_PATH);
  LPM_LockBaseFreePRCmd(cmd);
}

TEST_F(PrBaseTest, ReservationHolderIsJudgedOnTheFirstEightDescriptors) {
  Path(0, 1);
  uint8_t mine[8];
  NumKey(0x77ull, mine);
  uint32_t holder = 0;
  EXPECT_EQ(LPM_LockBaseCheckReservationHolder(disk_, mine, &holder), LPM_PR_GOOD);
  EXPECT_EQ(holder, QRV_RESV_HOLDER_NONE);
  // The other host registers and then reserves directly on the LUN; reserving first would be
  // refused with 0x18 because its nexus has no key yet.
  ASSERT_EQ(PrOut(kForeign, 0x06, 0, 0, 0x99), 0);
  ASSERT_EQ(PrOut(kForeign, 0x01, 6, 0x99, 0), 0);
  EXPECT_EQ(LPM_LockBaseCheckReservationHolder(disk_, mine, &holder), LPM_PR_GOOD);
  EXPECT_EQ(holder, QRV_RESV_HOLDER_OTHER);
  // The reservation still belongs to the foreign nexus. Only the key compared has changed, which
  // shows that the holder is judged by key and not by path.
  NumKey(0x99ull, mine);
  EXPECT_EQ(LPM_LockBaseCheckReservationHolder(disk_, mine, &holder), LPM_PR_GOOD);
  EXPECT_EQ(holder, QRV_RESV_HOLDER_SELF);
}

}  // namespace

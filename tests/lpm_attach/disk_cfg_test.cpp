// Per-disk configuration: the "qgw_remote" parser, the setters' value rules, the remote flags of
// a QGW array's TPGs and the change callback's scopes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kcf_user_cfg_rec.h"
#include "vlm_vlun.h"
#include "lpm_disk_cfg.h"
#include "lpm_path_fixture.h"
#include "mpi_test_env.h"
#include "lpm_lock.h"
#include "lbs_driver.h"

namespace lpmtest {
namespace {

// Turns the parser's entry into a plain list. iLastIndex is the index of the last stored id, so -1
// means none and the end pointer needs the + 1: "1;3" leaves it at 1 and gives two ids, while -1
// gives an empty vector. The parser must return MPI_RET_OK even for a value it stops in.
std::vector<uint32_t> Parse(const char* value) {
  QGW_REMOTE_TPG_ENTRY_T entry{};
  entry.iLastIndex = -1;
  EXPECT_EQ(LPM_DiskQgwKcfEntryProcess(&entry, value), MPI_RET_OK);
  return std::vector<uint32_t>(entry.auiTpgId, entry.auiTpgId + entry.iLastIndex + 1);
}

TEST(QgwRemoteParse, ValuesAndTheirStops) {
  struct Case {
    const char* value;
    std::vector<uint32_t> ids;
  };
  const std::string longElement(65, '1');
  // A stop keeps the ids stored before it: "1;40;3" yields only 1, and "31;32" puts the highest
  // accepted id at 31. An empty element counts as 0, also after a trailing semicolon. A leading
  // tab is skipped in the first element but not in a later one, where it reads as 0; a leading
  // space ends the parse at once.
  const Case cases[] = {
      {"1;3", {1, 3}},       {"1;40;3", {1}},   {"1;;3", {1, 0, 3}}, {"1;", {1, 0}},
      {"1 3", {1}},          {" 1;3", {}},      {"#1", {}},          {"", {}},
      {"\t2;5", {2, 5}},   {"2;\t5", {2, 0}},   {"-1;2", {}},      {"31;32", {31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    EXPECT_EQ(Parse(c.value), c.ids);
  }
  EXPECT_EQ(Parse((longElement + ";2").c_str()), std::vector<uint32_t>{}) << "an element over 64 characters";
  std::string many;
  for (int i = 0; i < 40; ++i) many += "1;";
  // Duplicates are not merged: each repeated 1 takes a slot of its own until the 32 are full.
  EXPECT_EQ(Parse(many.c_str()).size(), 32u) << "at most 32 ids";
}

TEST(QgwRemoteParse, RemoteNeedsTheArrayAndAStoredId) {
  QGW_REMOTE_TPG_ENTRY_T entry{};
  std::strcpy(entry.acArraySn, "ARRAY-SN-0001");
  // Zero would mean that slot 0 holds an id, and the zeroed slot would then make TPG 0 look remote
  // in the next check.
  entry.iLastIndex = -1;
  EXPECT_FALSE(LPM_DiskQgwKcfTpgIsRemote(&entry, "ARRAY-SN-0001", 0));
  (void)LPM_DiskQgwKcfEntryProcess(&entry, "1;3");
  EXPECT_TRUE(LPM_DiskQgwKcfTpgIsRemote(&entry, "ARRAY-SN-0001", 3));
  EXPECT_FALSE(LPM_DiskQgwKcfTpgIsRemote(&entry, "ARRAY-SN-0001", 2));
  // Id 1 is stored, so only the differing serial number can make this false.
  EXPECT_FALSE(LPM_DiskQgwKcfTpgIsRemote(&entry, "ARRAY-SN-0002", 1));
}

class DiskCfgTest : public PathTest {};

TEST_F(DiskCfgTest, SettersTakeTheirValues) {
  LPM_DISK_T* disk = NewDisk(0, "6000000000000000000000000000000a", "ARRAY-SN-0001", 1);
  ASSERT_EQ(LPM_INTF_LockDiskAlloc(disk), MPI_RET_OK);  // not clustered
  mpitest::KlogMark mark;
  // This flag is inverted: "0" sets it, and "yes" then clears it.
  LPM_SetDiskCfgLbController(disk, "0");
  EXPECT_EQ(disk->bLbController, 1);
  LPM_SetDiskCfgLbController(disk, "yes");
  EXPECT_EQ(disk->bLbController, 0);
  LPM_SetDiskCfgLunTrespass(disk, "1");
  EXPECT_EQ(disk->bLunTrespass, 1);
  LPM_SetDiskCfgLunTrespass(disk, "2");
  EXPECT_EQ(disk->bLunTrespass, 0);
  LPM_SetDiskCfgLbMinIo(disk, "0");
  EXPECT_EQ(disk->ulLBStreamThreshold, 0u);
  LPM_SetDiskCfgLbMinIo(disk, "-5");
  EXPECT_EQ(disk->ulLBStreamThreshold, 0u);
  // The threshold was already 0, so the log line is what shows that -5 was refused.
  EXPECT_EQ(LogCount(mark, "ERROR", "set disk{0} LB min io {-5} failed."), 1);
  LPM_SetDiskCfgMaxIoRetryTimeout(disk, "90");
  EXPECT_EQ(disk->iIoTimeout, 90);
  LPM_SetDiskCfgIoHoldonTime(disk, "0");
  EXPECT_EQ(disk->bDiskCanBeHoldOn, 0);
  LPM_SetDiskCfgIoHoldonTime(disk, "30");
  EXPECT_EQ(disk->bDiskCanBeHoldOn, 1);
  // The setter stores the value times 1000.
  EXPECT_EQ(disk->iHoldOnTime, 30000u);
  // An unknown policy name falls back to min-queue-depth.
  LPM_SetDiskCfgLbMode(disk, "no-such-policy");
  ASSERT_NE(disk->lb, nullptr);
  EXPECT_STREQ(disk->lb->acName, "min-queue-depth");
}

TEST_F(DiskCfgTest, RemoteFlagsOfAQgwArraysTpgs) {
  LPM_PATH_T* a = AttachedPath(1, "ARRAY-SN-0001", 1);
  LPM_PATH_T* b = AttachedPath(1, "ARRAY-SN-0001", 2, PortSpec{"21000024ff3a1b02", "2100f4e9d4a1c002"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  LPM_DISK_T* disk = a->pstTpg->pstDisk;
  LPM_ARRAY_T* array = a->pstPhyPath->pstArray;
  LPM_SetDiskCfgQGWRemoteTPG(disk, "1;3");
  EXPECT_EQ(a->pstTpg->bIsRemoteTpg, 0) << "not a QGW array: no flag changes";
  // This capability bit makes the array count as QGW; the same value "1;3" now takes effect.
  array->capabilityExt |= 0x2000000;
  LPM_SetDiskCfgQGWRemoteTPG(disk, "1;3");
  EXPECT_EQ(a->pstTpg->bIsRemoteTpg, 1);
  EXPECT_EQ(b->pstTpg->bIsRemoteTpg, 0);
  EXPECT_EQ(array->aucRemoteTpg[1], 1);
  EXPECT_EQ(array->aucRemoteTpg[2], 0);
  // An empty value stores no id, so flags set earlier are cleared, in the TPG and in the array's
  // table indexed by TPG id.
  LPM_SetDiskCfgQGWRemoteTPG(disk, "");
  EXPECT_EQ(a->pstTpg->bIsRemoteTpg, 0);
  EXPECT_EQ(array->aucRemoteTpg[1], 0);
}

TEST_F(DiskCfgTest, UnknownScopeAndUnknownObjectsChangeNothing) {
  mpitest::KlogMark mark;
  // The callback returns MPI_RET_OK even when it finds nothing to configure, so the tests tell the
  // outcomes apart by the error logged.
  EXPECT_EQ(LPM_DiskKCFCallbackSetCfg(103, "workingmode", "x"), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "ERROR", "invalid cfg type 103."), 1);
  EXPECT_EQ(LPM_DiskKCFCallbackSetCfg(KCF_USER_CFG_ARRAY, "workingmode", "NO-ARRAY"), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "ERROR", "array{NO-ARRAY} lookup fail."), 1);
  EXPECT_EQ(LPM_DiskKCFCallbackSetCfg(KCF_USER_CFG_LUN, "workingmode", "NO-LUN"), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "ERROR", "disk{NO-LUN} lookup fail."), 1);
}

}  // namespace
}  // namespace lpmtest

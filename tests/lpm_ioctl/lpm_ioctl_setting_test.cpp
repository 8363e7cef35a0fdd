// Settings through the configuration store: each key written with the user-configuration request
// reaches its change routine, which checks the value and applies it or keeps the old one; the
// retry values reach arrays and disks; the reservation key check with the store running; LUN
// trespass and the end of I/O suspension.
#include <gtest/gtest.h>

#include "lpm_reliab.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kcf.h"
#include "kcf_test_conf.h"
#include "lpm_ioctl_fixture.h"
#include "mpi_test_env.h"
#include "lpm_disk_cfg.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "lpm_view_align.h"
#include "lpm_ping.h"
#include "lpm_ping_internal.h"

namespace {

using lpmioctltest::Request;
using mpitest::KlogMark;

// Drives the settings path end to end: a text value goes into a one-item record, through the
// request and the configuration store to the change routine, and the test then reads the live
// value by getter, by request or from the object. A request that carries a refused value can still
// answer OK, so refusals are seen in the unchanged value and the log. The store must be up before
// a value is set, so SetUp writes its file and starts it. Several settings outlive a test, and
// some tests put them back at their end.
class SettingTest : public lpmioctltest::IoctlTest {
 protected:
  // Puts a reservation key into a copy of the default configuration and starts the store on it.
  // The file has to be written before INTF_KCF_Init, or the store would start without the key that
  // the comparison test expects.
  void SetUp() override {
    IoctlTest::SetUp();
    std::ifstream in(kcftest::DefaultConfSource());
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    // The searched text is nine characters with its line end, so at + 9 is the start of the first
    // line inside the section. Without the check a missing section would give npos, and the insert
    // position would mean nothing.
    const size_t at = conf.find("[common]\n");
    ASSERT_NE(at, std::string::npos);
    conf.insert(at + 9, "pr_key = \"0123456789abcdef\";\n");
    kcftest::WriteRooted("/etc/vx_plus.conf", conf);
    ASSERT_EQ(INTF_KCF_Init(), MPI_RET_OK);
  }
  // Undoes SetUp in reverse: the store stops before its file goes, and the base fixture is taken
  // down last.
  void TearDown() override {
    INTF_KCF_Fini();
    kcftest::RemoveRooted("/etc/vx_plus.conf");
    IoctlTest::TearDown();
  }
  // Writes one common item through the request, as the programs do.
  static MPI_RESULT_E Set(const std::string& key, const std::string& value) {
    // Zero filling matters here because std::string::copy adds no NUL. With at most size - 1
    // characters copied, the last byte of each field stays 0, and a longer text is cut off rather
    // than running into the next field.
    std::vector<uint8_t> bytes(VXIOC_USER_CFG_HEAD_LEN + sizeof(USER_CFG_ITEM_ST), 0);
    auto* rec = reinterpret_cast<VXIOC_DATA_USER_CFG_ST*>(bytes.data());
    rec->uiType = KCF_USER_CFG_COMMON;
    rec->uiCount = 1;
    key.copy(rec->astItems[0].acKey, sizeof(rec->astItems[0].acKey) - 1);
    value.copy(rec->astItems[0].acValue, sizeof(rec->astItems[0].acValue) - 1);
    return Request(VXIOC_CMD_SET_USER_CFG, rec);
  }
};

// A rule the driver's list does not hold (one written into the file since the module read it) is
// no failure of a delete: the request is done, and 1056 beside it tells the caller the list had
// nothing to remove.
TEST_F(SettingTest, ADeleteOfARuleTheListDoesNotHoldSaysSo) {
  // Builds the record afresh for each request, since the driver writes its answer into iResult of
  // the same record. The copied lengths include the NUL: "kq-default" has 10 characters and 11
  // bytes are copied.
  const auto rule = [](uint32_t sub) {
    VXIOC_DATA_COMMON_ST rec = lpmioctltest::Common(sub);
    std::memset(rec.unData.aucData, 0, sizeof(rec.unData.aucData));
    rec.iResult = 0;
    std::memcpy(rec.unData.stVendor.szVendorId, "QUX", 4);
    std::memcpy(rec.unData.stVendor.szProductId, "QQ", 3);
    std::memcpy(rec.unData.stVendor.szDriverName, "kq-default", 11);
    return rec;
  };
  VXIOC_DATA_COMMON_ST rec = rule(VXIOC_COMMON_ADD_VENDOR_INFO);
  ASSERT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
  // The same delete runs twice. The first finds the rule just added and answers 0; the second
  // finds nothing and answers 1056 in iResult, while the request itself returns OK both times.
  const int32_t results[] = {0, MPI_RET_NOT_FOUND};
  for (const int32_t want : results) {
    SCOPED_TRACE(want);
    rec = rule(VXIOC_COMMON_DEL_VENDOR_INFO);
    // A fresh mark per pass counts only the lines logged after it, so the two passes do not mix.
    KlogMark mark;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, want);
    EXPECT_EQ(mark.Count("Delete supportlist of array fail, Ret={1056}."), want == 0 ? 0 : 1);
  }
}

TEST_F(SettingTest, EveryKeyOfTheTableHasARowInTheStore) {
  for (const LPM_IOCTL_KCF_CALLBACK_T& row : g_LPM_ioctlKcfCallbacks) {
    SCOPED_TRACE(row.pcKey);
    EXPECT_EQ(INTF_KCF_RegisterCallback(row.pcKey, row.pfnCallback), 0);
  }
}

TEST_F(SettingTest, RetryDelayWithinTenSecondsReachesArraysAndDisks) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}});
  struct Case {
    const char* value;
    uint32_t delayMs;  // expected afterwards
    bool refused;
  };
  // The order carries the test: 10 is accepted first, so 11 and -1 must leave 10000 ms standing.
  // Then 0 shows that the lower end is allowed, and 3 leaves the 3000 ms that the array and disk
  // are compared with below.
  for (const Case& c : {Case{"10", 10000, false}, Case{"11", 10000, true}, Case{"-1", 10000, true},
                        Case{"0", 0, false}, Case{"3", 3000, false}}) {
    SCOPED_TRACE(c.value);
    KlogMark mark;
    ASSERT_EQ(Set("ioretrydelay", c.value), MPI_RET_OK);
    EXPECT_EQ(LPM_GetIoRetryDelay(), c.delayMs);
    EXPECT_EQ(mark.Count("invalid delay time ["), c.refused ? 1 : 0);
  }
  EXPECT_EQ(Array()->uiIoRetryDelay, 3000u);
  EXPECT_EQ(disk->uiCmdRetryDelay, LPM_GetIoRetryDelay());

  ASSERT_EQ(Set("ioretry", "4"), MPI_RET_OK);
  EXPECT_EQ(LPM_GetIoRetryTimes(), 4u);
  EXPECT_EQ(Array()->uiIoRetryTimes, 4u);
  EXPECT_EQ(disk->uiMaxCmdRetries, 4u);
}

TEST_F(SettingTest, SuspensionTimeReachesTheDisksAndABadValueKeepsTheOldOne) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}});
  // The disk routine is registered for this key here, so that the settings below reach the disk
  // made above.
  ASSERT_EQ(INTF_KCF_RegisterCallback("iosuspensiontime", LPM_DiskKCFCallbackSetCfg), 0);
  // Seconds in the setting become milliseconds on the disk: 30 gives 30000.
  ASSERT_EQ(Set("iosuspensiontime", "30"), MPI_RET_OK);
  EXPECT_EQ(disk->iHoldOnTime, 30000u);
  EXPECT_EQ(disk->bDiskCanBeHoldOn, 1);
  (void)Set("iosuspensiontime", "-5");
  EXPECT_EQ(disk->iHoldOnTime, 30000u);
  // Zero is a valid value, unlike -5: it clears the time and also the flag that lets the disk hold
  // I/O.
  ASSERT_EQ(Set("iosuspensiontime", "0"), MPI_RET_OK);
  EXPECT_EQ(disk->iHoldOnTime, 0u);
  EXPECT_EQ(disk->bDiskCanBeHoldOn, 0);
}

TEST_F(SettingTest, CheckIntervalsAndTheirRange) {
  struct Case {
    const char* key;
    const char* value;
    uint32_t task;
    uint32_t ms;  // 0: refused, interval unchanged
    uint32_t task2;
    uint32_t ms2;
  };
  // One key sets two tasks, each with its own result: 5 for the failed paths gives task 2 6000 ms
  // and task 3 5000 ms. The accepted range for idle paths runs from 1 to 2592000 seconds. Its
  // upper end would be 2592000000 ms, above the signed 32-bit maximum, so both tasks get
  // 2147483647.
  const Case cases[] = {
      {"idlepath_check_interval", "1", 1, 1000, 24, 2000},
      {"idlepath_check_interval", "0", 1, 0, 24, 0},
      {"idlepath_check_interval", "2592001", 1, 0, 24, 0},
      // Intervals are kept as signed 32-bit milliseconds.
      {"idlepath_check_interval", "2592000", 1, 2147483647u, 24, 2147483647u},
      {"failpath_check_interval", "5", 2, 6000, 3, 5000},
  };
  LPM_INTF_PingResetTaskTimes();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Both tasks start from 7 ms, a value that no accepted case produces. A refused setting must
    // leave exactly this 7, and an accepted one must replace it in both tasks.
    ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(c.task, 7), MPI_RET_OK);
    ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(c.task2, 7), MPI_RET_OK);
    KlogMark mark;
    ASSERT_EQ(Set(c.key, c.value), MPI_RET_OK);
    EXPECT_EQ(LPM_PingGetDefaultIntervalForTaskId(c.task), c.ms == 0 ? 7u : c.ms);
    EXPECT_EQ(LPM_PingGetDefaultIntervalForTaskId(c.task2), c.ms == 0 ? 7u : c.ms2);
    // A refused value is reported once, although two tasks depend on it.
    EXPECT_EQ(mark.Count("Invalid detect time"), c.ms == 0 ? 1 : 0);
  }
}

TEST_F(SettingTest, SwitchesLevelsAndThePerformanceRecordStart) {
  ASSERT_EQ(Set("reliabilityenable", "2"), MPI_RET_OK);
  EXPECT_EQ(LPM_GetReliabilityEnable(), 2u);
  VXIOC_DATA_VALUE_ST value = {};
  ASSERT_EQ(Request(VXIOC_CMD_GET_RELIABILITY_ENABLE, &value), MPI_RET_OK);
  EXPECT_EQ(value.uiValue, 2u);

  ASSERT_EQ(Set("shortest_iopath", "2"), MPI_RET_OK);
  ASSERT_EQ(Set("shortest_iopath_level", "tpg"), MPI_RET_OK);
  // Both fields start at 9, which is neither expected answer, so a request that filled in nothing
  // would be noticed. The switch was set to 2 but is reported as 1, and level "tpg" is reported as
  // 0.
  VXIOC_DATA_ALIGNMENT_ST align = {9, 9};
  ASSERT_EQ(Request(VXIOC_CMD_GET_ALIGNMENT, &align), MPI_RET_OK);
  EXPECT_EQ(align.uiEnable, 1u);
  EXPECT_EQ(align.uiLevel, 0u);
  ASSERT_EQ(Set("shortest_iopath_level", "array"), MPI_RET_OK);
  EXPECT_EQ(INTF_LPM_GetAlignmentLevel(), 1u);

  // The start time is set in two halves and read back as one 64-bit number: high 1 and low 5 give
  // 4294967296 + 5 = 4294967301. The switch value 3 comes back as 1.
  ASSERT_EQ(Set("performance_record_startl", "5"), MPI_RET_OK);
  ASSERT_EQ(Set("performance_record_starth", "1"), MPI_RET_OK);
  ASSERT_EQ(Set("performance_record", "3"), MPI_RET_OK);
  ASSERT_EQ(Set("performance_record_duration", "60"), MPI_RET_OK);
  VXIOC_DATA_PERF_RECORD_ST record = {};
  ASSERT_EQ(Request(VXIOC_CMD_GET_PERF_RECORD, &record), MPI_RET_OK);
  EXPECT_EQ(record.ullStart, (1ULL << 32) + 5);
  EXPECT_EQ(record.ucEnable, 1);
  EXPECT_EQ(record.uiDuration, 60u);
  // The low half is any 32-bit value: one of 2^31 or more is no negative number.
  for (const auto& [text, low] : {std::pair{"2147483648", 2147483648ULL}, std::pair{"4294967295", 4294967295ULL}}) {
    // The high half is still 1 from above, so 2147483648 must read back as 6442450944. A
    // sign-extended low half would spoil the upper 32 bits.
    ASSERT_EQ(Set("performance_record_startl", text), MPI_RET_OK);
    ASSERT_EQ(Request(VXIOC_CMD_GET_PERF_RECORD, &record), MPI_RET_OK);
    EXPECT_EQ(record.ullStart, (1ULL << 32) + low) << text;
  }

  KlogMark mark;
  ASSERT_EQ(Set("alarmenable", "-3"), MPI_RET_OK);
  EXPECT_EQ(mark.Count("Invalid user cfg value"), 1);
  ASSERT_EQ(Set("alarmenable", "1"), MPI_RET_OK);
  ASSERT_EQ(Request(VXIOC_CMD_GET_ALARM_ENABLE, &value), MPI_RET_OK);
  EXPECT_EQ(value.uiValue, 1u);

  ASSERT_EQ(Set("tod_threshold", "12"), MPI_RET_OK);
  uint32_t stored = 0;
  ASSERT_TRUE(LPM_ReliabilityGetCfg("tod_threshold", &stored));
  EXPECT_EQ(stored, 12u);
}

// A reliability key follows the store's common value; a negative value changes nothing, and the
// start reading keeps the default of such a key while it goes on with the keys after it.
TEST_F(SettingTest, ReliabilityKeysFollowTheStoreAndABadValueKeepsTheDefault) {
  // The live settings are copied first and put back in the last statement, after the final Set
  // calls, because those change the live settings too.
  const LPM_PATH_RELIABILITY_CFG_T saved = *LPM_GetPathReliabilityCfg();
  ASSERT_EQ(Set("ied_time", "90"), MPI_RET_OK);
  EXPECT_EQ(LPM_GetPathReliabilityCfg()->ied_time, 90u);
  ASSERT_EQ(Set("ied_min_io", "20"), MPI_RET_OK);
  KlogMark mark;
  (void)Set("ied_time", "-5");
  EXPECT_EQ(LPM_GetPathReliabilityCfg()->ied_time, 90u);
  EXPECT_EQ(lpmtest::LogCount(mark, "ERROR", "The parameter of cfg is not correct"), 1);
  // The live values are moved away from the stored ones so that the start reading shows its
  // effect. The store now holds -5 for ied_time, so 300 stays; it holds 20 for ied_min_io, so 5000
  // is replaced.
  LPM_GetPathReliabilityCfg()->ied_time = 300;
  LPM_GetPathReliabilityCfg()->ied_min_io = 5000;
  LPM_INTF_ReliabilityInitDefaultCfg();
  EXPECT_EQ(LPM_GetPathReliabilityCfg()->ied_time, 300u);
  EXPECT_EQ(LPM_GetPathReliabilityCfg()->ied_min_io, 20u) << "the keys after a bad one are still read";
  EXPECT_EQ(LPM_GetPathReliabilityCfg()->ftod_time, 86400u);
  // Usable values go back into the store in place of the -5 and the 20.
  ASSERT_EQ(Set("ied_time", "300"), MPI_RET_OK);
  ASSERT_EQ(Set("ied_min_io", "5000"), MPI_RET_OK);
  *LPM_GetPathReliabilityCfg() = saved;
}

TEST_F(SettingTest, RemoveDelayReachesEveryPhysicalPath) {
  ActiveDisk(0, {{0, 1}});
  LPM_PHYPATH_T* pp = PhyPath(Array(), 1, 0);
  ASSERT_EQ(Set("obsolete_path_clear_delaytime", "60"), MPI_RET_OK);
  // The delay must arrive both at the path that already exists and in the general value.
  EXPECT_EQ(pp->ulRemoveDelayTime, 60u);
  EXPECT_EQ(LPM_GetPypathRemoveDelayTime(), 60u);
  // The general value belongs to no single test object, so the 60 is replaced before the test
  // ends.
  LPM_SetPypathRemoveDelayTime(28800);
}

TEST_F(SettingTest, ReservationKeyComparedWithinItsFieldAndNeverShown) {
  VXIOC_DATA_PR_KEY_ST key = {};
  // This is the key SetUp wrote into the file. Match and mismatch both answer OK, so only the log
  // line tells them apart, and the key text itself must not appear in the log.
  std::strcpy(key.szPrKey, "0123456789abcdef");
  {
    KlogMark mark;
    ASSERT_EQ(Request(VXIOC_CMD_CMP_HOST_PR_KEY, &key), MPI_RET_OK);
    EXPECT_EQ(lpmtest::LogCount(mark, "INFO", "The {pr_key} of kernel and user is consistent."), 1);
    EXPECT_EQ(mark.Count("0123456789abcdef"), 0);
  }
  // With every byte filled, the comparison has to stop at the end of the field by its width, as no
  // terminator would end it.
  std::memset(key.szPrKey, 'k', sizeof(key.szPrKey));  // no NUL anywhere
  KlogMark mark;
  ASSERT_EQ(Request(VXIOC_CMD_CMP_HOST_PR_KEY, &key), MPI_RET_OK);
  EXPECT_EQ(lpmtest::LogCount(mark, "ERROR", "The {pr_key} of kernel and user is inconsistent."), 1);
}

TEST_F(SettingTest, IoSuspensionEndsForAnExistingDisk) {
  ActiveDisk(0, {{0, 1}}, "ARRAY-A");
  // The hold time is set directly on disk 0, so its fall to 0 can come only from the request. Id
  // 77 belongs to no disk and makes the request fail.
  disks_[0]->iHoldOnTime = 5000;
  VXIOC_DATA_VALUE_ST disk = {0};
  EXPECT_EQ(Request(VXIOC_CMD_TURN_OFF_IO_SUSPENSION, &disk), MPI_RET_OK);
  EXPECT_EQ(disks_[0]->iHoldOnTime, 0u);
  disk.uiValue = 77;
  EXPECT_EQ(Request(VXIOC_CMD_TURN_OFF_IO_SUSPENSION, &disk), MPI_RET_IOCTL_FAIL);
}

}  // namespace

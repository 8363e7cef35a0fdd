// The path manager's request table in-process with the driver's registry: its rows registered and
// removed with the path manager, the common request's sub-commands, and the general requests.
#include <gtest/gtest.h>

#include <cstring>

#include "ioctl_registry.h"
#include "kls_log.h"
#include "lpm_ioctl.h"
#include "mpi_test_env.h"
#include "shell_ext_register.h"

namespace {

using mpitest::KlogMark;

class LpmIoctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INTF_KLS_SetLevel(KLS_LOG_DEBUG);
    ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
    ASSERT_EQ(LPM_IoctlInit(), MPI_RET_OK);
  }
  void TearDown() override {
    LPM_IoctlFini();
    EXPECT_TRUE(USI_ListIsEmpty(&g_ioctlHandleListHead));
    INTF_IOCTL_Fini();
    INTF_SHELL_SetRunningFlag(0);
    INTF_MPI_SetTimeZoneOffset(0);
    INTF_KLS_SetLogSwitch(0);
    INTF_KLS_SetLevel(KLS_LOG_INFO);
  }
  // A request as the base module hands it on: the code and the caller's record address.
  static MPI_RESULT_E Request(uint32_t cmd, void* record) {
    IOCTL_DISPATCH_T d = {cmd, reinterpret_cast<uint64_t>(record)};
    return INTF_IOCTL_Dispatch(&d);
  }
  // A common record whose bytes beyond the sub-command carry a pattern, to see what comes back.
  static VXIOC_DATA_COMMON_ST Common(uint32_t sub) {
    VXIOC_DATA_COMMON_ST rec;
    std::memset(&rec, 0x5A, sizeof(rec));
    rec.uiSubCmd = sub;
    return rec;
  }
  static bool SameBytes(const VXIOC_DATA_COMMON_ST& a, const VXIOC_DATA_COMMON_ST& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
  }
};

TEST_F(LpmIoctlTest, SubCommandsWithoutHandlerAreRefusedAndTheRecordStaysAsSent) {
  // 44 is reserved; 23, 25 and 49 are sent by programs but have no row.
  for (uint32_t sub : {44u, 99u, 23u, 25u, 49u, 0u}) {
    SCOPED_TRACE(sub);
    KlogMark mark;
    VXIOC_DATA_COMMON_ST rec = Common(sub);
    const VXIOC_DATA_COMMON_ST sent = rec;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_INVALID_INPUT);
    EXPECT_TRUE(SameBytes(rec, sent));
    EXPECT_EQ(mark.Count("[ERROR][LPM][LPM_IoctlCommonDispatch]"), 1);
    EXPECT_EQ(mark.Count("can not find handle, type=[" + std::to_string(sub) + "]."), 1);
  }
}

TEST_F(LpmIoctlTest, PrintStartedOnlyWhileTheDriverRuns) {
  VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_PRINT_STARTED);
  {
    KlogMark mark;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_FAIL);
    EXPECT_FALSE(mark.Has("The varnex-nvme started successfully."));
    EXPECT_EQ(mark.Count("ioctl common exec failed, ret=[1030]."), 1);
  }
  INTF_SHELL_SetRunningFlag(1);
  const VXIOC_DATA_COMMON_ST sent = rec;
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
  EXPECT_EQ(mark.Count("The varnex-nvme started successfully."), 1);
  EXPECT_TRUE(SameBytes(rec, sent));
}

TEST_F(LpmIoctlTest, TimeZoneOffsetIsSetAndOnlyAChangeIsLogged) {
  struct Case {
    int32_t offset;
    const char* line;  // nullptr: no line
  };
  const Case cases[] = {
      {8, "VX Timezone Offset change to 8 from 0."},
      {8, nullptr},
      {-330, "VX Timezone Offset change to -330 from 8."},
      {0, "VX Timezone Offset change to 0 from -330."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    KlogMark mark;
    VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_SET_TIMEZONE_OFFSET);
    rec.unData.iTimeZoneOffset = c.offset;
    const VXIOC_DATA_COMMON_ST sent = rec;
    EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
    EXPECT_EQ(INTF_MPI_GetTimeZoneOffset(), c.offset);
    EXPECT_TRUE(SameBytes(rec, sent));
    EXPECT_EQ(mark.Count("VX Timezone Offset change"), c.line ? 1 : 0);
    if (c.line) {
      EXPECT_EQ(mark.Count(c.line), 1);
    }
  }
}

TEST_F(LpmIoctlTest, LogSwitchTurnsTheLogFilesOn) {
  ASSERT_EQ(g_bLogSwitch.load(), 0);
  VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_SET_LOG_SWITCH);
  EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
  EXPECT_EQ(g_bLogSwitch.load(), 1);
  EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);  // it stays on
  EXPECT_EQ(g_bLogSwitch.load(), 1);
}

TEST_F(LpmIoctlTest, VersionAndTakeoverSwitch) {
  VXIOC_DATA_VERSION_ST version = {0, 0, 0};
  ASSERT_EQ(Request(VXIOC_CMD_GET_VERSION, &version), MPI_RET_OK);
  EXPECT_EQ(version.uiMajor, 31u);
  EXPECT_EQ(version.uiMinor, 2u);
  EXPECT_EQ(version.uiBuild, 48u);

  // Each step: the operation, and for a get the flag it reports.
  struct Step {
    uint32_t op;
    uint8_t reported;
  };
  const Step steps[] = {
      {VXIOC_TAKEOVER_SWITCH_GET, 0},
      {0, 0xEE}, {7, 0xEE},  // any other operation sets; a second set leaves it set
      {VXIOC_TAKEOVER_SWITCH_GET, 1},
      {VXIOC_TAKEOVER_SWITCH_GET, 0},  // reported once
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.op);
    VXIOC_DATA_TAKEOVER_SWITCH_ST sw = {s.op, 0xEE, {1, 2, 3}};
    ASSERT_EQ(Request(VXIOC_CMD_TAKEOVER_SWITCH, &sw), MPI_RET_OK);
    EXPECT_EQ(sw.ucRequested, s.reported);
    EXPECT_EQ(sw.aucReserved[0], 1);
    EXPECT_EQ(sw.aucReserved[2], 3);
  }
}

TEST_F(LpmIoctlTest, RowsLeaveTheRegistryWhenThePathManagerStops) {
  // A request the table does not hold is the registry's to refuse.
  uint32_t ids[4] = {};
  EXPECT_EQ(Request(0x80104D0D, ids), MPI_RET_NOT_FOUND);

  LPM_IoctlFini();
  EXPECT_EQ(g_stLPMIoctlRwLock.uiMagic, MPI_SPINLOCK_MAGIC_DESTROYED);
  VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_SET_LOG_SWITCH);
  VXIOC_DATA_VERSION_ST version = {};
  VXIOC_DATA_TAKEOVER_SWITCH_ST sw = {};
  EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_NOT_FOUND);
  EXPECT_EQ(Request(VXIOC_CMD_GET_VERSION, &version), MPI_RET_NOT_FOUND);
  EXPECT_EQ(Request(VXIOC_CMD_TAKEOVER_SWITCH, &sw), MPI_RET_NOT_FOUND);
  EXPECT_EQ(g_bLogSwitch.load(), 0);

  // Started again, every row answers again.
  ASSERT_EQ(LPM_IoctlInit(), MPI_RET_OK);
  EXPECT_EQ(Request(VXIOC_CMD_GET_VERSION, &version), MPI_RET_OK);
  EXPECT_EQ(Request(VXIOC_CMD_TAKEOVER_SWITCH, &sw), MPI_RET_OK);
}

}  // namespace

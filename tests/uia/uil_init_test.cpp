// Library start and exit, the log paths and the instance limit.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include "uia_test_env.h"

namespace {

using uiatest::Env;

// Checks the order in which the library starts and stops its configuration store and its control
// device, and what it undoes when one step fails. Each test sets the outcome in a FakeWorld, calls
// the library, and then reads the call counters, the descriptor global and the trace log. The
// operation tables hold plain functions, so these reach the running test's FakeWorld through
// g_world, which is set only between SetUp and TearDown.
struct FakeWorld {
    int cfgInits = 0;
    int cfgFinis = 0;
    int cfgResult = 1024;
    int opens = 0;
    int closes = 0;
    bool deviceMissing = false;
};
FakeWorld *g_world = nullptr;

int CfgInit()
{
    ++g_world->cfgInits;
    return g_world->cfgResult;
}
void CfgFini() { ++g_world->cfgFinis; }
const UIL_CFG_STORE_OPS_T kStore = {CfgInit, CfgFini};

int DevOpen(const char *, int)
{
    ++g_world->opens;
    return g_world->deviceMissing ? -1 : 5;
}
// Fails every request, so a start that returns 1024 here did not depend on one succeeding.
int DevIoctl(int, unsigned long, void *) { return -1; }
int DevClose(int)
{
    ++g_world->closes;
    return 0;
}
const UTIL_DEV_OPS_T kDev = {DevOpen, DevIoctl, DevClose};

class UilInit : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        g_world = &world_;
        UIL_SetCfgStoreOps(&kStore);
        UTIL_SetDevOps(&kDev);
    }
    void TearDown() override
    {
        // The fakes dereference g_world, so none of them may run from here on.
        g_world = nullptr;
        Env::TearDown();
    }
    FakeWorld world_;
};

TEST_F(UilInit, LogPaths)
{
    EXPECT_EQ(INTF_UIL_InitLogFilePaths(), 1024);
    // The stored paths carry no root prefix; the checks on real files add the temporary root
    // through Under().
    EXPECT_STREQ(g_uilAlarmInfoLogFile, "/opt/Varnex_NVMe/log/alarm_info_log");
    EXPECT_STREQ(g_uilOperLogFile, "/opt/Varnex_NVMe/log/oper_log");
    EXPECT_STREQ(UIL_GetTraceLogFilePath(), "/opt/Varnex_NVMe/log/cli_uil_log.txt");
    EXPECT_STREQ(g_uilAlarmTimeLogFile, "/opt/Varnex_NVMe/log/alarm_time_log.txt");
    EXPECT_STREQ(UIL_GetEventLogFilePath(), "/opt/Varnex_NVMe/log/event_log");
}

TEST_F(UilInit, StartsStoreThenDeviceAndStopsBoth)
{
    EXPECT_EQ(INTF_UIL_Init(), 1024);
    EXPECT_EQ(world_.cfgInits, 1);
    EXPECT_EQ(g_uiaCtrlFd, 5);
    EXPECT_TRUE(std::filesystem::exists(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt")));
    EXPECT_EQ(INTF_UIL_Init(), 1024);  // runs again; the device stays open once opened
    EXPECT_EQ(world_.cfgInits, 2);
    EXPECT_EQ(world_.opens, 1);
    INTF_UIL_Fini();
    EXPECT_EQ(g_uiaCtrlFd, -1);
    EXPECT_EQ(world_.closes, 1);
    EXPECT_EQ(world_.cfgFinis, 1);
    // A start and stop without errors leaves the trace log created but empty.
    EXPECT_EQ(TraceLog(), "");
}

TEST_F(UilInit, StoreFailureStopsBeforeTheDevice)
{
    world_.cfgResult = 1030;
    EXPECT_EQ(INTF_UIL_Init(), 1030);
    EXPECT_EQ(world_.opens, 0);
    // A store that failed to start is not stopped.
    EXPECT_EQ(world_.cfgFinis, 0);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].module, "UIL");
    EXPECT_EQ(lines[0].func, "INTF_UIL_Init");
    EXPECT_EQ(lines[0].body, "uil cfg init fail.");
}

TEST_F(UilInit, DeviceFailureStopsTheStoreAgain)
{
    world_.deviceMissing = true;
    EXPECT_EQ(INTF_UIL_Init(), 1030);
    // The store had already started when the device failed to open, so it is stopped once before
    // the error is returned.
    EXPECT_EQ(world_.cfgFinis, 1);
    EXPECT_EQ(g_uiaCtrlFd, -1);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].body, "UIA init fail.");
}

TEST_F(UilInit, UnwritableTraceLogStopsRootOnly)
{
    // A directory in the file's place makes an open for writing fail even for root, which
    // permission bits would not do.
    std::filesystem::create_directory(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(INTF_UIL_Init(), 26);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "UIL trace log init fail.\n");
    EXPECT_EQ(world_.cfgInits, 0);

    // The directory is still in the way, but a caller other than root does not need the trace log
    // and starts normally.
    UIL_SetUidHook(uiatest::PlainUid);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(INTF_UIL_Init(), 1024);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(UilInit, RootCreatesAMissingLogDirectory)
{
    std::filesystem::remove_all(Under("/opt/Varnex_NVMe/log"));
    EXPECT_EQ(INTF_UIL_Init(), 1024);
    EXPECT_TRUE(std::filesystem::exists(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt")));
}

uint32_t g_count = 0;
uint32_t Count() { return g_count; }

TEST_F(UilInit, AtMostSixteenAdministrationPrograms)
{
    UIL_SetCliCountHook(Count);
    struct Case {
        uint32_t count;
        // The limit is inclusive: a count of 16 passes and 17 is the first refused.
        int expect;
    } cases[] = {{0, 1024}, {1, 1024}, {16, 1024}, {17, 1030}, {40, 1030}};
    for (const Case &c : cases) {
        g_count = c.count;
        EXPECT_EQ(INTF_UIL_CliLimitCheck(), c.expect) << c.count;
    }
    std::vector<uiatest::TraceLine> lines = Lines();
    // Only the counts 17 and 40 are refused, and each refusal logs one line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].body, "system is busy!.");
    EXPECT_EQ(lines[0].module, "UIL");
}

}  // namespace

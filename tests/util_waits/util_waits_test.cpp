// The wait table: under a temporary root the environment overrides a default for the run, a test
// setting overrides both, and a malformed override is ignored; under the real root the
// environment changes nothing.
#include "util_waits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "vx_root.h"

namespace {

// The overrides are read once per process, so each root is judged in a fresh run of this program.
struct RootCase {
    const char *name;
    const char *root;  // nullptr: VARNEX_ROOT unset
    uint32_t retryMs;
    uint64_t capBytes;
};

bool ReadsAsExpected(const RootCase &c)
{
    setenv("VX_WAIT_UDEV_RETRY_MS", "250", 1);
    setenv("VX_PERF_RECORD_CAP_BYTES", "4096", 1);
    if (c.root != nullptr) {
        setenv("VARNEX_ROOT", c.root, 1);
    } else {
        unsetenv("VARNEX_ROOT");
    }
    return UTIL_WaitMs(UTIL_WAIT_UDEV_RETRY) == c.retryMs && UTIL_PerfRecordCapBytes() == c.capBytes;
}

}  // namespace

TEST(UtilWaitsTest, EnvironmentOverridesOnlyUnderATemporaryRoot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const RootCase cases[] = {
        {"temporary root", "/tmp/vxwaits-root", 250, 4096},
        {"temporary root with a trailing slash", "/tmp/vxwaits-root/", 250, 4096},
        {"real root", "/", 120000, 64ull << 20},
        {"real root written twice", "//", 120000, 64ull << 20},
        {"root unset", nullptr, 120000, 64ull << 20},
        {"root empty", "", 120000, 64ull << 20},
    };
    for (const RootCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(exit(ReadsAsExpected(c) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

// Every wait as the programs run it when nothing overrides it: a default changed by mistake (a
// writers' lock waited for 100 s in place of 10 s) passes every test that sets its own wait.
TEST(UtilWaitsTest, EveryDefaultWithoutAnOverride)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        UTIL_WAIT_E wait;
        uint32_t ms;
    } defaults[] = {
        {UTIL_WAIT_FILE_OPEN_RETRY, 1000},   {UTIL_WAIT_SERVICE_CYCLE, 10000},
        {UTIL_WAIT_UDEV_RETRY, 120000},      {UTIL_WAIT_CONF_LOCK, 10000},
        {UTIL_WAIT_UDEV_TICK, 1000},         {UTIL_WAIT_UDEV_MONITOR_IDLE, 120000},
        {UTIL_WAIT_UDEV_LVM_DELAY, 5000},    {UTIL_WAIT_TAKEOVER_POLL, 10000},
        {UTIL_WAIT_PERF_REFRESH, 25000},     {UTIL_WAIT_PERF_WRITE, 295000},
        {UTIL_WAIT_SCRIPT_LIMIT, 60000},     {UTIL_WAIT_SERVICE_RESTART, 60000},
        {UTIL_WAIT_LOCK_SWAP, 10000},
    };
    static_assert(sizeof(defaults) / sizeof(defaults[0]) == UTIL_WAIT_COUNT, "a wait without its default here");
    // In a fresh run, under a temporary root (where overrides count) with none set.
    const auto allDefault = [&] {
        vxroot::set_root("/tmp/vxwaits-root");
        for (const char *var : {"VX_WAIT_FILE_OPEN_RETRY_MS", "VX_WAIT_SERVICE_CYCLE_MS", "VX_WAIT_UDEV_RETRY_MS",
                                "VX_WAIT_CONF_LOCK_MS", "VX_WAIT_UDEV_TICK_MS", "VX_WAIT_UDEV_MONITOR_IDLE_MS",
                                "VX_WAIT_UDEV_LVM_DELAY_MS", "VX_WAIT_TAKEOVER_POLL_MS", "VX_WAIT_PERF_REFRESH_MS",
                                "VX_WAIT_PERF_WRITE_MS", "VX_WAIT_SCRIPT_LIMIT_MS", "VX_WAIT_SERVICE_RESTART_MS",
                                "VX_WAIT_LOCK_SWAP_MS"}) {
            unsetenv(var);
        }
        int wrong = 0;
        for (const auto &d : defaults) {
            if (UTIL_WaitMs(d.wait) != d.ms) {
                fprintf(stderr, "wait %d is %u ms, not %u\n", static_cast<int>(d.wait), UTIL_WaitMs(d.wait), d.ms);
                ++wrong;
            }
        }
        return wrong;
    };
    EXPECT_EXIT(exit(allDefault()), ::testing::ExitedWithCode(0), "");
}

TEST(UtilWaitsTest, DefaultsEnvironmentAndSettings)
{
    // Read once on first use: set the root and the environment before the first call of this
    // process.
    vxroot::set_root("/tmp/vxwaits-root");
    setenv("VX_WAIT_UDEV_RETRY_MS", "250", 1);
    setenv("VX_WAIT_SERVICE_CYCLE_MS", "12x", 1);
    setenv("VX_WAIT_FILE_OPEN_RETRY_MS", "0", 1);

    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_UDEV_RETRY), 250u);
    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_SERVICE_CYCLE), 10000u);
    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_FILE_OPEN_RETRY), 1000u);
    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_COUNT), 0u);

    UTIL_SetWaitMs(UTIL_WAIT_SERVICE_CYCLE, 5);
    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_SERVICE_CYCLE), 5u);
    UTIL_SetWaitMs(UTIL_WAIT_SERVICE_CYCLE, 0);
    EXPECT_EQ(UTIL_WaitMs(UTIL_WAIT_SERVICE_CYCLE), 10000u);
}

// The wait table: the environment overrides a default for the run, a test setting overrides both,
// and a malformed override is ignored.
#include "util_waits.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(UtilWaitsTest, DefaultsEnvironmentAndSettings)
{
    // Read once on first use: set the environment before the first call of this process.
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

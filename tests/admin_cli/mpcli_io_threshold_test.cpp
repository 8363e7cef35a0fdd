// The latency threshold and "clear io_count" against the user configuration's fake driver: the
// value range, both usage errors, the value read back (its default while it is set nowhere), and
// an operation-log line per request.
#include <gmock/gmock.h>

#include "mpcli_config_env.h"
#include "mpcli_io_stat_cmds.h"

namespace mpclitest {
namespace {

// Checks how the command line sets and shows the I/O latency threshold and clears the I/O count.
// The fixture lays its own driver function over the one from ConfigCmdEnv: it answers the clear
// request with 1024 unless refuseCode_ names that request, and hands everything else on. The tests
// run whole command lines, compare the printed text and the result, and then read the operation
// log. Settings and log lines carry over from one command to the next, so the order within a test
// matters.
class IoThresholdTest : public ConfigCmdEnv {
 protected:
    void SetUp() override
    {
        ConfigCmdEnv::SetUp();
        // A copy is needed because driver_ is overwritten next; calling driver_ from inside the
        // new function would make it call itself without end.
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &rec) {
            return code == VXIOC_CMD_CLEAR_IO_COUNT && refuseCode_ != code ? 1024 : inner(code, rec);
        };
    }
};

const std::string kLong =
    "Error: Invalid input!\nUsage:\n"
    "set io_latency_threshold=<time>        --  set io latency threshold.\n"
    "                                       --  time is in the range 0~120000, unit is ms.\n"
    "                                       --  0 means do not print the I/O latency event.\n"
    "                                       --  Default is 0.\n";
const std::string kShort = "Error: Invalid input!\nUsage:\n           --set io_latency_threshold=<time>\n";
const std::string kOk = "Succeeded in executing the command.\n";

TEST_F(IoThresholdTest, SetShowAndTheirLogLines)
{
    // Set nowhere: the driver's built-in threshold, which prints no latency events.
    const Ran unset = Run("show io_latency_threshold");
    EXPECT_EQ(unset.out, "io_latency_threshold : 0\n");
    EXPECT_EQ(unset.result, 1);
    // Both ends of the range come first and 250 last, because the log check after the loop looks
    // at the newest line.
    for (const char *value : {"0", "120000", "250"}) {
        EXPECT_EQ(Run(std::string("set io_latency_threshold=") + value).out, kOk) << value;
        const Ran shown = Run("show io_latency_threshold");
        EXPECT_EQ(shown.out, std::string("io_latency_threshold : ") + value + "\n");
        EXPECT_EQ(shown.result, 1);
    }
    EXPECT_EQ(OperLines().back(),
              "53415155 1 set io_latency_threshold=250 | Set IO latency threshold time 250 ms");
    refuseCode_ = VXIOC_CMD_SET_USER_CFG;
    const Ran failed = Run("set io_latency_threshold=7");
    EXPECT_EQ(failed.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(failed.result, 0);
    // A refused request is logged too, with 0 instead of 1 after the number.
    EXPECT_EQ(OperHeads().back(), "53415155 0 set io_latency_threshold=7");
}

TEST_F(IoThresholdTest, RefusedWordsChangeNothing)
{
    // One past the top, a sign (even a plus) or a further word brings the long usage; a missing
    // value or a second "=" brings the short one.
    ExpectNothingChanged({
        {"set io_latency_threshold=120001", kLong},
        {"set io_latency_threshold=+5", kLong},
        {"set io_latency_threshold=-5", kLong},
        {"set io_latency_threshold=5 array_id=1", kLong},
        {"set io_latency_threshold=", kShort},
        {"set io_latency_threshold=5=6", kShort},
        {"show io_latency_threshold vlun_id=1", "Error: Invalid input!\nUsage:\n    -- show io_latency_threshold\n"},
        {"clear io_count now", "Error: Invalid input!\nUsage:\n    -- clear io_count\n"},
    });
}

TEST_F(IoThresholdTest, ClearIoCountOnceWithItsLine)
{
    const Ran ok = Run("clear io_count");
    EXPECT_EQ(ok.out, kOk);
    EXPECT_EQ(ok.result, 1);
    // Counted before the refused run, so 1 means that the successful command sent a single
    // request.
    EXPECT_EQ(Count(VXIOC_CMD_CLEAR_IO_COUNT), 1u);
    refuseCode_ = VXIOC_CMD_CLEAR_IO_COUNT;
    const Ran failed = Run("clear io_count");
    EXPECT_EQ(failed.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(failed.result, 0);
    EXPECT_EQ(OperLines(), (std::vector<std::string>{"53415156 1 clear io_count | Clear I/O count",
                                                     "53415156 0 clear io_count | Clear I/O count"}));
}

}  // namespace
}  // namespace mpclitest

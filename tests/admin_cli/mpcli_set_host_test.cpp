// Host-wide path setting commands: their short and long usage errors, the items each stores, the
// operation-log lines, the I/O retry pair and the performance record with the driver's switch.
#include <gmock/gmock.h>

#include "mpcli_config_env.h"
#include "uil_array_switch.h"

namespace mpclitest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char *kOk = "Succeeded in executing the command.\n";
// Strings at namespace scope are built in the order they stand in the file, so kHead has to stay
// above the constants that start with it.
const std::string kHead = "Error: Invalid input!\nUsage:\n";
const std::string kRetryShort = kHead + "           -- set ioretry=<number> ioretrydelay=<time>\n";
const std::string kRetryLong = kHead + MPCLI_USAGE_E34;
const std::string kFaultyShort = kHead + "    -- set faulty_path_check_interval=<time>\n";
const std::string kFaultyLong = kHead + MPCLI_USAGE_E36;
const std::string kIdleLong = kHead + MPCLI_USAGE_E37;
const std::string kFailbackShort = kHead + "    --set failbackdelaytime=<time>\n";
const std::string kFailbackLong = kHead +
    "set failbackdelaytime=<time>           --  Set failback delay time.\n"
    "                                       --  time is in the range 0-3600, unit is second.\n"
    "                                       --  Default is 60.\n";
// This text has a space before "Usage:", so it cannot start from kHead. The std::string around the
// macro is needed because two string literals cannot be joined with +.
const std::string kHoldon = "Error: Invalid input!\n Usage:\n    -- " + std::string(MPCLI_USAGE_E33);
const std::string kObsoleteLong = kHead + MPCLI_USAGE_E67;
const std::string kPerfShort = kHead + "    -- set performance_record={on|off} [duration=<time>]\n";
const std::string kPerfLong = kHead +
    "set performance_record={on|off} [duration=<time>]\n"
    "                                       --  set the status of performance record function.\n"
    "                                       --  performance_record:\n"
    "                                       --  Default is \"off\".\n"
    "                                       --  duration:\n"
    "                                       --  time is in the range 0-8760, unit is hour.\n"
    "                                       --  Default is 0. which indicates recording performance "
    "statistics all the time.\n";

// The time is 2^32 + 5, chosen so that both 32-bit halves are non-zero and differ: the low half is
// 5 and the high half is 1. AcceptedValuesAreStoredAndLogged expects exactly these as
// performance_record_startl=5 and performance_record_starth=1, so swapped or truncated halves
// would show.
int64_t FixedClock() { return 0x100000005ll; }

// Puts a layer over the driver function of the environment that answers the performance-record
// query itself and passes every other code on. The tests steer that answer through recording_ and
// perfFails_.
class SetHostTest : public ConfigCmdEnv {
 protected:
    void SetUp() override
    {
        ConfigCmdEnv::SetUp();
        UIL_SetPerfRecordClockHook(FixedClock);
        // The copy is taken after the base SetUp, so the layer forwards to whatever driver_ held
        // by then. Calling driver_ itself from inside the new function would recurse without end.
        const uiltest::DriverFn inner = driver_;
        // Capturing this, not the two flags, lets a test change recording_ or perfFails_ between
        // two commands and have the next query see the new value.
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &rec) {
            if (code == VXIOC_CMD_GET_PERF_RECORD) {
                // With this code the command prints the internal error and sets nothing, as
                // PerformanceRecordWhileTheDriverRecords checks. 1024 below is the answer with
                // which it goes on, and byte 0 of the record then tells whether recording is
                // already running.
                if (perfFails_) return 1031;
                rec[0] = recording_;
                return 1024;
            }
            return inner(code, rec);
        };
    }
    void TearDown() override
    {
        // The hook is set through a free function and does not belong to the fixture, so it would
        // outlive the test if it were not cleared here.
        UIL_SetPerfRecordClockHook(nullptr);
        ConfigCmdEnv::TearDown();
    }
    std::string Common(const std::string &key) const { return Stored(100, "", key); }
    uint8_t recording_ = 0;
    bool perfFails_ = false;
};

TEST_F(SetHostTest, RefusedWordsPrintTheirUsageAndChangeNothing)
{
    // For ioretry, faulty_path_check_interval and failbackdelaytime, a missing, surplus or
    // misnamed word gives the short usage and a refused value the long one: "ioretry=10 delay=2"
    // is short, "ioretry=61 ioretrydelay=0" is long. performance_record differs, since the
    // misnamed "time=5" already gets the long text and a surplus word the short one.
    // iosuspensiontime and obsolete_path_clear_delaytime have one text for both kinds of error.
    ExpectNothingChanged({
        {"set ioretry=10", kRetryShort},
        {"set ioretry=10 ioretrydelay=1 x", kRetryShort},
        {"set ioretry=10 delay=2", kRetryShort},
        {"set ioretry=10 ioretrydelay", kRetryShort},
        {"set ioretry=61 ioretrydelay=0", kRetryLong},
        {"set ioretry=10 ioretrydelay=11", kRetryLong},
        {"set faulty_path_check_interval=10 vlun_id=1", kFaultyShort},
        {"set faulty_path_check_interval=0", kFaultyLong},
        {"set faulty_path_check_interval=+5", kFaultyLong},
        {"set idle_path_check_interval=2592001", kIdleLong},
        {"set failbackdelaytime=3601", kFailbackLong},
        {"set failbackdelaytime", kFailbackShort},
        {"set failbackdelaytime=1 x", kFailbackShort},
        {"set iosuspensiontime=2592001", kHoldon},
        {"set iosuspensiontime=1 vlun_id=1 x", kHoldon},
        {"set iosuspensiontime=1 path_id=1", kHoldon},
        {"set obsolete_path_clear_delaytime=7199", kObsoleteLong},
        {"set obsolete_path_clear_delaytime=7200 x", kObsoleteLong},
        {"set performance_record=on duration=8761", kPerfLong},
        {"set performance_record=off time=5", kPerfLong},
        {"set performance_record=on duration=-1", kPerfLong},
        {"set performance_record=On", kPerfLong},
        {"set performance_record=on duration=5 x", kPerfShort},
    });
}

TEST_F(SetHostTest, AcceptedValuesAreStoredAndLogged)
{
    // The rows share one configuration, so their order matters for the three performance_record
    // rows. The last one gives no duration and must store 0, which proves that the 8760 of the row
    // before it is overwritten and not kept.
    const struct {
        const char *line;
        const char *answers;
        std::string out;
        std::string oper;  // "<event> <result> <command field> | <English>"
        std::vector<std::string> items;  // common items "key=value" the driver now holds
    } cases[] = {
        {"set ioretry=5 ioretrydelay=2", "", kOk,
         "53415108 1 set ioretry=5 ioretrydelay=2 | Set IO retry count to 5 and retry interval to 2 s",
         {"ioretry=5", "ioretrydelay=2"}},
        {"set faulty_path_check_interval=10", "", kOk,
         "53415125 1 set faulty_path_check_interval=10 | Set faulty path check interval 10 s",
         {"failpath_check_interval=10"}},
        {"set idle_path_check_interval=2592000", "", kOk,
         "53415126 1 set idle_path_check_interval=2592000 | Set idle path check interval 2592000 s",
         {"idlepath_check_interval=2592000"}},
        {"set failbackdelaytime=0", "", kOk, "53415106 1 set failbackdelaytime=0 | Set failback time to 0 s",
         {"failbackdelaytime=0"}},
        {"set obsolete_path_clear_delaytime=7200", "", kOk,
         "53415169 1 set obsolete_path_clear_delaytime=7200 | Set the pending delete period of obsolete "
         "paths {7200}",
         {"obsolete_path_clear_delaytime=7200"}},
        {"set iosuspensiontime=30", "", kOk, "53415107 1 set iosuspensiontime=30 | ", {"iosuspensiontime=30"}},
        {"set performance_record=off duration=5", "", kOk,
         "53415163 1 set performance_record=off duration=5 | ",
         {"performance_record=0", "performance_record_duration=5", "performance_record_startl=5",
          "performance_record_starth=1"}},
        {"set performance_record=on duration=8760", "", kOk,
         "53415163 1 set performance_record=on duration=8760 | ",
         {"performance_record=1", "performance_record_duration=8760"}},
        {"set performance_record=on", "", kOk, "53415163 1 set performance_record=on | ",
         {"performance_record=1", "performance_record_duration=0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each command must log exactly one line, so the lines of the previous row have to go
        // first. The configuration file is left as it is.
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        const Ran r = Run(c.line, c.answers);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, 1);
        const auto oper = OperLines();
        ASSERT_EQ(oper.size(), 1u);
        // Compares only as many characters as the row gives. A row that ends in "| " therefore
        // leaves the English part of the line unchecked.
        EXPECT_EQ(oper[0].substr(0, c.oper.size()), c.oper);
        for (const std::string &kv : c.items) {
            // Splits at the first equals sign: "ioretry=5" gives the key "ioretry" and the value
            // "5".
            const size_t eq = kv.find('=');
            EXPECT_EQ(Common(kv.substr(0, eq)), kv.substr(eq + 1));
            // The same value must also be in the file. The closing "<" in the search text ends the
            // value, so "<ioretry>5<" does not match a stored 50.
            EXPECT_NE(ReadCfg().find("<" + kv.substr(0, eq) + ">" + kv.substr(eq + 1) + "<"), std::string::npos);
        }
    }
    // Only "on" asks the driver whether it records already.
    EXPECT_EQ(Count(VXIOC_CMD_GET_PERF_RECORD), 2u);
}

TEST_F(SetHostTest, IoSuspensionTimeOfAnArrayAsksFirst)
{
    const Ran r = Run("set iosuspensiontime=0 array_id=1", "y\n");
    EXPECT_EQ(r.out, "\nThe current configuration will overwrite the configuration of all VLUNs in this "
                     "array. \nAre you sure you want to continue? [y,n]: \n" + std::string(kOk));
    EXPECT_EQ(r.result, 1);
    // With array_id the item belongs to the array, so it is looked up under kind 101 and the
    // serial number of array 1, not among the common items.
    EXPECT_EQ(Stored(101, kSn1, "iosuspensiontime"), "0");
}

TEST_F(SetHostTest, PerformanceRecordWhileTheDriverRecords)
{
    recording_ = 1;
    const std::string before = ReadCfg();
    Ran r = Run("set performance_record=on duration=1");
    EXPECT_EQ(r.out, "The command fails to be executed because the performance statistics function is on.\n");
    // The refusal counts as a finished command: the result is 1 although the text speaks of a
    // failure, and no operation-log line is written. A failed driver query further down gives 0
    // instead.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_EQ(Count(VXIOC_CMD_SET_USER_CFG), 0u);
    EXPECT_EQ(OperLines(), std::vector<std::string>{});
    // "off" is always taken.
    r = Run("set performance_record=off");
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(Common("performance_record"), "0");
    // A driver that cannot be asked: the internal error, nothing set.
    perfFails_ = true;
    // With the flag back at 0, the failure below can come only from the query itself and not from
    // the refusal for a running recording.
    recording_ = 0;
    r = Run("set performance_record=on");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.result, 0);
    // The "0" is still the one stored by the "off" command above, and the single log line is that
    // command's too, because neither attempt to switch on left a trace.
    EXPECT_EQ(Common("performance_record"), "0");
    EXPECT_EQ(OperLines().size(), 1u);
}

// A refused delay leaves the retry count stored and logs the failure.
TEST_F(SetHostTest, FailedRetryDelayKeepsTheRetryCount)
{
    // The fake driver refuses just this key. As the two items are sent one after the other with
    // ioretry first, the count is already stored when the delay fails, and nothing rolls it back.
    refuseKey_ = "ioretrydelay";
    const Ran r = Run("set ioretry=7 ioretrydelay=3");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(Common("ioretry"), "7");
    EXPECT_EQ(Common("ioretrydelay"), "<none>");
    const auto oper = OperLines();
    ASSERT_EQ(oper.size(), 1u);
    // The 43 characters reach up to the first letter of the English part, which is enough to check
    // the event, the result 0 and the whole command field.
    EXPECT_EQ(oper[0].substr(0, 43), "53415108 0 set ioretry=7 ioretrydelay=3 | S");
}

}  // namespace
}  // namespace mpclitest

// genprkey, start diskdriverupdate, clear vxconfig and start/stop iosuspension: their words, what
// they print and log, and what reaches the configuration file and the driver.
#include <gmock/gmock.h>

#include <regex>

#include "mpcli_config_env.h"

namespace mpclitest {
namespace {

// Each test gives one or more command lines to Run and compares the printed text and the result, 1
// for success and 0 for failure. It then checks what the command left behind: the configuration
// file, the entries of store_, the records in sent_ and the operation log. Where a table of cases
// runs in a loop, the operation log is deleted before every line, so exactly one entry must come
// from that run. refuseName_ and refuseCode_ make the driver side refuse, which exercises the
// failure paths.
constexpr const char *kOk = "Succeeded in executing the command.\n";
const std::string kClearUsage =
    "Error: Invalid input!\nUsage:\n    -- clear vxconfig array_id=<ID>|vlun_id=<ID>\n";
const std::string kStartUsage =
    "Error: Invalid input!\n Usage:\n        start iosuspension vlun_id=<ID> timeout=<time>\n"
    "                                       --  Start io suspension for specific vlun.\n"
    "                                       --  time is in the range 1-2592000, unit is second.\n"
    "                                       --  recommendatory time value is 20.\n";
const std::string kStopUsage =
    "Error: Invalid input!\n Usage:\n        stop iosuspension vlun_id=<ID>\n"
    "                                       --  Stop io suspension for specific vlun.\n";

class VxconfigIoSusTest : public ConfigCmdEnv {
 protected:
    // The WWN is part of the tag name itself, so every vlun has its own element and a plain text
    // search for the WWN tells whether its section is still in the file.
    std::string Lun(const std::string &wwn, const std::string &items) const
    {
        return "<lun" + wwn + ">" + items + "</lun" + wwn + ">";
    }
};

TEST_F(VxconfigIoSusTest, GenPrKeyPrintsAKeyTheLogsDoNotShow)
{
    Ran r = Run("genprkey");
    // regex_match covers the whole output, so nothing may surround the key: 19 digits, the first
    // not zero, then one newline.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[1-9][0-9]{18}\n"))) << r.out;
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(OperHeads(), std::vector<std::string>{"53415111 1 set genprkey"});
    const std::string key = r.out.substr(0, 19);
    // Only the first 15 digits are searched for, so a key written cut short or with its tail
    // masked is caught as well.
    EXPECT_EQ(TraceLog().find(key.substr(0, 15)), std::string::npos);
    EXPECT_EQ(cfgtest::ReadFile(Under("/opt/Varnex_NVMe/log/oper_log")).find(key), std::string::npos);
    r = Run("genprkey now");
    EXPECT_EQ(r.out, "Error: Invalid input!\n Usage:\n    -- genprkey\n");
    EXPECT_EQ(r.result, 0);
    // Start diskdriverupdate: nothing printed, sent or logged, and a failure.
    r = Run("start diskdriverupdate");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(TraceLog().find("This function is only for Windows OS"), std::string::npos);
    // The one entry is still that of the first genprkey: neither the refused "genprkey now" nor
    // this command added another.
    EXPECT_EQ(OperHeads().size(), 1u);
    EXPECT_EQ(sent_.size(), 0u);
}

TEST_F(VxconfigIoSusTest, RefusedWordsChangeNothing)
{
    // The file holds a section for vlun 0 so that a clear wrongly carried out would have something
    // to remove. With an empty store an unchanged file would prove nothing.
    WriteCfg("<common/><array/><lun>" + Lun(kWwn0, "<workingmode>0</workingmode>") + "</lun>");
    // Both ends of the time range are tried just outside, 0 and 2592001. 4294967296 is 2^32, which
    // cut to 32 bits would be 0, the id of an array that exists. Some refusals print their own
    // reason before the usage, others the usage alone.
    ExpectNothingChanged({
        {"clear vxconfig", kClearUsage},
        {"clear vxconfig vlun_id=1 array_id=0", kClearUsage},
        {"clear vxconfig path_id=1", kClearUsage},
        {"clear vxconfig array_id=1,2", kClearUsage},
        {"clear vxconfig vlun_id=abc", kClearUsage},
        {"clear vxconfig vlun_id=", kClearUsage},
        // Beyond 32 bits the id would wrap onto another object.
        {"clear vxconfig array_id=4294967296", kClearUsage},
        {"start iosuspension vlun_id=1", kStartUsage},
        {"start iosuspension vlun_id=1 timeout=0", kStartUsage},
        {"start iosuspension vlun_id=1 timeout=2592001", kStartUsage},
        {"start iosuspension vlun_id=1 time=20", kStartUsage},
        {"start iosuspension vlun_id=1 timeout=20 x", kStartUsage},
        {"start iosuspension timeout=20 vlun_id=1", "Error: Invalid input --- timeout!\n" + kStartUsage},
        {"start iosuspension vlun_id=1,2 timeout=20", "Error: You can't input more than 1 ids\n" + kStartUsage},
        {"stop iosuspension vlun_id=3,4", "Error: You can't input more than 1 ids\n" + kStopUsage},
        {"stop iosuspension vlun_id=16384", "Error: 16384 is out of range\n" + kStopUsage},
        {"stop iosuspension vlun_id=", kStopUsage},
        {"stop iosuspension", kStopUsage},
        {"stop iosuspension vlun_id=1 x", kStopUsage},
    });
}

TEST_F(VxconfigIoSusTest, ClearVxconfigRemovesTheWholeSection)
{
    // The vlun section carries two settings, so a clear that dropped just one of them would leave
    // the WWN in the file and fail the check at the end.
    WriteCfg("<common/><array><array" + std::string(kSn0) + "><workingmode>0</workingmode></array" + kSn0 +
             "></array><lun>" + Lun(kWwn0, "<workingmode>0</workingmode><luntrespass>1</luntrespass>") + "</lun>");
    // Entries are keyed by a number and a name, 101 with an array serial and 102 with a vlun WWN.
    // They are put in here so that the zero counts at the end show a removal and not a store that
    // was empty all along.
    store_[{101, kSn0}]["workingmode"] = "0";
    store_[{102, kWwn0}]["workingmode"] = "0";
    // The order of the rows matters: the second "vlun_id=0" finds no section only because the
    // first removed it. oper is a prefix of the log line, so a row that stops after the command
    // makes no claim about the text behind it.
    const struct {
        const char *line;
        std::string out;
        uint8_t result;
        std::string oper;
    } cases[] = {
        {"clear vxconfig vlun_id=0", kOk, 1, "53415137 1 clear vxconfig vlun_id=0 | Clear config for vlun id 0"},
        // No section left: counts as cleared.
        {"clear vxconfig vlun_id=0", kOk, 1, "53415137 1 clear vxconfig vlun_id=0"},
        {"clear vxconfig array_id=0", kOk, 1, "53415137 1 clear vxconfig array_id=0 | Clear config for array id 0"},
        {"clear vxconfig vlun_id=7", "The VLUN whose ID is 7 does not exist.\n", 0, "53415137 0 clear vxconfig vlun_id=7"},
        {"clear vxconfig array_id=9", "The disk array whose ID is 9 does not exist.\n", 0,
         "53415137 0 clear vxconfig array_id=9"},
        // An array without disks.
        {"clear vxconfig array_id=2", "The disk array whose ID is 2 does not exist.\n", 0,
         "53415137 0 clear vxconfig array_id=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        const Ran r = Run(c.line);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, c.result);
        const auto oper = OperLines();
        // Ends the test when the count is wrong, since oper[0] below must not be read from an
        // empty vector.
        ASSERT_EQ(oper.size(), 1u);
        EXPECT_EQ(oper[0].substr(0, c.oper.size()), c.oper);
    }
    EXPECT_EQ(ReadCfg().find(kWwn0), std::string::npos);
    EXPECT_EQ(ReadCfg().find(kSn0), std::string::npos);
    EXPECT_EQ(store_.count({101, kSn0}), 0u);
    EXPECT_EQ(store_.count({102, kWwn0}), 0u);
}

TEST_F(VxconfigIoSusTest, ClearVxconfigRefusedByTheDriverKeepsTheFile)
{
    WriteCfg("<common/><array/><lun>" + Lun(kWwn1, "<workingmode>0</workingmode>") + "</lun>");
    store_[{102, kWwn1}]["workingmode"] = "0";
    // The refusal goes by name and kWwn1 belongs to vlun 1, so the command gets past its word and
    // lookup checks and fails at the driver.
    refuseName_ = kWwn1;
    // The whole text is kept and compared afterwards, so a file written back in another form would
    // fail too, not just one that lost the section.
    const std::string before = ReadCfg();
    const Ran r = Run("clear vxconfig vlun_id=1");
    EXPECT_EQ(r.out, "Clear config information for vlun id 1 failed.\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_EQ(OperHeads(), std::vector<std::string>{"53415137 0 clear vxconfig vlun_id=1"});
}

TEST_F(VxconfigIoSusTest, StartAndStopIoSuspension)
{
    const struct {
        const char *line;
        std::string out;
        uint8_t result;
        std::string oper;
        // The timeout in seconds times 1000: 20 gives 20000. A stop sends the same command with 0,
        // so 0 still means one record and just a negative value means none. The largest accepted
        // row gives 2147483000, below the signed limit 2147483647; one second more would pass it.
        int64_t timeMs;  // what the driver was sent; -1 nothing
    } cases[] = {
        {"start iosuspension vlun_id=1 timeout=20", kOk, 1,
         "53415145 1 start iosuspension vlun_id=1 timeout=20 | Start iosuspension (timeout=20 S) for vlun_id=", 20000},
        {"start iosuspension vlun_id=1 timeout=1", kOk, 1, "53415145 1 start iosuspension vlun_id=1 timeout=1", 1000},
        {"stop iosuspension vlun_id=1", kOk, 1,
         "53415146 1 stop iosuspension vlun_id=1 | Stop iosuspension vlun_id=1", 0},
        {"start iosuspension vlun_id=7 timeout=20", "The VLUN whose ID is 7 does not exist.\n", 0,
         "53415145 0 start iosuspension vlun_id=7 timeout=20", -1},
        {"stop iosuspension vlun_id=7", "The VLUN whose ID is 7 does not exist.\n", 0,
         "53415146 0 stop iosuspension vlun_id=7", -1},
        // Above 2147483 s the time in milliseconds no longer fits the driver's signed word: the
        // library refuses it before anything is sent.
        {"start iosuspension vlun_id=1 timeout=2592000", "Failed to execute the command due to internal errors.\n",
         0, "53415145 0 start iosuspension vlun_id=1 timeout=2592000", -1},
        {"start iosuspension vlun_id=1 timeout=2147483", kOk, 1, "53415145 1 start iosuspension vlun_id=1 timeout=2147483",
         2147483000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        // Leaves just the records of the coming run, so that the count below speaks for this line
        // alone.
        sent_.clear();
        const Ran r = Run(c.line);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, c.result);
        const auto oper = OperLines();
        ASSERT_EQ(oper.size(), 1u);
        EXPECT_EQ(oper[0].substr(0, c.oper.size()), c.oper);
        ASSERT_EQ(Count(VXIOC_CMD_CTRL_IO_SUSPENSION), c.timeMs < 0 ? 0u : 1u);
        // Other codes may stand in sent_ beside the suspension, so they are skipped. The id can be
        // fixed at 1 because the rows that send anything all name vlun 1.
        for (const auto &s : sent_) {
            if (s.code != VXIOC_CMD_CTRL_IO_SUSPENSION) continue;
            EXPECT_EQ(s.As<VXIOC_DATA_VLUN_INFO_ST>().uiVlunId, 1u);
            EXPECT_EQ(s.As<VXIOC_DATA_VLUN_INFO_ST>().uiHoldOnTime, static_cast<uint32_t>(c.timeMs));
        }
    }
    // Set after the loop so that the cases above run with a willing driver. A driver refusal
    // prints the same text as a time the library rejects.
    refuseCode_ = VXIOC_CMD_CTRL_IO_SUSPENSION;
    const Ran r = Run("start iosuspension vlun_id=0 timeout=20");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.result, 0);
}

}  // namespace
}  // namespace mpclitest

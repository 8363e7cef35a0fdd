// The set-command frame through the path policy commands: value and scope words, the array
// question, one setter call per object with its operation-log line and result line, and what
// lands in the configuration file and the driver.
#include <gmock/gmock.h>

#include "mpcli_config_env.h"

namespace mpclitest {
namespace {

using ::testing::ElementsAreArray;

constexpr const char *kOk = "Succeeded in executing the command.\n";
// The question ends without a line break. The "\n" that the expected outputs add after it is
// printed once the question is settled, whether by "y", by "n" or by the end of input.
constexpr const char *kAsk =
    "\nThe current configuration will overwrite the configuration of all VLUNs in this array. \n"
    "Are you sure you want to continue? [y,n]: ";
// Each command in this file has one usage text, which serves for a bad value, a bad scope word and
// a surplus word alike. When the id parser prints a line of its own, that line comes before the
// usage.
const std::string kWorkingUsage =
    "Error: Invalid input!\nUsage:\n    -- set workingmode={0|1} "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
const std::string kLbUsage =
    "Error: Invalid input!\nUsage:\n    -- set loadbalancemode={round-robin|min-queue-depth|min-task} "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
const std::string kTrespassUsage =
    "Error: Invalid input!\nUsage:\n    -- set luntrespass={on|off} "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|[ID1-ID2]}]\n";
const std::string kThresholdUsage =
    "Error: Invalid input!\nUsage:\n    -- set lb_io_threshold=<number> "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
    "                                       --  Set the number of I/O to route to a path before "
    "switching to the next path.\n"
    "                                       --  number is in the range 1-10000, unit is count.\n"
    "                                       --  Default is 100.\n";
const std::string kRetryTimeoutUsage =
    "Error: Invalid input!\nUsage:\nset max_io_retry_timeout=<time> "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
    "                                       --  Set the max io retry timeout.\n"
    "                                       --  time is in the range 1-2592000, unit is second.\n"
    "                                       --  Default is 1800.\n";

class SetPolicyTest : public ConfigCmdEnv {
 protected:
    // The value of key in the file's block of a kind ("common", "array" + SN, "lun" + WWN).
    std::string Item(const std::string &block, const std::string &key) const
    {
        // The file is read anew on each call, so the result reflects what the last command wrote.
        const std::string xml = ReadCfg();
        const size_t open = xml.find("<" + block + ">");
        if (open == std::string::npos) return "<none>";
        const size_t close = xml.find("</" + block + ">", open);
        // Cutting the text down to this block keeps a key of the same name in another block from
        // being found, for example the common workingmode when a VLUN's is asked for.
        const std::string body = xml.substr(open, close - open);
        const size_t at = body.find("<" + key + ">");
        if (at == std::string::npos) return "<none>";
        // The 2 stands for the angle brackets around the key: "<workingmode>" is 11 + 2 = 13
        // characters long, and the value starts right after them and runs to the next "<".
        const size_t from = at + key.size() + 2;
        return body.substr(from, body.find('<', from) - from);
    }
};

// One accepted command line with everything it must leave behind. A row with no items checks
// nothing in the file, so the rows for missing objects rely on their output, result and log lines.
struct Case {
    const char *line;
    const char *answers;
    std::string out;
    uint8_t result;
    std::vector<std::string> oper;                  // "<event> <result> <command field>"
    std::vector<std::pair<std::string, std::string>> items;  // {block, key=value} in the file
};

// Refusals of the words: the usage error (after the parser's own line), a non-zero exit, and
// neither the file, the operation log nor the driver touched; the array question answered "n" or
// left unanswered changes nothing either.
TEST_F(SetPolicyTest, RefusedWordsChangeNothing)
{
    const std::string n9 = "Error: You can't input more than 8 ids\n";
    // The id rows sit on the limits. 0 to 8 makes nine ids where eight are allowed, and 16384 is
    // the first id out of range. A range must rise, so 2-2 and 3-1 are both refused. 0-16384 gets
    // the bare usage, while the single id 16384 also gets the parser's own line. In the last three
    // rows the question was reached but not answered with "y", which counts as done, hence the
    // result 1.
    ExpectNothingChanged({
        {"set workingmode=01", kWorkingUsage},
        {"set workingmode=2", kWorkingUsage},
        {"set workingmode= vlun_id=1", kWorkingUsage},
        {"set workingmode=1 vlun_id=1 x", kWorkingUsage},
        {"set workingmode=1 vlun_id=0,1,2,3,4,5,6,7,8", n9 + kWorkingUsage},
        {"set workingmode=1 array_id=1,2", "Error: You can't input more than 1 ids\n" + kWorkingUsage},
        {"set workingmode=1 vlun_id=2-2", kWorkingUsage},
        {"set workingmode=1 vlun_id=3-1", kWorkingUsage},
        {"set workingmode=1 vlun_id=0-16384", kWorkingUsage},
        {"set workingmode=1 vlun_id=16384", "Error: 16384 is out of range\n" + kWorkingUsage},
        {"set workingmode=1 path_id=1", kWorkingUsage},
        {"set workingmode=1 vlun_id=", kWorkingUsage},
        {"set loadbalancemode=Round-Robin", kLbUsage},
        {"set loadbalancemode=min-task vlun_id=1 x", kLbUsage},
        {"set loadbalancemode=min-task vlun=1", kLbUsage},
        {"set luntrespass=ON", kTrespassUsage},
        {"set luntrespass=1", kTrespassUsage},
        {"set luntrespass=on vlun_id=1 x", kTrespassUsage},
        {"set lb_io_threshold=0", kThresholdUsage},
        {"set lb_io_threshold=10001", kThresholdUsage},
        {"set lb_io_threshold=100 vlun_id=a", "Error: Invalid input --- a\n" + kThresholdUsage},
        {"set max_io_retry_timeout=0", kRetryTimeoutUsage},
        {"set max_io_retry_timeout=2592001", kRetryTimeoutUsage},
        {"set max_io_retry_timeout=60 vlun_id=1 x", kRetryTimeoutUsage},
        // "n", the end of input or a line without its end at the array question: done, unchanged.
        {"set lb_io_threshold=5 array_id=0", std::string(kAsk) + "\n", "n\n", 1},
        {"set lb_io_threshold=5 array_id=0", std::string(kAsk) + "\n", "", 1},
        {"set lb_io_threshold=5 array_id=0", std::string(kAsk) + "\n", "maybe", 1},
    });
}

// Each accepted command: what it prints, its result, one operation-log line per object and the
// item in the file; each case starts from the same file.
TEST_F(SetPolicyTest, OneSetterCallPerObject)
{
    // A list or range prints one line per object that starts with this text, whereas a single
    // object gets the plain success line.
    const std::string kFor = "Succeeded in executing the command for ";
    // The range 1-3 shows the rule for several objects: VLUNs 1 and 2 are set and VLUN 3 is
    // missing, which gives three log lines, the last with result 0, yet the command returns 1. A
    // single missing VLUN returns 0. Two arrays in one command are asked about once, and an
    // unknown array is noticed only after the "y". The stored form can differ from the typed one:
    // luntrespass=on is kept as 1, and max_io_retry_timeout is kept under the key io_timeout.
    const Case cases[] = {
        {"set workingmode=1", "", kOk, 1, {"53415101 1 set workingmode=1"}, {{"common", "workingmode=1"}}},
        {"set workingmode=0 vlun_id=0", "", kOk, 1, {"53415101 1 set workingmode=0 vlun_id=0"},
         {{std::string("lun") + kWwn0, "workingmode=0"}}},
        {"set workingmode=0 vlun_id=7", "", "The VLUN whose ID is 7 does not exist.\n", 0,
         {"53415101 0 set workingmode=0 vlun_id=7"}, {}},
        {"set workingmode=0 vlun_id=1,2", "", kFor + "vlun 1.\n" + kFor + "vlun 2.\n", 1,
         {"53415101 1 set workingmode=0 vlun_id=1,2", "53415101 1 set workingmode=0 vlun_id=1,2"},
         {{std::string("lun") + kWwn1, "workingmode=0"}, {std::string("lun") + kWwn2, "workingmode=0"}}},
        {"set workingmode=0 vlun_id=1-3", "",
         kFor + "vlun 1.\n" + kFor + "vlun 2.\nThe VLUN whose ID is 3 does not exist.\n", 1,
         {"53415101 1 set workingmode=0 vlun_id=1-3", "53415101 1 set workingmode=0 vlun_id=1-3",
          "53415101 0 set workingmode=0 vlun_id=1-3"},
         {{std::string("lun") + kWwn2, "workingmode=0"}}},
        {"set workingmode=0 array_id=0", "y\n", kAsk + std::string("\n") + kOk, 1,
         {"53415101 1 set workingmode=0 array_id=0"}, {{std::string("array") + kSn0, "workingmode=0"}}},
        // Any other line asks again.
        {"set workingmode=0 array_id=0", "yes\nY\ny\n", kAsk + std::string(kAsk) + kAsk + "\n" + kOk, 1,
         {"53415101 1 set workingmode=0 array_id=0"}, {{std::string("array") + kSn0, "workingmode=0"}}},
        {"set workingmode=0 array_id=0-1", "y\n",
         kAsk + std::string("\n") + kFor + "array_id 0.\n" + kFor + "array_id 1.\n", 1,
         {"53415101 1 set workingmode=0 array_id=0-1", "53415101 1 set workingmode=0 array_id=0-1"},
         {{std::string("array") + kSn1, "workingmode=0"}}},
        {"set workingmode=0 array_id=9", "y\n", kAsk + std::string("\n") +
         "The disk array whose ID is 9 does not exist.\n", 0, {"53415101 0 set workingmode=0 array_id=9"}, {}},
        {"set loadbalancemode=min-task vlun_id=1-3", "",
         kFor + "vlun 1.\n" + kFor + "vlun 2.\nThe VLUN whose ID is 3 does not exist.\n", 1,
         {"53415103 1 set loadbalancemode=min-task vlun_id=1-3",
          "53415103 1 set loadbalancemode=min-task vlun_id=1-3",
          "53415103 0 set loadbalancemode=min-task vlun_id=1-3"},
         {{std::string("lun") + kWwn1, "loadbalancemode=min-task"}}},
        {"set loadbalancemode=round-robin", "", kOk, 1, {"53415103 1 set loadbalancemode=round-robin"},
         {{"common", "loadbalancemode=round-robin"}}},
        {"set loadbalancemode=round-robin vlun_id=9", "", "The VLUN whose ID is 9 does not exist.\n", 0,
         {"53415103 0 set loadbalancemode=round-robin vlun_id=9"}, {}},
        {"set luntrespass=on vlun_id=1", "", kOk, 1, {"53415104 1 set luntrespass=on vlun_id=1"},
         {{std::string("lun") + kWwn1, "luntrespass=1"}}},
        {"set luntrespass=off", "", kOk, 1, {"53415104 1 set luntrespass=off"}, {{"common", "luntrespass=0"}}},
        {"set lb_io_threshold=10000 vlun_id=0", "", kOk, 1, {"53415124 1 set lb_io_threshold=10000 vlun_id=0"},
         {{std::string("lun") + kWwn0, "lb_io_threshold=10000"}}},
        {"set max_io_retry_timeout=2592000", "", kOk, 1, {"53415127 1 set max_io_retry_timeout=2592000"},
         {{"common", "io_timeout=2592000"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Starting from empty blocks means that an item found afterwards was written by this
        // command and not by an earlier row.
        WriteCfg("<common/><array/><lun/>");
        // The log is cleared as well, because its lines are compared as a complete list.
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        const Ran r = Run(c.line, c.answers);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, c.result);
        // Count and order both matter here, so a range must log its objects in ascending order and
        // must not merge them into one line.
        EXPECT_THAT(OperHeads(), ElementsAreArray(c.oper));
        for (const auto &[block, kv] : c.items) {
            const size_t eq = kv.find('=');
            // The block name is added to a failure message because a row can check the same key in
            // two blocks, as "vlun_id=1,2" does.
            EXPECT_EQ(Item(block, kv.substr(0, eq)), kv.substr(eq + 1)) << block;
        }
    }
}

// In a list, an object that fails for another reason than its absence gets the per-id failure
// line; the others are still set and the command succeeds.
TEST_F(SetPolicyTest, PerIdFailureLineAndTheDriverRefusingOneObject)
{
    // The fake driver refuses whatever is set for the VLUN with this WWN, which is VLUN 1. The
    // VLUN exists, so its failure must not be reported as absence.
    refuseName_ = kWwn1;
    const Ran r = Run("set workingmode=0 vlun_id=0,1");
    EXPECT_EQ(r.out, "Succeeded in executing the command for vlun 0.\n"
                     "Failed in executing the command for vlun 1.\n");
    EXPECT_EQ(r.result, 1);
    // VLUN 0 comes first in the list and keeps its new value although the next object fails. For
    // VLUN 1 the driver holds nothing.
    EXPECT_EQ(Stored(102, kWwn0, "workingmode"), "0");
    EXPECT_EQ(Stored(102, kWwn1, "workingmode"), "<none>");
    // One object: the internal-error line.
    const Ran one = Run("set workingmode=0 vlun_id=1");
    EXPECT_EQ(one.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(one.result, 0);
    const auto oper = OperLines();
    ASSERT_EQ(oper.size(), 3u);
    // Eleven characters cover the eight-digit event, a space, the result and another space, so
    // this checks the 0 without the command text.
    EXPECT_EQ(oper[1].substr(0, 11), "53415101 0 ");
    EXPECT_EQ(oper[2].substr(0, 11), "53415101 0 ");
}

}  // namespace
}  // namespace mpclitest

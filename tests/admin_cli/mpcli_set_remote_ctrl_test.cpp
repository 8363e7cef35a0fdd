// "set remote_controller": the word errors, the QGW array and its controllers checked before the
// question, the list stored in the array's item and the operation-log line.
#include <gmock/gmock.h>

#include <filesystem>

#include "mpcli_config_env.h"

namespace mpclitest {
namespace {

constexpr const char *kOk = "Succeeded in executing the command.\n";
const std::string kRemoteUsage =
    "Error: Invalid input!\nUsage:\n    -- set remote_controller array_id=<ID> tpg_id=<ID1,ID2,...> [local|remote]\n";
// Unlike the question about arrays in other set commands, this one is about the node. It is asked
// for "local" as well as for the default, as the last row of MarksAndRefusals shows.
const std::string kAsk =
    "\nThe node is set as a remote node. Under this configuration, the Varnex does not first select paths on "
    "this node by default.\nAre you sure you want to continue? [y,n]: ";

// Array 1 is a QGW array with controllers 0, 1 and 3; array 0 is not; array 2 has no LUN.
class SetRemoteCtrlTest : public ConfigCmdEnv {
 protected:
    void SetUp() override
    {
        ConfigCmdEnv::SetUp();
        const uiltest::DriverFn inner = driver_;
        driver_ = [inner](uint32_t code, std::vector<uint8_t> &r) {
            // The inner driver has to run first, because it fills the record that is patched
            // below. Its return code is passed on unchanged.
            const int32_t ret = inner(code, r);
            auto *w = reinterpret_cast<uint32_t *>(r.data());
            // The first word holds the array id, so only array 1 gets the capability bit. Array 0
            // goes without it and is refused as not being QGW.
            if (code == VXIOC_CMD_GET_ARRAY_INFO && w[0] == 1)
                reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(r.data())->uiCapability = 0x2000000;
            if (code == VXIOC_CMD_GET_TPG_IDS) {
                // Word 2 is the number of controllers and their ids follow it. The gap at 2 is on
                // purpose, since it gives the tests an id that lies in range but does not exist.
                w[2] = 3;
                w[3] = 0;
                w[4] = 1;
                w[5] = 3;
            }
            return ret;
        };
    }
    // Reads array 1 whatever array the command named. For the rows on arrays 0 and 2 it therefore
    // shows that array 1 was left alone.
    std::string Remote() const { return Stored(101, kSn1, "qgw_remote"); }
};

TEST_F(SetRemoteCtrlTest, RefusedWordsChangeNothing)
{
    // The two words are bound to their order, so tpg_id before array_id is refused by name. A
    // value on remote_controller itself is not taken for this command at all and prints the
    // general usage. 32 is the first controller id out of range.
    ExpectNothingChanged({
        {"set remote_controller", kRemoteUsage},
        {"set remote_controller array_id=1", kRemoteUsage},
        {"set remote_controller array_id=1 tpg_id=0 maybe", kRemoteUsage},
        {"set remote_controller array_id=1 tpg_id=0 remote x", kRemoteUsage},
        {"set remote_controller tpg_id=0 array_id=1", "Error: Invalid input --- tpg_id!\n" + kRemoteUsage},
        {"set remote_controller=1 array_id=1 tpg_id=0", "Error: Input Option is not supported.\n" + kUsage},
        {"set remote_controller array_id=1 tpg_id=0,1,2,3,4,5,6,7,8",
         "Error: You can't input more than 8 ids\n" + kRemoteUsage},
        {"set remote_controller array_id=1 tpg_id=32", "Error: 32 is out of range\n" + kRemoteUsage},
        {"set remote_controller array_id=1 tpg_id=", kRemoteUsage},
    });
    // "n", and the end of input, after the array was looked at.
    const std::string cfg = ReadCfg();
    // An empty answer is the end of input and counts as "n". Declining is no failure: the result
    // is 1, and neither the log nor the driver sees anything.
    for (const char *answer : {"n\n", ""}) {
        const Ran r = Run("set remote_controller array_id=1 tpg_id=0,3", answer);
        EXPECT_EQ(r.out, kAsk + "\n");
        EXPECT_EQ(r.result, 1);
    }
    EXPECT_EQ(ReadCfg(), cfg);
    EXPECT_TRUE(OperLines().empty());
    EXPECT_EQ(Count(VXIOC_CMD_SET_USER_CFG), 0u);
}

TEST_F(SetRemoteCtrlTest, MarksAndRefusals)
{
    // The rows build on each other. Nothing is stored until the fourth one marks controllers 0 and
    // 3 as "0;3", and the fifth takes 3 out again with "local", which leaves "0". The three
    // refusals come without the question, and for 0,2,4 the first missing id, 2, is the one
    // reported.
    const struct {
        const char *line;
        const char *answers;
        std::string out;
        uint8_t result;
        std::string oper;  // the whole line, or its head when it ends in "|"
        std::string stored;
    } cases[] = {
        {"set remote_controller array_id=0 tpg_id=0", "",
         "The disk array whose ID is 0 is not QGW, you can't excute the operation.\n", 0,
         "53415132 0 set remote_controller array_id=0 tpg_id=0 |", "<none>"},
        {"set remote_controller array_id=2 tpg_id=0", "", "The disk array whose ID is 2 does not exist.\n", 0,
         "53415132 0 set remote_controller array_id=2 tpg_id=0 |", "<none>"},
        {"set remote_controller array_id=1 tpg_id=0,2,4", "", "The array tpg whose ID is 2 does not exist.\n", 0,
         "53415132 0 set remote_controller array_id=1 tpg_id=0,2,4 |", "<none>"},
        {"set remote_controller array_id=1 tpg_id=0,3", "y\n", kAsk + "\n" + kOk, 1,
         "53415132 1 set remote_controller array_id=1 tpg_id=0,3 | Set qgw Remote controller 0;3 (QGW ID = 1)",
         "0;3"},
        {"set remote_controller array_id=1 tpg_id=3 local", "y\n", kAsk + "\n" + kOk, 1,
         "53415132 1 set remote_controller array_id=1 tpg_id=3 local | Set qgw Local controller 3 (QGW ID = 1)", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        const Ran r = Run(c.line, c.answers);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, c.result);
        const auto oper = OperLines();
        ASSERT_EQ(oper.size(), 1u);
        // A row ending in "|" is compared as a head of its own length. For the others the length
        // npos takes in the whole line, including the English part.
        EXPECT_EQ(oper[0].substr(0, c.oper.back() == '|' ? c.oper.size() : std::string::npos), c.oper);
        EXPECT_EQ(Remote(), c.stored);
    }
    refuseKey_ = "qgw_remote";
    const Ran r = Run("set remote_controller array_id=1 tpg_id=1", "y\n");
    EXPECT_EQ(r.out, kAsk + "\nFailed to set qgw controller.\n");
    EXPECT_EQ(r.result, 0);
    // The log still holds the line of the last row, so the newest entry is the one to look at.
    EXPECT_EQ(OperHeads().back(), "53415132 0 set remote_controller array_id=1 tpg_id=1");
    // The "0" left by the last row must survive, because the driver refused the new list.
    EXPECT_EQ(Remote(), "0");
}

}  // namespace
}  // namespace mpclitest

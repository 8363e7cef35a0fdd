// Physical path and controller state commands against the fake topology: the word errors, every
// refusal of the path or controller with its operation-log line, the question, the driver's
// refusals, and the request sent.
#include <gmock/gmock.h>

#include "mpcli_state_env.h"

namespace mpclitest {
namespace {

constexpr const char *kOk = "Succeeded in executing the command.\n";
const std::string kNormalUsage = "Error: Invalid input!\nUsage:\n           -- set phypathnormal path_id=<ID>\n";
const std::string kPathUsage =
    "Error: Invalid input!\nUsage:\n           -- set pathstate={enable|disable} path_id=<ID>\n";
// The two controller usages differ only in their spacing, and that tells which check refused the
// words. This one answers a missing word, a bad state or a bad array_id list, and the other one a
// misnamed tpg_id.
const std::string kTpgUsage12 =
    "Error: Invalid input!\nUsage:\n            -- set tpgstate={enable|disable} array_id=<ID> tpg_id=<A|B|ID>\n";
const std::string kTpgUsage11 =
    "Error: Invalid input!\n Usage:\n           -- set tpgstate={enable|disable} array_id=<ID> tpg_id=<A|B|ID>\n";
const std::string kAsk =
    "\nPlease check whether the fault has been rectified. If the fault persists and you forcibly recover the "
    "path, the performance may be decreased. \nAre you sure you want to continue? [y,n]: ";
// Printed after the success line when a path is disabled, but not when one is enabled.
const std::string kRestart =
    "After a host is restarted, the path that is disabled can be automatically enabled. Otherwise, you need to "
    "manually enable the path.\n";
// Numbers of the requests sent to the driver. The tests use them twice: as the expected requests
// in the last column of a row, and as keys of commonResult_ to choose the driver's answer.
constexpr uint32_t kSetIoState = 24, kSetPathState = 26, kSetTpgState = 34;

// Array 0: version 2.2, controllers named 0A, 0B, 1B; array 1 without LUNs; array 2 reports no
// interface version; array 3 (2.3) names its controllers; array 4 numbers them, its controller 1
// has no LUN and controller 2 only shared-card paths.
class SetStateTest : public StateCmdEnv {
 protected:
    void SetUp() override
    {
        // The base SetUp runs first so that the topology assigned below is the one that stays.
        StateCmdEnv::SetUp();
        arrays_ = {{0, {10}, "SN0", "a0", "kq-default", 2, 2, 0x1000000},
                   {1, {}, "SN1", "a1", "kq-default", 2, 2, 0},
                   {2, {20}, "SN2", "a2", "kq-default", 0, 0, 0},
                   {3, {30}, "SN3", "a3", "kq-default", 2, 3, 0},
                   {4, {40}, "SN4", "a4", "kq-default", 2, 0, 0}};
        // Each row starts with the array and the controller id. Ids 0, 1 and 3 of array 0 are the
        // ones named 0A, 0B and 1B. PathState picks controller 1 of array 0 by its position in
        // this list, so new rows should not be put before it.
        tpgs_ = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {2, 0}, {3, 0, 1, 0, "ctrlA"}, {3, 1, 1, 0, "ctrlB"},
                 {4, 0}, {4, 1}, {4, 2}};
        // Each row is a path id, its array and its controller. Path 16 points at controller 5,
        // which array 0 does not have, and path 17 is the one path on controller 3.
        phy_ = {{1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 1},
                {8, 1, 0}, {9, 1, 0}, {10, 2, 0}, {11, 3, 0}, {12, 3, 1}, {13, 4, 0}, {14, 4, 2},
                {15, 4, 1}, {16, 0, 5}, {17, 0, 3}};
        // The changes below must follow the assignment of phy_, since they work on its elements.
        // Port type 3 makes a path iSCSI and 6 makes it RoCE, which PathState refuses to enable
        // and to disable respectively.
        Phy(3).portType = 3;
        Phy(4).portType = 6;
        // Status 0 is a faulty path and enable 0 a disabled one. They are kept on separate paths
        // because phypathnormal has a different refusal for each.
        Phy(5).status = 0;
        Phy(6).enable = 0;
        // A path without LUNs is reported as not existing, although it is in the list.
        Phy(7).lunNum = 0;
        Phy(8).enable = 0;
        Phy(14).shared = 1;
        Phy(15).lunNum = 0;
    }
    // Looks the path up by its id, not by its position, and returns a reference so that the caller
    // can change the entry in place. An unknown id throws, so a typing error in a test ends it
    // instead of changing nothing.
    uiltest::TopoPhyPath &Phy(uint32_t id)
    {
        for (auto &p : phy_)
            if (p.id == id) return p;
        throw std::runtime_error("no path");
    }
};

TEST_F(SetStateTest, PhyPathNormal)
{
    const std::string h = "53415113 ";
    // The columns are the command, the answers, the output, the result, the log lines and the
    // requests sent. Word errors and a declined question leave no log line, while a refused path
    // is logged with result 0 before the question is ever asked. In the last row "yes" is not an
    // answer, so the question comes twice. Its text begins with a line break, so cutting that off
    // after an explicit "\n" leaves a single break between the two.
    Expect({
        {"set phypathnormal", "", kNormalUsage, 0, {}, {}},
        {"set phypathnormal path_id=1 x", "", kNormalUsage, 0, {}, {}},
        {"set phypathnormal path_id=1,2", "", "Error: You can't input more than 1 ids\n" + kNormalUsage, 0, {}, {}},
        {"set phypathnormal path_id=16384", "", "Error: 16384 is out of range\n" + kNormalUsage, 0, {}, {}},
        {"set phypathnormal id=1", "", "Error: Invalid input --- id!\n" + kNormalUsage, 0, {}, {}},
        {"set phypathnormal=1 path_id=1", "", "Error: Input Option is not supported.\n" + kUsage, 0, {}, {}},
        {"set phypathnormal path_id=99", "", "The path whose ID is 99 does not exist.\n", 0,
         {h + "0 set phypathnormal path_id=99"}, {}},
        {"set phypathnormal path_id=5", "", "The state of the path 5 is fault and cannot be set to normal.\n", 0,
         {h + "0 set phypathnormal path_id=5"}, {}},
        {"set phypathnormal path_id=6", "", "The state of the path 6 is disable and cannot be set to normal.\n", 0,
         {h + "0 set phypathnormal path_id=6"}, {}},
        {"set phypathnormal path_id=7", "", "The path whose ID is 7 does not exist.\n", 0,
         {h + "0 set phypathnormal path_id=7"}, {}},
        {"set phypathnormal path_id=1", "n\n", kAsk + "\n", 1, {}, {}},
        // The end of input answers "n".
        {"set phypathnormal path_id=1", "", kAsk + "\n", 1, {}, {}},
        {"set phypathnormal path_id=1", "yes\ny\n", kAsk + "\n" + kAsk.substr(1) + "\n" + kOk, 1,
         {h + "1 set phypathnormal path_id=1"}, {kSetIoState}},
    });
    // Refused by the driver: a disabled path prints guidance without a line end and succeeds.
    commonResult_[kSetIoState] = 1047;
    // The request was sent and refused, so it appears in the last column and the log line carries
    // 0, although the command itself returns 1.
    Expect({{"set phypathnormal path_id=1", "y\n",
             kAsk + "\nA disabled path cannot be recovered by this command. Please run the set pathstate command "
                    "to clear the status of the path first.",
             1, {h + "0 set phypathnormal path_id=1"}, {kSetIoState}}});
    // A refusal that has no text of its own ends in the internal error and the result 0.
    commonResult_[kSetIoState] = 1031;
    Expect({{"set phypathnormal path_id=1", "y\n", kAsk + "\nFailed to execute the command due to internal errors.\n",
             0, {h + "0 set phypathnormal path_id=1"}, {kSetIoState}}});
}

TEST_F(SetStateTest, PathState)
{
    // Enabling and disabling are logged as two different events, so each expected line has to
    // start with the one that fits its command.
    const std::string en = "5341510a ", dis = "5341510b ";
    // Has to be done before the rows run. Paths 2 and 3 both belong to this controller, but only
    // path 2 is refused because of it. Path 3 is turned down as iSCSI, which shows that the port
    // type is checked before the controller.
    tpgs_[1].enable = 0;  // controller 1 of array 0
    Expect({
        {"set pathstate=on path_id=1", "", kPathUsage, 0, {}, {}},
        {"set pathstate=enable", "", kPathUsage, 0, {}, {}},
        {"set pathstate=enable path_id=1,2", "", "Error: You can't input more than 1 ids\n" + kPathUsage, 0, {}, {}},
        {"set pathstate=enable path_id=99", "", "The path whose ID is 99 does not exist.\n", 0,
         {en + "0 set pathstate=enable path_id=99"}, {}},
        {"set pathstate=enable path_id=3", "", "Enabling an iSCSI path is not supported.\n", 0,
         {en + "0 set pathstate=enable path_id=3"}, {}},
        {"set pathstate=disable path_id=4", "", "Disabling an RoCE path is not supported.\n", 0,
         {dis + "0 set pathstate=disable path_id=4"}, {}},
        {"set pathstate=disable path_id=10", "", "The disk array of this version does not support this function.\n",
         0, {dis + "0 set pathstate=disable path_id=10"}, {}},
        // An array without LUNs: its disabled path comes back without the controller test, but
        // nothing else may change there.
        {"set pathstate=enable path_id=8", "", kOk, 1, {en + "1 set pathstate=enable path_id=8"}, {kSetPathState}},
        {"set pathstate=disable path_id=9", "", "The disk array whose ID is 1 does not exist.\n", 0,
         {dis + "0 set pathstate=disable path_id=9"}, {}},
        {"set pathstate=enable path_id=2", "",
         "The path cannot be enabled since the controller is in the disabled state.\n", 0,
         {en + "0 set pathstate=enable path_id=2"}, {}},
        {"set pathstate=enable path_id=16", "", "The controller whose ID is 5 does not exist.\n", 0,
         {en + "0 set pathstate=enable path_id=16"}, {}},
        {"set pathstate=disable path_id=1", "", kOk + kRestart, 1, {dis + "1 set pathstate=disable path_id=1"},
         {kSetPathState}},
        {"set pathstate=enable path_id=1", "", kOk, 1, {en + "1 set pathstate=enable path_id=1"}, {kSetPathState}},
    });
    // From here on the driver answers each path state request with 1029, which is explained to the
    // user as a missing backup path. The braces around the id are part of the printed text.
    commonResult_[kSetPathState] = 1029;
    Expect({{"set pathstate=disable path_id=1", "",
             "Disable path {1} failed.\nPlease ensure that it has an available backup path to keep the continuity "
             "of application.\n",
             0, {dis + "0 set pathstate=disable path_id=1"}, {kSetPathState}}});
    // Now the call that carries the request fails as a whole. The 1029 set above is still in place
    // but no longer reaches the user, so the first line stands alone without any advice.
    failCodes_.insert(VXIOC_CMD_COMMON);
    Expect({{"set pathstate=enable path_id=1", "", "Enable path {1} failed.\n", 0,
             {en + "0 set pathstate=enable path_id=1"}, {kSetPathState}}});
}

TEST_F(SetStateTest, TpgState)
{
    const std::string en = "5341510d ", dis = "5341510e ";
    // How a controller is named depends on its array. Array 0 takes names such as 1B. Array 3
    // takes the reported name, so "1" is refused there although ctrlB has that id. Array 4 takes
    // numbers, and its controllers 1 and 2 count as missing because their paths have no LUN or are
    // shared. Array 300 is refused without a log line, whereas the equally unknown array 9 gets
    // one.
    Expect({
        {"set tpgstate=enable array_id=0", "", kTpgUsage12, 0, {}, {}},
        {"set tpgstate=on array_id=0 tpg_id=0A", "", kTpgUsage12, 0, {}, {}},
        {"set tpgstate=enable array_id=0,1 tpg_id=0A", "", "Error: You can't input more than 1 ids\n" + kTpgUsage12,
         0, {}, {}},
        {"set tpgstate=enable array_id=300 tpg_id=A", "", "The disk array whose ID is 300 does not exist.\n", 0, {},
         {}},
        {"set tpgstate=enable array_id=0 tpg_id=0A,0B", "", "Error: You can't input more than 1 ids\n", 0, {}, {}},
        {"set tpgstate=enable array_id=0 tpgid=0A", "", kTpgUsage11, 0, {}, {}},
        {"set tpgstate=disable array_id=0 tpg_id=1B", "", kOk, 1, {dis + "1 set tpgstate=disable array_id=0 tpg_id=1B"},
         {kSetTpgState}},
        {"set tpgstate=disable array_id=0 tpg_id=8A", "", "The controller whose ID is 8A does not exist.\n", 0,
         {dis + "0 set tpgstate=disable array_id=0 tpg_id=8A"}, {}},
        {"set tpgstate=enable array_id=0 tpg_id=1C", "", "The controller whose ID is 1C does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=0 tpg_id=1C"}, {}},
        {"set tpgstate=enable array_id=3 tpg_id=ctrlB", "", kOk, 1, {en + "1 set tpgstate=enable array_id=3 tpg_id=ctrlB"},
         {kSetTpgState}},
        {"set tpgstate=enable array_id=3 tpg_id=1", "", "The controller whose ID is 1 does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=3 tpg_id=1"}, {}},
        {"set tpgstate=enable array_id=4 tpg_id=0", "", kOk, 1, {en + "1 set tpgstate=enable array_id=4 tpg_id=0"},
         {kSetTpgState}},
        {"set tpgstate=enable array_id=4 tpg_id=1", "", "The controller whose ID is 1 does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=4 tpg_id=1"}, {}},
        {"set tpgstate=enable array_id=4 tpg_id=2", "", "The controller whose ID is 2 does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=4 tpg_id=2"}, {}},
        {"set tpgstate=enable array_id=4 tpg_id=300", "", "The controller whose ID is 300 does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=4 tpg_id=300"}, {}},
        {"set tpgstate=enable array_id=4 tpg_id=x", "", "Error: The disk array whose ID is x does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=4 tpg_id=x"}, {}},
        {"set tpgstate=enable array_id=9 tpg_id=0", "", "The disk array whose ID is 9 does not exist.\n", 0,
         {en + "0 set tpgstate=enable array_id=9 tpg_id=0"}, {}},
    });
    // 1029 has its own meaning for controllers: the one to be disabled is the last that is left.
    // The first line names both the controller and its array.
    commonResult_[kSetTpgState] = 1029;
    Expect({{"set tpgstate=disable array_id=4 tpg_id=0", "",
             "Disable controller {0} of array {4} failed.\nThe target controller of the disabled operation is the "
             "last, remaining controller connected to the device and therefore, cannot be placed in the disabled "
             "status.\n",
             0, {dis + "0 set tpgstate=disable array_id=4 tpg_id=0"}, {kSetTpgState}}});
    // The meaning of a code depends on the request. 1047 stood for a disabled path in
    // PhyPathNormal, and here it stands for a disabled HBA.
    commonResult_[kSetTpgState] = 1047;
    Expect({{"set tpgstate=enable array_id=4 tpg_id=0", "",
             "Enable controller {0} of array {4} failed.\nThe controller cannot be disabled or enable when there is "
             "any hba in disabled status.\n",
             0, {en + "0 set tpgstate=enable array_id=4 tpg_id=0"}, {kSetTpgState}}});
}

// The controller in the operation log: the reported name when there is one, else the text typed.
TEST_F(SetStateTest, TpgStateLogNamesTheController)
{
    // Asserting the results first makes sure that two commands worked and the third failed before
    // their log lines are compared by position.
    ASSERT_EQ(Run("set tpgstate=disable array_id=0 tpg_id=1B").result, 1);
    ASSERT_EQ(Run("set tpgstate=enable array_id=3 tpg_id=ctrlB").result, 1);
    ASSERT_EQ(Run("set tpgstate=enable array_id=0 tpg_id=7A").result, 0);
    const auto lines = OperLines();
    // The failed command is logged too, which makes three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("| Disable controller 1B(array ID = 0)"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("| Enable controller ctrlB(array ID = 3)"));
    // There is no controller 7A, so no reported name can be found and the typed text is logged.
    // The line still says "Enable", as it describes the request and leaves the outcome to the
    // result field.
    EXPECT_THAT(lines[2], ::testing::EndsWith("| Enable controller 7A(array ID = 0)"));
}

}  // namespace
}  // namespace mpclitest

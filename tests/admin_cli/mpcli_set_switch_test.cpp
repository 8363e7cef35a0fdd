// Function switch commands: the two confirmed switches with their questions, the shortest I/O path
// with its level, and the end of a disk's I/O suspension with the disk ids it takes.
#include <gmock/gmock.h>

#include "mpcli_config_env.h"

namespace mpclitest {
namespace {

// Each test feeds whole command lines to Run and compares the printed text, the result, the stored
// keys and the operation log. Refused lines and declined questions share one table given to
// ExpectNothingChanged. Failures are staged through refuseKey_ and refuseCode_, which have to be
// set before the Run they should hit. Log entries pile up over the runs of a test, so a test
// either removes the log between runs or counts the entries of all its runs.
constexpr const char *kOk = "Succeeded in executing the command.\n";
const std::string kAlarmUsage = "Error: Invalid input!\nUsage:\n    -- set alarmenable={on|off}\n";
const std::string kRelUsage = "Error: Invalid input!\nUsage:\n    -- set path_reliability_enable={on|off}\n";
const std::string kStopUsage = "Error: Invalid input!\nUsage:\n    -- set stop_iosuspension <disk_id>\n";
const std::string kShortestUsage =
    "Error: Invalid input!\nUsage:\n    -- set shortest_iopath=on [level={tpg|port}]\n"
    "    -- set shortest_iopath=off\n";
const std::string kAlarmOn =
    "\nIf you open alarm enable, the host would push alarm to the array. \n"
    "Are you sure you want to continue? [y,n]: \n";
// The last line end is not part of the question. When the answer Y makes the command ask again,
// the first copy appears without it, which is why the refusal table cuts one character before
// joining two copies.
const std::string kAlarmOff =
    "\nIf you close alarm enable, the host would not push alarm to the array, and the alarm in array "
    "will not be cleared. \nAre you sure you want to continue? [y,n]: \n";
const std::string kRelOff =
    "\nIf you close reliability enable, this would abandon the path reliability check and may infect "
    "the performance. \nAre you sure you want to continue? [y,n]: \n";
const std::string kRelOn =
    "\nIf you open reliability enable, this would recover the path reliability check. \n"
    "Are you sure you want to continue? [y,n]: \n";

class SetSwitchTest : public ConfigCmdEnv {
 protected:
    std::string Common(const std::string &key) const { return Stored(100, "", key); }
};

TEST_F(SetSwitchTest, RefusedWordsAndUnansweredQuestionsChangeNothing)
{
    // A row holds the line and its expected text, and for the questions also the typed answers and
    // the result, which is 1 because declining is not a failure. The id 16384 is refused here and
    // 16383 is accepted in StopIoSuspensionOfADisk, so the two tests together pin the upper end of
    // the range.
    ExpectNothingChanged({
        {"set alarmenable=ON", kAlarmUsage},
        {"set alarmenable=1", kAlarmUsage},
        {"set alarmenable=enable", kAlarmUsage},
        {"set alarmenable=on vlun_id=1", kAlarmUsage},
        {"set path_reliability_enable=off array_id=0", kRelUsage},
        {"set path_reliability_enable=of", kRelUsage},
        {"set shortest_iopath=off level=port", kShortestUsage},
        {"set shortest_iopath=on level=ctrl", kShortestUsage},
        {"set shortest_iopath=on lvl=tpg", kShortestUsage},
        {"set shortest_iopath=on level=tpg x", kShortestUsage},
        {"set shortest_iopath=1", kShortestUsage},
        // "n", another line then "n", and the end of input: exit 0, nothing changed.
        {"set alarmenable=on", kAlarmOn, "n\n", 1},
        {"set alarmenable=off", kAlarmOff.substr(0, kAlarmOff.size() - 1) + kAlarmOff, "Y\nn\n", 1},
        {"set path_reliability_enable=on", kRelOn, "", 1},
        // Word errors of stop_iosuspension: a missing, extra or malformed id (a disk name among
        // them) shows the form; nothing is sent.
        {"set stop_iosuspension", kStopUsage},
        {"set stop_iosuspension 1 2", kStopUsage},
        {"set stop_iosuspension varnexa", kStopUsage},
        {"set stop_iosuspension abc", kStopUsage},
        {"set stop_iosuspension 12abc", kStopUsage},
        {"set stop_iosuspension -1", kStopUsage},
        {"set stop_iosuspension 16384", kStopUsage},
        {"set stop_iosuspension 1234567890", kStopUsage},
    });
}

TEST_F(SetSwitchTest, SwitchesAreStoredAndLogged)
{
    const struct {
        const char *line;
        const char *answers;
        std::string out;
        std::string oper;
        std::vector<std::string> items;
    } cases[] = {
        {"set alarmenable=off", "y\n", kAlarmOff + kOk + "Please clear the alarm in the array manually, thanks.\n",
         "5341514e 1 set alarmenable=off", {"alarmenable=0"}},
        {"set alarmenable=on", "y\n", kAlarmOn + kOk, "5341514e 1 set alarmenable=on", {"alarmenable=1"}},
        {"set path_reliability_enable=off", "y\n", kRelOff + kOk, "53415151 1 set path_reliability_enable=off",
         {"reliabilityenable=0"}},
        {"set shortest_iopath=on", "", kOk, "53415171 1 set shortest_iopath=on",
         {"shortest_iopath=1", "shortest_iopath_level=port"}},
        {"set shortest_iopath=on level=tpg", "", kOk, "53415171 1 set shortest_iopath=on level=tpg",
         {"shortest_iopath=1", "shortest_iopath_level=tpg"}},
        {"set shortest_iopath=off", "", kOk, "53415171 1 set shortest_iopath=off",
         {"shortest_iopath=0", "shortest_iopath_level=port"}},
    };
    // The order of the rows matters, since the loop clears the log but not the configuration:
    // shortest_iopath=off follows level=tpg, so finding port afterwards shows that turning the
    // switch off also puts the level back.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, OperHeads would also return the entries of earlier rows, and the
        // comparison with a single head would fail from the second row on.
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        const Ran r = Run(c.line, c.answers);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(OperHeads(), std::vector<std::string>{c.oper});
        for (const std::string &kv : c.items) {
            const size_t eq = kv.find('=');
            EXPECT_EQ(Common(kv.substr(0, eq)), kv.substr(eq + 1));
        }
    }
}

// The level fails after the switch was written: the switch stays, the failure is logged.
TEST_F(SetSwitchTest, FailedLevelKeepsTheSwitch)
{
    refuseKey_ = "shortest_iopath_level";
    const Ran r = Run("set shortest_iopath=off");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(Common("shortest_iopath"), "0");
    EXPECT_EQ(Common("shortest_iopath_level"), "<none>");
    EXPECT_EQ(OperHeads(), std::vector<std::string>{"53415171 0 set shortest_iopath=off"});
}

// The word is the driver's disk id (here disk 100 + v of vlun v), not the vlun id: an id that
// names no disk is named and never reaches the driver's change.
TEST_F(SetSwitchTest, StopIoSuspensionOfADisk)
{
    // Disk ids are 100 plus the vlun id, so this vlun supplies disk 16383, the highest id the
    // command takes; without it that word would be answered as a disk that does not exist.
    vluns_[16283] = {kWwn2, 1, 38};
    // 0101 must be read as decimal 101, the disk of vlun 1, and not as octal 65.
    for (const char *word : {"100", "0101", "16383"}) {
        sent_.clear();
        const Ran r = Run(std::string("set stop_iosuspension ") + word);
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.result, 1) << word;
        // A fatal check, because sent_.back() below is undefined on an empty list.
        ASSERT_EQ(Count(VXIOC_CMD_TURN_OFF_IO_SUSPENSION), 1u) << word;
        EXPECT_EQ(sent_.back().code, VXIOC_CMD_TURN_OFF_IO_SUSPENSION);
        EXPECT_EQ(sent_.back().As<uint32_t>(), std::stoul(word));
    }
    // 0 and 2 are vlun ids here, with disks 100 and 102, so a command that took the word for a
    // vlun id would wrongly succeed.
    for (const char *word : {"0", "2", "12"}) {
        sent_.clear();
        const Ran r = Run(std::string("set stop_iosuspension ") + word);
        EXPECT_EQ(r.out, std::string("The disk whose ID is ") + word + " does not exist.\n");
        EXPECT_EQ(r.result, 0) << word;
        EXPECT_EQ(Count(VXIOC_CMD_TURN_OFF_IO_SUSPENSION), 0u) << word;
    }
    // Disk 101 was accepted above as 0101, so only the driver's refusal can make this run fail.
    refuseCode_ = VXIOC_CMD_TURN_OFF_IO_SUSPENSION;
    const Ran r = Run("set stop_iosuspension 101");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.result, 0);
    const auto oper = OperHeads();
    // Three accepted words, three unknown disks and one refused change make seven entries, as the
    // log is not removed in this test. Entry 5 is therefore the word 12 and entry 6 the refused
    // 101.
    ASSERT_EQ(oper.size(), 7u);
    EXPECT_EQ(oper[0], "53415154 1 set stop_iosuspension 100");
    EXPECT_EQ(oper[5], "53415154 0 set stop_iosuspension 12");
    EXPECT_EQ(oper[6], "53415154 0 set stop_iosuspension 101");
    EXPECT_NE(OperLines()[0].find("Close {"), std::string::npos);
}

}  // namespace
}  // namespace mpclitest

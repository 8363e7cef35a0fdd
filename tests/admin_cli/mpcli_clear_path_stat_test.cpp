// "clear path_statistic" against a fake topology: every path of every array, chosen paths and
// chosen arrays, with the screen messages, the summary and one operation-log line per attempt.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../tarq/common/inc/vxioc_topology.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_test_env.h"
#include "uil_fake_topology.h"

namespace mpclitest {
namespace {

// Runs the command through MPCLI_NewCmd with the driver answered from memory. SetUp wraps the
// driver function: clear requests are recorded in cleared_ and answered from phy_ and refuse_, and
// other requests go on to the fake topology. Tests set up the arrays and failures, call Clear for
// the screen text and result, then compare cleared_ and the log lines read by Oper. Both cleared_
// and the log grow from call to call within a test, so a test with several calls must empty them
// or allow for earlier entries.
class ClearPathStatTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
        // Array 0: paths 1, 2, 3; array 4: path 9; array 5: none.
        arrays_ = {{0, {}}, {4, {}}, {5, {}}};
        phy_ = {{1, 0, 0}, {2, 0, 1}, {3, 0, 0}, {9, 4, 0}};
        // Taken by copy before driver_ is replaced. Calling driver_ from inside the new function
        // would call itself without end.
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &r) {
            if (code != VXIOC_CMD_CLEAR_PHYPATH_STAT) return inner(code, r);
            const uint32_t id = *reinterpret_cast<const uint32_t *>(r.data());
            // Recorded before the answer is chosen, so refused and unknown ids show up in cleared_
            // too.
            cleared_.push_back(id);
            // 1024 means the path was cleared. A refused id and an unknown one both get 1030, and
            // the command prints "does not exist" for either.
            for (const uiltest::TopoPhyPath &p : phy_)
                if (p.id == id && refuse_.count(id) == 0) return 1024;
            return 1030;
        };
    }
    void TearDown() override
    {
        // The hooks are set through a free function and are not part of the fixture, so they have
        // to be reset here or they would stay in force for later tests.
        MPCLI_SetIdHooks(nullptr, nullptr);
        FakeTopologyEnv::TearDown();
    }
    // expect is the result of the command, not of the clearing: it is 1 even when some paths fail,
    // and 0 for wrong arguments or when the array ids cannot be read.
    std::string Clear(const std::string &line, uint8_t expect)
    {
        std::vector<std::string> words = {"clear"};
        std::istringstream in(line);
        // Splits at blanks, so a trailing blank adds no empty word.
        for (std::string w; in >> w;) words.push_back(w);
        Words w(words);
        return Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), expect) << line; });
    }
    // "<result> <description>" of each operation-log line.
    std::vector<std::string> Oper() const
    {
        // If the log does not exist the stream fails at once and the result is empty, which is
        // what the wrong-argument test expects.
        std::ifstream in(Under("/opt/Varnex_NVMe/log/oper_log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            // Fields are written as "[a] [b] [c]". Starting at 1 skips the first bracket and
            // adding 3 skips "] [". The last field ends before the closing bracket, after which at
            // passes the end of the line.
            for (size_t at = 1, next; at < line.size(); at = next + 3) {
                next = line.find("] [", at);
                if (next == std::string::npos) next = line.size() - 1;
                f.push_back(line.substr(at, next - at));
            }
            EXPECT_EQ(f.size(), 10u) << line;
            // A fatal assertion cannot be used in a function that returns a value, so this check
            // keeps f[9] from being read in a short line.
            if (f.size() == 10) {
                EXPECT_EQ(f[5], "1396789604") << line;
                // The result is put before the description, so expected strings begin with 1 for
                // success and 0 for failure.
                out.push_back(f[9] + " " + f[7]);
            }
        }
        return out;
    }
    std::vector<uint32_t> cleared_;
    std::set<uint32_t> refuse_;
};

TEST_F(ClearPathStatTest, ChosenPathsInOrderWithALinePerAttempt)
{
    // Path 7 fails in the middle without stopping the run, and the repeated 3 is cleared and
    // logged twice: ids are neither merged nor sorted.
    EXPECT_EQ(Clear("path_statistic path_id=3,7,3", 1),
              "The path whose ID is 7 does not exist.\n"
              "Statistics of some specified paths cleared unsuccessfully.\n");
    EXPECT_EQ(cleared_, (std::vector<uint32_t>{3, 7, 3}));
    EXPECT_EQ(Oper(), (std::vector<std::string>{"1 Clear path statistic for path id 3",
                                                "0 Clear path statistic for path id 7",
                                                "1 Clear path statistic for path id 3"}));
    // Path 9 is on another array, which a path id does not need to name. The failure of the
    // previous call must not affect this summary.
    EXPECT_EQ(Clear("path_statistic path_id=9", 1), "Statistics of all specified paths cleared successfully.\n");
}

TEST_F(ClearPathStatTest, ChosenArraysEveryPathOnceAndEachMissingArray)
{
    refuse_ = {1};  // the first path fails; the others are still cleared
    // Arrays are handled in the order given. Array 0 gives one log line per path, while arrays 8
    // and 5 have no path to name and give one line each under the array id.
    EXPECT_EQ(Clear("path_statistic array_id=0,8,5", 1),
              "The path whose ID is 1 does not exist.\n"
              "The disk array whose ID is 8 does not exist.\n"
              "There is no path on the disk array whose ID is 5.\n"
              "Statistics of some specified arrays cleared unsuccessfully.\n");
    EXPECT_EQ(cleared_, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Oper(), (std::vector<std::string>{"0 Clear path statistic for path id 1",
                                                "1 Clear path statistic for path id 2",
                                                "1 Clear path statistic for path id 3",
                                                "0 Clear path statistic for array id 8",
                                                "0 Clear path statistic for array id 5"}));
}

// Each failure of the array forms on its own: it alone must turn the summary to its "some" form,
// with its own message and operation-log line, and a pass without failures must stay "all".
TEST_F(ClearPathStatTest, EachArrayFailureAloneMakesTheSummaryUnsuccessful)
{
    const std::string someChosen = "Statistics of some specified arrays cleared unsuccessfully.\n";
    const std::string someAll = "Statistics of some paths cleared unsuccessfully.\n";
    const std::string internal = "Failed to execute the command due to internal errors.\n";
    const std::string path = "Clear path statistic for path id ", array = "Clear path statistic for array id ";
    // arrays lists the arrays that exist, refuse the paths the driver turns down, and failList the
    // arrays whose path list cannot be read. Chosen arrays follow the order of the command, so
    // "array_id=4,0" clears 9 before 1, 2 and 3; without an argument the order is that of arrays_.
    const struct {
        const char *name, *line;
        std::vector<uint32_t> arrays;
        std::set<uint32_t> refuse, failList;
        std::string out;
        std::vector<uint32_t> cleared;
        std::vector<std::string> oper;
    } cases[] = {
        {"chosen arrays, none failing", "array_id=4,0", {0, 4}, {}, {},
         "Statistics of all specified arrays cleared successfully.\n", {9, 1, 2, 3},
         {"1 " + path + "9", "1 " + path + "1", "1 " + path + "2", "1 " + path + "3"}},
        {"only a missing array", "array_id=8", {0, 4}, {}, {},
         "The disk array whose ID is 8 does not exist.\n" + someChosen, {}, {"0 " + array + "8"}},
        {"a missing array after a good one", "array_id=4,8", {0, 4}, {}, {},
         "The disk array whose ID is 8 does not exist.\n" + someChosen, {9}, {"1 " + path + "9", "0 " + array + "8"}},
        {"only an array without paths", "array_id=5", {0, 4, 5}, {}, {},
         "There is no path on the disk array whose ID is 5.\n" + someChosen, {}, {"0 " + array + "5"}},
        {"only a refused path", "array_id=4", {0, 4}, {9}, {},
         "The path whose ID is 9 does not exist.\n" + someChosen, {9}, {"0 " + path + "9"}},
        {"only an unreadable path list", "array_id=4", {0, 4}, {}, {4},
         internal + someChosen, {}, {"0 " + array + "4"}},
        {"every array, none failing", "", {0, 4}, {}, {}, "Statistics of all paths cleared successfully.\n",
         {1, 2, 3, 9}, {"1 " + path + "1", "1 " + path + "2", "1 " + path + "3", "1 " + path + "9"}},
        {"every array, only one without paths", "", {0, 4, 5}, {}, {},
         "There is no path on the disk array whose ID is 5.\n" + someAll, {1, 2, 3, 9},
         {"1 " + path + "1", "1 " + path + "2", "1 " + path + "3", "1 " + path + "9", "0 " + array + "5"}},
        {"every array, only an unreadable path list", "", {0, 4}, {}, {0}, internal + someAll, {9},
         {"0 " + array + "0", "1 " + path + "9"}},
        {"every array, only a refused path", "", {0, 4}, {3}, {},
         "The path whose ID is 3 does not exist.\n" + someAll, {1, 2, 3, 9},
         {"1 " + path + "1", "1 " + path + "2", "0 " + path + "3", "1 " + path + "9"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        arrays_.clear();
        // Only the ids change from row to row. The paths still come from phy_ as SetUp left it, so
        // array 5 has none in any row.
        for (uint32_t id : c.arrays) arrays_.push_back({id, {}});
        refuse_ = c.refuse;
        failPhyPathIdArrays_ = c.failList;
        cleared_.clear();
        // Oper reads the whole file, so lines of the previous row would otherwise be counted in
        // this one.
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        EXPECT_EQ(Clear(std::string("path_statistic ") + c.line, 1), c.out);
        EXPECT_EQ(cleared_, c.cleared);
        EXPECT_EQ(Oper(), c.oper);
    }
}

TEST_F(ClearPathStatTest, EveryPathOfEveryArray)
{
    // Array 4 cannot be read and array 5 is empty, which leaves the three paths of array 0.
    failPhyPathIdArrays_ = {4};
    EXPECT_EQ(Clear("path_statistic", 1),
              "Failed to execute the command due to internal errors.\n"
              "There is no path on the disk array whose ID is 5.\n"
              "Statistics of some paths cleared unsuccessfully.\n");
    EXPECT_EQ(cleared_, (std::vector<uint32_t>{1, 2, 3}));
    // Three lines for the paths of array 0 and one each for arrays 4 and 5.
    EXPECT_EQ(Oper().size(), 5u);
    failPhyPathIdArrays_.clear();
    arrays_ = {{0, {}}};
    EXPECT_EQ(Clear("path_statistic", 1), "Statistics of all paths cleared successfully.\n");
    arrays_.clear();
    EXPECT_EQ(Clear("path_statistic", 1), "Can't find any array.\n");
    // Earlier lines are still in the log, so only the last is compared. It ends in a blank because
    // no id follows.
    EXPECT_EQ(Oper().back(), "0 Clear path statistic ");
    // Failing to read the array ids is not the same as finding no array: the result is 0 and
    // nothing is printed.
    failCodes_ = {VXIOC_CMD_GET_ARRAY_IDS};
    EXPECT_EQ(Clear("path_statistic", 0), "");
}

TEST_F(ClearPathStatTest, WrongArgumentsChangeNothing)
{
    const std::string usage = "Usage:\n   -- clear path_statistic [path_id=<ID1,ID2,...>|array_id=<ID1,ID2,...>]\n";
    const std::string invalid = "Error: Invalid input!\n" + usage;
    // An empty list, or one of commas alone, gives just the usage. Nine ids exceed the limit of 8
    // and have their own message. An unknown key, a key without "=" and a second argument are
    // invalid input.
    const struct {
        std::string line, out;
    } cases[] = {
        {"path_statistic path_id=", usage},
        {"path_statistic array_id=,", usage},
        {"path_statistic path_id=1,2,3,4,5,6,7,8,9", "Error: You can't input more than 8 ids\n" + usage},
        {"path_statistic vlun_id=1", invalid},
        {"path_statistic path_id", invalid},
        {"path_statistic path_id=1 path_id=2", invalid},
    };
    for (const auto &c : cases) EXPECT_EQ(Clear(c.line, 0), c.out) << c.line;
    // Checked once after all six lines: none of them may have reached the driver or the operation
    // log.
    EXPECT_TRUE(cleared_.empty());
    EXPECT_TRUE(Oper().empty());
}

}  // namespace
}  // namespace mpclitest

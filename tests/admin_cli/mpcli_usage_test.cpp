// The usage text against its committed copy, its layout, the help text of every table row, and
// the help handlers' answers and refusals.
#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <sstream>

#include "mpcli_help.h"
#include "mpcli_test_env.h"
#include "mpcli_usage.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::Words;

// Reads the committed usage text byte for byte. A file that cannot be opened gives an empty string
// and no error of its own, so the callers have to notice: one test asserts that the text is not
// empty, the layout test fails on its first line.
std::string Golden()
{
    std::ifstream in(MPCLI_USAGE_GOLDEN, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Ends after a single newline. A case whose handler prints an empty line after the refusal adds
// the second newline itself.
const std::string kHelpInvalid =
    "Error: Invalid input!\n Usage:\n"
    "help [command] [subcommand]            --  Print help message.\n";

class MpcliUsage : public CliEnv {
 protected:
    // Sends the words through the dispatcher, as a typed command would go, and returns what was
    // printed with whole usage texts shortened to kUsage. The return code is compared with expect
    // on the way: 1 for an accepted command, 0 for a refused one.
    std::string Run(std::vector<std::string> words, uint8_t expect)
    {
        // w has to outlive the call, because argv() points into the strings it stores.
        Words w(std::move(words));
        // The check runs while standard output is captured, so gtest's message about a wrong code
        // lands in the returned string, and the caller's text comparison fails as well.
        return Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), expect); });
    }
};

TEST_F(MpcliUsage, HelpAndRefusalPrintTheCommittedUsageText)
{
    const std::string golden = Golden();
    ASSERT_FALSE(golden.empty());
    // Ties the file to the text built from the head and the entries. The lines below depend on it:
    // kUsage in their results stands for UsageText(), and thereby for the committed bytes.
    EXPECT_EQ(golden, mpclitest::UsageText());
    // Equality with the bare mark means that one complete usage text was printed, with nothing
    // before or after it.
    EXPECT_EQ(Run({"help"}, 1), mpclitest::kUsage);
    EXPECT_EQ(Run({"?"}, 1), mpclitest::kUsage);
    EXPECT_EQ(Run({"nosuch"}, 0), MPCLI_MSG_NOT_SUPPORTED + mpclitest::kUsage);
    // Printed, not only held: the bytes on standard output are the committed file's.
    ::testing::internal::CaptureStdout();
    // Captured here directly, since Output() would replace the text by its mark and the bytes
    // could no longer be compared.
    MPCLI_PrintUsage();
    // Compared inside EXPECT_TRUE, so a failure reports false and does not dump both long texts.
    EXPECT_TRUE(::testing::internal::GetCapturedStdout() == golden);
    // The last entry brings its own newline and one more follows it. The layout test relies on the
    // resulting empty line to find the end.
    EXPECT_EQ(golden.substr(golden.size() - 2), "\n\n");
}

// The layout rules, line by line: a short syntax padded to 39 with "--  ", a long one alone,
// description lines of 39 blanks and "--  ", one continuation line of 43 blanks.
TEST(MpcliUsageLayout, EveryLineFollowsTheColumnRule)
{
    std::istringstream in(Golden());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Usage: [OPTION]");
    int entries = 0, continuations = 0, lines = 0;
    std::map<int, std::string> trailing;  // entry number -> blanks at the end of its syntax line
    // Sorts the lines by their first 39 columns: blank there means a description or a continuation
    // of the current entry, otherwise the line opens a new entry. The first empty line ends the
    // walk.
    while (std::getline(in, line)) {
        ++lines;
        if (line.empty()) break;
        const std::string blanks39(39, ' ');
        // compare() clamps the count to the length of the line, so a line shorter than 39 is
        // unequal here. A match proves at least 39 characters, which makes the compare at position
        // 39 valid.
        if (line.compare(0, 39, blanks39) == 0) {
            if (line.compare(39, 4, "--  ") == 0) continue;
            // Index 43 is the column where description text starts after 39 blanks and the four
            // characters "--  ", so a continuation lines up under it.
            EXPECT_EQ(line.find_first_not_of(' '), 43u) << line;
            ++continuations;
            continue;
        }
        // Counted before use, so entry numbers start at 1 and entry n is g_mpcliUsageEntry[n - 1].
        ++entries;
        // The size test comes first because compare() throws when its start lies beyond the end of
        // the line.
        if (line.size() > 39 && line.compare(39, 4, "--  ") == 0) {
            const std::string syntax = line.substr(0, 39);
            // npos + 1 wraps to 0 and would pass the length check that follows, so a blank syntax
            // needs a check of its own.
            EXPECT_NE(syntax.find_last_not_of(' '), std::string::npos);
            // At most 38 characters of syntax, which leaves at least one blank before the dashes.
            EXPECT_LT(syntax.find_last_not_of(' ') + 1, 39u) << line;
        } else {
            // A syntax of 39 or more characters leaves no room for the dashes, so it stands alone
            // and its description starts on the next line.
            EXPECT_GE(line.size(), 39u) << line;
            const size_t end = line.find_last_not_of(' ');
            // Keeps the blanks themselves: in a line of 50 characters whose last visible one has
            // index 48, end + 1 is 49 and substr(49) is one blank.
            if (end + 1 != line.size()) trailing[entries] = line.substr(end + 1);
        }
    }
    EXPECT_FALSE(std::getline(in, line));  // the empty line is the last one
    EXPECT_EQ(entries, 79);
    EXPECT_EQ(continuations, 1);
    // Trailing blanks are part of the committed text. The exact map catches an editor that strips
    // them as well as blanks added to another entry.
    EXPECT_EQ(trailing, (std::map<int, std::string>{{6, " "}, {12, " "}, {18, " "}, {19, " "}, {78, "  "}}));
    // Entry 64 has no description: the syntax line of entry 65 follows it directly.
    EXPECT_THAT(std::string(g_mpcliUsageEntry[63]), ::testing::Not(::testing::HasSubstr("--")));
}

// Each row's help text is its usage entries, joined in the order given.
TEST(MpcliRowHelp, EveryRowsHelpIsItsUsageEntries)
{
    // entries maps a keyword to entry numbers counted from 1, in the order their texts are joined;
    // twinsite takes 64, 65, 69, 66. An empty list expects an empty help text, and an empty map
    // expects that of the whole table.
    struct Row {
        const MPCLI_OPTION_T *table;
        uint32_t count;
        std::map<std::string, std::vector<int>> entries;
    } tables[] = {
        {g_mpcliShowOption, MPCLI_SHOW_ROWS,
         {{"version", {4}}, {"array", {5}}, {"path", {6}}, {"vlun", {7, 8, 9}},
          {"iostat", {10, 11}}, {"supportarraylist", {14}}, {"vxconfig", {12}}, {"event", {13}},
          {"alarmenable", {15}}, {"path_reliability_enable", {16}}, {"workerstate", {17}},
          {"io_count", {18}}, {"io_latency", {19}}, {"io_latency_threshold", {20}},
          {"shortest_iopath", {21}}}},
        {g_mpcliSetOption, MPCLI_SET_ROWS,
         {{"phypathnormal", {27}}, {"workingmode", {29}}, {"loadbalancemode", {30}},
          {"luntrespass", {31}}, {"failbackdelaytime", {32}}, {"pathstate", {26}},
          {"tpgstate", {28}}, {"iosuspensiontime", {33}}, {"ioretry", {34}},
          {"lb_io_threshold", {35}}, {"max_io_retry_timeout", {38}}, {"hld_time", {57}},
          {"hld_threshold", {58}}, {"hld_recovery_time", {59}}, {"io_latency_threshold", {42}},
          {"faulty_path_check_interval", {36}}, {"idle_path_check_interval", {37}},
          {"tod_time", {44}}, {"tod_threshold", {45}}, {"tod_recovery_time", {46}},
          {"frequent_tod_time", {47}}, {"frequent_tod_threshold", {48}},
          {"frequent_tod_recovery_time", {49}}, {"ied_time", {50}}, {"ied_min_io", {51}},
          {"ied_threshold", {52}}, {"ied_recovery_time", {53}}, {"ifd_time", {54}},
          {"ifd_threshold", {55}}, {"ifd_recovery_time", {56}}, {"sdd_threshold", {60}},
          {"sdd_recovery_time", {61}}, {"remote_controller", {62}}, {"stop_iosuspension", {}},
          {"twinsite", {64, 65, 69, 66}}, {"alarmenable", {39}},
          {"path_reliability_enable", {40}}, {"performance_record", {63}},
          {"obsolete_path_clear_delaytime", {67}}, {"shortest_iopath", {43}}}},
        {g_mpcliStartOption, MPCLI_START_ROWS,
         {{"pathcheck", {70}}, {"iosuspension", {72}}, {"diskdriverupdate", {}},
          {"rebalancelun", {71}}, {"migration", {25}}}},
        {g_mpcliClearOption, MPCLI_CLEAR_ROWS,
         {{"obsolete_path", {74}}, {"path_statistic", {78}}, {"vxconfig", {73}}, {"io_count", {75}}}},
        {g_mpcliAddOption, MPCLI_ADD_ROWS, {{"supportarraylist", {22}}}},
        {g_mpcliDelOption, MPCLI_DEL_ROWS, {{"supportarraylist", {23}}, {"vlun", {24}}}},
        {g_mpcliCheckOption, MPCLI_CHECK_ROWS, {{"status", {76}}}},
        {g_mpcliStopOption, MPCLI_STOP_ROWS, {{"iosuspension", {68}}}},
        {g_mpcliRestoreOption, MPCLI_RESTORE_ROWS, {{"vlun", {79}}}},
        {g_mpcliTopOption, MPCLI_TOP_ROWS, {}},
        {g_mpcliHelpOption, MPCLI_HELP_ROWS, {}},
    };
    for (const Row &t : tables) {
        for (uint32_t i = 0; i < t.count; ++i) {
            const std::string keyword = t.table[i].pcKeyword;
            std::string expect;
            auto it = t.entries.find(keyword);
            if (it != t.entries.end()) {
                // The numbers start at 1 and the array at 0, so entry 64 is read from index 63.
                for (int n : it->second) expect += g_mpcliUsageEntry[n - 1];
            } else {
                // A keyword that is not listed passes only where the whole map is empty. A row
                // added to another table therefore fails until its entries are listed above.
                EXPECT_TRUE(t.entries.empty()) << keyword;
            }
            EXPECT_EQ(t.table[i].pcHelp, expect) << keyword;
        }
    }
}

TEST_F(MpcliUsage, HelpHandlers)
{
    const std::string needSub = MPCLI_HELP_NEED_SUB;
    // words is the complete command with its leading "help" or "?", result the dispatcher's return
    // code, and out the text after marking. "help show" without a subcommand counts as accepted
    // although it just asks for one.
    struct Case {
        std::vector<std::string> words;
        uint8_t result;
        std::string out;
    } cases[] = {
        {{"help", "help"}, 1, MPCLI_USAGE_E01},
        {{"help", "?"}, 1, MPCLI_USAGE_E02},
        {{"?", "help"}, 1, MPCLI_USAGE_E01},
        {{"help", "quit"}, 1, MPCLI_USAGE_E03},
        {{"help", "genprkey"}, 1, MPCLI_USAGE_E77},
        {{"help", "show"}, 1, needSub},
        {{"help", "show", "vlun"}, 1, MPCLI_USAGE_E07 MPCLI_USAGE_E08 MPCLI_USAGE_E09},
        {{"help", "set", "twinsite"}, 1, MPCLI_USAGE_E64 MPCLI_USAGE_E65 MPCLI_USAGE_E69 MPCLI_USAGE_E66},
        {{"help", "set", "stop_iosuspension"}, 1, ""},
        {{"help", "start", "diskdriverupdate"}, 1, ""},
        {{"help", "restore", "vlun"}, 1, MPCLI_USAGE_E79},
        {{"help", "show", "vlun", "x"}, 0, kHelpInvalid + "\n"},
        {{"help", "help", "x"}, 0, kHelpInvalid + "\n"},
        {{"help", "genprkey", "x"}, 0, kHelpInvalid + "\n"},
        {{"help", "show", "nosuch"}, 0, MPCLI_MSG_NOT_SUPPORTED + mpclitest::kUsage},
        {{"help", "nosuch"}, 0, MPCLI_MSG_NOT_SUPPORTED + mpclitest::kUsage},
        {{"help", "a", "b", "c"}, 0, kHelpInvalid + "\n"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &w : c.words) joined += w + " ";
        EXPECT_EQ(Run(c.words, c.result), c.out) << joined;
    }
    // The restore help's refusal is one text, without the empty line of the others.
    Words tooMany{"restore", "vlun", "x"};
    // The handler is called without the dispatcher, so its words begin at the command keyword and
    // not at "help".
    EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_HelpRestore(tooMany.argc(), tooMany.argv()), 0); }), kHelpInvalid);
    Words showTooMany{"show", "vlun", "x"};
    EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_HelpShow(showTooMany.argc(), showTooMany.argv()), 0); }),
              kHelpInvalid + "\n");
}

}  // namespace

// Tab on a 120-column pseudo terminal against a small command tree: completion in place, listings
// in columns, the executable notice, the parameter prompt and the checks of parameter values,
// with the exact bytes written and the line left behind.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "mpcli_pty.h"
#include "mpcli_shell.h"
#include "mpcli_tab.h"
#include "mpcli_term.h"
#include "mpcli_test_env.h"
#include "uil_cmd_tree.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::PtyStdin;

// Each parameter exercises a different value check: valonly='true' takes a single number,
// valonly='false' a comma list, intervalmode='true' also a span such as 5-10, and an enum
// separates its options by dots. "norange=" has one number where the other ranges have two, and
// "stop" is neither executable nor has children, so Tab finds nothing to add there.
const char kTree[] =
    "<ROOT>"
    "<c name='set' exec='false'>"
    "<p name='level=' ptype='int' range='0-120000' valonly='true' exec='true' help='the level'/>"
    "<p name='ids=' ptype='int' range='1-64' valonly='false' exec='true' help='id list'/>"
    "<p name='span=' ptype='int' range='0-100' intervalmode='true' valonly='true' exec='true' "
    "help='a span'/>"
    "<p name='mode=' ptype='enum' range='on.off.offline' exec='true' help='the mode'/>"
    "<p name='name=' ptype='string' exec='true' help='a name'/>"
    "<p name='io_latency_threshold=' ptype='int' range='0-120000' valonly='true' exec='true'/>"
    "<p name='norange=' ptype='int' range='5' valonly='true' exec='true' help='no bounds'/>"
    "<c name='stop_iosuspension' exec='false'/>"
    "</c>"
    "<c name='show' exec='false'><c name='vlun' exec='true'/>"
    "<c name='version' exec='true'><c name='verbose' exec='true'/></c></c>"
    "<c name='start' exec='false'><c name='pathcheck' exec='false'/></c>"
    "<c name='stop' exec='false'/>"
    "</ROOT>";

// The bytes that erase a shown line of left and right text.
std::string Clear(size_t left, size_t right)
{
    // Output starts at the cursor, between the halves. Clear(2, 3) writes three spaces over the
    // right text, five backspaces to the start of the line, two spaces over the left text and two
    // backspaces, which leaves the cursor at the start.
    return std::string(right, ' ') + std::string(left + right, '\b') + std::string(left, ' ') +
           std::string(left, '\b');
}

std::string Pad(const std::string &word)
{
    // A word of 30 characters or more gets no padding; without the test the unsigned subtraction
    // would wrap to a huge length.
    return word + std::string(word.size() < 30 ? 30 - word.size() : 0, ' ');
}

std::string Prompt()
{
    // The count is read when the expected text is built, so it must not change between then and
    // the Tab under test.
    return "\nvarnex-nvme CLI #" + std::to_string(MPCLI_GetCmdCount()) + " >";
}

const std::string kExec = "\nCommand is executable now.";

class MpcliTab : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        UIL_CLIAssociationInit();
        ASSERT_TRUE(pty_.ok());
        UseTree(kTree);
    }
    void TearDown() override
    {
        UIL_CLIAssociationFini();
        CliEnv::TearDown();
    }
    // The loaded tree is released before the file is rewritten and read again, so a test can
    // replace the tree that SetUp loaded.
    void UseTree(const std::string &xml)
    {
        INTF_UIL_CmdTreeFini();
        WriteCmdTree(xml);
        INTF_UIL_CmdTreeInit();
    }
    struct Case {
        std::string left, right;
        std::string written;   // exactly what Tab writes
        std::string leftAfter; // "=" for the left text unchanged
        std::string rightAfter = "=";
        bool insert = true;
    };
    void Run(const Case &c)
    {
        // The mode carries over from case to case and is changed by toggling, so it is switched
        // just when it differs from the wanted one.
        if ((UIL_GetInsertMode() == 1) != c.insert) UIL_ToggleInsertMode();
        UIL_ResetCmdLine();
        UIL_SetLeftCmdLine(c.left.c_str());
        UIL_SetRightCmdLine(c.right.c_str());
        // Joins the two halves into the whole line. Tab must start from a whole line equal to left
        // plus right, the same rule that is checked after it.
        INTF_UIL_UpdateCmdLine();
        // Text still buffered from earlier would otherwise land in the captured output and break
        // the exact comparison.
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        MPCLI_KeyTabHandler();
        fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string what = "'" + c.left + "|" + c.right + "'";
        EXPECT_EQ(out, c.written) << what;
        EXPECT_EQ(INTF_UIL_GetLeftCmdLine(), c.leftAfter == "=" ? c.left : c.leftAfter) << what;
        EXPECT_EQ(INTF_UIL_GetRightCmdLine(), c.rightAfter == "=" ? c.right : c.rightAfter) << what;
        EXPECT_EQ(std::string(INTF_UIL_GetCmdLine()),
                  std::string(INTF_UIL_GetLeftCmdLine()) + INTF_UIL_GetRightCmdLine())
            << what;
    }

    // 120 columns hold four padded words of 30, which fixes the row breaks in the expected
    // listings.
    PtyStdin pty_{120, 40};
};

TEST_F(MpcliTab, CommandWords)
{
    const std::string verbs = Pad("set") + Pad("show") + Pad("start") + Pad("stop");
    // The order is alphabetical, not that of the tree, where "level=" comes first. Eight words
    // fill two rows and each row ends in a newline, while the four verbs fit in a single row and
    // get none.
    const std::string setWords = "\n" + Pad("[ids=?]") + Pad("[io_latency_threshold=?]") +
                                 Pad("[level=?]") + Pad("[mode=?]") + "\n" + Pad("[name=?]") +
                                 Pad("[norange=?]") + Pad("[span=?]") + Pad("stop_iosuspension") + "\n";
    const std::string hint =
        "\nCommand format is set stop_iosuspension <disk_id>. If the format is correct, press Enter.";
    // A single match is completed in place; several matches are listed once their common part adds
    // nothing to the typed text. Redrawn lines have their runs of spaces reduced to one. Text
    // right of the cursor suppresses the executable notice unless it is blank. Earlier words must
    // be complete, so "sh vlun" gives nothing. The hint appears wherever "set stop_iosuspension"
    // stands as whole words, hence after "show" but not for "xset".
    const Case cases[] = {
        {"", "", "\n" + verbs + Prompt(), ""},
        {"   ", "", "\n" + verbs + Prompt(), ""},
        {"sh", "", Clear(2, 0) + "show", "show"},
        {"s", "", "\n" + verbs + Prompt() + "s", "s"},
        {"st", "", "\n" + Pad("start") + Pad("stop") + Prompt() + "st", "st"},
        {"sh", "xx", Clear(2, 2) + "showxx\b\b", "show", "xx"},
        {"sh", "xx", Clear(2, 2) + "show", "show", "", false},  // overwrite mode
        {"   show    vlun", "", Clear(15, 0) + "show vlun" + kExec + Prompt() + "show vlun",
         "show vlun"},
        {"show vlun", "abc", Clear(9, 3) + "show vlunabc\b\b\b", "show vlun"},
        {"show vlun", "   ", Clear(9, 3) + "show vlun   \b\b\b" + kExec + Prompt() + "show vlun   \b\b\b",
         "show vlun"},
        {"show version", "",
         "\n" + Pad("verbose") + kExec + Prompt() + "show version ", "show version "},
        {"show", "", "\n" + Pad("version") + Pad("vlun") + Prompt() + "show ", "show "},
        {"show ", "", "\n" + Pad("version") + Pad("vlun") + Prompt() + "show ", "show "},
        {"start", "", Clear(5, 0) + "start pathcheck", "start pathcheck"},
        {"start  ", "", Clear(7, 0) + "start pathcheck", "start pathcheck"},
        {"set ", "", setWords + Prompt() + "set ", "set "},
        {"stop", "", "", "="},  // complete, not executable, nothing follows
        {"show 1.5", "", "", "="},
        {"sh vlun", "", "", "="},
        {"set stop_iosuspension", "", hint + Prompt() + "set stop_iosuspension", "="},
        {" set stop_iosuspension 12", "", hint + Prompt() + "set stop_iosuspension 12",
         "set stop_iosuspension 12"},
        {"show set stop_iosuspension", "", hint + Prompt() + "show set stop_iosuspension", "="},
        {"xset stop_iosuspension", "", "", "="},
    };
    for (const Case &c : cases) Run(c);
}

TEST_F(MpcliTab, ParameterValues)
{
    const std::string level = "\n[level=?]            the level";
    const std::string ids = "\n[ids=?]            id list";
    const std::string span = "\n[span=?]            a span";
    const std::string mode = "\n[mode=?]            the mode";
    // An accepted value of a parameter that nothing follows: the line redrawn and the notice.
    auto accepted = [](const std::string &line) {
        return Case{line, "", Clear(line.size(), 0) + line + kExec + Prompt() + line, "="};
    };
    auto prompted = [](const std::string &promptText, const std::string &line) {
        // An empty value and a refused one look alike: the parameter's help, a new prompt and the
        // line as typed.
        return Case{line, "", promptText + Prompt() + line, "="};
    };
    const std::string value256(256, '7');
    // A list takes up to eight numbers, each within the range, and empty items such as in "1,,2"
    // do not count against it. A span needs its start below its end, so 5-5 is refused, but a lone
    // 7 passes. Options match by prefix and case: "of" grows to "off", the common part of "off"
    // and "offline", and both are listed, while "off" typed in full is accepted although "offline"
    // also begins with it.
    const Case cases[] = {
        prompted(level, "set level="),
        {"set level= ", "", level + Prompt() + "set level=", "set level="},
        prompted(level, "set level=abc"),
        prompted(level, "set level=130000"),
        prompted(level, "set level=5000000000"),
        accepted("set level=500"),
        accepted("set level=+500"),
        accepted("set level=0500"),
        accepted("set level=120000"),
        accepted("set level=1=5"),
        prompted(level, "set level=" + value256),
        accepted("set ids=1,2,64"),
        prompted(ids, "set ids=1,2,65"),
        prompted(ids, "set ids=1,x"),
        prompted(ids, "set ids=1,2,3,4,5,6,7,8,9"),
        accepted("set ids=1,2,3,4,5,6,7,8"),
        accepted("set ids=1,,2"),
        accepted("set ids=,"),
        accepted("set span=5-10"),
        prompted(span, "set span=10-5"),
        prompted(span, "set span=5-5"),
        prompted(span, "set span=5-10-15"),
        prompted(span, "set span=5-101"),
        accepted("set span=7"),
        {"set mode=o", "", "\non\toff\toffline\t" + Prompt() + "set mode=o", "="},
        {"set mode=of", "", Clear(11, 0) + "set mode=off" + "\noff\toffline\t" + Prompt() + "set mode=off",
         "set mode=off"},
        accepted("set mode=off"),
        {"set mode=offl", "", Clear(13, 0) + "set mode=offline", "set mode=offline"},
        prompted(mode, "set mode=x"),
        prompted(mode, "set mode=On"),
        accepted("set name=anything"),
        // A range without two numbers gives no bounds: every value is refused.
        prompted("\n[norange=?]            no bounds", "set norange=5"),
    };
    for (const Case &c : cases) Run(c);
    // The refusal of "norange=" also leaves a log entry that quotes the range as written in the
    // tree.
    EXPECT_THAT(Bodies(), ::testing::Contains("The value range {5} is invalid."));
}

TEST_F(MpcliTab, PromptCarriesTheCommandCount)
{
    // The count is raised before the expected text is built, so Prompt() already carries the new
    // number.
    for (int i = 0; i < 3; ++i) MPCLI_IncCmdCount();
    Run({"s", "", "\n" + Pad("set") + Pad("show") + Pad("start") + Pad("stop") + Prompt() + "s", "s"});
    EXPECT_THAT(Prompt(), ::testing::EndsWith(" >"));
}

TEST_F(MpcliTab, ListingFollowsTheWindowWidth)
{
    std::vector<std::string> words;
    for (int i = 0; i < 8; ++i) words.push_back("w" + std::to_string(i));
    auto list = [&](size_t count) {
        std::vector<char *> table;
        for (size_t i = 0; i < count; ++i) table.push_back(words[i].data());
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        MPCLI_PrintByWindowSize(table.data(), static_cast<int32_t>(count));
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    };
    std::string row1, row2;
    for (int i = 0; i < 4; ++i) row1 += Pad(words[i]);
    for (int i = 4; i < 8; ++i) row2 += Pad(words[i]);
    EXPECT_EQ(list(8), row1 + "\n" + row2 + "\n");
    // A list that fits in one row ends without a newline; the eight words above needed two rows,
    // and both were ended.
    EXPECT_EQ(list(3), Pad("w0") + Pad("w1") + Pad("w2"));
    {
        // One column less than a padded word needs, yet a row still holds one word. The same
        // layout is expected below when standard input is no terminal and gives no width.
        PtyStdin narrow(29, 40);
        EXPECT_EQ(list(2), Pad("w0") + "\n" + Pad("w1") + "\n");
        EXPECT_EQ(list(1), Pad("w0"));
    }
    {
        mpclitest::StdinFrom notATerminal("");
        EXPECT_EQ(list(2), Pad("w0") + "\n" + Pad("w1") + "\n");
    }
}

TEST_F(MpcliTab, SixtyFiveCandidatesAndOptions)
{
    // 64 words that share "word" and a 65th that shares only "w": the common part is "w".
    std::string xml = "<ROOT>";
    std::vector<std::string> words;
    for (int i = 0; i < 64; ++i) {
        char w[8];
        snprintf(w, sizeof(w), "word%02d", i);
        words.push_back(w);
        xml += std::string("<c name='") + w + "' exec='true'/>";
    }
    // Sorts after "word63". If this last candidate were dropped, the common part would be "word"
    // and Tab would extend the line instead of listing.
    words.push_back("wx");
    // 65 options that all begin with "o", in the order of the range.
    const std::string tails = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_+@";
    std::string range, options = "\n";
    for (char t : tails) {
        // The dot separates options, so it must not be among the tails.
        range += std::string(range.empty() ? "" : ".") + "o" + t;
        options += std::string("o") + t + "\t";
    }
    xml += "<c name='wx' exec='true'/><c name='p' exec='false'><p name='v=' ptype='enum' range='" +
           range + "' exec='true' help='h'/></c></ROOT>";
    UseTree(xml);
    std::string listing = "\n";
    for (size_t i = 0; i < words.size(); ++i) {
        listing += Pad(words[i]);
        if (i % 4 == 3) listing += "\n";
    }
    Run({"w", "", listing + Prompt() + "w", "w"});
    // The empty line lists "p" too, first.
    std::string all = "\n" + Pad("p");
    for (size_t i = 0; i < words.size(); ++i) {
        all += Pad(words[i]);
        // "p" takes the first place of the first row, so rows end after words 2, 6, 10 and so on,
        // one earlier than in the listing above.
        if (i % 4 == 2) all += "\n";
    }
    Run({"", "", all + Prompt(), ""});
    Run({"p v=o", "", options + Prompt() + "p v=o", "="});
    // "o@" is the last of the 65 options, so its acceptance shows that the end of a long range is
    // still compared.
    Run({"p v=o@", "", Clear(6, 0) + "p v=o@" + kExec + Prompt() + "p v=o@", "="});
}

TEST_F(MpcliTab, NearlyFullLineStaysWhole)
{
    // Normalising shortens the left text of a full line; the whole line must follow it.
    const std::string rest(496, 'x');
    // The left text has 16 characters, which with 496 on the right fills the line to 512. Reducing
    // the spaces leaves 13 on the left and 509 in all. The text on the right is not blank, so no
    // executable notice follows the listing. The next case also fills 512, as 6 plus 506, and
    // there the left text must come back as it was, not grown to "start pathcheck".
    Run({"show    version ", rest, "\n" + Pad("verbose") + Prompt() + "show version " + rest +
                                       std::string(rest.size(), '\b'),
         "show version "});
    // A space after a completed word fits only while the line has room for it.
    Run({"start ", std::string(506, 'x'), Clear(6, 506) + "start " + std::string(506, 'x') +
                                              std::string(506, '\b'),
         "start "});
}

}  // namespace

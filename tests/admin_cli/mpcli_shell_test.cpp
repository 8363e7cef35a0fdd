// The shell's start and end, the run modes and the cutting of an interactive line into words,
// with standard input fed from a text and a fake driver behind the control device.
#include <gmock/gmock.h>

#include <signal.h>

#include <algorithm>

#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpcli_test_env.h"
#include "mpcli_usage.h"
#include "uil_init.h"
#include "uil_term_history.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::StdinFrom;
using mpclitest::Words;

using mpclitest::kUsage;
const std::string kVersion = "Software Version   : 31.02.048\nDriver   Version   : 31.02.048\n";
const std::string kShowVersionUsage = "Error: Invalid input!\nUsage:\n            -- show version [verbose]\n";


class MpcliShell : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        UIL_SetCfgStoreOps(&mpclitest::kNoCfgStore);
        driver_ = [](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
            if (code != VXIOC_CMD_GET_VERSION) return 1028;
            *reinterpret_cast<VXIOC_DATA_VERSION_ST *>(rec.data()) = {31, 2, 48};
            return 1024;
        };
        Words prog{"/usr/bin/vxadmin_plus"};
        ASSERT_EQ(MPCLI_Init(1, prog.argv()), 1024);
    }
    void TearDown() override
    {
        MPCLI_Fini();
        EXPECT_EQ(MPCLI_GetProgramName(), nullptr);
        CliEnv::TearDown();
    }
    // One interactive run on this input: what it printed, the prompts' numbers taken from the
    // counter before it.
    std::string Interactive(const std::string &input, uint32_t *advanced)
    {
        StdinFrom in(input);
        const uint32_t before = MPCLI_GetCmdCount();
        Words none{"vxadmin_plus"};
        std::string out = Output([&] { EXPECT_EQ(MPCLI_Run(1, none.argv()), 1); });
        *advanced = MPCLI_GetCmdCount() - before;
        return out;
    }
    static std::string Prompt(uint32_t n) { return "\nvarnex-nvme CLI #" + std::to_string(n) + " >"; }
};

TEST_F(MpcliShell, OneShotWords)
{
    struct Case {
        std::vector<std::string> words;
        uint8_t result;
        std::string out;
    } cases[] = {
        {{"vxadmin_plus", "quit"}, 1, ""},
        {{"vxadmin_plus", "quit", "x"}, 1, ""},
        {{"vxadmin_plus", "debug"}, 1, ""},
        {{"vxadmin_plus", "debug", "show", "version"}, 1, kVersion},
        {{"vxadmin_plus", "show", "version"}, 1, kVersion},
        {{"vxadmin_plus", "show", "version", "Verbose"}, 0, kShowVersionUsage},
        // The program name as it was started is skipped.
        {{"vxadmin_plus", "/usr/bin/vxadmin_plus", "show", "version"}, 1, kVersion},
        {{"vxadmin_plus", "/usr/bin/vxadmin_plus"}, 0, ""},
    };
    for (const Case &c : cases) {
        Words w(c.words);
        EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_Run((int)w.argc(), w.argv()), c.result); }), c.out)
            << c.words.back();
    }
}

TEST_F(MpcliShell, InteractiveLines)
{
    const uint32_t n = MPCLI_GetCmdCount();
    uint32_t adv = 0;
    EXPECT_EQ(Interactive("show version\n", &adv), Prompt(n) + "show version\n" + kVersion + Prompt(n + 1));
    EXPECT_EQ(adv, 1u);

    struct Case {
        std::string line;
        uint32_t advanced;
        std::string after;  // what follows the echoed line and its line end
    } cases[] = {
        {"quit", 0, ""},
        {"", 0, "@"},
        {"     ", 0, "@"},
        {"show version Verbose", 1, kShowVersionUsage + "@"},
        {" quit", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
        {"quit ", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
        {"show  version", 1, kVersion + "@"},
        {"Show version", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
        {"a b c d e f g h", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
        {"a b c d e f g h i", 0, MPCLI_MSG_NOT_ALLOWED_INPUT + kUsage + "@"},
        {"show " + std::string(64, 'v'), 0, MPCLI_MSG_NOT_ALLOWED_INPUT + kUsage + "@"},
        // After supportarraylist the rest of the line is one word, blanks kept.
        {"del supportarraylist vendor=\"a b\" product=c d e f g h i", 1,
         std::string("Error: Invalid input, error param number.\n") + "@"},
        {"del supportarraylist " + std::string(64, 'v') + " x", 0, MPCLI_MSG_NOT_ALLOWED_INPUT + kUsage + "@"},
        {"vxadmin_plus", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
        {"/usr/bin/vxadmin_plus", 1, MPCLI_MSG_NOT_SUPPORTED + kUsage + "@"},
    };
    for (const Case &c : cases) {
        const uint32_t start = MPCLI_GetCmdCount();
        std::string expect = Prompt(start) + c.line + "\n";
        if (c.after.empty()) {
            // quit ends the loop at once.
        } else {
            std::string after = c.after;
            after.replace(after.size() - 1, 1, Prompt(start + c.advanced));
            expect += after;
        }
        EXPECT_EQ(Interactive(c.line + "\n", &adv), expect) << c.line;
        EXPECT_EQ(adv, c.advanced) << c.line;
    }
}

TEST_F(MpcliShell, EndOfInputEndsLikeQuit)
{
    const uint32_t n = MPCLI_GetCmdCount();
    uint32_t adv = 0;
    EXPECT_EQ(Interactive("", &adv), Prompt(n));
    EXPECT_EQ(adv, 0u);
    // Keys typed without Enter are dropped at the end of input: a line cut short by its writer's
    // end (del vlun id=12 cut to id=1) must not run.
    EXPECT_EQ(Interactive("show version\nshow vers", &adv), Prompt(n) + "show version\n" + kVersion + Prompt(n + 1) + "show vers");
    EXPECT_EQ(adv, 1u);
}

// Several lines in one read, a line spread over several reads (a pipe read takes at most 256
// bytes), and lines at and past the 512 characters the editor holds.
TEST_F(MpcliShell, LinesOfAPipeRunWholeAndInOrder)
{
    const auto padded = [](size_t length) {
        return "show" + std::string(length - 11, ' ') + "version";  // the words show and version
    };
    const std::string notAllowed = std::string(MPCLI_MSG_NOT_ALLOWED_INPUT) + kUsage;
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> echoed;  // each prompt's echoed line with its line end
        std::vector<std::string> outs;    // what each line printed
        uint32_t advanced;
    } cases[] = {
        {"three lines, quit in the middle",
         "show version\nshow version Verbose\nquit\nshow version\n",
         {"show version\n", "show version Verbose\n", "quit\n"},
         {kVersion, kShowVersionUsage, ""},
         2},
        {"a line longer than one read", padded(300) + "\nshow version\n",
         {padded(300) + "\n", "show version\n"},
         {kVersion, kVersion},
         2},
        {"512 characters", padded(512) + "\n", {padded(512) + "\n"}, {kVersion}, 1},
        // The editor keeps 512 characters and refuses the rest: the line is refused whole.
        {"513 characters", padded(513) + "\nshow version\n",
         {padded(513).substr(0, 512) + "\n", "show version\n"},
         {notAllowed, kVersion},
         1},
        {"600 characters after a line", "show version\n" + padded(600) + "\n",
         {"show version\n", padded(600).substr(0, 512) + "\n"},
         {kVersion, notAllowed},
         1},
    };
    for (const Case &c : cases) {
        const uint32_t start = MPCLI_GetCmdCount();
        uint32_t adv = 0;
        const std::string out = Interactive(c.input, &adv);
        std::string expect;
        uint32_t shown = start;
        for (size_t i = 0; i < c.echoed.size(); ++i) {
            expect += Prompt(shown) + c.echoed[i] + c.outs[i];
            if (c.outs[i] != notAllowed && c.echoed[i] != "quit\n") ++shown;
        }
        if (c.echoed.back() != "quit\n") expect += Prompt(shown);
        EXPECT_EQ(out, expect) << c.name;
        EXPECT_EQ(adv, c.advanced) << c.name;
    }
    // A refused line is not kept in the history.
    for (int32_t sn = 0; sn < 20; ++sn) {
        const UIL_HISTORY_RECORD_T *h = UIL_GetHistoryBySN(sn);
        if (h == nullptr) continue;
        EXPECT_NE(std::string(h->szLine), padded(513).substr(0, 512)) << sn;
        EXPECT_NE(std::string(h->szLine), padded(600).substr(0, 512)) << sn;
    }
}

// A question a command asks between two lines takes its answer from the same input: from the
// bytes the prompt read ahead, and without reading ahead of the next line itself.
TEST_F(MpcliShell, AQuestionBetweenLinesTakesItsAnswerFromTheSameInput)
{
    const auto line = [] {
        const char *text = MPCLI_Readline("%s", "");
        return std::string(text != nullptr ? text : "(null)");
    };
    const auto ask = [] { return MPCLI_GetUserConfirm("Do it? [y,n]: "); };
    StdinFrom in("set x\ny\nshow version\n");
    std::vector<std::string> lines;
    bool yes = false;
    (void)Output([&] {
        lines.push_back(line());
        yes = ask();
        lines.push_back(line());
        lines.push_back(line());
    });
    EXPECT_TRUE(yes);
    EXPECT_THAT(lines, ::testing::ElementsAre("set x", "show version", ""));
    EXPECT_TRUE(MPCLI_InputEnded());

    // The answer read by the question first: the rest of that read is left to the prompt.
    StdinFrom answerFirst("n\nshow version\n");
    (void)Output([&] {
        yes = ask();
        lines = {line()};
    });
    EXPECT_FALSE(yes);
    EXPECT_THAT(lines, ::testing::ElementsAre("show version"));
}

TEST_F(MpcliShell, EditingKeysOnAPipe)
{
    const uint32_t n = MPCLI_GetCmdCount();
    uint32_t adv = 0;
    // Backspace (127 or 8); ↑ with an empty history, Tab without a command tree, a carriage
    // return and a NUL change nothing.
    const std::string keys = std::string("show versionx\x7f\x1b[A\t\r") + '\0' + "\n";
    EXPECT_EQ(Interactive(keys, &adv), Prompt(n) + "show versionx\b \b\n" + kVersion + Prompt(n + 1));
    EXPECT_EQ(adv, 1u);
    ASSERT_NE(UIL_GetHistoryBySN(0), nullptr);
    EXPECT_STREQ(UIL_GetHistoryBySN(0)->szLine, "show version");
    EXPECT_EQ(UIL_GetHistoryBySN(1), nullptr);
}

class MpcliAlloc : public CliEnv {};

TEST_F(MpcliAlloc, ZeroFilledAllocationBounds)
{
    struct Case {
        int32_t size;
        bool ok;
    } cases[] = {{1, true}, {4096, true}, {0, false}, {0x40000001, false}, {-1, false}};
    for (const Case &c : cases) {
        void *p = MPCLI_ZMalloc(c.size);
        EXPECT_EQ(p != nullptr, c.ok) << c.size;
        if (p != nullptr) {
            EXPECT_EQ(static_cast<unsigned char *>(p)[c.size - 1], 0);
        }
        free(p);
    }
    const std::vector<std::string> bodies = Bodies();
    EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "Invalid parameter."), 3);
}

class MpcliStart : public uiatest::Env {};

TEST_F(MpcliStart, RefusedArgumentsAndAnUnreachableDevice)
{
    EXPECT_EQ(MPCLI_Init(0, nullptr), 1030);
    char *noName[] = {nullptr};
    EXPECT_EQ(MPCLI_Init(1, noName), 1030);
    // No control device to open: the library does not start and SIGINT is given back.
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    char prog[] = "vxadmin_plus";
    char *argv[] = {prog, nullptr};
    std::string out = Output([&] { EXPECT_EQ(MPCLI_Init(1, argv), 1030); });
    EXPECT_THAT(out, ::testing::EndsWith("Unable to detect Varnex device node, exit\n"));
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(MPCLI_GetProgramName(), nullptr);
}

}  // namespace

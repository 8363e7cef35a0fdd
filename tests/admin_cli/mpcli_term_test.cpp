// The line editor on a pseudo terminal: key decoding from raw bytes, raw mode, the key queue, the
// editing keys with the exact bytes they write, and walks through the command history.
#include <gmock/gmock.h>

#include <termios.h>

#include <cstring>
#include <functional>

#include "mpcli_pty.h"
#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpcli_test_env.h"
#include "uil_term.h"
#include "uil_term_history.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::PtyStdin;
using mpclitest::StdinFrom;

// Output of fn on standard output, byte for byte.
std::string Written(const std::function<void()> &fn)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

class MpcliTerm : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        UIL_CLIAssociationInit();
    }
    void TearDown() override
    {
        UIL_CLIAssociationFini();
        CliEnv::TearDown();
    }
    // The line as the user would leave it: left and right of the cursor.
    static void SetLine(const std::string &left, const std::string &right)
    {
        UIL_ResetCmdLine();
        UIL_SetLeftCmdLine(left.c_str());
        UIL_SetRightCmdLine(right.c_str());
        INTF_UIL_UpdateCmdLine();
    }
    static void SetInsertMode(bool insert)
    {
        if ((UIL_GetInsertMode() == 1) != insert) UIL_ToggleInsertMode();
    }
    static void ExpectConsistentLine()
    {
        EXPECT_EQ(std::string(INTF_UIL_GetCmdLine()),
                  std::string(INTF_UIL_GetLeftCmdLine()) + INTF_UIL_GetRightCmdLine());
    }
    // The key as the key loop hands it on: every matching row, then the character handler.
    static int32_t Press(int32_t code)
    {
        int32_t ret = 1;
        for (const MPCLI_KEY_HANDLER_T &row : g_mpcliKeyHandler)
            if (row.iKeyCode == code) ret = row.pfnHandler();
        if (MPCLI_IsPrintableKey(code)) ret = MPCLI_KeyCharHandler(static_cast<char>(code));
        return ret;
    }
};

TEST_F(MpcliTerm, QueueIsFirstInFirstOut)
{
    UIL_QUEUE_T q{};
    INTF_UIL_InitQueue(&q);
    EXPECT_TRUE(INTF_UIL_IsQueueEmpty(&q));
    for (int32_t c : {5, -3, 1001}) EXPECT_EQ(INTF_UIL_EnQueue(&q, c), 1);
    EXPECT_EQ(INTF_UIL_GetQueueLength(&q), 3);
    EXPECT_EQ(Written([&] { EXPECT_EQ(INTF_UIL_PrintfQueue(&q), 1); }), "5\n-3\n1001\n");
    int32_t code = 0;
    for (int32_t c : {5, -3, 1001}) {
        INTF_UIL_DeQueue(&q, &code);
        EXPECT_EQ(code, c);
    }
    code = 77;
    INTF_UIL_DeQueue(&q, &code);
    EXPECT_EQ(code, 77);
    EXPECT_EQ(INTF_UIL_PrintfQueue(&q), 0);
    EXPECT_THAT(Bodies(), ::testing::Contains("The queue is emtpy."));
    INTF_UIL_DestroyQueue(&q);
    EXPECT_EQ(q.pstHead, nullptr);
    // A queue without its dummy node takes no key and yields the end of input.
    EXPECT_EQ(INTF_UIL_EnQueue(&q, 1), 0);
    EXPECT_EQ(MPCLI_GetKey(&q), MPCLI_KEY_END_OF_INPUT);
}

TEST_F(MpcliTerm, KeyCodesFromRawBytes)
{
    const int32_t kF = MPCLI_KEY_F1;
    struct Case {
        std::string bytes;
        std::vector<int32_t> keys;
        int32_t queuedAfter;  // bytes still queued when the keys have been taken
        bool crToLf;
    } cases[] = {
        {"a\n", {'a', 13}, 0, true},
        {"\r", {13}, 0, true},   // Enter through the usual CR-to-LF translation
        {"\r", {0}, 0, false},   // a CR that arrives as CR is no key
        {"\x7f\x08", {8, 8}, 0, true},
        {"\t", {9}, 0, true},
        {"\x1b", {27}, 0, true},
        {"\x1bx", {27, 'x'}, 0, true},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {1001, 1002, 1004, 1003}, 0, true},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", {1001, 1002, 1009, 1010}, 0, true},
        {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", {0, 500, 128, 1021, 1005, 1006}, 0, true},
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~",
         {kF, kF + 1, kF + 2, kF + 3, kF + 4, kF + 5, kF + 6, kF + 7}, 0, true},
        {"\x1b[24~", {kF + 3}, 0, true},
        // Failed sequences: the bytes after ESC and "[" come back at the tail, innermost first.
        {"\x1b[20~", {0, '~', '0', '2'}, 0, true},
        {"\x1b[15x", {0, 'x', '5', '1'}, 0, true},
        {"\x1b[3x", {0, 'x', '3'}, 0, true},
        {"\x1b[7", {0, '7'}, 0, true},
        {"\x1b[Z", {0, 'Z'}, 0, true},
        {"\x1b[H", {0, 'H'}, 0, true},
        {"\x1bOP", {0, 'P'}, 0, true},
        {"\x1b[", {27, '['}, 0, true},
        {"\x1bO", {27, 'O'}, 0, true},
        {"\x1b[Ax", {1001, 'x'}, 0, true},
        // One read, one burst: what follows Enter stays queued and goes with the line.
        {"ab\ncd\n", {'a', 'b', 13}, 3, true},
        {std::string("a\0b", 3), {'a', 'b'}, 0, true},
        {std::string(1, '\0'), {0}, 0, true},
        {"\xc3\xa9", {-61, -87}, 0, true},
    };
    PtyStdin pty;
    ASSERT_TRUE(pty.ok());
    for (const Case &c : cases) {
        pty.TranslateCr(c.crToLf);
        ASSERT_EQ(INTF_UIL_InitDevice(), 1);
        UIL_QUEUE_T q{};
        INTF_UIL_InitQueue(&q);
        ASSERT_TRUE(pty.Type(c.bytes));
        std::vector<int32_t> keys;
        for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(MPCLI_GetKey(&q));
        EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(INTF_UIL_GetQueueLength(&q), c.queuedAfter) << ::testing::PrintToString(c.bytes);
        INTF_UIL_DestroyQueue(&q);
        EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);
    }
    EXPECT_THAT(Bodies(), ::testing::Contains("The queue is emtpy."));  // the NUL-only read

    // The terminal goes away: every further call is the end of input.
    UIL_QUEUE_T q{};
    INTF_UIL_InitQueue(&q);
    pty.Hangup();
    EXPECT_EQ(MPCLI_GetKey(&q), MPCLI_KEY_END_OF_INPUT);
    EXPECT_EQ(MPCLI_GetKey(&q), MPCLI_KEY_END_OF_INPUT);
    INTF_UIL_DestroyQueue(&q);
    EXPECT_THAT(Bodies(), ::testing::Contains("read STDIN_FILENO failed."));
    StdinFrom ended("");
    INTF_UIL_InitQueue(&q);
    EXPECT_EQ(MPCLI_GetKey(&q), MPCLI_KEY_END_OF_INPUT);
    INTF_UIL_DestroyQueue(&q);
}

// A burst read at once is cut at its Enters: what follows an Enter is the next line, without
// another read. A terminal that goes away drops the line not yet entered.
TEST_F(MpcliTerm, ABurstIsCutIntoLinesAtItsEnters)
{
    PtyStdin pty;
    ASSERT_TRUE(pty.ok());
    // Typed while no line is read, as a paste into the terminal.
    struct termios t {};
    tcgetattr(STDIN_FILENO, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    ASSERT_TRUE(pty.Type("show version\nhelp help\nshow"));
    std::vector<std::string> lines;
    const std::string written = Written([&] {
        lines.emplace_back(MPCLI_Readline("%s", ">"));
        pty.Hangup();  // from now on a read finds the end of input
        for (int i = 0; i < 2; ++i) {
            const char *line = MPCLI_Readline("%s", ">");
            lines.emplace_back(line != nullptr ? line : "(null)");
        }
    });
    EXPECT_THAT(lines, ::testing::ElementsAre("show version", "help help", ""));
    EXPECT_TRUE(MPCLI_InputEnded());
    EXPECT_EQ(written, ">show version\n>help help\n>show");
}

TEST_F(MpcliTerm, RawModeForOneLineAndTheWindowSize)
{
    {
        StdinFrom pipeIn("x");
        EXPECT_EQ(INTF_UIL_InitDevice(), 0);
        EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);
        EXPECT_THAT(Bodies(), ::testing::Contains("Get old term param failed."));
        int32_t columns = -7;
        int32_t rows = -8;
        MPCLI_GetWindowSize(&columns, &rows);
        EXPECT_EQ(columns, -7);
        EXPECT_EQ(rows, -8);
    }
    PtyStdin pty(97, 33);
    ASSERT_TRUE(pty.ok());
    int32_t columns = 0;
    int32_t rows = 0;
    MPCLI_GetWindowSize(&columns, &rows);
    EXPECT_EQ(columns, 97);
    EXPECT_EQ(rows, 33);

    struct termios before {};
    tcgetattr(STDIN_FILENO, &before);
    EXPECT_EQ(INTF_UIL_InitDevice(), 1);
    struct termios raw {};
    tcgetattr(STDIN_FILENO, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_lflag | ICANON | ECHO, before.c_lflag | ICANON | ECHO);  // ISIG and the rest kept
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    for (int cc : {VQUIT, VKILL, VSTART, VSTOP, VSUSP}) EXPECT_EQ(raw.c_cc[cc], 255) << cc;
    EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
    EXPECT_EQ(raw.c_iflag, before.c_iflag);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);

    // The signal-safe restore puts the same settings back; a second restore has nothing to do.
    UIL_UnInitDeviceInSignal();
    struct termios after {};
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof(after.c_cc)), 0);
    EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);

    // The end of the association restores a terminal left in raw mode.
    EXPECT_EQ(INTF_UIL_InitDevice(), 1);
    UIL_CLIAssociationFini();
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    UIL_CLIAssociationInit();
}

TEST_F(MpcliTerm, EditingKeysWriteExactBytes)
{
    const std::string full(512, 'x');
    struct Case {
        std::string left, right;
        bool insert;
        int32_t key;
        std::string leftAfter, rightAfter, written;
        int32_t ret;
    } cases[] = {
        {"", "abc", true, MPCLI_KEY_LEFT, "", "abc", "", 1},
        {"abc", "", true, MPCLI_KEY_RIGHT, "abc", "", "", 1},
        {"", "abc", true, MPCLI_KEY_BACKSPACE, "", "abc", "", 1},
        {"abc", "", true, MPCLI_KEY_DELETE, "abc", "", "", 1},
        {"ab", "c", true, MPCLI_KEY_LEFT, "a", "bc", "\b", 1},
        {"a", "bc", true, MPCLI_KEY_RIGHT, "ab", "c", "b", 1},
        {"abc", "", true, MPCLI_KEY_BACKSPACE, "ab", "", "\b \b", 1},
        {"a", "bc", true, MPCLI_KEY_BACKSPACE, "", "bc", "\bbc \b\b\b", 1},
        {"a", "bc", true, MPCLI_KEY_DELETE, "a", "c", "c \b\b", 1},
        {"a", "bc", true, 'x', "ax", "bc", "xbc\b\b", 1},
        {"a", "bc", false, 'x', "ax", "c", "x", 1},
        {"ab", "", false, 'x', "abx", "", "x", 1},
        {full, "", true, 'y', full, "", "", 0},
        {full, "", false, 'y', full, "", "", 0},
        {full.substr(1), "z", false, 'y', full.substr(1) + "y", "", "y", 1},
        {full.substr(1), "z", true, 'y', full.substr(1), "z", "", 0},
        {"a", "bc", true, MPCLI_KEY_INSERT, "a", "bc", "", 1},
    };
    for (const Case &c : cases) {
        SetInsertMode(c.insert);
        SetLine(c.left, c.right);
        int32_t ret = -1;
        EXPECT_EQ(Written([&] { ret = Press(c.key); }), c.written) << c.left << "|" << c.right;
        EXPECT_EQ(ret, c.ret) << c.left << "|" << c.right;
        EXPECT_EQ(INTF_UIL_GetLeftCmdLine(), c.leftAfter);
        EXPECT_EQ(INTF_UIL_GetRightCmdLine(), c.rightAfter);
        ExpectConsistentLine();
    }
    // Insert switches the mode for every later line until it is pressed again.
    SetInsertMode(true);
    Press(MPCLI_KEY_INSERT);
    MPCLI_KeyEnterHandler();
    EXPECT_EQ(UIL_GetInsertMode(), 0);
    Press(MPCLI_KEY_INSERT);
    EXPECT_EQ(UIL_GetInsertMode(), 1);
    const std::vector<int32_t> rows = {9, 1003, 1004, 1001, 1002, 128, 8, 500};
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(g_mpcliKeyHandler[i].iKeyCode, rows[i]);
}

TEST_F(MpcliTerm, LineUpdatesKeepTheWholeLineTheSumOfItsHalves)
{
    SetInsertMode(true);
    // Text put at the cursor stops at 512 characters.
    SetLine(std::string(500, 'a'), "");
    INTF_UIL_UpdateCmdForNewStr("bcdefghijklmnopqrstu");
    EXPECT_EQ(INTF_UIL_GetCmdLine(), std::string(500, 'a') + "bcdefghijklm");
    // A change that shortens the left text of a full line is taken over into the whole line.
    SetLine(std::string(300, 'a'), std::string(212, 'b'));
    ASSERT_EQ(INTF_UIL_GetCmdLineLen(), 512);
    INTF_UIL_GetLeftCmdLine()[100] = '\0';
    INTF_UIL_UpdateCmdLine();
    EXPECT_EQ(INTF_UIL_GetCmdLineLen(), 312);
    ExpectConsistentLine();
    // Halves that do not fit together are refused and leave the line as it was.
    UIL_SetLeftCmdLine(std::string(400, 'a').c_str());
    INTF_UIL_UpdateCmdLine();
    EXPECT_EQ(INTF_UIL_GetCmdLineLen(), 312);
    EXPECT_THAT(Bodies(), ::testing::Contains("Cmd length is more than 256."));
    // Enter writes nothing, stores the line and empties the buffers.
    SetLine("show", " version");
    EXPECT_EQ(Written([] { MPCLI_KeyEnterHandler(); }), "");
    EXPECT_STREQ(INTF_UIL_GetCmdLine(), "");
    EXPECT_STREQ(INTF_UIL_GetLeftCmdLine(), "");
    ASSERT_NE(UIL_GetHistoryBySN(0), nullptr);
    EXPECT_STREQ(UIL_GetHistoryBySN(0)->szLine, "show version");
}

TEST_F(MpcliTerm, HistoryWalks)
{
    // Each step: "enter X" (the line reads X, then Enter), "type X" (the line now reads X),
    // "up", "down"; then the whole line expected.
    struct Step {
        std::string action, line;
    };
    struct Walk {
        const char *name;
        std::vector<Step> steps;
    } walks[] = {
        {"empty history", {{"up", ""}, {"down", ""}, {"type x", "x"}, {"up", "x"}}},
        {"three lines",
         {{"enter a", ""}, {"enter b", ""}, {"enter c", ""}, {"type new", "new"}, {"up", "c"},
          {"up", "b"}, {"up", "a"}, {"up", "a"}, {"down", "b"}, {"down", "c"}, {"down", "new"},
          {"down", "new"}}},
        {"blank and repeated lines",
         {{"enter a", ""}, {"enter ", ""}, {"enter    ", ""}, {"enter a", ""}, {"up", "a"},
          {"up", "a"}}},
        {"a line repeated at once is stored once",
         {{"enter a", ""}, {"enter b", ""}, {"enter b", ""}, {"up", "b"}, {"up", "a"}, {"up", "a"},
          {"down", "b"}, {"down", ""}, {"down", ""}}},
        // Only the same bytes count as a repeat, and only the line just before.
        {"lines that differ from the previous one",
         {{"enter a", ""}, {"enter b", ""}, {"enter b ", ""}, {"enter B", ""}, {"enter b", ""},
          {"enter  a", ""}, {"up", " a"}, {"up", "b"}, {"up", "B"}, {"up", "b "}, {"up", "b"},
          {"up", "a"}, {"up", "a"}}},
        {"spaces around a word are not blank",
         {{"enter  x ", ""}, {"enter  ", ""}, {"up", " x "}, {"up", " x "}}},
        {"a recalled line entered again",
         {{"enter a", ""}, {"enter b", ""}, {"up", "b"}, {"enter b", ""}, {"up", "b"}, {"up", "b"},
          {"up", "a"}}},
        {"edits stay with their entry",
         {{"enter a", ""}, {"enter b", ""}, {"type n", "n"}, {"up", "b"}, {"type bX", "bX"},
          {"up", "a"}, {"down", "bX"}, {"down", "n"}, {"up", "bX"}, {"enter bX", ""}, {"up", "bX"},
          {"up", "b"}, {"up", "a"}}},
        {"blank Enter on a recalled line",
         {{"enter a", ""}, {"enter b", ""}, {"up", "b"}, {"type   ", "  "}, {"enter   ", ""},
          {"up", "a"}, {"down", ""}}},
    };
    for (const Walk &w : walks) {
        UIL_FreeHistory();
        UIL_InitHistory();
        UIL_ResetCmdLine();
        for (const Step &s : w.steps) {
            if (s.action.rfind("enter ", 0) == 0 || s.action.rfind("type ", 0) == 0) {
                const std::string text = s.action.substr(s.action.find(' ') + 1);
                SetLine(text, "");
                if (s.action[0] == 'e') MPCLI_KeyEnterHandler();
            } else {
                Written([&] { Press(s.action == "up" ? MPCLI_KEY_UP : MPCLI_KEY_DOWN); });
            }
            EXPECT_EQ(INTF_UIL_GetCmdLine(), s.line) << w.name << ": " << s.action;
            EXPECT_EQ(INTF_UIL_GetLeftCmdLine(), s.line) << w.name << ": " << s.action;
        }
    }
    EXPECT_THAT(Bodies(), ::testing::Contains("Last record is null."));

    // The shown line is erased and the recalled one written, the cursor at its end.
    UIL_FreeHistory();
    UIL_InitHistory();
    SetLine("c", "");
    MPCLI_KeyEnterHandler();
    SetLine("ne", "w");
    EXPECT_EQ(Written([] { Press(MPCLI_KEY_UP); }), " \b\b\b  \b\bc");
}

TEST_F(MpcliTerm, HistoryWrapsAtTwentySerials)
{
    for (int i = 0; i <= 20; ++i) {
        UIL_SetCmdLine(("l" + std::to_string(i)).c_str());
        MPCLI_KeyEnterHandler();
    }
    EXPECT_EQ(UIL_GetNextHistorySN(), 1);
    EXPECT_STREQ(UIL_GetHistoryBySN(0)->szLine, "l20");
    // While walking, the new line takes the oldest line's serial: 19 older lines can be reached.
    std::vector<std::string> seen;
    for (int i = 0; i < 21; ++i) {
        Written([] { Press(MPCLI_KEY_UP); });
        seen.emplace_back(INTF_UIL_GetCmdLine());
    }
    EXPECT_EQ(seen[0], "l20");
    EXPECT_EQ(seen[18], "l2");
    EXPECT_EQ(seen[19], "l2");
    EXPECT_EQ(UIL_GetHistoryBySN(1)->ucFlag, 1);  // the temporary record of the new line
    EXPECT_EQ(UIL_DelHistoryBySN(1), 1024);
    EXPECT_EQ(UIL_DelHistoryBySN(1), 1043);
}

}  // namespace

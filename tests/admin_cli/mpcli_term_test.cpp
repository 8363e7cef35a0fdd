// The plain line editor: the key queue, key decoding from standard input, the line buffer and
// history store, and raw mode on a pseudo terminal.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <termios.h>

#include <cstring>

#include "mpcli_term.h"
#include "mpcli_test_env.h"
#include "uil_term.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::StdinFrom;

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
    // Every key code that standard input yields until its end, in one queue as one line reads.
    std::vector<int32_t> Keys(const std::string &bytes)
    {
        StdinFrom in(bytes);
        UIL_QUEUE_T q{};
        INTF_UIL_InitQueue(&q);
        std::vector<int32_t> out;
        for (int i = 0; i < 64; ++i) {
            const int32_t k = MPCLI_GetKey(&q);
            if (k == MPCLI_KEY_END_OF_INPUT) break;
            out.push_back(k);
        }
        INTF_UIL_DestroyQueue(&q);
        return out;
    }
};

TEST_F(MpcliTerm, QueueIsFirstInFirstOut)
{
    UIL_QUEUE_T q{};
    INTF_UIL_InitQueue(&q);
    EXPECT_TRUE(INTF_UIL_IsQueueEmpty(&q));
    for (int32_t c : {5, -3, 1001}) EXPECT_EQ(INTF_UIL_EnQueue(&q, c), 1);
    int32_t code = 0;
    for (int32_t c : {5, -3, 1001}) {
        INTF_UIL_DeQueue(&q, &code);
        EXPECT_EQ(code, c);
    }
    code = 77;
    INTF_UIL_DeQueue(&q, &code);
    EXPECT_EQ(code, 77);
    EXPECT_EQ(INTF_UIL_EnQueue(&q, 9), 1);
    INTF_UIL_DestroyQueue(&q);
    EXPECT_EQ(q.pstHead, nullptr);
    EXPECT_EQ(INTF_UIL_EnQueue(&q, 1), 0);  // a destroyed queue takes nothing
}

TEST_F(MpcliTerm, KeyCodes)
{
    struct Case {
        std::string bytes;
        std::vector<int32_t> keys;
    } cases[] = {
        {"a\n", {'a', 13}},
        {"\r", {0}},
        {std::string("\x7f\x08", 2), {8, 8}},
        {"\t", {9}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {1001, 1002, 1004, 1003}},
        {"\x1bOA\x1bOB", {1001, 1002}},
        {"\x1b[2~\x1b[3~", {500, 128}},
        {"\x1b[15~x", {0, 'x'}},
        {"\x1b[Zq", {0, 'q'}},
        {"\x1b", {27}},
        {"\x1bx", {27, 'x'}},
        {std::string("a\0b", 3), {'a', 'b'}},
        {std::string(1, '\0'), {0}},
        {"\xc3\xa9", {-61, -87}},
    };
    for (const Case &c : cases) EXPECT_EQ(Keys(c.bytes), c.keys) << c.bytes;
    EXPECT_EQ(Keys(""), std::vector<int32_t>{});
}

TEST_F(MpcliTerm, TypingBackspaceAndTheLengthLimit)
{
    EXPECT_EQ(Output([] {
                  for (char c : std::string("abc")) MPCLI_KeyCharHandler(c);
                  MPCLI_KeyBackspaceHandler();
              }),
              "abc\b \b");
    EXPECT_STREQ(INTF_UIL_GetCmdLine(), "ab");
    EXPECT_STREQ(INTF_UIL_GetLeftCmdLine(), "ab");
    EXPECT_STREQ(INTF_UIL_GetRightCmdLine(), "");
    // The inert keys change neither the line nor the screen.
    EXPECT_EQ(Output([] {
                  for (const MPCLI_KEY_HANDLER_T &row : g_mpcliKeyHandler)
                      if (row.iKeyCode != MPCLI_KEY_BACKSPACE) {
                          EXPECT_EQ(row.pfnHandler(), 1);
                      }
              }),
              "");
    EXPECT_STREQ(INTF_UIL_GetCmdLine(), "ab");
    MPCLI_KeyEnterHandler();
    EXPECT_STREQ(INTF_UIL_GetCmdLine(), "");
    EXPECT_EQ(Output([] { MPCLI_KeyBackspaceHandler(); }), "");

    std::string out = Output([] {
        for (int i = 0; i < 512; ++i) EXPECT_EQ(MPCLI_KeyCharHandler('x'), 1);
        EXPECT_EQ(MPCLI_KeyCharHandler('y'), 0);
    });
    EXPECT_EQ(out, std::string(512, 'x'));
    EXPECT_EQ(std::strlen(INTF_UIL_GetCmdLine()), 512u);
    const std::vector<int32_t> rows = {9, 1003, 1004, 1001, 1002, 128, 8, 500};
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(g_mpcliKeyHandler[i].iKeyCode, rows[i]);
}

TEST_F(MpcliTerm, HistoryStoresTwentyLines)
{
    for (const char *line : {"a", "", "   ", "a", "b"}) UIL_AddHistory(line, 1);
    ASSERT_EQ(UIL_GetHistoryCount(), 2u);
    EXPECT_STREQ(UIL_GetHistoryLine(0), "a");
    EXPECT_STREQ(UIL_GetHistoryLine(1), "b");
    for (int i = 0; i < 25; ++i) UIL_AddHistory(("line" + std::to_string(i)).c_str(), 1);
    ASSERT_EQ(UIL_GetHistoryCount(), 20u);
    EXPECT_STREQ(UIL_GetHistoryLine(0), "line5");
    EXPECT_STREQ(UIL_GetHistoryLine(19), "line24");
    EXPECT_EQ(UIL_GetHistoryLine(20), nullptr);
}

TEST_F(MpcliTerm, RawModeOnATerminalAndNoneOnAPipe)
{
    {
        StdinFrom pipeIn("x");
        EXPECT_EQ(INTF_UIL_InitDevice(), 0);
        EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);
        EXPECT_THAT(Bodies(), ::testing::Contains("Get old term param failed."));
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int saved = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    struct termios before {};
    tcgetattr(STDIN_FILENO, &before);

    EXPECT_EQ(INTF_UIL_InitDevice(), 1);
    struct termios raw {};
    tcgetattr(STDIN_FILENO, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    for (int cc : {VQUIT, VKILL, VSTART, VSTOP, VSUSP}) EXPECT_EQ(raw.c_cc[cc], 255) << cc;
    EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
    EXPECT_EQ(raw.c_iflag, before.c_iflag);

    // The signal-safe restore puts the same settings back.
    UIL_UnInitDeviceInSignal();
    struct termios after {};
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof(after.c_cc)), 0);
    EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);

    EXPECT_EQ(INTF_UIL_InitDevice(), 1);
    EXPECT_EQ(INTF_UIL_UnInitDevice(), 1);
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    dup2(saved, STDIN_FILENO);
    close(saved);
    close(slave);
    close(master);
}

}  // namespace

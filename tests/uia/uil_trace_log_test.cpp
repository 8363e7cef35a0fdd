// Trace log lines: the exact prefix and code with a fixed clock, the root-only rule, open
// failures, the date and hexadecimal helpers, and whole lines under concurrent writers.
#include <gmock/gmock.h>

#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mpi_usr.h"
#include "uia_test_env.h"

namespace {

using uiatest::Env;

// Pins down the text that the trace log functions write, and when they write or print nothing.
// Tests call UIL_TraceLog under the fixed clock and user id of Env, then either compare the raw
// file with TraceLog() or parse it with Lines(), which also checks that the code agrees with the
// module and line number. The last two tests write from several threads and from two processes, to
// show that lines are never mixed.
class TraceLogTest : public Env {};

TEST_F(TraceLogTest, GoldenLines)
{
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "INTF_UIL_Init", 187, "%s.\n", "uil cfg init fail");
    UIL_TraceLog(KLS_LOG_INFO, KLS_MOD_UIA, "INTF_UIA_Ioctl", 219, "Send Ioctl {%lu} fail.\n", 5ul);
    UIL_TraceLog(KLS_LOG_DEBUG, KLS_MOD_UIL, "UIL_X", 1694, "Condition \"%s\" take place.\n",
                 "iErrno != EOK");
    // The line feed comes from the argument here, and the expected text has just one, so it must
    // be judged on the formatted body.
    UIL_TraceLog(KLS_LOG_WARN, KLS_MOD_UIA, "f", 0, "%s", "no line feed in the format\n");
    // 65535 is the largest line number that four hex digits hold.
    UIL_TraceLog(KLS_LOG_FATAL, KLS_MOD_UIL, "g", 65535, "%d%%\n", 7);
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "h", 9, "%s", "a body without its line feed");
    EXPECT_EQ(TraceLog(),
              "[2024-03-05 07:08:09] [0000534213c000bb] [ERROR] [UIL   ] [INTF_UIL_Init: 187 ] "
              "uil cfg init fail.\n"
              "[2024-03-05 07:08:09] [0000534212c000db] [INFO] [UIA   ] [INTF_UIA_Ioctl: 219 ] "
              "Send Ioctl {5} fail.\n"
              "[2024-03-05 07:08:09] [0000534213c0069e] [DEBUG] [UIL   ] [UIL_X: 1694 ] "
              "Condition \"iErrno != EOK\" take place.\n"
              "[2024-03-05 07:08:09] [0000534212c00000] [WARN] [UIA   ] [f: 0 ] "
              "no line feed in the format\n"
              "[2024-03-05 07:08:09] [0000534213c0ffff] [FATAL] [UIL   ] [g: 65535 ] 7%\n"
              "[2024-03-05 07:08:09] [0000534213c00009] [ERROR] [UIL   ] [h: 9 ] "
              "a body without its line feed\n");
}

TEST_F(TraceLogTest, MacrosCarryFunctionAndLine)
{
    // The logging macro must stay on the very next line: anything put between the two shifts its
    // line number and breaks the expected code and text.
    int line = __LINE__ + 1;
    UIA_LOG(KLS_LOG_ERROR, "%s.\n", "x");
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].func, "TestBody");
    char code[5];
    snprintf(code, sizeof(code), "%04x", line);
    EXPECT_THAT(TraceLog(), ::testing::HasSubstr(std::string("12c0") + code + "] [ERROR] [UIA   ] [TestBody: " +
                                                 std::to_string(line) + " ] x.\n"));
}

TEST_F(TraceLogTest, NotRootWritesAndPrintsNothing)
{
    UIL_SetUidHook(uiatest::PlainUid);
    // An open would fail on this directory and print a message, so empty output shows that neither
    // call got that far.
    std::filesystem::create_directory(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    ::testing::internal::CaptureStdout();
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "f", 1, "%s.\n", "x");
    UIL_TraceLogTouch(KLS_MOD_UIA);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(TraceLogTest, OpenFailurePrintsTheModulesMessageAndGoesOn)
{
    std::filesystem::create_directory(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    ::testing::internal::CaptureStdout();
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "f", 1, "%s.\n", "x");
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIA, "f", 1, "%s.\n", "x");
    UIL_TraceLogTouch(KLS_MOD_UIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Open UIL trace log fail.\nOpen UIA trace log fail.\nOpen UIL trace log fail.\n");

    // Before the library composed its paths the path is empty and every open fails.
    std::filesystem::remove(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    // Clearing the first character empties the path, and putting that one character back restores
    // all of it.
    char saved = g_uilTraceLogFile[0];
    g_uilTraceLogFile[0] = '\0';
    ::testing::internal::CaptureStdout();
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIA, "f", 1, "%s.\n", "x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Open UIA trace log fail.\n");
    g_uilTraceLogFile[0] = saved;
}

TEST_F(TraceLogTest, TouchCreatesTheFileWithoutALine)
{
    UIL_TraceLogTouch(KLS_MOD_UIL);
    EXPECT_TRUE(std::filesystem::exists(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt")));
    EXPECT_EQ(TraceLog(), "");
}

TEST_F(TraceLogTest, MissingLogDirectoryIsCreatedForItsOwnerAlone)
{
    std::filesystem::remove_all(Under("/opt/Varnex_NVMe/log"));
    UIL_TraceLog(KLS_LOG_INFO, KLS_MOD_UIL, "f", 2, "%s\n", "first");
    struct stat st{};
    ASSERT_EQ(stat(Under("/opt/Varnex_NVMe/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Lines().size(), 1u);
}

int BrokenClock(struct tm *) { return -1; }

TEST_F(TraceLogTest, UnreadableClockLeavesTheDateEmpty)
{
    UIL_SetLocalTimeHook(BrokenClock);
    UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "f", 3, "%s.\n", "x");
    // Compared as raw text because Lines() insists on the fixed date, which is missing here.
    EXPECT_EQ(TraceLog(), "[] [0000534213c00003] [ERROR] [UIL   ] [f: 3 ] x.\n");
    char buf[8] = "keep";
    // When the clock fails, the caller's buffer keeps what it held.
    UIL_GetDate(buf, sizeof(buf));
    EXPECT_STREQ(buf, "keep");
}

TEST_F(TraceLogTest, DateFitsTheCallersBuffer)
{
    struct Case {
        uint32_t size;
        const char *expect;
    } cases[] = {{40, "2024-03-05 07:08:09"}, {20, "2024-03-05 07:08:09"}, {11, "2024-03-05"}, {2, "2"}};
    for (const Case &c : cases) {
        char buf[40];
        memset(buf, 'x', sizeof(buf));
        UIL_GetDate(buf, c.size);
        EXPECT_STREQ(buf, c.expect) << c.size;
    }
    // Cutting the date short is not logged as an error.
    EXPECT_EQ(TraceLog(), "");
}

TEST(TraceLogHex, FieldsAndDigits)
{
    struct Case {
        uint32_t value;
        uint32_t width;
        const char *expect;
    } cases[] = {{0x5342, 8, "00005342"}, {19, 2, "13"}, {0xC0, 2, "c0"}, {1694, 4, "069e"}, {0, 4, "0000"},
                 {0xFFFF, 4, "ffff"}};
    for (const Case &c : cases) {
        char buf[10];
        // The filler shows in the check below whether anything was written past the field's width.
        memset(buf, '#', sizeof(buf));
        UIL_WriteHexField(c.value, c.width, buf);
        EXPECT_EQ(std::string(buf, c.width), c.expect);
        EXPECT_EQ(buf[c.width], '#');  // no terminator
    }
    EXPECT_EQ(UIL_HexDigitToChar(0), '0');
    EXPECT_EQ(UIL_HexDigitToChar(9), '9');
    EXPECT_EQ(UIL_HexDigitToChar(10), 'a');
    EXPECT_EQ(UIL_HexDigitToChar(15), 'f');
    // Values outside 0 to 15 give '0' on either side of the range.
    EXPECT_EQ(UIL_HexDigitToChar(16), '0');
    EXPECT_EQ(UIL_HexDigitToChar(-1), '0');
}

TEST_F(TraceLogTest, ConcurrentWritersAppendWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 40;
    const std::string body(300, 'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&body, t] {
            for (int i = 0; i < kLines; ++i) {
                // The thread number is passed as the line number, so the code differs between
                // threads and Lines() would notice a prefix pieced together from two writers.
                UIL_TraceLog(KLS_LOG_INFO, KLS_MOD_UIA, "w", t, "%s%d\n", body.c_str(), i);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    std::vector<uiatest::TraceLine> lines = Lines();
    // 8 threads of 40 lines give 320; a lost or split line would change the count or fail the
    // parser. The order between threads is left open.
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kLines));
    for (const uiatest::TraceLine &l : lines) EXPECT_EQ(l.body.substr(0, body.size()), body);
}

// Lines far beyond any stream buffer, from two processes at once: each lands whole.
TEST_F(TraceLogTest, LongLinesFromTwoProcessesStayWhole)
{
    // 40960 bytes of body per line.
    constexpr size_t kBody = 40 * 1024;
    constexpr int kLines = 8;
    std::vector<pid_t> children;
    for (char fill : {'x', 'y'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string body(kBody, fill);
            for (int i = 0; i < kLines; ++i) {
                UIL_TraceLog(KLS_LOG_INFO, KLS_MOD_UIL, "w", 1, "%s\n", body.c_str());
            }
            // The child must end here without returning: otherwise it would go on through the test
            // and its TearDown, removing the root that the parent still reads.
            _exit(0);
        }
        children.push_back(pid);
    }
    // Both writers must have ended before the log is read, or lines could still be missing.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Split by hand: the shared line parser is not made for lines of this length.
    const std::string prefix =
        "[2024-03-05 07:08:09] [0000534213c00001] [INFO] [UIL   ] [w: 1 ] ";
    std::istringstream in(TraceLog());
    std::string text;
    int perFill[2] = {0, 0};
    int total = 0;
    while (std::getline(in, text)) {
        ++total;
        // Fatal on purpose: the lookup of the fill character below relies on the line being longer
        // than the prefix.
        ASSERT_EQ(text.size(), prefix.size() + kBody) << "line " << total;
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        const char fill = text[prefix.size()];
        // The body must repeat its first character to the end; an x among the y's would mean that
        // the two processes' writes were mixed.
        EXPECT_EQ(text.find_first_not_of(fill, prefix.size()), std::string::npos);
        perFill[fill == 'x' ? 0 : 1]++;
    }
    EXPECT_EQ(total, 2 * kLines);
    EXPECT_EQ(perFill[0], kLines);
    EXPECT_EQ(perFill[1], kLines);
}

}  // namespace

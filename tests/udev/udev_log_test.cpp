// The device tools' log: golden file lines, numbering, DEBUG and missing files, the mode of a log
// the first line creates, syslog mode through a recording syslog, assertion lines, the common
// library's statements, and lines of several threads.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tool_log_lines.h"
#include "util_log.h"
#include "util_udev.h"
#include "vx_root.h"

namespace udevcore {
namespace {

// The tests drive the tool log's functions and compare what lands in the log file or in a
// recording syslog, byte for byte where the layout matters. Each test runs on its own temporary
// root with a fixed local time, so file text can be written out in full. A test stores the path
// with UTIL_LogInit, prints, then reads the result through File() and ParseToolLog or from
// g_syslog. The recording functions share g_syslog: RecOpen appends a record, RecSyslog fills the
// last one and RecClose marks it, so they depend on being called in that order.
struct SyslogCall {
    std::string ident;
    int option = 0;
    int facility = -1;
    int priority = -1;
    std::string fmt;
    std::string text;
    bool closed = false;
};
std::vector<SyslogCall> g_syslog;

// The record is made here because the other two functions write to the last one; a message sent
// without an open before it would have no record to go to.
void RecOpen(const char *ident, int option, int facility)
{
    SyslogCall c;
    c.ident = ident;
    c.option = option;
    c.facility = facility;
    g_syslog.push_back(c);
}
// There is one text argument and no variable list, so the message arrives already formatted. The
// format is kept beside it so that a test can prove it was passed as data.
void RecSyslog(int priority, const char *fmt, const char *text)
{
    g_syslog.back().priority = priority;
    g_syslog.back().fmt = fmt;
    g_syslog.back().text = text;
}
// With a flag on each record a test sees that every message had its own open and close, not one
// open shared by several.
void RecClose() { g_syslog.back().closed = true; }
// The order is that of the fields: open, write, close. The table is static, so the logger can keep
// its address for the whole test.
const UTIL_SYSLOG_OPS_T kRecOps = {RecOpen, RecSyslog, RecClose};

class ToolLog : public ::testing::Test {
 protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vx_toollog.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        vxroot::set_root(root_);
        // A line for a directory that is not there is dropped, so the directory must exist before
        // the first print.
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
        // Log state outlives a test within the process. Without the reset, numbers would not begin
        // at 1 and a syslog mode switched on by one test would reach the next.
        UTIL_LogResetForTest();
        UTIL_LogSetLocalTimeHook(FixedLocalTime);
        UTIL_SetSyslogOps(&kRecOps);
        g_syslog.clear();
    }
    void TearDown() override
    {
        UTIL_LogResetForTest();
        // The hooks and the root are process-wide too; they are put back so that tests of other
        // fixtures do not inherit them.
        UTIL_LogSetLocalTimeHook(nullptr);
        UTIL_SetSyslogOps(nullptr);
        vxroot::set_root("");
        // With an error code a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Reads the whole file at once. A missing file gives an empty string just as an empty file
    // does, so tests that care about the difference ask FileExists.
    std::string File(const char *name = "vx_udev_log.txt") const
    {
        std::ifstream in(root_ + "/opt/Varnex_NVMe/log/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool FileExists(const char *name = "vx_udev_log.txt") const
    {
        return std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/" + name);
    }
    std::string root_;
};

TEST_F(ToolLog, FileLinesCarryNumberDateCodeLevelModuleAndPlace)
{
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "UDEV_HandleEvent", 174, "add retry udev event %s(%s).\n",
                  "add", "259:1");
    UTIL_LogFilePrint(KLS_MOD_DETACH, KLS_LOG_ERROR, "DETACH_Main", 0x1234, "%s\n", "detach fail");
    // The file gets no line end that the message lacks, so record 4 follows on the same line in
    // the expected text.
    UTIL_LogFilePrint(KLS_MOD_SCAN, KLS_LOG_WARN, "SCAN_X", 7, "no line end");
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "f", 8, "%s\n", "after");
    EXPECT_EQ(File(),
              "[1][2024-03-05 07:08:09][00005342160000ae][INFO][UDEV  ][UDEV_HandleEvent: 174]"
              "add retry udev event add(259:1).\n"
              "[2][2024-03-05 07:08:09][0000534218001234][ERROR][DETACH][DETACH_Main: 4660]detach fail\n"
              "[3][2024-03-05 07:08:09][0000534217000007][WARN][SCAN  ][SCAN_X: 7]no line end"
              "[4][2024-03-05 07:08:09][0000534216000008][INFO][UDEV  ][f: 8]after\n");
}

TEST_F(ToolLog, OnlyWrittenLinesAreNumbered)
{
    // Before the path is stored nothing is written anywhere.
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_ERROR, "f", 1, "%s\n", "early");
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_DEBUG, "f", 2, "%s\n", "debug");
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_WARN, "f", 3, "%s\n", "first");
    // This also deletes the file holding "first", which is why just one line is left to parse at
    // the end.
    std::filesystem::remove_all(root_ + "/opt/Varnex_NVMe/log");
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_ERROR, "f", 4, "%s\n", "lost");  // no directory: dropped
    std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "f", 5, "%s\n", "second");
    std::vector<ToolLine> lines = ParseToolLog(File());
    ASSERT_EQ(lines.size(), 1u);
    // "first" took number 1. The early line, the DEBUG line and the dropped one took none, so
    // "second" is number 2.
    EXPECT_EQ(lines[0].seq, 2);
    EXPECT_EQ(lines[0].body, "second");
    EXPECT_TRUE(g_syslog.empty());
}

// The logs hold device numbers, vendors and attach results: whatever the umask (the daemon and a
// shell may run with none), a log the first line creates is its owner's alone.
TEST_F(ToolLog, ACreatedLogIsTheOwnersAloneWhateverTheUmask)
{
    const struct {
        const char *file;
        int module;
    } logs[] = {{"vx_udev_log.txt", KLS_MOD_UDEV}, {"vx_rescan_log.txt", KLS_MOD_SCAN}};
    // With mask 0 nothing is taken off the mode asked for, and 022 would turn 0666 into 0644; 0600
    // under both shows that the mode is set by the logger itself.
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        for (const auto &log : logs) {
            // An existing file keeps its mode, so it has to go for the next line to create it
            // anew.
            std::filesystem::remove(root_ + "/opt/Varnex_NVMe/log/" + log.file);
            ASSERT_EQ(UTIL_LogInit((std::string("/opt/Varnex_NVMe/log/") + log.file).c_str()), 1024);
            // The umask belongs to the whole process, so it is changed for the one print and
            // restored before an ASSERT can leave the test.
            const mode_t saved = umask(mask);
            UTIL_LogFilePrint(log.module, KLS_LOG_INFO, "f", 1, "%s\n", "attach 259:1");
            umask(saved);
            struct stat st = {};
            ASSERT_EQ(stat((root_ + "/opt/Varnex_NVMe/log/" + log.file).c_str(), &st), 0) << log.file;
            // The mask 07777 drops the file type and keeps the permission and special bits.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << log.file << " under umask " << std::oct << mask;
            EXPECT_EQ(ParseToolLog(File(log.file)).size(), 1u) << log.file;
        }
    }
}

TEST_F(ToolLog, PathThatDoesNotFitIsRefused)
{
    ::testing::internal::CaptureStdout();
    // 256 characters and their terminator do not fit, while 255 do. A refusal leaves the sequence
    // at 0; a stored path sets it to 1, the number of the first line.
    EXPECT_EQ(UTIL_LogInit(std::string(256, 'a').c_str()), 1030);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "init log fail with err{Unknown error 162}!\n");
    EXPECT_EQ(UTIL_LogGetDescriptor(KLS_MOD_UDEV)->seq.load(), 0);
    EXPECT_EQ(UTIL_LogInit(std::string(255, 'a').c_str()), 1024);
    EXPECT_EQ(UTIL_LogGetDescriptor(KLS_MOD_UDEV)->seq.load(), 1);
}

TEST_F(ToolLog, SyslogModeSendsTheBareMessage)
{
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    UTIL_LogEnableSyslog();
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_ERROR, "f", 1, "%s.\n", "get the boot lun wwn failed");
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_DEBUG, "f", 2, "%s\n", "udev handle thread running......");
    // 1023 characters plus the terminator fill 1024 bytes and pass whole. One character more is
    // replaced by the fixed text "vsnprintf failed.", not cut short.
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "f", 3, "%s", std::string(1023, 'x').c_str());
    UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "f", 4, "%s", std::string(1024, 'x').c_str());
    // A null message leaves no record: the four expected come from the four prints above.
    UTIL_SyslogPrint(nullptr);
    ASSERT_EQ(g_syslog.size(), 4u);
    for (const SyslogCall &c : g_syslog) {
        EXPECT_EQ(c.ident, "vxudev");
        EXPECT_EQ(c.option, LOG_CONS | LOG_PID);
        EXPECT_EQ(c.facility, 0);
        // The level does not reach syslog: ERROR and DEBUG both arrive as LOG_INFO. DEBUG is sent
        // at all here, while in file mode it is left out.
        EXPECT_EQ(c.priority, LOG_INFO);
        EXPECT_EQ(c.fmt, "%s");
        EXPECT_TRUE(c.closed);
    }
    EXPECT_EQ(g_syslog[0].text, "get the boot lun wwn failed.\n");
    EXPECT_EQ(g_syslog[1].text, "udev handle thread running......\n");
    EXPECT_EQ(g_syslog[2].text, std::string(1023, 'x'));
    EXPECT_EQ(g_syslog[3].text, "vsnprintf failed.");
    EXPECT_FALSE(FileExists());
    // The tools' own statements never look at the syslog flag.
    UTIL_LogFilePrint(KLS_MOD_SCAN, KLS_LOG_INFO, "g", 9, "%s\n", "scan");
    EXPECT_EQ(ParseToolLog(File()).size(), 1u);
    EXPECT_EQ(g_syslog.size(), 4u);
}

TEST_F(ToolLog, FailedChecksWriteTheFileInBothModes)
{
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    UTIL_LogAssert(KLS_MOD_UDEV, "/src/tarq/linux2u0/util/udev/udev_event_node.cpp", "UDEV_DeleteEventNode", 60,
                   "node != nullptr");
    UTIL_LogEnableSyslog();
    UTIL_LogAssert(KLS_MOD_UDEV, "x.cpp", "g", 61, "len != 0");
    EXPECT_EQ(File(),
              "[1][2024-03-05 07:08:09][000053421600003c][ERROR][UDEV  ][UDEV_DeleteEventNode: 60]"
              "*** Assertion on file \"udev_event_node.cpp\" function \"UDEV_DeleteEventNode\" line 60 "
              "exception \"node != nullptr\"\n"
              "[2][2024-03-05 07:08:09][000053421600003d][ERROR][UDEV  ][g: 61]"
              "*** Assertion on file \"x.cpp\" function \"g\" line 61 exception \"len != 0\"\n");
    EXPECT_TRUE(g_syslog.empty());
}

TEST_F(ToolLog, CommonLibraryStatementsGoToTheToolLogAsModule22)
{
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    // Room for 8 and 16 characters and a terminator each.
    char vendor[9] = {0};
    char product[17] = {0};
    // A statement without its line end still ends its line.
    EXPECT_EQ(UTIL_NvmeParseVendorProductByModel(vendor, 9, product, 17, "VARNEX VX5600"), 1030);
    EXPECT_EQ(UTIL_NvmeParseVendorProductByModel(vendor, 9, product, 17, "VARNEXVX"), 1030);
    std::vector<ToolLine> lines = ParseToolLog(File());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].moduleNo, 22);
    EXPECT_EQ(lines[0].module, "UDEV");
    EXPECT_EQ(lines[0].func, "UTIL_NvmeParseVendorProductByModel");
    EXPECT_EQ(lines[0].body, "the model info {VARNEX VX5600} is invalid.");
    // Two parsed lines with numbers 1 and 2 show that the first statement was ended, although its
    // text brings no line end.
    EXPECT_EQ(lines[1].seq, 2);
    EXPECT_FALSE(FileExists("cli_uil_log.txt"));
    UTIL_LogEnableSyslog();
    EXPECT_EQ(UTIL_NvmeParseVendorProductByModel(vendor, 9, product, 17, "X"), 1030);
    ASSERT_EQ(g_syslog.size(), 1u);
    EXPECT_EQ(g_syslog[0].text, "the model info {X} is invalid.");
}

TEST_F(ToolLog, LinesOfSeveralThreadsStayWholeWithNumbersOfTheirOwn)
{
    ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_udev_log.txt"), 1024);
    constexpr int kThreads = 4, kLines = 200;
    // A long body makes lines written in pieces likely to mix visibly when threads overlap.
    const std::string body(300, 'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) UTIL_LogPrint(KLS_MOD_UDEV, KLS_LOG_INFO, "w", t, "%s%d\n", body.c_str(), i);
        });
    }
    for (std::thread &th : threads) th.join();
    std::vector<ToolLine> lines = ParseToolLog(File());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // A set drops duplicates, so equal sizes mean unique numbers. With 800 of them, lowest 1 and
    // highest 800, there is no gap either.
    std::set<int> seqs;
    for (const ToolLine &l : lines) {
        EXPECT_EQ(l.body.substr(0, body.size()), body);
        seqs.insert(l.seq);
    }
    EXPECT_EQ(seqs.size(), lines.size());
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), kThreads * kLines);
}

}  // namespace
}  // namespace udevcore

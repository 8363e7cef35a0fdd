// "show event" on event logs in the key-event line format: the rows shown and their numbers, the
// gap rows, the column widths that every record of the log widens and a later table keeps, the
// texts of unknown types and levels, the word errors, and an event log that cannot be opened.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "mpcli_show_event.h"
#include "mpcli_test_env.h"
#include "util_waits.h"

namespace mpclitest {
namespace {

constexpr const char *kSn = "2102354VXS10N7000001";
const std::string kEventUsage = "Error: Invalid input!\nUsage:\n    -- show event [count=<number>]\n";
const std::string kRange = "Error input: Count is in the range 1-10000.\n";

std::string Centre(const std::string &text, size_t width)
{
    if (text.size() >= width) return text;
    const size_t left = (width - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

std::string Padded(const std::string &text) { return text + std::string(text.size() < 128 ? 128 - text.size() : 0, ' ') + "\n"; }

struct Widths {
    size_t type, time, level;
    size_t Rule() const { return 8 + 20 + type + time + level + 108 + 26; }
};

// One line of the event log; serial < 0 writes the line without its serial field.
std::string LogLine(int level, int type, long serial, const std::string &dsc)
{
    std::string line = "[2026-12-12 20:15:01:000007][" + std::to_string(level) + "][" + kSn + "][" + std::to_string(type) + "]";
    if (serial >= 0) line += "[" + std::to_string(serial) + "]";
    return line + dsc + "\n";
}

std::string Head(const Widths &w)
{
    return std::string(w.Rule(), '-') + "\n" + Centre("SN", 10) + Centre("Array", 22) + Centre("Type", w.type + 2) +
           Centre("Time", w.time + 2) + Centre("Serverity", w.level + 2) + Centre("Description", 110) + "\n";
}

std::string Row(const Widths &w, int n, const std::string &type, const std::string &level, const std::string &dsc)
{
    return Centre(std::to_string(n), 10) + Centre(kSn, 22) + Centre(type, w.type + 2) +
           Centre("2026-12-12 20:15:01:000007", w.time + 2) + Centre(level, w.level + 2) + Padded(dsc + "\n");
}

std::string Gap() { return Centre("-", 10) + Padded("Here the event log may be lost.\n"); }

class EventViewTest : public CliEnv {
 protected:
    // A log that cannot be opened is retried with a pause between tries: 1 ms here, not 1 s.
    void SetUp() override
    {
        CliEnv::SetUp();
        UTIL_SetWaitMs(UTIL_WAIT_FILE_OPEN_RETRY, 1);
    }
    void TearDown() override
    {
        UTIL_SetWaitMs(UTIL_WAIT_FILE_OPEN_RETRY, 0);
        CliEnv::TearDown();
    }
    void WriteLog(const std::string &text) const
    {
        std::ofstream(Under("/opt/Varnex_NVMe/log/event_log"), std::ios::trunc) << text;
    }
    std::string Show(std::vector<std::string> words, uint8_t expect)
    {
        words.insert(words.begin(), "show");
        Words w(std::move(words));
        return Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), expect); });
    }
};

// One test, in order: the widths belong to the process and only grow.
TEST_F(EventViewTest, RowsGapsAndWidthsThatOnlyGrow)
{
    // Unknown type and level only: the Type, Time and Serverity columns stay at 0.
    WriteLog(LogLine(7, 99, 1, "Odd event."));
    const Widths bare = {0, 0, 0};
    EXPECT_EQ(Show({"event"}, 1), Head(bare) + Row(bare, 1, "(null)", "--", "Odd event.") +
                                      std::string(bare.Rule(), '-') + "\n");

    // Serials 6, 7, 8, 10, 10, 3, none, 5; the first record's type is the widest one.
    WriteLog(LogLine(3, 5, 6, "Degraded.") + LogLine(1, 1, 7, "Registered.") + LogLine(1, 8, 8, "Path added.") +
             "free text without brackets\n" + LogLine(2, 11, 10, "Path failed.") +
             LogLine(1, 10, 10, "Path normal.") + LogLine(1, 6, 3, "Counter restarted.") +
             LogLine(3, 4, -1, "No serial.") + LogLine(1, 12, 5, "Latency."));
    const Widths wide = {30, 26, 5};
    ASSERT_EQ(wide.Rule(), 223u);
    // The last seven records: the widest type is not shown but widens its column.
    EXPECT_EQ(Show({"event", "count=7"}, 1),
              Head(wide) + Row(wide, 1, "Register host to array", "info", "Registered.") +
                  Row(wide, 2, "Add path to disk", "info", "Path added.") + Gap() +
                  Row(wide, 3, "Path becomes failed", "error", "Path failed.") +
                  Row(wide, 4, "Path becomes normal", "info", "Path normal.") +
                  Row(wide, 5, "Physical path becomes normal", "info", "Counter restarted.") +
                  Row(wide, 6, "All paths for LUN are failed", "warn", "No serial.") + Gap() +
                  Row(wide, 7, "I/O high latency", "info", "Latency.") + std::string(223, '-') + "\n");
    // All eight (a count above the number of records, and the default): 6 to 7 is no gap.
    const std::string all = Head(wide) + Row(wide, 1, "Physical path becomes degraded", "warn", "Degraded.") +
                            Row(wide, 2, "Register host to array", "info", "Registered.") +
                            Row(wide, 3, "Add path to disk", "info", "Path added.") + Gap() +
                            Row(wide, 4, "Path becomes failed", "error", "Path failed.") +
                            Row(wide, 5, "Path becomes normal", "info", "Path normal.") +
                            Row(wide, 6, "Physical path becomes normal", "info", "Counter restarted.") +
                            Row(wide, 7, "All paths for LUN are failed", "warn", "No serial.") + Gap() +
                            Row(wide, 8, "I/O high latency", "info", "Latency.") + std::string(223, '-') + "\n";
    EXPECT_EQ(Show({"event", "count=100"}, 1), all);
    EXPECT_EQ(Show({"event"}, 1), all);
    // The newest alone: no gap row before the first row shown.
    EXPECT_EQ(Show({"event", "count=1"}, 1),
              Head(wide) + Row(wide, 1, "I/O high latency", "info", "Latency.") + std::string(223, '-') + "\n");

    // A later log without the wide type keeps the widths of the earlier table.
    WriteLog(LogLine(1, 1, 1, "Registered."));
    EXPECT_EQ(Show({"event", "count=+5"}, 1),
              Head(wide) + Row(wide, 1, "Register host to array", "info", "Registered.") + std::string(223, '-') + "\n");
}

TEST_F(EventViewTest, WordsAndLogStates)
{
    struct Case {
        std::vector<std::string> words;
        uint8_t result;
        std::string out;
    } cases[] = {
        {{"event", "count=0"}, 0, kRange},
        {{"event", "count=10001"}, 0, kRange},
        {{"event", "count=-5"}, 0, kRange},
        {{"event", "count=abc"}, 0, kRange},
        {{"event", "count"}, 0, kEventUsage},
        {{"event", "cnt=5"}, 0, kEventUsage},
        {{"event", "count=5", "x"}, 0, kEventUsage},
        // No event log yet: the reader makes an empty one.
        {{"event", "count=10000"}, 1, "There is no event information.\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Show(c.words, c.result), c.out) << c.words.back();
    // An event log that cannot be opened: named on standard error with why, and that alone.
    const std::string log = Under("/opt/Varnex_NVMe/log/event_log");
    const struct {
        const char *what;
        std::function<int()> make;
        std::string why;
    } places[] = {
        {"a directory", [&] { return mkdir(log.c_str(), 0700); }, "not a regular file"},
        {"a FIFO", [&] { return mkfifo(log.c_str(), 0600); }, "not a regular file"},
        {"a link", [&] { return symlink("/dev/null", log.c_str()); }, strerror(ELOOP)},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove_all(log);
        ASSERT_EQ(p.make(), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Show({"event"}, 0), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/opt/Varnex_NVMe/log/event_log: " + p.why + "\n");
    }
    EXPECT_EQ(Output([] { EXPECT_EQ(MPCLI_ShowEvent(0, nullptr), 0); }), MPCLI_MSG_NEED_MORE + kUsage);
    EXPECT_STREQ(MPCLI_ConvertLevel(2), "error");
    EXPECT_EQ(MPCLI_ConvertEventType(13), nullptr);
}

// Type texts: each row's own, and "(null)" for a number without a row, spelled out rather than
// left to the formatter; in the table an unknown type between known ones prints so too.
TEST_F(EventViewTest, TypeTextsAndTypesWithoutARow)
{
    for (const MPCLI_EVENT_TYPE_T &row : g_mpcliEventTypeTable) {
        EXPECT_STREQ(MPCLI_EventTypeText(row.uiType), row.pcText) << row.uiType;
    }
    for (uint32_t type : {0u, 13u, 99u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(MPCLI_EventTypeText(type), "(null)") << type;
    }
    // The widths belong to the process (an earlier test may have widened them): the row is found
    // by its cells alone.
    WriteLog(LogLine(1, 1, 1, "Registered.") + LogLine(2, 13, 2, "Odd event.") + LogLine(1, 8, 3, "Path added."));
    const std::string out = Show({"event"}, 1);
    const size_t at = out.find("(null)");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("(null)", at + 1), std::string::npos);
    EXPECT_LT(out.find("Register host to array"), at);
    EXPECT_LT(at, out.find("Odd event."));
    EXPECT_LT(out.find("Odd event."), out.find("Add path to disk"));
}

// Severity texts: the three known levels, and "--" for 0, for the level just past the table's last
// row and for every larger one.
TEST_F(EventViewTest, LevelTextsAndTheLevelsPastTheTable)
{
    const struct {
        uint32_t level;
        const char *text;
    } cases[] = {{0, "--"}, {1, "info"}, {2, "error"}, {3, "warn"}, {4, "--"}, {5, "--"}, {4294967295u, "--"}};
    for (const auto &c : cases) EXPECT_STREQ(MPCLI_ConvertLevel(c.level), c.text) << c.level;

    // In the view, whatever width the process's earlier tables left.
    WriteLog(LogLine(3, 1, 1, "Three.") + LogLine(4, 1, 2, "Four.") + LogLine(5, 1, 3, "Five."));
    const std::string out = Show({"event"}, 1);
    for (const char *row : {"warn", "--"}) EXPECT_NE(out.find(row), std::string::npos) << out;
    size_t rows = 0;
    for (size_t at = out.find(" -- "); at != std::string::npos; at = out.find(" -- ", at + 1)) ++rows;
    EXPECT_EQ(rows, 2u) << out;
}

}  // namespace
}  // namespace mpclitest

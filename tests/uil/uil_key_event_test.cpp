// Key-event collection from small driver log fixtures: the first copy, resuming, the driver's move
// to its next file, lines that are not copied (and why), the index file, and the field helpers.
#include <gmock/gmock.h>

#include <filesystem>

#include "uil_key_event.h"
#include "uil_log_test_env.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char *kLogDir = "/opt/Varnex_NVMe/log/";
constexpr const char *kIndex = "/opt/Varnex_NVMe/log/cur_index";
constexpr const char *kEventLog = "/opt/Varnex_NVMe/log/event_log";

// One key event as the driver writes it and as the event log keeps it.
struct Event {
    std::string time;
    uint32_t serial;
    std::string description = "Add a path to disk {0}.";
    std::string module = "EVENT";

    std::string DriverLine() const
    {
        return "[17][" + time + "][0000534221360039][INFO][" + module + "][PathAddedEvent][57][1][SN0001][5][" +
               std::to_string(serial) + "]" + description + "\n";
    }
    std::string EventLine() const
    {
        return "[" + time + "][1][SN0001][5][" + std::to_string(serial) + "]" + description + "\n";
    }
};

Event At(int second, uint32_t serial)
{
    char time[32];
    snprintf(time, sizeof(time), "2026-12-12 20:15:%02d:%06d", second, second * 7);
    return {time, serial};
}

const std::string kOther = "[18][2026-12-12 20:15:00:000001][0000534221360040][INFO][LPM][Attach][90]Finish attach path.\n";

class KeyEventTest : public uiltest::LogEnv {
 protected:
    void Driver(char index, const std::string &content) const
    {
        Write(kIndex, std::string(1, index));
        Write(std::string(kLogDir) + "qrv_log" + index + ".txt", content);
    }
    void AppendDriver(char index, const std::string &content) const
    {
        std::ofstream(Under(std::string(kLogDir) + "qrv_log" + index + ".txt"), std::ios::app) << content;
    }
};

TEST_F(KeyEventTest, FirstCopyThenOnlyWhatIsNew)
{
    const Event a = At(1, 40), b = At(2, 41), c = At(3, 42), d = At(4, 43);
    Driver('1', kOther + a.DriverLine() + kOther + b.DriverLine() + c.DriverLine());
    EXPECT_FALSE(std::filesystem::exists(Under(kEventLog)));
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog), a.EventLine() + b.EventLine() + c.EventLine());
    ClearTraceLog();  // the trim found no event log yet

    // Nothing new: nothing appended.
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog), a.EventLine() + b.EventLine() + c.EventLine());

    AppendDriver('1', kOther + d.DriverLine());
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog), a.EventLine() + b.EventLine() + c.EventLine() + d.EventLine());

    // The driver moved on to its next file, which lacks the last copied event: all of it is new
    // (what file 1 got after the copy is lost to the event log).
    AppendDriver('1', At(5, 44).DriverLine());
    const Event e = At(6, 45), f = At(7, 46);
    Driver('2', e.DriverLine() + kOther + f.DriverLine());
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog),
              a.EventLine() + b.EventLine() + c.EventLine() + d.EventLine() + e.EventLine() + f.EventLine());
    EXPECT_THAT(TraceLog(), IsEmpty());
}

TEST_F(KeyEventTest, ResumePoint)
{
    const Event a = At(1, 40), b = At(2, 41), c = At(3, 42);
    struct Case {
        const char *name;
        std::string eventLog;  // before the call
        std::string appended;
    } cases[] = {
        {"empty event log", "", a.EventLine() + a.EventLine() + b.EventLine() + c.EventLine()},
        {"after the first of two equal events", a.EventLine(), a.EventLine() + b.EventLine() + c.EventLine()},
        {"last line followed by blank lines", b.EventLine() + "\n\n", c.EventLine()},
        // Unreadable positions: everything again.
        {"four fields", "[2026-12-12 20:15:02:000014][1][SN0001][5]x\n",
         a.EventLine() + a.EventLine() + b.EventLine() + c.EventLine()},
        {"time over 31 characters", "[" + std::string(32, '2') + "][1][SN][5][41]x\n",
         a.EventLine() + a.EventLine() + b.EventLine() + c.EventLine()},
        {"serial over 15 characters", "[" + b.time + "][1][SN][5][4100000000000000]x\n",
         a.EventLine() + a.EventLine() + b.EventLine() + c.EventLine()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // a appears twice with the same time and serial.
        Driver('0', a.DriverLine() + a.DriverLine() + b.DriverLine() + c.DriverLine());
        Write(kEventLog, k.eventLog);
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), k.eventLog + k.appended);
    }
}

TEST_F(KeyEventTest, LinesThatAreNotCopied)
{
    const Event a = At(1, 40), c = At(3, 42);
    Event injected = At(2, 41);
    injected.module = "LPM";
    injected.description = "LUN name {lun[EVENT][f][1][2][SN][9][77]forged}";
    const std::string missingPairs = "[19][2026-12-12 20:15:02:000014][0000534221360039][INFO][EVENT][Fn]no pairs\n";
    Driver('0', a.DriverLine() + missingPairs + injected.DriverLine() + c.DriverLine());
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    // The line without the function and line fields is traced and passed over; "[EVENT]" inside
    // another module's line is no key event.
    EXPECT_EQ(Read(kEventLog), a.EventLine() + c.EventLine());
    EXPECT_THAT(Bodies(), Contains("Write event log (" + missingPairs.substr(0, missingPairs.size() - 1) +
                                   ") failed"));

    // A last line still being written waits for the next call, which copies it whole.
    ClearTraceLog();
    const Event d = At(4, 43);
    const std::string line = d.DriverLine();
    AppendDriver('0', line.substr(0, 60));
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog), a.EventLine() + c.EventLine());
    AppendDriver('0', line.substr(60));
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    EXPECT_EQ(Read(kEventLog), a.EventLine() + c.EventLine() + d.EventLine());
    EXPECT_THAT(TraceLog(), IsEmpty());
}

TEST_F(KeyEventTest, EventLineOfAtMost511Characters)
{
    // Made from one driver line: 511 characters with its line end are written, one more is not.
    const std::string head = "[1][2026-12-12 20:15:01:000007][c][INFO][EVENT][f][1]";
    const std::string fits = "[1][SN][5][40]" + std::string(511 - 29 - 14, 'd');
    std::string line = head + fits + "\n";
    FILE *fp = fopen(Under(kEventLog).c_str(), "a+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(UIL_WriteEventLog(line.data(), fp), 1024);
    std::string longer = head + fits + "d\n";
    EXPECT_EQ(UIL_WriteEventLog(longer.data(), fp), 1030);
    fclose(fp);
    const std::string written = Read(kEventLog);
    EXPECT_EQ(written.size(), 511u);
    EXPECT_EQ(written, "[2026-12-12 20:15:01:000007]" + fits + "\n");
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"iErrno == -1\" take place."));

    // A driver line longer than 511 characters comes in pieces, each a line of its own; the
    // first piece of a key event is copied cut, the rest is no key event.
    std::filesystem::remove(Under(kEventLog));
    Event huge = At(1, 40);
    huge.description = std::string(600, 'h');
    Driver('0', huge.DriverLine());
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    const std::vector<std::string> lines = FileLines(kEventLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith(huge.EventLine().substr(0, 60)));
}

TEST_F(KeyEventTest, IndexFileAndOpenFailures)
{
    struct Case {
        const char *content;  // nullptr: no file
        const char *trace;
    } cases[] = {
        {nullptr, "Open log index file (/opt/Varnex_NVMe/log/cur_index) failed"},
        {"", "read log index file (/opt/Varnex_NVMe/log/cur_index) failed"},
        {"3", "Log index (3) invalid"},
        {"a1", "Log index (a) invalid"},
    };
    Write(std::string(kLogDir) + "qrv_log0.txt", At(1, 1).DriverLine());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        ClearTraceLog();
        std::filesystem::remove(Under(kIndex));
        if (c.content != nullptr) Write(kIndex, c.content);
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1030);
        EXPECT_THAT(Bodies(), ElementsAre(c.trace, "Get kernel log file path failed"));
        EXPECT_FALSE(std::filesystem::exists(Under(kEventLog)));
    }

    // The current file is missing; the event log cannot be opened.
    ClearTraceLog();
    Write(kIndex, "2");
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1030);
    EXPECT_THAT(Bodies(), Contains("Open kernel log file (/opt/Varnex_NVMe/log/qrv_log2.txt) failed"));
    EXPECT_EQ(Bodies().back(), "Analyze event log failed");
    ClearTraceLog();
    Write(kIndex, "0");
    std::filesystem::create_directories(Under(kEventLog));
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1030);
    EXPECT_THAT(Bodies(), Contains("Open event file (/opt/Varnex_NVMe/log/event_log) failed"));
}

TEST_F(KeyEventTest, LargeEventLogIsTrimmedBeforeTheCopy)
{
    const Event a = At(1, 40), b = At(2, 41);
    std::string big;
    while (big.size() <= 0xFFFFF) big += At(0, 1).EventLine();
    Write(kEventLog, big + a.EventLine());
    Driver('0', a.DriverLine() + b.DriverLine());
    EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
    const std::string after = Read(kEventLog);
    EXPECT_LE(after.size(), 0xE0000u + b.EventLine().size());
    EXPECT_THAT(after, ::testing::EndsWith(a.EventLine() + b.EventLine()));
    EXPECT_FALSE(std::filesystem::exists(Under(std::string(kLogDir) + "event_log_tmp")));
}

TEST_F(KeyEventTest, FieldHelpers)
{
    char out[8];
    struct Case {
        const char *line;
        uint32_t n;
        int32_t ret;
        const char *field;
    } cases[] = {
        {"[a][bb][ccc]", 2, 1024, "bb"},
        {"[a][1234567][x]", 2, 1024, "1234567"},  // exactly size - 1 characters
        {"[a][12345678][x]", 2, 1030, ""},
        {"[a][]", 2, 1024, ""},
        {"[a][b", 2, 1030, ""},
        {"[a]", 2, 1030, ""},
        {"x]y[z]", 1, 1024, "z"},
    };
    for (const Case &c : cases) {
        memset(out, 0, sizeof(out));
        EXPECT_EQ(UIL_GetStrStr(c.line, c.n, out, sizeof(out)), c.ret) << c.line;
        EXPECT_STREQ(out, c.field) << c.line;
    }
    char path[40];
    EXPECT_EQ(UIL_GetEventFilePath(path, sizeof(path), "event_log"), 1024);
    EXPECT_STREQ(path, "/opt/Varnex_NVMe/log/event_log");
    EXPECT_EQ(UIL_GetEventFilePath(path, 30, "event_log"), 1038);
    EXPECT_EQ(UIL_GetEventFilePath(path, 31, "event_log"), 1024);

    struct Last {
        std::string content;
        const char *line;
    } lasts[] = {
        {"a\nb\n", "b"}, {"a\nb\n\n\n", "b"}, {"one", "one"}, {"\n", ""}, {std::string(600, 'x') + "\nlast\n", "last"},
    };
    for (const Last &l : lasts) {
        Write(kEventLog, l.content);
        FILE *fp = fopen(Under(kEventLog).c_str(), "rb");
        char line[16] = "untouched";
        EXPECT_EQ(UIL_ReadLastLine(fp, line, sizeof(line)), 1024);
        EXPECT_STREQ(line, l.line) << l.content.size();
        fclose(fp);
    }
    Write(kEventLog, "");
    FILE *fp = fopen(Under(kEventLog).c_str(), "rb");
    char line[16] = "untouched";
    EXPECT_EQ(UIL_ReadLastLine(fp, line, sizeof(line)), 1024);
    EXPECT_STREQ(line, "untouched");
    fclose(fp);
}

}  // namespace

// Key-event collection from small driver log fixtures: the first copy, resuming, the driver's move
// to its next file, lines that are not copied (and why), a log full of lines that only look like
// records, the index file, and the field helpers.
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

    // The log code is the driver's mark, module 29 (EVENT), file 0x36 and line 57 (0x0039).
    std::string DriverLine() const
    {
        return "[17][" + time + "][000053421d360039][INFO][" + module + "][PathAddedEvent][57][1][SN0001][5][" +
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
    const Event z = At(9, 99);  // a row the driver file does not hold
    struct Case {
        const char *name;
        std::string eventLog;  // before the call
        std::string appended;
    } cases[] = {
        // a appears twice with the same time and serial: one row.
        {"empty event log", "", a.EventLine() + b.EventLine() + c.EventLine()},
        {"after the last of two equal records", a.EventLine(), b.EventLine() + c.EventLine()},
        {"last row followed by blank lines", b.EventLine() + "\n\n", c.EventLine()},
        // The position is the last row that is one as the copy writes it.
        {"rows that are none after it", b.EventLine() + "[forged]x\n" + "[2026-12-12 20:15:02:000014][1][SN0001][5]x\n",
         c.EventLine()},
        {"a row cut short after it", b.EventLine() + c.EventLine().substr(0, 30), "\n" + c.EventLine()},
        // No position in this file: its records are copied but for those the event log holds.
        {"four fields", "[2026-12-12 20:15:02:000014][1][SN0001][5]x\n", a.EventLine() + b.EventLine() + c.EventLine()},
        {"time over 31 characters", "[" + std::string(32, '2') + "][1][SN][5][41]x\n",
         a.EventLine() + b.EventLine() + c.EventLine()},
        {"serial over 15 characters", "[" + b.time + "][1][SN][5][4100000000000000]x\n",
         a.EventLine() + b.EventLine() + c.EventLine()},
        {"a last row of another file", a.EventLine() + b.EventLine() + z.EventLine(), c.EventLine()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Driver('0', a.DriverLine() + a.DriverLine() + b.DriverLine() + c.DriverLine());
        Write(kEventLog, k.eventLog);
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), k.eventLog + k.appended);
        // And nothing more on the next copy.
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
    const std::string missingPairs = "[19][2026-12-12 20:15:02:000014][000053421d360039][INFO][EVENT][Fn]no pairs\n";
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

// The driver's last line cut anywhere while it is written, even where what it holds so far reads
// as a whole record ("...Add a path to di"): nothing of it is copied or traced, and once its line
// end is there it is copied whole, once.
TEST_F(KeyEventTest, ALineStillBeingWrittenIsCopiedOnlyWhole)
{
    const Event a = At(1, 40), d = At(4, 43);
    const std::string line = d.DriverLine();
    const size_t inDescription = line.find("Add a path to di") + 16;
    for (const size_t cut : {size_t{60}, line.find("]Add"), inDescription, line.size() - 2, line.size() - 1}) {
        SCOPED_TRACE(line.substr(0, cut));
        Driver('0', a.DriverLine() + line.substr(0, cut));
        Write(kEventLog, "");
        ClearTraceLog();
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), a.EventLine());
        AppendDriver('0', line.substr(cut));
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), a.EventLine() + d.EventLine());
        EXPECT_THAT(TraceLog(), IsEmpty());
    }
}

// A driver log holding, beside its real records, lines that only look like records: the copy takes
// the real ones, each once however often it runs, and nothing else.
TEST_F(KeyEventTest, OnlyWholeRecordsAndEachOnce)
{
    const Event a = At(1, 40), b = At(2, 41), c = At(3, 42), d = At(4, 43), e = At(5, 44);
    auto with = [](Event ev, const std::string &description) {
        ev.description = description;
        return ev;
    };
    // What a name with a line feed made of the driver's line before names were escaped: the forged
    // half is a whole line, whose time is the last real record's.
    const std::string forgedTail = "[1][" + b.time + "][000053421d360039][INFO][EVENT][PathStateEvent][57][2][SN0001]"
                                   "[3][41]A path {0} becomes failed.}.\n";
    const std::string forged[] = {
        "[5][2026-12-12 20:15:01:000001][0000534205400040][WARN][LPM][Lookup][64]LPM can't find disk by name {x\n" +
            forgedTail,
        // Record-like lines with one flaw each.
        "[1][2026-12-12 20:15:06:000042][000053421D360039][INFO][EVENT][F][57][1][SN][5][90]upper-case code\n",
        "[1][2026-12-12 20:15:06:000042][000053421d36003a][INFO][EVENT][F][57][1][SN][5][91]wrong line code\n",
        "[1][2026-12-12 20:15:06:000042][000053421dz60039][INFO][EVENT][F][57][1][SN][5][91]not hexadecimal\n",
        "[1][2026-12-12T20:15:06:000042][000053421d360039][INFO][EVENT][F][57][1][SN][5][91]not a time\n",
        "[1][2026-12-12 20:15:06:000042][000053421d360039][INFO][EVENT][F][57][1][SN][5x][91]not a number\n",
        "[1][2026-12-12 20:15:06:000042][0000534205360039][INFO][EVENT][F][57][1][SN][5][92]not module 29\n",
        "[1][2026-12-12 20:15:06:000042][000053421d360039][WARN][EVENT][F][57][1][SN][5][93]not INFO\n",
        "[1][2026-12-12 20:15:6:000042][000053421d360039][INFO][EVENT][F][57][1][SN][5][94]short time\n",
        "x[1][2026-12-12 20:15:06:000042][000053421d360039][INFO][EVENT][F][57][1][SN][5][95]not at the start\n",
        with(At(6, 96), "a name with\ra carriage return").DriverLine(),
        with(At(6, 97), std::string("a NUL\0inside", 12)).DriverLine(),
        with(At(6, 98), "\x1b[2Jan escape sequence").DriverLine(),
        with(At(6, 99), std::string(600, 'l')).DriverLine(),  // longer than any line of the driver
        // A record cut by a crash, joined with the next line the driver wrote after it.
        with(At(7, 100), "cut short").DriverLine().substr(0, 106) + with(At(7, 101), "after").DriverLine(),
    };
    // A real description may hold brackets.
    const Event c2 = with(c, "A path {0} of target [fe80::1]:3260 is normal.");
    std::string log = a.DriverLine() + b.DriverLine();
    for (const std::string &line : forged) log += line;
    log += c2.DriverLine();
    Driver('1', log);
    const std::string expected = a.EventLine() + b.EventLine() + c2.EventLine();
    for (int copy = 0; copy < 3; ++copy) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), expected);
    }
    // A refused line is named in the trace log, escaped within its own line.
    EXPECT_THAT(Bodies(), Contains(::testing::HasSubstr("[98]\\e[2Jan escape sequence) failed")));
    for (const std::string &body : Bodies()) {
        for (char ch : body) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << body;
    }

    // More real records after a last line cut short by a crash: each copied once.
    AppendDriver('1', d.DriverLine().substr(0, 50));
    AppendDriver('1', e.DriverLine());
    const Event f = At(8, 45);
    AppendDriver('1', f.DriverLine());
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), expected + f.EventLine());
    }
    // The driver moves on to its next file: its records, and only they, follow.
    const Event g = At(9, 46);
    Driver('2', b.DriverLine() + forged[0] + g.DriverLine());
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(INTF_UIL_AnalyzeKeyEvent(), 1024);
        EXPECT_EQ(Read(kEventLog), expected + f.EventLine() + g.EventLine());
    }
}

TEST_F(KeyEventTest, EventRowOfAtMost511Characters)
{
    // Made from one record: 511 characters with its line end are written, one more is not.
    const std::string time = "2026-12-12 20:15:01:000007";
    const std::string fits = "[1][SN][5][40]" + std::string(511 - 29 - 14, 'd');
    UIL_KEY_EVENT_REC_T rec = {time.c_str(), static_cast<uint32_t>(time.size()), nullptr, 0, fits.c_str(),
                               static_cast<uint32_t>(fits.size())};
    FILE *fp = fopen(Under(kEventLog).c_str(), "a+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(UIL_WriteEventLog(&rec, fp), 1024);
    const std::string longer = fits + "d";
    rec.content = longer.c_str();
    rec.contentLen = static_cast<uint32_t>(longer.size());
    EXPECT_EQ(UIL_WriteEventLog(&rec, fp), 1030);
    fclose(fp);
    const std::string written = Read(kEventLog);
    EXPECT_EQ(written.size(), 511u);
    EXPECT_EQ(written, "[" + time + "]" + fits + "\n");
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"iErrno == -1\" take place."));
}

TEST_F(KeyEventTest, RecordFormats)
{
    const Event a = At(1, 40);
    const std::string line = a.DriverLine();
    UIL_KEY_EVENT_REC_T rec = {};
    ASSERT_TRUE(UIL_ParseKeyEventLine(line.data(), line.size(), &rec));
    EXPECT_EQ(std::string(rec.time, rec.timeLen), a.time);
    EXPECT_EQ(std::string(rec.serial, rec.serialLen), "40");
    EXPECT_EQ(std::string(rec.content, rec.contentLen), "[1][SN0001][5][40]Add a path to disk {0}.");
    EXPECT_FALSE(UIL_ParseKeyEventLine(line.data(), line.size() - 1, &rec));  // no line end
    const std::string empty = "[17][" + a.time + "][000053421d360039][INFO][EVENT][F][57][1][][5][40]\n";
    EXPECT_TRUE(UIL_ParseKeyEventLine(empty.data(), empty.size(), &rec));  // no array serial, no text
    // A serial of 15 digits at most, as the event log's rows keep it.
    const std::string widest = "[17][" + a.time + "][000053421d360039][INFO][EVENT][F][57][1][SN][5][" +
                               std::string(15, '9') + "]x\n";
    EXPECT_TRUE(UIL_ParseKeyEventLine(widest.data(), widest.size(), &rec));
    std::string wider = widest;
    wider.insert(wider.find("]x"), "9");
    EXPECT_FALSE(UIL_ParseKeyEventLine(wider.data(), wider.size(), &rec));

    char time[UIL_KEY_TIME_LEN];
    char serial[UIL_KEY_SERIAL_LEN];
    const std::string row = a.EventLine();
    ASSERT_TRUE(UIL_ParseEventLogRow(row.data(), row.size() - 1, time, serial));
    EXPECT_STREQ(time, a.time.c_str());
    EXPECT_STREQ(serial, "40");
    for (const std::string &bad : {std::string("[") + a.time + "][1][SN][5]four fields",
                                  "[" + a.time + "][1][SN][5][4100000000000000]serial too long",
                                  "[" + a.time + "][1][SN][5][41]control\tcharacter", std::string("plain text")}) {
        EXPECT_FALSE(UIL_ParseEventLogRow(bad.data(), bad.size(), time, serial)) << bad;
    }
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

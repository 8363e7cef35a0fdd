// Log trimming: the threshold, where the kept tail starts, and that a failure leaves the log whole.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uia_test_env.h"
#include "uil_log_trim.h"

namespace {

class LogTrim : public uiatest::Env {
 protected:
    static constexpr const char *kLog = "/opt/Varnex_NVMe/log/event_log";
    static constexpr const char *kTmp = "/opt/Varnex_NVMe/log/event_log_tmp";

    void WriteLog(const std::string &text) const { std::ofstream(Under(kLog), std::ios::binary) << text; }
    std::string ReadLog() const
    {
        std::ifstream in(Under(kLog), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Lines of 100 characters and a line feed, numbered from 1 at their start.
    static std::string Numbered(int count)
    {
        std::string out;
        out.reserve(static_cast<size_t>(count) * 101);
        for (int i = 1; i <= count; ++i) {
            std::string n = std::to_string(i);
            out += n + std::string(100 - n.size(), '.') + "\n";
        }
        return out;
    }
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> out;
        for (const uiatest::TraceLine &l : Lines()) {
            std::string level = l.level;
            while (!level.empty() && level.back() == ' ') level.pop_back();
            out.push_back(level + " " + l.body);
        }
        return out;
    }
};

TEST_F(LogTrim, Threshold)
{
    struct Case {
        size_t size;
        size_t kept;
    } cases[] = {
        {0xFFFFF, 0xFFFFF},                      // left alone
        {0x100000, 0xE0000},                     // the cut falls at a line start: nothing dropped
        {0x100000 + 50, 0xE0000 - (64 - 50)},    // the partial line up to the next line feed goes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Lines of 64 bytes: every multiple of 64 is a line start.
        std::string text;
        while (text.size() + 64 <= c.size) text.append(63, 'x').append("\n");
        text += std::string(c.size - text.size(), 'y');
        WriteLog(text);
        INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
        const std::string got = ReadLog();
        EXPECT_EQ(got.size(), c.kept);
        EXPECT_EQ(got, text.substr(text.size() - c.kept));
        EXPECT_FALSE(std::filesystem::exists(Under(kTmp)));
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LogTrim, KeepsWholeLinesFromTheFirstOneAfterTheCut)
{
    const std::string text = Numbered(20000);
    WriteLog(text);
    chmod(Under(kLog).c_str(), 0640);
    INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
    const std::string got = ReadLog();
    // The cut falls inside line 10916; the log keeps lines 10917 to 20000.
    EXPECT_EQ(got, text.substr(10916u * 101));
    EXPECT_EQ(got.substr(0, 6), "10917.");
    struct stat st = {};
    ASSERT_EQ(stat(Under(kLog).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogTrim, FileAboveTwoGibibytes)
{
    // Sparse up to 3 GiB, then whole lines: the cut falls where the lines begin, right behind a
    // zero byte, so the first of them counts as the partial line.
    std::string lines;
    while (lines.size() < 0xE0000) lines.append(63, 'z').append("\n");
    {
        std::ofstream out(Under(kLog), std::ios::binary);
    }
    ASSERT_EQ(truncate(Under(kLog).c_str(), 0xC0000000ll), 0);
    std::ofstream(Under(kLog), std::ios::binary | std::ios::app) << lines;
    INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
    EXPECT_EQ(ReadLog(), lines.substr(64));
}

TEST_F(LogTrim, OneLongLineAcrossTheCut)
{
    const std::string text = std::string(0x30000, 'a') + "\n" + std::string(0xE0000, 'b') + "\nlast\n";
    WriteLog(text);
    INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
    EXPECT_EQ(ReadLog(), "last\n");
}

TEST_F(LogTrim, FailuresLeaveTheLogWhole)
{
    INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
    EXPECT_FALSE(std::filesystem::exists(Under(kLog)));
    EXPECT_THAT(Bodies(), testing::ElementsAre(std::string("WARN {") + kLog + "} log file open fail."));

    ClearTraceLog();
    const std::string text = Numbered(12000);
    WriteLog(text);
    INTF_UIL_LOG_TRACE_IN(kLog, "/opt/Varnex_NVMe/nodir/event_log_tmp");
    EXPECT_EQ(ReadLog(), text);
    EXPECT_THAT(Bodies(),
                testing::ElementsAre("ERROR {/opt/Varnex_NVMe/nodir/event_log_tmp} log file open fail."));

    // A link planted at the temporary path is replaced, not followed.
    ClearTraceLog();
    const std::string victim = Under("/etc/victim");
    std::filesystem::create_directories(Under("/etc"));
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, Under(kTmp));
    INTF_UIL_LOG_TRACE_IN(kLog, kTmp);
    EXPECT_EQ(ReadLog().substr(0, 6), "2917..");  // 12000 lines: the cut falls inside line 2916
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_TRUE(Bodies().empty());
}

TEST_F(LogTrim, CopyFromAPosition)
{
    const std::string src = Under("/src"), dst = Under("/dst");
    std::ofstream(src) << "one\ntwo\nthree\n";
    struct Case {
        off_t pos;
        const char *want;
    } cases[] = {{0, "one\ntwo\nthree\n"}, {4, "two\nthree\n"}, {5, "three\n"}, {13, ""}, {14, ""}};
    for (const Case &c : cases) {
        int in = open(src.c_str(), O_RDONLY);
        int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(lseek(in, c.pos, SEEK_SET), c.pos);
        EXPECT_TRUE(UIL_CopyFileTail(in, out));
        close(in);
        close(out);
        std::ifstream r(dst);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>()), c.want)
            << c.pos;
    }
    int in = open(src.c_str(), O_RDONLY);
    int bad = open(src.c_str(), O_RDONLY);  // writes to it fail
    EXPECT_FALSE(UIL_CopyFileTail(in, bad));
    close(in);
    close(bad);
}

}  // namespace

// Operation log writer: the line byte for byte, the counter in serial_oper at its edges and past
// its wrap, lines that cannot be written (no file, a full file system), control characters, and
// two processes writing at once.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "uil_log_test_env.h"
#include "uil_oper_log.h"

namespace {

using ::testing::ElementsAre;

constexpr const char *kOperLog = "/opt/Varnex_NVMe/log/oper_log";
constexpr const char *kSerial = "/opt/Varnex_NVMe/log/serial_oper";

// 20:15:03 on 12 December 2026.
int ExampleTime(struct tm *out)
{
    *out = {};
    out->tm_year = 126;
    out->tm_mon = 11;
    out->tm_mday = 12;
    out->tm_hour = 20;
    out->tm_min = 15;
    out->tm_sec = 3;
    return 0;
}

UIL_OPER_LOG_PARA_T Value(const char *value, uint32_t kind = 100, uint32_t id = 0)
{
    UIL_OPER_LOG_PARA_T para = {kind, id, 0, {}};
    memcpy(para.szValue, value, std::min(strlen(value), sizeof(para.szValue)));
    return para;
}

// The line from its fourth field (the origin) on.
std::string FromOrigin(const std::string &line)
{
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find("] [", at + 1);
    return at == std::string::npos ? line : line.substr(at + 2);
}

class OperLogTest : public uiltest::LogEnv {};

TEST_F(OperLogTest, ExampleLineByteForByte)
{
    UIL_SetLocalTimeHook(ExampleTime);
    Write(kSerial, "12");
    const UIL_OPER_LOG_PARA_T para = Value("600");
    INTF_UIL_WriteOperLog("CLI", "set", " tod_time=600", 0x53415128, 1, &para);
    EXPECT_EQ(Read(kOperLog),
              uiltest::Utf8ToGbk("[12] [2026-12-12 20:15:03] [0] [CLI] [1] [1396789544] "
                                 "[set tod_time=600] [Set io timeout degrade time 600 s] "
                                 "[设置IO超时隔离机制的统计时间窗口为600秒] [1]\n"));
    EXPECT_EQ(Read(kSerial), "13");
    // The user field is the real user id of the process.
    UIL_SetUidHook(uiatest::PlainUid);
    INTF_UIL_WriteOperLog("CLI", "set", "", 0x53415111, 0, nullptr);
    EXPECT_THAT(FileLines(kOperLog).back(),
                ::testing::StartsWith("[13] [2026-12-12 20:15:03] [1000] [CLI] [1] [1396789521] [set] "
                                      "[Generate PR key] ["));
}

TEST_F(OperLogTest, CounterAtItsEdges)
{
    struct Case {
        const char *before;  // nullptr: no file
        const char *serial;  // of the line
        const char *after;
    } cases[] = {
        {nullptr, "0", "1"},
        {"", "0", "1"},
        {"41", "41", "42"},
        {"999", "999", "1000"},
        {"1000000000", "1000000000", "1000000001"},
        {"12345678901", "1234567890", "1234567891"},  // ten digits are read
        {"7\n", "7", "8"},
        {"junk", "0", "1"},
        // The counter wraps to 0, and its shorter text does not keep the old one's tail.
        {"4294967295", "4294967295", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before != nullptr ? c.before : "(no file)");
        std::filesystem::remove(Under(kOperLog));
        std::filesystem::remove(Under(kSerial));
        if (c.before != nullptr) Write(kSerial, c.before);
        INTF_UIL_WriteOperLog("CLI", "clear", " io_count", 0x53415156, 1, nullptr);
        const std::vector<std::string> lines = FileLines(kOperLog);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::StartsWith("[" + std::string(c.serial) + "] "));
        EXPECT_EQ(Read(kSerial), c.after);
    }
    uint32_t serial = 5;
    EXPECT_EQ(UIL_IncreaseAndGetOperSN(&serial), 1024);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(Read(kSerial), "1");
    EXPECT_EQ(UIL_IncreaseAndGetOperSN(nullptr), 1030);
    EXPECT_THAT(Bodies(), ElementsAre("The input parameter is null"));
}

TEST_F(OperLogTest, FieldsOfTheLine)
{
    struct Case {
        const char *origin;
        const char *verb;
        const char *rest;
        uint32_t eventId;
        uint8_t result;
        const char *value;  // nullptr: no record
        const char *tail;   // the line from the origin on
    } cases[] = {
        // An event without a row: level 0, no descriptions, the id still in decimal.
        {"CLI", "set", " x", 0x534151ff, 1, "1", "[CLI] [0] [1396789759] [set x] [] [] [1]"},
        // A row without a description function, and one whose function writes nothing.
        {"CLI", "del", " vlun", 0x53415142, 0, nullptr, "[CLI] [1] [1396789570] [del vlun] [] [] [0]"},
        {"CLI", "set", "", 0x5341514c, 1, "5", "[CLI] [0] [1396789580] [set] [] [] [1]"},
        // The verb and the rest run together as the library's callers give them.
        {"CLI", "set", "Varnex Service", 0x53415163, 1, "2",
         "[CLI] [1] [1396789603] [setVarnex Service] [Close performance record, duration is 2 hours] "},
        // Control characters cannot end or forge a line: they are escaped, as a backslash is.
        {"C\nLI", "se\tt", " tod_time=6\n[99] [x]\\", 0x53415128, 1, "6\r0\x7f",
         "[C\\nLI] [1] [1396789544] [se\\tt tod_time=6\\n[99] [x]\\\\] "
         "[Set io timeout degrade time 6\\r0\\177 s] "},
        // The result byte is a number.
        {"CLI", "set", "", 0x53415111, 2, nullptr, "[CLI] [1] [1396789521] [set] [Generate PR key] "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        std::filesystem::remove(Under(kOperLog));
        const UIL_OPER_LOG_PARA_T para = Value(c.value != nullptr ? c.value : "");
        INTF_UIL_WriteOperLog(c.origin, c.verb, c.rest, c.eventId, c.result,
                              c.value != nullptr ? &para : nullptr);
        const std::vector<std::string> lines = FileLines(kOperLog);
        ASSERT_EQ(lines.size(), 1u);
        const std::string tail = FromOrigin(lines[0]);
        EXPECT_THAT(tail, ::testing::StartsWith(c.tail));
        EXPECT_THAT(tail, ::testing::EndsWith("[" + std::to_string(c.result) + "]"));
    }
}

TEST_F(OperLogTest, MissingLogDirectoryIsCreated)
{
    std::filesystem::remove_all(Under("/opt/Varnex_NVMe/log"));
    INTF_UIL_WriteOperLog("CLI", "set", " tod_time=1", 0x53415128, 1, nullptr);
    struct stat st = {};
    ASSERT_EQ(stat(Under("/opt/Varnex_NVMe/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(FileLines(kOperLog).size(), 1u);
    EXPECT_THAT(FileLines(kOperLog)[0], ::testing::StartsWith("[0] "));
    EXPECT_EQ(Read(kSerial), "1");
}

TEST_F(OperLogTest, NoLineAndNoCountWhenAFileCannotBeHad)
{
    // oper_log cannot be opened: the warning, and the counter untouched.
    Write(kSerial, "41");
    std::filesystem::create_directories(Under(kOperLog));
    testing::internal::CaptureStdout();
    INTF_UIL_WriteOperLog("CLI", "set", "", 0x53415111, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warn: Open oper log file fail.\n");
    EXPECT_EQ(Read(kSerial), "41");
    std::filesystem::remove(Under(kOperLog));

    // serial_oper cannot be created or opened: no line, oper_log left as it was.
    std::filesystem::remove(Under(kSerial));
    std::filesystem::create_directories(Under(kSerial));
    Write(kOperLog, "[0] older line\n");
    testing::internal::CaptureStdout();
    INTF_UIL_WriteOperLog("CLI", "set", "", 0x53415111, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Read(kOperLog), "[0] older line\n");
    EXPECT_EQ(UIL_GetOperFileNamePath(), 1030);
    uint32_t serial = 0;
    EXPECT_EQ(UIL_IncreaseAndGetOperSN(&serial), 1030);
}

// A file system that is full when the line is written: a small tmpfs filled to its last bytes, so
// that the line is cut part way. The operation's caller hears nothing, the user gets one line on
// standard error, the log keeps no part of the line and the serial is given back.
class FullLogDirectory {
 public:
    // Mounts a 64 KiB tmpfs on dir; ok() false (with why()) where mounting is not allowed.
    explicit FullLogDirectory(std::string dir) : dir_(std::move(dir))
    {
        if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0) {
            mounted_ = true;
        } else {
            why_ = strerror(errno);
        }
    }
    ~FullLogDirectory()
    {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    FullLogDirectory(const FullLogDirectory &) = delete;
    FullLogDirectory &operator=(const FullLogDirectory &) = delete;
    bool ok() const { return mounted_; }
    const std::string &why() const { return why_; }
    // Takes every free block with a file of its own.
    void Fill() const
    {
        const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

 private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

class OperLogFullTest : public OperLogTest {
 protected:
    // One operation's line: what went to standard output and to standard error.
    void WriteLine(std::string *out, std::string *err) const
    {
        const UIL_OPER_LOG_PARA_T para = Value("600");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        INTF_UIL_WriteOperLog("CLI", "set", " tod_time=600", 0x53415128, 1, &para);
        *err = testing::internal::GetCapturedStderr();
        *out = testing::internal::GetCapturedStdout();
    }
    // The warning of a line lost for want of room in the named file.
    static std::string Lost(const char *file)
    {
        return std::string("Warn: Write oper log file fail: /opt/Varnex_NVMe/log/") + file + ": No space left on device.\n";
    }
};

// A counter that cannot be advanced (the file system full when its first number is written)
// would give its number out twice: the line is lost aloud, nothing reaches the log, and the line
// after it, with room again, takes the first number.
TEST_F(OperLogFullTest, ACounterThatCannotBeAdvancedOnAFullFileSystem)
{
    FullLogDirectory tmpfs(Under("/opt/Varnex_NVMe/log"));
    if (!tmpfs.ok()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << tmpfs.why() << ")";
    Write(kSerial, "");
    Write(kOperLog, "");
    ASSERT_NO_FATAL_FAILURE(tmpfs.Fill());
    std::string out, err;
    WriteLine(&out, &err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, Lost("serial_oper"));
    EXPECT_EQ(Read(kSerial), "");
    EXPECT_EQ(Read(kOperLog), "");
    std::filesystem::remove(Under("/opt/Varnex_NVMe/log/filler"));
    WriteLine(&out, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(FileLines(kOperLog).size(), 1u);
    EXPECT_THAT(FileLines(kOperLog)[0], ::testing::StartsWith("[0] "));
    EXPECT_EQ(Read(kSerial), "1");
}

TEST_F(OperLogFullTest, TmpfsFullPartWayThroughTheLine)
{
    FullLogDirectory tmpfs(Under("/opt/Varnex_NVMe/log"));
    if (!tmpfs.ok()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << tmpfs.why() << ")";
    // The log's last block has room for part of a line only. The counter is root's alone, as a
    // writer leaves it: one that others could open would be replaced first, and that new file
    // would be what the full file system refuses.
    Write(kSerial, "7");
    ASSERT_EQ(chmod(Under(kSerial).c_str(), 0600), 0);
    const std::string older = "[6] older line\n" + std::string(4096 - 15 - 40, 'x') + "\n";
    Write(kOperLog, older);
    ASSERT_NO_FATAL_FAILURE(tmpfs.Fill());
    std::string out, err;
    WriteLine(&out, &err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, Lost("oper_log"));
    EXPECT_EQ(Read(kOperLog), older);
    EXPECT_EQ(Read(kSerial), "7");
    // Room again: the next line takes the serial given back.
    std::filesystem::remove(Under("/opt/Varnex_NVMe/log/filler"));
    WriteLine(&out, &err);
    EXPECT_EQ(err, "");
    EXPECT_THAT(FileLines(kOperLog).back(), ::testing::StartsWith("[7] "));
    EXPECT_EQ(Read(kSerial), "8");
}

TEST_F(OperLogTest, TwoProcessesNumberTheirLinesInOrder)
{
    constexpr int kLines = 500;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            const UIL_OPER_LOG_PARA_T para = Value(k == 0 ? "first" : "second");
            for (int i = 0; i < kLines; ++i)
                INTF_UIL_WriteOperLog("CLI", "clear", " alarm", 0x53415114, 1, &para);
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = FileLines(kOperLog);
    ASSERT_EQ(lines.size(), 2u * kLines);
    int perWriter[2] = {0, 0};
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_THAT(lines[i], ::testing::StartsWith("[" + std::to_string(i) + "] ")) << lines[i];
        ++perWriter[lines[i].find("(serial=first)") != std::string::npos ? 0 : 1];
    }
    EXPECT_EQ(perWriter[0], kLines);
    EXPECT_EQ(perWriter[1], kLines);
    EXPECT_EQ(Read(kSerial), "1000");
}

}  // namespace

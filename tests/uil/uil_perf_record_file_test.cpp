// Appending to the performance record file within its cap: what each call answers, how much of
// the old record a trim keeps, and the records it must leave alone (a second link, a temporary
// file it cannot make, a path outside the root), each without a descriptor left open.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "uia_test_env.h"
#include "uil_perf_record_file.h"
#include "util_waits.h"

namespace {

constexpr const char *kDir = "/opt/Varnex_NVMe/log";
constexpr const char *kFile = "/opt/Varnex_NVMe/log/perf_record.log";

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything. An unreadable directory gives 0.
size_t OpenDescriptors()
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

class PerfRecordFileTest : public uiatest::Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        // Put's ofstream creates no missing directory and reports no failure, so the directory
        // must exist first.
        std::filesystem::create_directories(Under(kDir));
        UTIL_SetPerfRecordCapBytes(100);
    }
    void TearDown() override
    {
        UTIL_SetPerfRecordCapBytes(0);
        Env::TearDown();
    }
    void Put(const std::string &text) const { std::ofstream(Under(kFile), std::ios::trunc) << text; }
    // A missing file reads as an empty string, the same as an empty one.
    std::string Get(const std::string &literal = kFile) const
    {
        std::ifstream in(Under(literal));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// len counts the newline: Line(20, 'a') is 19 letters and "\n". It must be at least 1, since len -
// 1 wraps at 0.
std::string Line(size_t len, char c)
{
    return std::string(len - 1, c) + "\n";
}

TEST_F(PerfRecordFileTest, AppendsAndTrimsWithinTheCap)
{
    // The cap is 100 bytes; a trim keeps at most 75 bytes with the new line, whole lines only.
    const std::string old = Line(20, 'a') + Line(20, 'b') + Line(20, 'c') + Line(20, 'd');  // 80 bytes
    // With a 21-byte line, 75 - 21 = 54 old bytes may stay; the cut at 80 - 54 = 26 falls inside
    // the b line, so the text resumes at 40, the c line.
    const std::string cd = Line(20, 'c') + Line(20, 'd');
    struct Case {
        const char *name;
        std::string line;
        std::string after;
    } cases[] = {
        {"20 bytes reach the cap exactly", Line(20, 'n'), old + Line(20, 'n')},
        {"21 bytes: two old lines stay", Line(21, 'n'), cd + Line(21, 'n')},
        {"35 bytes: a cut at a line start keeps that line", Line(35, 'n'), cd + Line(35, 'n')},
        {"36 bytes: one old line stays", Line(36, 'n'), Line(20, 'd') + Line(36, 'n')},
        {"75 bytes: nothing old fits", Line(75, 'n'), Line(75, 'n')},
        {"78 bytes: longer than the kept part", Line(78, 'n'), Line(78, 'n')},
        {"the cap itself", Line(100, 'n'), Line(100, 'n')},
    };
    for (const Case &c : cases) {
        Put(old);
        EXPECT_EQ(UIL_AppendPerfRecordLine(kDir, kFile, c.line.c_str()), 1) << c.name;
        EXPECT_EQ(Get(), c.after) << c.name;
        EXPECT_FALSE(std::filesystem::exists(Under(std::string(kFile) + ".trim"))) << c.name;
    }
}

TEST_F(PerfRecordFileTest, RefusedLinesLeaveTheRecordAsItWas)
{
    // At 90 bytes, a 10-byte line still fits the cap, so only its path can get it refused; a
    // 20-byte line makes 110 and needs a trim.
    const std::string old = Line(50, 'a') + Line(40, 'b');
    std::filesystem::create_directories(Under("/opt/other"));
    enum Trap { kNone, kSecondLink, kTrimInTheWay };
    struct Case {
        const char *name;
        const char *file;
        std::string line;
        Trap trap;
    } cases[] = {
        {"a line longer than the cap", kFile, Line(101, 'n'), kNone},
        {"a path above the root", "/../perf_record.log", Line(10, 'n'), kNone},
        {"a record with a second link is not trimmed", kFile, Line(20, 'n'), kSecondLink},
        {"the temporary file cannot be made", kFile, Line(20, 'n'), kTrimInTheWay},
    };
    for (const Case &c : cases) {
        Put(old);
        if (c.trap == kSecondLink) {
            ASSERT_EQ(link(Under(kFile).c_str(), Under("/opt/other/copy").c_str()), 0);
        } else if (c.trap == kTrimInTheWay) {
            // A directory with an entry in it can neither be opened for writing nor be removed by
            // unlink or rmdir.
            std::filesystem::create_directories(Under(std::string(kFile) + ".trim/x"));
        }
        // Counted after the trap is set, so only descriptors the append leaves open can change the
        // number.
        const size_t fds = OpenDescriptors();
        EXPECT_EQ(UIL_AppendPerfRecordLine(kDir, c.file, c.line.c_str()), 0) << c.name;
        EXPECT_EQ(Get(), old) << c.name;
        EXPECT_EQ(OpenDescriptors(), fds) << c.name << ": no descriptor left open";
        // Put truncates the same inode, so a link left over would still count against the next
        // case's record. remove_all accepts a path that does not exist.
        std::filesystem::remove_all(Under("/opt/other/copy"));
        std::filesystem::remove_all(Under(std::string(kFile) + ".trim"));
    }
}

}  // namespace

// vxRescan_plus's pid file on an empty umockdev test bed: a pid file that is a symbolic link, a
// second name of a file elsewhere, a FIFO or a directory refuses the start at once, named with its
// cause (not taken for another run), and nothing is written or created through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "other_user_lock.h"
#include "udev_env.h"

namespace {

class ScanPidFile : public udevtest::Env {
 protected:
    void SetUp() override
    {
        udevtest::Env::SetUp();
        std::filesystem::create_directories(Under("/run"));
        WriteFile("/etc/vx_plus.conf",
                  "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
                  "driver = \"kq-default\";\n");
    }
};

std::string Text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ScanPidFile, ALinkOrAnotherFileIsNotTakenAndIsNamed)
{
    using Type = std::filesystem::file_type;
    const std::string pidFile = Under("/run/vxRescan_plus.pid");
    const std::string victim = Under("/run/victim");
    const std::string errFile = root_ + "/rescan.err";
    const struct {
        const char *what;
        bool victim;  // a file elsewhere stands behind the pid file's place
        Type type;
        std::string why;
    } places[] = {
        {"a link to a file", true, Type::symlink, strerror(ELOOP)},
        {"a dangling link", false, Type::symlink, strerror(ELOOP)},
        {"a second name of a file", true, Type::regular, "has more than one link"},
        {"a FIFO", false, Type::fifo, "not a regular file"},
        {"a directory", false, Type::directory, "not a regular file"},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove(victim);
        std::filesystem::remove_all(pidFile);
        if (p.victim) std::ofstream(victim) << "keep";
        if (p.type == Type::symlink) {
            std::filesystem::create_symlink(victim, pidFile);
        } else if (p.type == Type::regular) {
            std::filesystem::create_hard_link(victim, pidFile);
        } else if (p.type == Type::fifo) {
            ASSERT_EQ(mkfifo(pidFile.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(pidFile);
        }
        const testproc::Result r = testproc::RunCommandLimited(testproc::WithStderrTo(errFile, {RESCAN_BIN, "-nc"}),
                                                               root_, "", {}, testproc::kSafetyLimitSeconds);
        EXPECT_FALSE(r.killed) << "the run waited on the pid file's place";
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "vxRescan_plus start...\n");
        EXPECT_EQ(Text(errFile), "vxRescan_plus: can't open /run/vxRescan_plus.pid: " + p.why + "\n");
        EXPECT_EQ(std::filesystem::symlink_status(pidFile).type(), p.type);
        if (p.victim) {
            EXPECT_EQ(Text(victim), "keep");
        } else {
            EXPECT_FALSE(std::filesystem::exists(victim));
        }
    }
}

// A pid file another user can read (left by hand or by an older release): a read lock that user
// holds is no other run. The run puts a file of root's alone in its place and goes on as it does
// with no pid file at all.
TEST_F(ScanPidFile, AnotherUsersReadLockIsNoOtherRun)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users need root";
    const std::string pidFile = Under("/run/vxRescan_plus.pid");
    const auto run = [&] {
        return testproc::RunCommandLimited({RESCAN_BIN, "-nc"}, root_, "", {}, testproc::kSafetyLimitSeconds);
    };
    const testproc::Result alone = run();
    for (const std::string &dir : {Under(""), Under("/run")}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(pidFile.c_str(), 0644), 0);
    const testlock::OtherUserLock other(pidFile, testlock::Kind::fcntl_read);
    ASSERT_EQ(other.state(), 'L');
    const testproc::Result r = run();
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, alone.status) << r.out;
    EXPECT_EQ(r.out, alone.out);
    struct stat st {};
    ASSERT_EQ(stat(pidFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testlock::OtherUserLock(pidFile, testlock::Kind::fcntl_read).state(), 'O');
}

}  // namespace

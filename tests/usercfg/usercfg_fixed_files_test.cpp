// The user configuration's lock file and its copies to and from the backup with something other
// than a regular file of their own in place (a FIFO, a directory, a socket, a link to a device, a
// second name of a file elsewhere): nothing waits on it, nothing is read or written through it,
// and a refused lock file is named with why at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "socket_file.h"
#include "usercfg_test_env.h"

namespace {

using namespace cfgtest;
namespace fs = std::filesystem;
using Type = fs::file_type;

constexpr int kHung = -1;
constexpr const char *kPrecious = "precious\n";

struct Kind {
    const char *what;
    Type type;
    const char *why;  // the cause of a refused lock file
};

const Kind kKinds[] = {
    {"a FIFO", Type::fifo, "not a regular file"},
    {"a directory", Type::directory, "not a regular file"},
    {"a socket", Type::socket, "not a regular file"},
    {"a link to /dev/null", Type::symlink, strerror(ELOOP)},  // a lock is never opened through a link
    {"a second name of a file elsewhere", Type::regular, "has more than one link"},
};

// Puts the kind at path; a second name is one of `outside`, which then holds kPrecious.
void Make(const Kind &k, const std::string &path, const std::string &outside)
{
    fs::remove_all(path);
    fs::remove(outside);
    switch (k.type) {
        case Type::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Type::directory:
            fs::create_directory(path);
            break;
        case Type::socket:
            ASSERT_EQ(testfs::MakeSocketFile(path), "");
            break;
        case Type::symlink:
            fs::create_symlink("/dev/null", path);
            break;
        default:
            WriteFile(outside, kPrecious);
            fs::create_hard_link(outside, path);
    }
}

// Runs fn in a child process: its answer (1 true, 0 false), or kHung when the child still ran
// after a minute, waiting on what it found.
int InChild(const std::function<bool()> &fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(fn() ? 1 : 0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kHung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// A lock file that cannot be had does not go away by waiting: a locked open and a save fail at
// once (no retry), naming the lock file and why, in the trace log too; nothing is taken, truncated
// or written through it, and the file and its backup stay as they were.
TEST_F(UserCfgTest, ALockFileThatIsNoRegularFileWithOneNameFailsAtOnceNamingIt)
{
    const std::string outside = root_ + "/outside";
    const struct {
        const char *name;
        std::function<int()> run;
    } edits[] = {
        {"a locked open", [] { return UIL_CfgOpenFile(true); }},
        {"a save after an open without the lock",
         [] {
             EXPECT_EQ(UIL_CfgOpenFile(false), 1024);
             return UIL_CfgCloseFile(true);
         }},
    };
    for (const Kind &k : kKinds) {
        for (const auto &e : edits) {
            SCOPED_TRACE(std::string(k.what) + ", " + e.name);
            WriteFile(CfgPath(), kSmallCfg);
            fs::remove(BakPath());
            fs::remove(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt");
            ASSERT_NO_FATAL_FAILURE(Make(k, LockPath(), outside));
            UIL_CfgCauseClear();

            EXPECT_EQ(e.run(), 1030);
            const std::string cause = std::string(UIL_CFG_LOCK_FILE_PATH) + ": " + k.why;
            EXPECT_EQ(Cause(), cause);
            EXPECT_NE(TraceLog().find(cause), std::string::npos) << TraceLog();
            EXPECT_EQ(CountOf(TraceLog(), "will retry for once"), 0u);
            EXPECT_EQ(g_uilCfgLockFd, -1);
            EXPECT_EQ(UIL_CfgGetXmlDoc(), nullptr);
            EXPECT_EQ(fs::symlink_status(LockPath()).type(), k.type);
            EXPECT_EQ(ReadFile(CfgPath()), kSmallCfg);
            EXPECT_FALSE(fs::exists(BakPath()));
            if (k.type == Type::regular) {
                EXPECT_EQ(ReadFile(outside), kPrecious);
            }
        }
    }
    UIL_CfgCauseClear();
}

// The copy between the file and its backup reads its source only as a regular file: a FIFO would
// hold it for good, a device would be copied. The copy fails and its destination keeps its bytes,
// also when a broken file is repaired from a backup that is no regular file.
TEST_F(UserCfgTest, TheCopyToOrFromTheBackupReadsOnlyARegularFile)
{
    const struct {
        const char *name;
        const char *from;
        const char *to;
    } copies[] = {
        {"file to backup", UIL_CFG_FILE_PATH, UIL_CFG_BAK_FILE_PATH},
        {"backup to file", UIL_CFG_BAK_FILE_PATH, UIL_CFG_FILE_PATH},
    };
    const std::string broken = "<vxcfg><common>";
    for (const Kind &k : kKinds) {
        if (k.type == Type::regular) {
            continue;  // a file with a second name is read as it is
        }
        for (const auto &c : copies) {
            SCOPED_TRACE(std::string(k.what) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Make(k, root_ + c.from, root_ + "/outside"));
            WriteFile(root_ + c.to, kSmallCfg);
            EXPECT_EQ(InChild([&] { return UIL_CfgCopyFile(c.from, c.to); }), 0);
            EXPECT_EQ(ReadFile(root_ + c.to), kSmallCfg);
            EXPECT_EQ(fs::symlink_status(root_ + c.from).type(), k.type);
            fs::remove_all(root_ + c.from);
        }
        SCOPED_TRACE(std::string(k.what) + " as the backup of a broken file");
        WriteFile(CfgPath(), kSmallCfg);
        ASSERT_NO_FATAL_FAILURE(Make(k, BakPath(), root_ + "/outside"));
        EXPECT_EQ(InChild([&] {
                      const bool opened = UIL_CfgOpenFile(false) == 1024;
                      WriteFile(CfgPath(), broken);
                      return opened && UIL_CfgCloseFile(false) == 1024;
                  }),
                  1);
        EXPECT_EQ(ReadFile(CfgPath()), broken);
        EXPECT_EQ(fs::symlink_status(BakPath()).type(), k.type);
        fs::remove_all(BakPath());
    }
}

}  // namespace

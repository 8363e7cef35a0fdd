// Management request transport and the administration program's guards, against a fake control
// device that answers as the base module does.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../../tarq/common/inc/uia_ioctl_head.h"
#include "other_user_lock.h"
#include "uia_test_env.h"
#include "vx_root.h"

namespace {

using ::testing::HasSubstr;
using uiatest::Env;

constexpr uint64_t kCommonReq = 0x82604D32;  // _IOR('M', 0x32, 608)
constexpr uint32_t kCommonSize = 608;

// The control device as the base module answers: the driver's result goes into the header's
// result word, the record is written back with the size its code carries, and the ioctl answers
// 0 for 1024 and -1 with EINVAL otherwise.
struct FakeCtrl {
    int opens = 0;
    int closes = 0;
    int calls = 0;
    int lastFd = -2;
    unsigned long lastCmd = 0;
    int32_t resultSeen = 0;  // the header's result word as it arrived
    uint64_t recordSeen = 0;
    int32_t answer = 1024;
    bool writeResult = true;
    int forcedRet = 0;  // when non-zero, the ioctl returns -1 with this errno whatever it wrote
};
FakeCtrl *g_fake = nullptr;

int FakeOpen(const char *path, int)
{
    EXPECT_STREQ(path, "/dev/tarq_plus");
    ++g_fake->opens;
    return 7;
}

int FakeIoctl(int fd, unsigned long cmd, void *arg)
{
    FakeCtrl &f = *g_fake;
    ++f.calls;
    f.lastFd = fd;
    f.lastCmd = cmd;
    auto *head = static_cast<UIA_IOCTL_HEAD_ST *>(arg);
    f.resultSeen = head->iResult;
    f.recordSeen = head->ullRecord;
    if (fd != 7) {
        errno = EBADF;
        return -1;
    }
    // The driver copies the whole record back; an undersized record would be overrun here.
    if (UIA_IOCTL_RECORD_SIZE(cmd) != 0) {
        memset(reinterpret_cast<void *>(head->ullRecord), 0x5A, UIA_IOCTL_RECORD_SIZE(cmd));
    }
    if (f.writeResult) head->iResult = f.answer;
    if (f.forcedRet != 0) {
        errno = f.forcedRet;
        return -1;
    }
    if (head->iResult == 1024) return 0;
    errno = EINVAL;
    return -1;
}

int FakeClose(int)
{
    ++g_fake->closes;
    return 0;
}

const UTIL_DEV_OPS_T kFakeOps = {FakeOpen, FakeIoctl, FakeClose};

class Transport : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        g_fake = &fake_;
        UTIL_SetDevOps(&kFakeOps);
    }
    void TearDown() override
    {
        g_fake = nullptr;
        Env::TearDown();
    }
    // How the fake answers one request, and what the library must make of it.
    struct Answer {
        int32_t answer;
        bool writeResult;
        int forcedRet;
        int expect;
    };
    void Set(const Answer &a)
    {
        fake_.answer = a.answer;
        fake_.writeResult = a.writeResult;
        fake_.forcedRet = a.forcedRet;
    }
    FakeCtrl fake_;
    std::vector<unsigned char> record_ = std::vector<unsigned char>(kCommonSize);
};

TEST_F(Transport, OnlyDriverResult1024IsSuccessAndEveryOtherBecomes1031)
{
    ASSERT_EQ(UIA_OpenCtrlDevice(), 1024);
    const Answer cases[] = {
        {1024, true, 0, 1024},
        {1056, true, 0, 1031},
        {1038, true, 0, 1031},
        {1026, true, 0, 1031},
        {0, false, 0, 1031},       // driver never wrote the result: the preset -1 stays
        {1024, true, EFAULT, 1024},  // the decision rests on the result word alone
    };
    for (const Answer &c : cases) {
        Set(c);
        EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, record_.data(), kCommonSize), c.expect) << c.answer;
        EXPECT_EQ(fake_.resultSeen, -1);
        EXPECT_EQ(fake_.recordSeen, reinterpret_cast<uint64_t>(record_.data()));
        EXPECT_EQ(fake_.lastCmd, 0x82604D32ul);
        EXPECT_EQ(fake_.lastFd, 7);
    }
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].module, "UIA");
    EXPECT_EQ(lines[0].func, "INTF_UIA_Ioctl");
    EXPECT_EQ(lines[0].body, "Send Ioctl {2187349298} fail. ret {-1}.errno:22.--Invalid argument");
}

// The base module answers a change refused to a caller other than root with EPERM (and 1069 in
// the header): the library says so, as 1069 and on standard error, whatever the header holds.
TEST_F(Transport, ARefusedChangeIsReportedAsARefusal)
{
    ASSERT_EQ(UIA_OpenCtrlDevice(), 1024);
    const Answer cases[] = {
        {1069, true, EPERM, 1069},
        {0, false, EPERM, 1069},
        {1069, true, EINVAL, 1031},  // only the ioctl's EPERM says it was a refusal
    };
    const uint32_t before = UIA_RefusedRequests();
    ::testing::internal::CaptureStderr();
    for (const Answer &c : cases) {
        Set(c);
        EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, record_.data(), kCommonSize), c.expect) << c.forcedRet;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(UIA_RefusedRequests(), before + 2);
    const std::string line = std::string(program_invocation_short_name) +
                             ": the driver refused request 0x82604D32: Operation not permitted (only root may "
                             "change the driver)\n";
    EXPECT_EQ(err, line + line);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].body, "Ioctl {2187349298} refused by the driver: only root may change it.");
    EXPECT_EQ(lines[2].body, "Send Ioctl {2187349298} fail. ret {-1}.errno:22.--Invalid argument");
}

TEST_F(Transport, RequestsWhileClosedFailWithBadDescriptor)
{
    UTIL_SetDevOps(nullptr);  // the client helper: the descriptor goes to the C library as it is
    EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, record_.data(), kCommonSize), 1031);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].body, "Send Ioctl {2187349298} fail. ret {-1}.errno:9.--Bad file descriptor");
}

TEST_F(Transport, RecordSmallerThanTheCodeCarriesIsNeverSent)
{
    ASSERT_EQ(UIA_OpenCtrlDevice(), 1024);
    struct Case {
        void *record;
        int32_t size;
    } cases[] = {
        {record_.data(), kCommonSize - 1},
        {record_.data(), 0},
        {record_.data(), -1},
        {nullptr, kCommonSize},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, c.record, c.size), 1031) << c.size;
    }
    EXPECT_EQ(fake_.calls, 0);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].body, "Ioctl {2187349298} record size {607} below {608}, not sent.");

    // A larger record is fine, and a code without a record size needs no record.
    std::vector<unsigned char> big(kCommonSize + 64);
    EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, big.data(), (int32_t)big.size()), 1024);
    EXPECT_EQ(INTF_UIA_Ioctl(0x4D40, nullptr, 0), 1024);
    EXPECT_EQ(fake_.calls, 2);
}

TEST_F(Transport, OpenOnceCloseOnce)
{
    EXPECT_EQ(UIA_OpenCtrlDevice(), 1024);
    EXPECT_EQ(UIA_OpenCtrlDevice(), 1024);
    EXPECT_EQ(fake_.opens, 1);
    UIA_CloseCtrlDevice();
    UIA_CloseCtrlDevice();
    EXPECT_EQ(fake_.closes, 1);
    EXPECT_EQ(g_uiaCtrlFd, -1);
}

TEST_F(Transport, NoTraceLineWhenNotRoot)
{
    UIL_SetUidHook(uiatest::PlainUid);
    EXPECT_EQ(INTF_UIA_Ioctl(kCommonReq, record_.data(), kCommonSize), 1031);
    EXPECT_FALSE(std::filesystem::exists(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt")));
}

TEST_F(Transport, MissingControlDeviceFailsToOpen)
{
    UTIL_SetDevOps(nullptr);  // the client helper, on a root without the device
    EXPECT_EQ(UIA_OpenCtrlDevice(), 1030);
    EXPECT_EQ(g_uiaCtrlFd, -1);
}

class CliLock : public Env {};

TEST_F(CliLock, SharedWithOtherCommandLinesRefusedDuringUpgrade)
{
    const std::string lock = Under("/opt/Varnex_NVMe/vxadmin_plus.lock");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(INTF_UIL_AcquireCliLock(), 1024);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    struct stat st{};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // root's alone: whoever opens it can shut root out

    // Another command line holds its own shared lock alongside.
    int other = open(lock.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
    close(other);
    UIA_ReleaseCliLock();
    EXPECT_EQ(g_uiaCliLockFd, -1);

    // The upgrade procedure holds it exclusively.
    int upgrade = open(lock.c_str(), O_WRONLY);
    ASSERT_EQ(flock(upgrade, LOCK_EX | LOCK_NB), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(INTF_UIL_AcquireCliLock(), 1064);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "The non-disruptive upgrade is running, exit\n");
    EXPECT_GE(g_uiaCliLockFd, 0);  // kept open
    close(upgrade);
}

TEST_F(CliLock, OpensTheFileOncePerProcessAndNeverLocksAStaleDescriptor)
{
    const std::string lock = Under("/opt/Varnex_NVMe/vxadmin_plus.lock");
    auto openFds = [] {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    auto exclusiveFree = [&lock] {
        int fd = open(lock.c_str(), O_WRONLY);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
        return free;
    };
    ASSERT_EQ(INTF_UIL_AcquireCliLock(), 1024);
    const int first = g_uiaCliLockFd;
    const size_t fds = openFds();
    ASSERT_EQ(INTF_UIL_AcquireCliLock(), 1024);
    EXPECT_EQ(g_uiaCliLockFd, first);
    EXPECT_EQ(openFds(), fds);

    // The number now names another file (the holder's descriptor was closed and reused).
    close(first);
    int other = open("/dev/null", O_WRONLY);
    ASSERT_EQ(other, first);
    EXPECT_TRUE(exclusiveFree());
    ASSERT_EQ(INTF_UIL_AcquireCliLock(), 1024);
    EXPECT_NE(g_uiaCliLockFd, other);
    EXPECT_FALSE(exclusiveFree());
    EXPECT_EQ(fcntl(other, F_GETFD), 0);  // the other file's descriptor is left alone
    close(other);
}

// A lock file that cannot be had ends the start, naming the file and why; a link in its place is
// never followed, so nothing is made where it points.
TEST_F(CliLock, ALockFileThatCannotBeHadIsNamedWithItsCause)
{
    const std::string lock = Under("/opt/Varnex_NVMe/vxadmin_plus.lock");
    const std::string target = Under("/outside.lock");
    const struct {
        const char *name;
        std::function<void()> make;
        std::string cause;
    } cases[] = {
        {"a link to nothing", [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); }, strerror(ELOOP)},
        {"no installation directory", [&] { std::filesystem::remove_all(Under("/opt/Varnex_NVMe")); },
         strerror(ENOENT)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UIA_ReleaseCliLock();
        std::filesystem::remove(lock);
        ASSERT_NO_FATAL_FAILURE(c.make());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(INTF_UIL_AcquireCliLock(), 1065);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "exec vxadmin_plus failed due to internal error, exit\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/opt/Varnex_NVMe/vxadmin_plus.lock: " + c.cause + "\n");
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// A lock file an older release left open to group root: a user of that group holding it
// exclusively, as an upgrade does, does not shut root out. Root's start puts a file of its own
// alone in its place, which that user cannot open any more; such a user then runs without it. An
// upgrade of root's holding the same file keeps root's start out, and the file stays as it is.
TEST_F(CliLock, AnExclusiveLockShutsRootOutOnlyWhenRootHoldsIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users need root";
    for (const char *dir : {"", "/opt", "/opt/Varnex_NVMe"}) chmod(Under(dir).c_str(), 0755);
    const std::string lock = Under("/opt/Varnex_NVMe/vxadmin_plus.lock");
    const struct {
        const char *name;
        uid_t holder;
        int result;
        const char *out;
    } cases[] = {
        {"another user", testlock::OtherUserLock::kUid, 1024, ""},
        {"root", 0, 1064, "The non-disruptive upgrade is running, exit\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UIA_ReleaseCliLock();
        std::filesystem::remove(lock);
        std::ofstream(lock).close();
        ASSERT_EQ(chmod(lock.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(lock.c_str(), &before), 0);
        const testlock::OtherUserLock other(lock, testlock::Kind::flock_exclusive, c.holder);
        ASSERT_EQ(other.state(), 'L');
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(INTF_UIL_AcquireCliLock(), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        struct stat st {};
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        if (c.holder == 0) {
            EXPECT_EQ(st.st_ino, before.st_ino);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        } else {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(testlock::OtherUserLock(lock, testlock::Kind::flock_exclusive).state(), 'O');
        }
    }
}

// Real processes named like the administration program, counted from the process table. Under
// a temporary root only the programs started with that root count: installations in other roots
// (other tests running at the same time) are not seen.
TEST(CliProcessCount, CountsRunningAdministrationProgramsOfItsOwnRoot)
{
    char dir[] = "/tmp/uia_count.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string exe = std::string(dir) + "/vxadmin_plus";
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const std::string saved = vxroot::root();
    vxroot::set_root(dir);
    std::string ours = std::string("VARNEX_ROOT=") + dir + "/";  // the same root, spelt with a slash
    std::string theirs = std::string("VARNEX_ROOT=") + dir + "/other";
    std::vector<pid_t> pids;
    for (char *rootEnv : {ours.data(), ours.data(), ours.data(), theirs.data(), static_cast<char *>(nullptr)}) {
        pid_t pid = 0;
        char arg0[] = "vxadmin_plus";
        char arg1[] = "60";
        char *argv[] = {arg0, arg1, nullptr};
        char *envp[] = {rootEnv, nullptr};
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp), 0);
        pids.push_back(pid);
    }
    // A child carries the test's own name until it has run the program: wait for all five.
    const auto started = [](pid_t pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "vxadmin_plus";
    };
    for (int i = 0; i < 10000 && !std::all_of(pids.begin(), pids.end(), started); ++i) usleep(1000);
    EXPECT_EQ(UIA_GetCliProcessCount(), 3u);
    vxroot::set_root("");
    // Under the real root every one counts, with whatever else runs on the machine.
    EXPECT_GE(UIA_GetCliProcessCount(), 5u);
    vxroot::set_root(saved);
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
}

// Only an exact command name of the given user's processes counts: names that merely contain the
// program's do not, nor does another user's process of that name (however its ids were changed
// after it started), nor a process whose status cannot be read.
TEST(CliProcessCount, CountsExactCommandNamesOfOneUserOnly)
{
    char dir[] = "/tmp/uia_proc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char *const root = "Uid:\t0\t0\t0\t0\n";
    const char *const other = "Uid:\t61046\t61046\t61046\t61046\n";
    const struct {
        const char *pid;
        const char *comm;
        const char *uids;  // nullptr: no status
    } procs[] = {
        {"1", "vxadmin_plus\n", root},           {"22", "vxadmin_plus\n", root},
        {"23", "vxadmin_plus.sh\n", root},       {"24", "xvxadmin_plus\n", root},
        {"25", "grep\n", root},                  {"self", "vxadmin_plus\n", root},
        {"26", "vxadmin_plus", root},            {"28", "vxadmin_plus\n", other},
        {"29", "vxadmin_plus\n", other},         {"30", "vxadmin_plus\n", "Uid:\t61046\t0\t0\t0\n"},
        {"31", "vxadmin_plus\n", "Uid:\t0\t61046\t61046\t61046\n"}, {"32", "vxadmin_plus\n", nullptr},
        {"33", "vxadmin_plus\n", "Name:\tvxadmin_plus\nUid:\t0\n"},
    };
    for (const auto &p : procs) {
        const std::string entry = std::string(dir) + "/" + p.pid;
        std::filesystem::create_directories(entry);
        std::ofstream(entry + "/comm") << p.comm;
        if (p.uids != nullptr) std::ofstream(entry + "/status") << "Name:\tx\nUmask:\t0022\n" << p.uids << "Gid:\t0\t0\t0\t0\n";
    }
    std::filesystem::create_directories(std::string(dir) + "/27");  // ended: no comm file
    EXPECT_EQ(UIA_CountProcessesByComm(dir, "vxadmin_plus", 0), 4u);
    EXPECT_EQ(UIA_CountProcessesByComm(dir, "vxadmin_plus", 61046), 3u);
    EXPECT_EQ(UIA_CountProcessesByComm(dir, "vxadmin_plus", 100), 0u);
    EXPECT_EQ(UIA_CountProcessesByComm((std::string(dir) + "/none").c_str(), "vxadmin_plus", 0), 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace

// vxService_plus as a program under a temporary root: the argument table against exit status,
// readiness on a notify socket the test owns and the pid file's bytes; one instance only, a second
// start telling its caller in both modes; a pid file that is a link refused; the ndu mode's
// caller returning at once; and standard output on /dev/null after the start.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "other_user_lock.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kAlreadyRunning = "vxservice alredy running...\n.";

class ServiceProgram : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxsvc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ + "/run");
        notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(notify_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        notifyPath_ = root_ + "/notify";
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", notifyPath_.c_str());
        ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        timeval tv{0, 200000};
        setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    void TearDown() override
    {
        for (pid_t p : running_) kill(p, SIGKILL);
        for (pid_t p : running_) waitpid(p, nullptr, 0);
        if (const pid_t p = PidInFile(); p > 0) kill(p, SIGKILL);  // a detached ndu grandchild
        close(notify_);
        fs::remove_all(root_);
    }
    // Starts the program; its output and its errors go to two files under the root.
    pid_t Start(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = {SERVICE_BIN};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> env = {"VARNEX_ROOT=" + root_, "NOTIFY_SOCKET=" + notifyPath_,
                                        "VX_WAIT_SERVICE_CYCLE_MS=50"};
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string s = *e;
            if (s.rfind("VARNEX_ROOT=", 0) != 0 && s.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(s);
        }
        std::vector<char *> argv, envp;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string out = root_ + "/out", err = root_ + "/err";
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    // The exit status once the program ended within ms, else -1 (left running). The default
    // leaves a loaded machine room to start and end the program.
    int Wait(pid_t pid, int ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        running_.push_back(pid);
        return -1;
    }
    // The readiness messages: once `want` of them came (or a minute passed, for a program slow to
    // start on a loaded machine), whatever else comes in the next 400 ms.
    std::vector<std::string> Notified(size_t want)
    {
        std::vector<std::string> got;
        char buf[256];
        const auto receive = [&] {
            const ssize_t n = recv(notify_, buf, sizeof(buf), 0);  // 200 ms at most
            if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (got.size() < want && std::chrono::steady_clock::now() < end) receive();
        for (int i = 0; i < 2; ++i) receive();
        return got;
    }
    std::string PidFile()
    {
        std::ifstream in(root_ + "/run/vxService_plus.pid", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    pid_t PidInFile() { return static_cast<pid_t>(atol(PidFile().c_str())); }
    std::string Output(const char *name = "out")
    {
        std::ifstream in(root_ + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Errors() { return Output("err"); }
    // Whether the output (or the errors) read text within a minute (a detached process writes
    // after its caller has returned).
    bool OutputBecomes(const std::string &text, const char *name = "out")
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (Output(name) != text) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string root_, notifyPath_;
    int notify_ = -1;
    std::vector<pid_t> running_;
};

TEST_F(ServiceProgram, InvalidArgumentsTakeNoLockAndSendNoReadiness)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"x"}, std::vector<std::string>{"a", "b"}}) {
        EXPECT_EQ(Wait(Start(args)), 1);
        EXPECT_EQ(Output(), "Input params invalid...\n.");
        fs::remove(root_ + "/out");
    }
    EXPECT_THAT(Notified(0), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(root_ + "/run/vxService_plus.pid"));
}

TEST_F(ServiceProgram, OneInstanceReadyOnceWithItsPidAndNoOutputAfterTheStart)
{
    const pid_t first = Start({});
    EXPECT_THAT(Notified(1), ::testing::ElementsAre("READY=1"));
    EXPECT_EQ(Wait(first, 300), -1);  // the service runs on
    EXPECT_EQ(PidFile(), std::to_string(first) + std::string(1, '\0'));
    EXPECT_EQ(fs::status(root_ + "/run/vxService_plus.pid").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/fd/1"), "/dev/null");

    // A second start ends with status 0, no readiness, the first one's file untouched, and says
    // why to its caller; nothing the first one wrote after its start reached the output.
    EXPECT_EQ(Wait(Start({})), 0);
    EXPECT_THAT(Notified(0), ::testing::IsEmpty());
    EXPECT_EQ(PidFile(), std::to_string(first) + std::string(1, '\0'));
    EXPECT_EQ(Output(), kAlreadyRunning);
}

// With another process holding the lock, both modes end with status 0 and the message on the
// caller's output before the caller returns; nothing detaches, nothing is sent, the file stays.
TEST_F(ServiceProgram, ASecondStartSaysItToItsCallerInBothModes)
{
    const std::string pidFile = root_ + "/run/vxService_plus.pid";
    const int holder = open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(write(holder, "held", 5), 5);  // no pid: the teardown kills the pid it finds here
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_SETLK, &lock), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"ndu"}}) {
        SCOPED_TRACE(args.empty() ? "service" : "ndu");
        EXPECT_EQ(Wait(Start(args)), 0);
        EXPECT_EQ(Output(), kAlreadyRunning);
        // Read through the holder's descriptor: closing another one would drop its lock.
        char text[8] = {};
        EXPECT_EQ(pread(holder, text, sizeof(text), 0), 5);
        EXPECT_EQ(std::string(text, 5), std::string("held") + std::string(1, '\0'));
        fs::remove(root_ + "/out");
    }
    EXPECT_THAT(Notified(0), ::testing::IsEmpty());
    close(holder);
}

// A pid file another user could read (an older release's, mode 0644) and no program of root
// locks: in either mode the start puts a file of root's alone in its place, locks it and runs. A
// read lock another user takes on the old file is no running daemon; that user can no longer open
// the new one.
struct OldPidFileCase {
    const char *name;
    std::vector<std::string> args;
    bool otherUserLocks;
};

void PrintTo(const OldPidFileCase &c, std::ostream *os) { *os << c.name; }

class ServiceOldPidFile : public ServiceProgram, public ::testing::WithParamInterface<OldPidFileCase> {};

TEST_P(ServiceOldPidFile, BecomesRootsAloneAtTheStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "owners and other users need root";
    const OldPidFileCase &c = GetParam();
    const std::string pidFile = root_ + "/run/vxService_plus.pid";
    for (const std::string &dir : {root_, root_ + "/run"}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::ofstream(pidFile) << "1";
    ASSERT_EQ(chmod(pidFile.c_str(), 0644), 0);
    std::unique_ptr<testlock::OtherUserLock> other;
    if (c.otherUserLocks) {
        other = std::make_unique<testlock::OtherUserLock>(pidFile, testlock::Kind::fcntl_read);
        ASSERT_EQ(other->state(), 'L');
    }
    const pid_t started = Start(c.args);
    if (c.args.empty()) {
        EXPECT_EQ(Wait(started, 300), -1);  // the service runs on
    } else {
        EXPECT_EQ(Wait(started), 0);
    }
    EXPECT_THAT(Notified(1), ::testing::ElementsAre("READY=1"));
    EXPECT_EQ(Output(), "");
    EXPECT_GT(PidInFile(), 1);
    struct stat st {};
    ASSERT_EQ(stat(pidFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(testlock::OtherUserLock(pidFile, testlock::Kind::fcntl_read).state(), 'O');
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndHolders, ServiceOldPidFile,
    ::testing::Values(OldPidFileCase{"service_unlocked", {}, false}, OldPidFileCase{"ndu_unlocked", {"ndu"}, false},
                      OldPidFileCase{"service_another_users_lock", {}, true},
                      OldPidFileCase{"ndu_another_users_lock", {"ndu"}, true}),
    [](const ::testing::TestParamInfo<OldPidFileCase> &info) { return std::string(info.param.name); });

// The running daemon's pid file made readable by others (by hand, or left so by an older release
// the daemon was started from): a second start in either mode finds the running daemon and says
// so, and the file stays as it is, since putting another in its place would void the running
// daemon's lock.
TEST_F(ServiceProgram, ARunningDaemonsPidFileOthersCanReadIsKept)
{
    const std::string pidFile = root_ + "/run/vxService_plus.pid";
    const pid_t first = Start({});
    EXPECT_THAT(Notified(1), ::testing::ElementsAre("READY=1"));
    EXPECT_EQ(Wait(first, 300), -1);
    ASSERT_EQ(chmod(pidFile.c_str(), 0644), 0);
    struct stat before {};
    ASSERT_EQ(stat(pidFile.c_str(), &before), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"ndu"}}) {
        SCOPED_TRACE(args.empty() ? "service" : "ndu");
        EXPECT_EQ(Wait(Start(args)), 0);
        EXPECT_EQ(Output(), kAlreadyRunning);
        fs::remove(root_ + "/out");
    }
    EXPECT_THAT(Notified(0), ::testing::IsEmpty());
    struct stat st {};
    ASSERT_EQ(stat(pidFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(PidFile(), std::to_string(first) + std::string(1, '\0'));
}

// A pid file that is a symbolic link, a second name of a file elsewhere, a FIFO or a directory is
// not taken, and no start waits on it: the start fails to open it with status 1 (ndu mode: its
// detached process does, after the caller's status 0), saying so on standard error, and nothing is
// written or created through it.
TEST_F(ServiceProgram, APidFileThatIsALinkOrAnotherFileIsNotTaken)
{
    using Type = fs::file_type;
    const std::string pidFile = root_ + "/run/vxService_plus.pid";
    const std::string victim = root_ + "/run/victim";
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
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"ndu"}}) {
            SCOPED_TRACE(std::string(args.empty() ? "service, " : "ndu, ") + p.what);
            fs::remove(victim);
            fs::remove_all(pidFile);
            fs::remove(root_ + "/out");
            fs::remove(root_ + "/err");
            if (p.victim) std::ofstream(victim) << "keep";
            if (p.type == Type::symlink) {
                fs::create_symlink(victim, pidFile);
            } else if (p.type == Type::regular) {
                fs::create_hard_link(victim, pidFile);
            } else if (p.type == Type::fifo) {
                ASSERT_EQ(mkfifo(pidFile.c_str(), 0600), 0);
            } else {
                fs::create_directory(pidFile);
            }
            EXPECT_EQ(Wait(Start(args)), args.empty() ? 1 : 0);
            EXPECT_TRUE(OutputBecomes("can't open /run/vxService_plus.pid: " + p.why + "\n", "err")) << Errors();
            EXPECT_EQ(Output(), "");
            EXPECT_EQ(fs::symlink_status(pidFile).type(), p.type);
            if (p.victim) {
                std::ifstream in(victim);
                EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");
            } else {
                EXPECT_FALSE(fs::exists(victim));
            }
        }
    }
    fs::remove_all(pidFile);
    EXPECT_THAT(Notified(0), ::testing::IsEmpty());
}

TEST_F(ServiceProgram, NduReturnsAtOnceAndItsDetachedProcessHoldsTheLock)
{
    const pid_t caller = Start({"ndu"});
    EXPECT_EQ(Wait(caller), 0);
    EXPECT_THAT(Notified(1), ::testing::ElementsAre("READY=1"));
    const pid_t detached = PidInFile();
    EXPECT_GT(detached, 0);
    EXPECT_NE(detached, caller);
    EXPECT_EQ(kill(detached, 0), 0);
}

}  // namespace

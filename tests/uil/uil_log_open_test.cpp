// The open loop of the library's own log files: how many attempts it makes, the pause between
// them and the log directory it creates. The C library's open and nanosleep are wrapped in this
// program (its own test program, so that nothing else runs through the wrappers) to refuse the
// first opens of one file and to write down each open (an exclusive creation as "create") and
// each pause in order.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uil_log_test_env.h"
#include "uil_log_open.h"
#include "vx_root.h"

namespace {

struct Recorder {
    std::mutex mu;
    bool on = false;
    std::thread::id thread;
    std::string path;       // the resolved path whose opens are counted
    int refuse = 0;         // opens of it refused before the C library is asked
    std::vector<std::string> events;  // "open", "create" and "pause <ms>"
};
Recorder g_rec;

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int Open(const char *name, const char *path, int flags, mode_t mode)
{
    using OpenFn = int (*)(const char *, int, ...);
    {
        std::lock_guard<std::mutex> g(g_rec.mu);
        if (g_rec.on && path != nullptr && g_rec.path == path) {
            g_rec.events.emplace_back((flags & O_EXCL) != 0 ? "create" : "open");
            if (g_rec.refuse > 0) {
                --g_rec.refuse;
                errno = EACCES;
                return -1;
            }
        }
    }
    return Next<OpenFn>(name)(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int Sleep(const char *name, const struct timespec *req, struct timespec *rem)
{
    using SleepFn = int (*)(const struct timespec *, struct timespec *);
    {
        std::lock_guard<std::mutex> g(g_rec.mu);
        if (g_rec.on && req != nullptr && std::this_thread::get_id() == g_rec.thread) {
            g_rec.events.push_back("pause " + std::to_string(req->tv_sec * 1000 + req->tv_nsec / 1000000));
        }
    }
    return Next<SleepFn>(name)(req, rem);
}

}  // namespace

// Named by their symbols, so that whichever name the headers map open to is wrapped.
extern "C" int VxTestOpen(const char *path, int flags, ...) __asm__("open");
extern "C" int VxTestOpen64(const char *path, int flags, ...) __asm__("open64");
extern "C" int VxTestNanosleep(const struct timespec *req, struct timespec *rem) __asm__("nanosleep");
extern "C" int VxTestOpen(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    return Open("open", path, flags, mode);
}
extern "C" int VxTestOpen64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArgument(flags, ap);
    va_end(ap);
    return Open("open64", path, flags, mode);
}
extern "C" int VxTestNanosleep(const struct timespec *req, struct timespec *rem) { return Sleep("nanosleep", req, rem); }

namespace {

constexpr const char *kLog = "/opt/Varnex_NVMe/log/oper_log";
constexpr uint32_t kPauseMs = 7;

class LogOpenTest : public uiltest::LogEnv {
 protected:
    void SetUp() override
    {
        LogEnv::SetUp();
        UTIL_SetWaitMs(UTIL_WAIT_FILE_OPEN_RETRY, kPauseMs);
    }
    void TearDown() override
    {
        Stop();
        LogEnv::TearDown();
    }
    // Opens the log with the first `refuse` opens refused; the opens and pauses it made.
    std::vector<std::string> OpenRefusingFirst(int refuse, const char *mode, bool *opened)
    {
        {
            std::lock_guard<std::mutex> g(g_rec.mu);
            g_rec.path = Under(kLog);
            g_rec.refuse = refuse;
            g_rec.thread = std::this_thread::get_id();
            g_rec.events.clear();
            g_rec.on = true;
        }
        FILE *fp = UIL_OpenLogFileRetry(kLog, mode);
        Stop();
        *opened = fp != nullptr;
        if (fp != nullptr) fclose(fp);
        std::lock_guard<std::mutex> g(g_rec.mu);
        return g_rec.events;
    }
    static void Stop()
    {
        std::lock_guard<std::mutex> g(g_rec.mu);
        g_rec.on = false;
    }
    // n attempts of one open each, with the pause between two of them.
    static std::vector<std::string> Attempts(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            if (i > 0) out.push_back("pause " + std::to_string(kPauseMs));
            out.push_back("open");
        }
        return out;
    }
};

// Twenty attempts at most, nineteen pauses between them: an open that works at the twentieth
// attempt is still taken, and none is made after it.
TEST_F(LogOpenTest, TwentyAttemptsWithAPauseBetweenTwo)
{
    const struct {
        int refuse;
        bool opened;
        int attempts;
    } cases[] = {
        {0, true, 1}, {1, true, 2}, {18, true, 19}, {19, true, 20}, {20, false, 20}, {1000, false, 20},
    };
    Write(kLog, "line\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refuse);
        bool opened = false;
        EXPECT_EQ(OpenRefusingFirst(c.refuse, "r+", &opened), Attempts(c.attempts));
        EXPECT_EQ(opened, c.opened);
    }
}

// Without the log directory a failed open creates it (owner only, searchable) and opens once
// more within the same attempt, without a pause: the missing file is then created; with the
// directory there no second open is made.
TEST_F(LogOpenTest, MissingDirectoryIsCreatedAndTriedAgainAtOnce)
{
    std::filesystem::remove_all(Under("/opt/Varnex_NVMe/log"));
    bool opened = false;
    EXPECT_EQ(OpenRefusingFirst(1, "a", &opened), (std::vector<std::string>{"open", "open", "create"}));
    EXPECT_TRUE(opened);
    struct stat st = {};
    ASSERT_EQ(stat(Under("/opt/Varnex_NVMe/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The directory now there: a refused open waits for the next attempt.
    EXPECT_EQ(OpenRefusingFirst(1, "a", &opened), Attempts(2));
    EXPECT_TRUE(opened);
}

// What stands in the log's place and is no log (a symbolic link to a file or to nothing, a FIFO, a
// directory, a file with a second name) does not go away by waiting: the first attempt ends the
// loop, without a pause and without a second open (a FIFO or a directory is not even opened), and
// the file is left as it was.
TEST_F(LogOpenTest, AFileThatIsNoLogEndsTheAttemptsAtTheFirst)
{
    using Type = std::filesystem::file_type;
    const std::string log = Under(kLog);
    const std::string outside = Under("/outside");
    const struct {
        const char *what;
        std::function<void()> make;
        Type stays;  // what the log's place holds afterwards
    } cases[] = {
        {"link to a file", [&] { Write("/outside", "precious\n"); ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0); },
         Type::symlink},
        {"link to nothing", [&] { ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0); }, Type::symlink},
        {"fifo", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, Type::fifo},
        {"directory", [&] { ASSERT_EQ(mkdir(log.c_str(), 0700), 0); }, Type::directory},
        {"second name", [&] { Write("/outside", "precious\n"); ASSERT_EQ(link(outside.c_str(), log.c_str()), 0); },
         Type::regular},
    };
    for (const auto &c : cases) {
        for (const char *mode : {"a", "r+"}) {
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            std::filesystem::remove_all(log);
            std::filesystem::remove(outside);
            ASSERT_NO_FATAL_FAILURE(c.make());
            bool opened = true;
            const std::vector<std::string> events = OpenRefusingFirst(0, mode, &opened);
            EXPECT_TRUE(events.empty() || events == Attempts(1)) << ::testing::PrintToString(events);
            EXPECT_FALSE(opened);
            EXPECT_EQ(std::filesystem::symlink_status(log).type(), c.stays);
            if (std::filesystem::exists(outside)) {
                EXPECT_EQ(Read("/outside"), "precious\n");
            }
        }
    }
}

}  // namespace

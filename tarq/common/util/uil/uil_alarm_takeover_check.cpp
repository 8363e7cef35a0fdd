// The takeover check thread: it polls the check status and runs the installation's check
// script when a cycle asked for it. The script runs without a shell command line: the thread
// forks, the child enters the script's directory and executes /bin/sh on the script. A script
// that runs past its limit is killed with everything it started, so that one hung check neither
// blocks every later check nor the thread's stop.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "uil_alarm.h"
#include "util_child_wait.h"
#include "util_waits.h"
#include "vx_root.h"

namespace {

constexpr int kChdirFailed = 127;

/* The thread's handle and its stop request; the condition ends a poll wait at once. */
std::mutex g_threadMu;
std::condition_variable g_threadCv;
bool g_stop = false;
bool g_running = false;
pthread_t g_thread;

/* Waits one poll interval; false when the thread is asked to stop. */
bool PollWait(void)
{
    std::unique_lock<std::mutex> lock(g_threadMu);
    const auto interval = std::chrono::milliseconds(UTIL_WaitMs(UTIL_WAIT_TAKEOVER_POLL));
    g_threadCv.wait_for(lock, interval, [] { return g_stop; });
    return !g_stop;
}

bool StopRequested(void)
{
    std::lock_guard<std::mutex> lock(g_threadMu);
    return g_stop;
}

/* Only async-signal-safe calls between fork and exec. */
[[noreturn]] void RunChild(const char *dir)
{
    UTIL_ChildOwnGroup();
    sigset_t none;
    (void)sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir) != 0) {
        _exit(kChdirFailed);
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    {
        const long max = sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
            (void)close(static_cast<int>(fd));
        }
    }
    char arg0[] = "sh";
    char arg1[] = UIL_ALARM_CHECK_SCRIPT;
    char arg2[] = UIL_ALARM_CHECK_ARG;
    char *const argv[] = {arg0, arg1, arg2, nullptr};
    (void)execv("/bin/sh", argv);
    _exit(kChdirFailed);
}

}  // namespace

int UIL_Alarm_RunCheckScript(void)
{
    std::string dir;
    if (vxroot::resolve(UIL_ALARM_CHECK_DIR, dir) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        RunChild(dir.c_str());
    }
    const uint32_t limitMs = UTIL_WaitMs(UTIL_WAIT_SCRIPT_LIMIT);
    int status = 0;
    const int ret = UTIL_WaitChildWithin(pid, limitMs, &status);
    if (ret == UTIL_CHILD_NO_WAIT) {
        return -1;
    }
    if (ret == UTIL_CHILD_KILLED) {
        /* Its wait status says "killed": the check result keeps its last value. */
        UIL_LOG(KLS_LOG_WARN, "check script ran past %u ms and was killed.", limitMs);
    }
    return status;
}

void *UIL_Alarm_AsynCheckCommonTakeOver(void *arg)
{
    (void)arg;
    UIL_LOG(KLS_LOG_INFO, "%s", "common takeover thread begins running.");
    while (!StopRequested()) {
        if (UIL_Alarm_GetCommonTakeoverCheckStatus() != UIL_ALARM_TAKEOVER_CHECK_REQUESTED) {
            if (!PollWait()) {
                break;
            }
            continue;
        }
        UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_RUNNING);
        (void)UIL_Alarm_MultipathIncompatibilityCheckStatus(UIL_Alarm_RunCheckScript());
        UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_FINISHED);
        if (!PollWait()) {
            break;
        }
    }
    return nullptr;
}

int UIL_Alarm_StartCheckThread(void)
{
    std::lock_guard<std::mutex> lock(g_threadMu);
    if (g_running) {
        return 0;
    }
    g_stop = false;
    const int err = pthread_create(&g_thread, nullptr, UIL_Alarm_AsynCheckCommonTakeOver, nullptr);
    g_running = err == 0;
    return err;
}

void UIL_Alarm_StopCheckThread(void)
{
    {
        std::lock_guard<std::mutex> lock(g_threadMu);
        if (!g_running) {
            return;
        }
        g_stop = true;
    }
    g_threadCv.notify_all();
    (void)pthread_join(g_thread, nullptr);
    std::lock_guard<std::mutex> lock(g_threadMu);
    g_running = false;
    g_stop = false;
}

// The volume-group activation thread: once a request's delay is over it runs LVM's scan with
// activation, and after a failure requests it again, at most UDEV_LVM_MAX_RETRIES times in a row.
// The program is started directly with its arguments (no shell), and the thread is stopped by
// the stop flag and joined.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "udev_activate_lvm.h"
#include "udev_event_queue.h"
#include "udev_log.h"
#include "util_waits.h"
#include "vx_root.h"

extern char **environ;

namespace {

std::atomic<int> g_udevLvmThrState{UDEV_THREAD_CREATING};
pthread_t g_udevLvmThr;
bool g_udevLvmThrJoinable = false;

/* Exit status of the program, or -1 when it cannot be run or did not exit normally. */
int RunLvm(void)
{
    std::string path;
    if (vxroot::resolve(UDEV_LVM_COMMAND, path) != 0) {
        return -1;
    }
    char *const argv[] = {const_cast<char *>("lvm"), const_cast<char *>("pvscan"),
                          const_cast<char *>("--cache"), const_cast<char *>("--activate"),
                          const_cast<char *>("ay"), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    (void)posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    (void)posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MPI_RESULT_E UDEV_RunActivateLvmCommand(void)
{
    if (RunLvm() == 0) {
        return MPI_RET_OK;
    }
    UDEV_LOG(KLS_LOG_ERROR, "run command{%s} failed.\n", UDEV_LVM_COMMAND_TEXT);
    return MPI_RET_FAIL;
}

int UDEV_GetActivateLvmThreadState(void)
{
    return g_udevLvmThrState.load();
}

void *UDEV_ActivateLvmThr(void *arg)
{
    (void)arg;
    int failures = 0;
    g_udevLvmThrState.store(UDEV_THREAD_RUNNING);
    while (!UTIL_IsStopFlagSet()) {
        if (UDEV_IsActivateLvmDue()) {
            UDEV_ClearActivateLvm();
            if (UDEV_RunActivateLvmCommand() != MPI_RET_OK && failures <= UDEV_LVM_MAX_RETRIES) {
                UDEV_RequestActivateLvm();
                ++failures;
            }
            if (failures > UDEV_LVM_MAX_RETRIES) {
                UDEV_LOG(KLS_LOG_ERROR, "%s", "the maximum number of retries has been reached.\n");
                failures = 0;
                UDEV_ClearActivateLvm();
            }
        }
        if (UTIL_WaitStopFlag(UTIL_WaitMs(UTIL_WAIT_UDEV_TICK))) {
            break;
        }
    }
    UDEV_LOG(KLS_LOG_WARN, "%s", "activate Lvm thread exit.\n");
    /* The whole daemon ends with this thread. */
    UTIL_SetStopFlag();
    g_udevLvmThrState.store(UDEV_THREAD_ENDED);
    return nullptr;
}

MPI_RESULT_E UDEV_CreateActivateLvm(void)
{
    g_udevLvmThrState.store(UDEV_THREAD_CREATING);
    int err = pthread_create(&g_udevLvmThr, nullptr, UDEV_ActivateLvmThr, nullptr);
    if (err != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "failed to create activate Lvm thread: %s\n", strerror(err));
        return MPI_RET_FAIL;
    }
    g_udevLvmThrJoinable = true;
    if (UDEV_WaitThreadStarted(g_udevLvmThrState)) {
        return MPI_RET_OK;
    }
    UDEV_DestroyActivateLvm();
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "create activate Lvm thread success but wait run timeout.");
    return MPI_RET_FAIL;
}

void UDEV_DestroyActivateLvm(void)
{
    UTIL_SetStopFlag();
    if (g_udevLvmThrJoinable) {
        /* The thread looks at the flag at least once a tick and after each run of the program. */
        (void)pthread_join(g_udevLvmThr, nullptr);
        g_udevLvmThrJoinable = false;
    }
}

// The udev monitor thread. Besides the monitor's socket it polls an eventfd that the stop routine
// signals, so a stop never has to cancel the thread inside its wait: the thread leaves through its
// own end (monitor and context released, state 3) and is joined.
#include "udev_monitor.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "udev_event_node.h"
#include "udev_event_queue.h"
#include "udev_log.h"
#include "util_host_devices.h"
#include "util_waits.h"

namespace {

std::atomic<int> g_udevMonitorThrState{UDEV_THREAD_CREATING};
pthread_t g_udevMonitorThr;
// True while g_udevMonitorThr names a thread that still has to be joined; it keeps the stop
// routine from joining twice or joining a detached thread.
bool g_udevMonitorThrJoinable = false;
// -1 stands for no descriptor. Atomic because the monitor thread loads it for each wait while the
// start and stop routines replace it.
std::atomic<int> g_udevMonitorStopFd{-1};
std::atomic<UDEV_POLL_FN> g_udevPoll{::poll};

void CloseStopFd()
{
    // The exchange gives the descriptor to one caller only, so a repeated call finds -1 and cannot
    // close a number that has since been reused.
    const int fd = g_udevMonitorStopFd.exchange(-1);
    if (fd >= 0) {
        (void)close(fd);
    }
}

}  // namespace

void UDEV_SetMonitorPollHook(UDEV_POLL_FN fn)
{
    g_udevPoll.store(fn != nullptr ? fn : ::poll);
}

int UDEV_GetMonitorThreadState(void)
{
    return g_udevMonitorThrState.load();
}

// Takes over the caller's reference on dev: it passes to the node, or is dropped here when no node
// can be allocated.
void UDEV_MonitorSendEvent(struct udev_device *dev)
{
    UDEV_CHECK_VOID(dev != nullptr);
    UdevEventNode *node = UDEV_AllocEventNode();
    if (node == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "malloc event udev failed.");
        (void)udev_device_unref(dev);
        return;
    }
    node->udevDev = dev;
    // From here the node belongs to the queue and the handling thread may already be working on
    // it, so it must not be touched again.
    UDEV_QueueEventNode(node);
}

void UDEV_MonitorObtainEvent(struct udev_monitor *monitor)
{
    UDEV_CHECK_VOID(monitor != nullptr);
    struct udev_device *dev = udev_monitor_receive_device(monitor);
    if (dev == nullptr) {
        // Only logged: the wait still counts as successful, so one failed receive does not end the
        // thread.
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get udev event failed.");
        return;
    }
    UDEV_MonitorSendEvent(dev);
}

MPI_RESULT_E UDEV_WaitAndSendEvent(int fd, struct udev_monitor *monitor)
{
    UDEV_CHECK_RET(fd >= 0 && monitor != nullptr, MPI_RET_FAIL);
    const int stopFd = g_udevMonitorStopFd.load();
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Without a stop descriptor the second entry is left out of the wait.
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    // A timeout returns 0 without touching errno, so an old value left there would be taken for a
    // failed wait below.
    errno = 0;
    int ret = g_udevPoll.load()(fds, count, static_cast<int>(UTIL_WaitMs(UTIL_WAIT_UDEV_MONITOR_IDLE)));
    // The socket comes before the stop descriptor: when both are ready, the received device is
    // still queued and the loop then sees the stop flag.
    if (ret > 0 && (fds[0].revents & POLLIN) != 0) {
        UDEV_MonitorObtainEvent(monitor);
        return MPI_RET_OK;
    }
    if (ret > 0 && count == 2 && fds[1].revents != 0) {
        /* The stop routine: the loop sees the stop flag next. */
        return MPI_RET_OK;
    }
    // Errno 0 covers the timeout, EINTR a signal. Both queue the empty wakeup that lets waiting
    // nodes retry.
    if (errno == 0 || errno == EINTR) {
        UDEV_LOG(KLS_LOG_DEBUG, "%s\n", "udev monitor thread running......");
        UDEV_QueueEventNode(nullptr);
        return MPI_RET_OK;
    }
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "poll func run failed.");
    return MPI_RET_FAIL;
}

// Listens to events that the udev daemon has already processed, not to the raw kernel ones. On
// false *monitor may already be set, so the caller passes it to UDEV_MonitorRelease in either
// case.
bool UDEV_MonitorInit(struct udev *udev, struct udev_monitor **monitor, int *fd)
{
    UDEV_CHECK_RET(udev != nullptr && monitor != nullptr && fd != nullptr, false);
    *monitor = udev_monitor_new_from_netlink(udev, "udev");
    if (*monitor == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get udev monitor failed.");
        return false;
    }
    *fd = udev_monitor_get_fd(*monitor);
    if (*fd < 0) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get udev fd failed.");
        return false;
    }
    // The filter is installed before receiving starts, so unwanted events do not reach the socket
    // first. It admits nvme0n1 but not its partition nvme0n1p1.
    if (udev_monitor_filter_add_match_subsystem_devtype(*monitor, "block", "disk") != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "set filter udev event failed.");
        return false;
    }
    if (udev_monitor_enable_receiving(*monitor) < 0) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "enable receive udev event failed.");
        return false;
    }
    return true;
}

void UDEV_MonitorRelease(struct udev *udev, struct udev_monitor *monitor)
{
    if (monitor != nullptr) {
        (void)udev_monitor_unref(monitor);
    }
    // A result other than NULL means somebody still holds the context; that is logged and nothing
    // more.
    if (udev != nullptr && udev_unref(udev) != nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "udev release isn't NULL.");
    }
}

bool UDEV_Listen(void)
{
    int fd = -1;
    struct udev_monitor *monitor = nullptr;
    struct udev *udev = UTIL_UdevNew();
    if (udev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "new udev failed.");
        return false;
    }
    if (!UDEV_MonitorInit(udev, &monitor, &fd)) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "Init udev failed.");
        UDEV_MonitorRelease(udev, monitor);
        return false;
    }
    UDEV_LOG(KLS_LOG_INFO, "%s\n", "start monitor udev event.");
    // Set only once the socket receives, so UDEV_CreateMonitorThread does not report a listening
    // thread too early.
    g_udevMonitorThrState.store(UDEV_THREAD_RUNNING);
    while (!UTIL_IsStopFlagSet()) {
        if (UDEV_WaitAndSendEvent(fd, monitor) != MPI_RET_OK) {
            UDEV_LOG(KLS_LOG_ERROR, "%s\n", "udev event monitor failed.");
            break;
        }
    }
    UDEV_MonitorRelease(udev, monitor);
    return false;
}

void *UDEV_MonitorThr(void *arg)
{
    (void)arg;
    g_udevMonitorThrState.store(UDEV_THREAD_ENTERED);
    (void)UDEV_Listen();
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "udev event monitor thread stop running.");
    // The flag goes up before the wakeup; in the reverse order the handling thread could wake,
    // find it unset and go back to sleep.
    UTIL_SetStopFlag();
    /* A handling thread asleep on the queue wakes and sees the stop flag. */
    UDEV_QueueEventNode(nullptr);
    g_udevMonitorThrState.store(UDEV_THREAD_ENDED);
    return nullptr;
}

MPI_RESULT_E UDEV_CreateMonitorThread(void)
{
    // Reset before the thread exists, or UDEV_THREAD_ENDED from an earlier run would satisfy the
    // wait below at once.
    g_udevMonitorThrState.store(UDEV_THREAD_CREATING);
    CloseStopFd();
    // Made before the thread, which polls it from its first wait. Non-blocking, so the stop
    // routine's write cannot hang.
    g_udevMonitorStopFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (g_udevMonitorStopFd.load() < 0) {
        UDEV_LOG(KLS_LOG_ERROR, "failed to create vxudev monitor thread: %s\n", strerror(errno));
        return MPI_RET_FAIL;
    }
    int err = pthread_create(&g_udevMonitorThr, nullptr, UDEV_MonitorThr, nullptr);
    if (err != 0) {
        // pthread_create returns its error instead of setting errno, unlike eventfd above.
        UDEV_LOG(KLS_LOG_ERROR, "failed to create vxudev monitor thread: %s\n", strerror(err));
        CloseStopFd();
        return MPI_RET_FAIL;
    }
    g_udevMonitorThrJoinable = true;
    // Gives up after 301 sleeps of 100 ms, about 30 seconds. A thread that failed its setup and
    // ended also counts as started; the stop flag then tells of the failure.
    if (UDEV_WaitThreadStarted(g_udevMonitorThrState)) {
        return MPI_RET_OK;
    }
    /* A thread stuck in its setup cannot be joined: it is left to end with the process, with the
     * stop flag set and its stop descriptor left open for it. */
    UTIL_SetStopFlag();
    (void)pthread_detach(g_udevMonitorThr);
    g_udevMonitorThrJoinable = false;
    // Forgotten without being closed, so a later CloseStopFd leaves it alone.
    g_udevMonitorStopFd.store(-1);
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "create vxudev monitor thread success but wait run timeout.");
    return MPI_RET_FAIL;
}

void UDEV_DestoryMonitorThread(void)
{
    // Set before the descriptor is signalled, so the woken loop finds it. Nobody reads the
    // eventfd, so it stays ready and a signal sent between two waits is not lost.
    UTIL_SetStopFlag();
    const int stopFd = g_udevMonitorStopFd.load();
    if (stopFd >= 0) {
        const uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof(one));
    }
    if (g_udevMonitorThrJoinable) {
        (void)pthread_join(g_udevMonitorThr, nullptr);
        g_udevMonitorThrJoinable = false;
    }
    // Closed after the join, when the thread can no longer be polling it.
    CloseStopFd();
}

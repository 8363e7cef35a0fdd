// The incoming queue and the handling thread. The thread sleeps on a condition (work queued or a
// wakeup asked for once the start reconciliation has queued its list, or the stop flag), so a
// node queued while a pass runs is taken right after it and spurious wake-ups do nothing. The
// thread is stopped by its flag and joined, never cancelled.
#include "udev_event_queue.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "udev_log.h"
#include "udev_protocol.h"

UdevEventNode g_udevWorkList = {&g_udevWorkList, &g_udevWorkList, 0, 0, nullptr, {0}, {0}, 0, 0, 0,
                                0, 0, 0, 0, {0}};  /* an empty list from program start */

namespace {

struct QueueState {
    QueueState() { UDEV_ListInit(&incoming); }
    std::mutex mu;
    std::condition_variable cv;
    UdevEventNode incoming{};
    int ready = 0;        /* 1 once the start reconciliation queued its list */
    bool wakeup = false;  /* a pass was asked for since the thread last took the queue */
};

QueueState &Queue()
{
    static QueueState s;
    return s;
}

std::atomic<int> g_udevHandleThrState{UDEV_THREAD_CREATING};
pthread_t g_udevHandleThr;
bool g_udevHandleThrJoinable = false;
/* Set when the thread did not stop in time and was left to end by itself. */
bool g_udevHandleThrAbandoned = false;

void SleepPoll()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(UDEV_THREAD_WAIT_MS));
}

/* Sets the stop flag and wakes the thread, under the queue mutex so the wakeup cannot fall
 * between the thread's test and its wait. */
void SignalStop()
{
    QueueState &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    UTIL_SetStopFlag();
    q.cv.notify_all();
}

}  // namespace

void UDEV_QueueEventNode(UdevEventNode *node)
{
    QueueState &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    if (node != nullptr) {
        UDEV_ListAddTail(node, &q.incoming);
    }
    if (q.ready == 1) {
        q.wakeup = true;
        q.cv.notify_one();
    }
}

void UDEV_QueueEventList(UdevEventNode *list)
{
    QueueState &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    if (list != nullptr) {
        UDEV_ListSpliceHead(list, &q.incoming);
    }
    q.ready = 1;
    q.wakeup = true;
    q.cv.notify_one();
}

void UDEV_DeleteIncomingEvents(void)
{
    QueueState &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    UDEV_DeleteEventList(&q.incoming);
}

bool UDEV_InitEventQueues(void)
{
    if (!UDEV_ProtocolInitHandle()) {
        return false;
    }
    QueueState &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    UDEV_ListInit(&g_udevWorkList);
    UDEV_ListInit(&q.incoming);
    q.ready = 0;
    q.wakeup = false;
    return true;
}

void UDEV_UninitEventQueues(void)
{
    UDEV_DeleteIncomingEvents();
    /* The work list belongs to the handling thread: it goes only once that thread is gone. */
    if (!g_udevHandleThrJoinable && !g_udevHandleThrAbandoned) {
        UDEV_DeleteEventList(&g_udevWorkList);
    }
    UDEV_ProtocolReleaseHandle();
}

bool UDEV_WaitThreadStarted(const std::atomic<int> &state)
{
    for (int count = 0;; ++count) {
        int now = state.load();
        if (now == UDEV_THREAD_RUNNING || now == UDEV_THREAD_ENDED) {
            return true;
        }
        if (count > UDEV_THREAD_WAIT_ROUNDS) {
            return false;
        }
        SleepPoll();
    }
}

int UDEV_GetHandleThreadState(void)
{
    return g_udevHandleThrState.load();
}

bool UDEV_HandleEventLoop(void)
{
    g_udevHandleThrState.store(UDEV_THREAD_RUNNING);
    QueueState &q = Queue();
    while (!UTIL_IsStopFlagSet()) {
        bool idle = false;
        {
            std::unique_lock<std::mutex> lock(q.mu);
            q.cv.wait(lock, [&q] {
                return UTIL_IsStopFlagSet() ||
                       (q.ready == 1 && (q.wakeup || !UDEV_ListEmpty(&q.incoming)));
            });
            if (UTIL_IsStopFlagSet()) {
                break;
            }
            q.wakeup = false;
            idle = UDEV_ListEmpty(&q.incoming);
            UDEV_ListSpliceTail(&q.incoming, &g_udevWorkList);
        }
        if (idle) {
            UDEV_LOG(KLS_LOG_DEBUG, "%s\n", "udev handle thread running......");
        }
        /* Every wakeup makes a pass, an empty one too: that is when waiting nodes retry. */
        UDEV_HandleEvent();
    }
    return false;
}

void *UDEV_HandleThr(void *arg)
{
    (void)arg;
    g_udevHandleThrState.store(UDEV_THREAD_ENTERED);
    (void)UDEV_HandleEventLoop();
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "udev handle thread run failed.");
    /* The whole daemon ends with this thread. */
    UTIL_SetStopFlag();
    g_udevHandleThrState.store(UDEV_THREAD_ENDED);
    return nullptr;
}

MPI_RESULT_E UDEV_CreateHandleThread(void)
{
    g_udevHandleThrState.store(UDEV_THREAD_CREATING);
    g_udevHandleThrAbandoned = false;
    int err = pthread_create(&g_udevHandleThr, nullptr, UDEV_HandleThr, nullptr);
    if (err != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "failed to create vxudev handle thread: %s\n", strerror(err));
        return MPI_RET_FAIL;
    }
    g_udevHandleThrJoinable = true;
    if (UDEV_WaitThreadStarted(g_udevHandleThrState)) {
        return MPI_RET_OK;
    }
    /* The thread is asked to end rather than cancelled: it may hold the queue mutex. */
    UDEV_DestoryHandleThread();
    UDEV_LOG(KLS_LOG_ERROR, "%s\n", "create vxudev handle thread success but wait run timeout.");
    return MPI_RET_FAIL;
}

void UDEV_DestoryHandleThread(void)
{
    SignalStop();
    if (!g_udevHandleThrJoinable) {
        return;
    }
    for (int count = 0; g_udevHandleThrState.load() != UDEV_THREAD_ENDED; ++count) {
        if (count > UDEV_THREAD_WAIT_ROUNDS) {
            /* Stuck in a request to the base module: left to end by itself with the process. */
            UDEV_LOG(KLS_LOG_ERROR, "%s\n", "destory vxudev handle thread wait stop timeout.");
            (void)pthread_detach(g_udevHandleThr);
            g_udevHandleThrJoinable = false;
            g_udevHandleThrAbandoned = true;
            return;
        }
        SleepPoll();
    }
    (void)pthread_join(g_udevHandleThr, nullptr);
    g_udevHandleThrJoinable = false;
}

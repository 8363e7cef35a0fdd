// Start and stop of the scheduler: the two global queues sized from the configuration, the
// global list of queues and the workers' watchdog stamp.
#include "kls_print.h"
#include "usi.h"

// Brings the scheduler up and down around two global work queues, one that runs works in list
// order and one that runs them when due. Init reads the worker count and step size first, then
// prepares the queue list and its lock, because each queue creation links itself there. Fini
// drains and frees both queues before the lock goes. The worker loop calls the watchdog stamp
// after each round.
#define USI_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_USI, 32, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

USI_LIST_T g_stUSIWorkQueuesListHead = {&g_stUSIWorkQueuesListHead, &g_stUSIWorkQueuesListHead};
MPI_SPINLOCK_T g_stUSIWorkQueuesRwLock;
uint32_t g_uiUSIWorkQueuesCount;
USI_WORKQUEUE_T *g_pstUSIImmediateWorkQueue;
USI_WORKQUEUE_T *g_pstUSIDeferredWorkQueue;
uint32_t g_uiUSIThreads = USI_DEFAULT_THREADS;
uint32_t g_uiUSIStepSize = USI_DEFAULT_STEP_SIZE;

namespace {

constexpr uint32_t USI_PARA_VALUE_LEN = 64;

}  // namespace

// Looks the key up as text and converts it; a failed lookup or a negative number gives the
// default. With default 8, a stored "16" returns 16, "-1" returns 8 and "0" returns 0.
uint32_t USI_NumericParaGet(const char *pcKey, uint32_t uiDefault)
{
    char acValue[USI_PARA_VALUE_LEN] = {};
    if (USI_KcfCommonLookup(pcKey, acValue, sizeof(acValue)) == MPI_RET_OK) {
        int32_t iValue = MPI_atoi(acValue);
        if (iValue >= 0) {
            USI_LOG(KLS_LOG_INFO, "Get parameter {%s} succeed, and value is %u .", pcKey,
                    static_cast<uint32_t>(iValue));
            return static_cast<uint32_t>(iValue);
        }
    }
    USI_LOG(KLS_LOG_WARN, "Not found parameter {%s}, and using default value %u .", pcKey,
            uiDefault);
    return uiDefault;
}

MPI_RESULT_E INTF_USI_Init()
{
    g_uiUSIThreads = USI_NumericParaGet("max_usi_threads", USI_DEFAULT_THREADS);
    g_uiUSIStepSize = USI_NumericParaGet("usi_step_size", USI_DEFAULT_STEP_SIZE);

    USI_ListInit(&g_stUSIWorkQueuesListHead);
    (void)MPI_SpinLockInitialize(&g_stUSIWorkQueuesRwLock);
    g_uiUSIWorkQueuesCount = 0;

    g_pstUSIImmediateWorkQueue = INTF_USI_WorkQueueCreate("USIImmediateWkq", g_uiUSIThreads,
                                                          g_uiUSIStepSize, USI_ImmediateRoutine);
    if (g_pstUSIImmediateWorkQueue == nullptr) {
        USI_LOG(KLS_LOG_ERROR, "%s.",
                "Initializing USI fail, because creating immediate work queue fail");
        MPI_SpinLockDestroy(&g_stUSIWorkQueuesRwLock);
        return MPI_RET_FAIL;
    }
    // The null routine makes the queue fall back to USI_DefaultRoutine, which sleeps until the
    // first work is due.
    g_pstUSIDeferredWorkQueue =
        INTF_USI_WorkQueueCreate("USIDefererdWkq", g_uiUSIThreads, g_uiUSIStepSize, nullptr);
    if (g_pstUSIDeferredWorkQueue == nullptr) {
        // Must come before the lock is destroyed, since destroying a queue takes that lock to
        // unlink it.
        INTF_USI_WorkQueueDestroy(g_pstUSIImmediateWorkQueue);
        g_pstUSIImmediateWorkQueue = nullptr;
        USI_LOG(KLS_LOG_ERROR, "%s.",
                "Initializing USI fail, because creating deferred work queue fail");
        MPI_SpinLockDestroy(&g_stUSIWorkQueuesRwLock);
        return MPI_RET_FAIL;
    }
    USI_LOG(KLS_LOG_DEBUG, "%s.", "Initializing USI succeed");
    return MPI_RET_OK;
}

void INTF_USI_Fini()
{
    // Workers leave only once no work waits, so this can block until the latest delayed work has
    // run. The immediate queue still exists meanwhile, so those works can schedule onto it.
    INTF_USI_WorkQueueDestroy(g_pstUSIDeferredWorkQueue);
    g_pstUSIDeferredWorkQueue = nullptr;
    INTF_USI_WorkQueueDestroy(g_pstUSIImmediateWorkQueue);
    g_pstUSIImmediateWorkQueue = nullptr;
    MPI_SpinLockDestroy(&g_stUSIWorkQueuesRwLock);
    USI_LOG(KLS_LOG_INFO, "%s.", "Exiting USI succeed");
}

USI_LIST_T *INTF_USI_GetWorkQueuesListHead()
{
    return &g_stUSIWorkQueuesListHead;
}

// Creating or destroying a queue takes this same lock, so do neither while holding it.
void INTF_USI_WriteLockForWorkQueuesRwLock()
{
    MPI_SpinLockEnter(&g_stUSIWorkQueuesRwLock);
}

void INTF_USI_UnLockForWorkQueuesRwLock()
{
    MPI_SpinLockLeave(&g_stUSIWorkQueuesRwLock);
}

void USI_WatchDogTimer(USI_WORKER_T *pstWorker, uint32_t uiArg)
{
    (void)uiArg;
    if (pstWorker == nullptr) {
        return;
    }
    MPI_DATETIME_T stNow;
    MPI_GetTimeEx(&stNow);
    // The six fields change under the worker's lock, so a reader holding it never sees a
    // half-updated time.
    MPI_SpinLockEnter(&pstWorker->stLock);
    pstWorker->usYear = stNow.usYear;
    pstWorker->usMonth = stNow.usMonth;
    pstWorker->usDay = stNow.usDay;
    pstWorker->usHour = stNow.usHour;
    pstWorker->usMinute = stNow.usMinute;
    pstWorker->usSecond = stNow.usSecond;
    MPI_SpinLockLeave(&pstWorker->stLock);
}

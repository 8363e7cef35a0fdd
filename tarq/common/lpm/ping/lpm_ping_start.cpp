// Start and stop of the ping machinery: the six rows (special queue, path status checker
// buffers, task registration, reliability ping, balancing, the "PingWorkQueue" worker) started
// in order with rollback, and the stop that ends the worker before anything it uses.
#include "lpm_codestream.h"
#include "kls_print.h"
#include "lpm_ping_internal.h"
#include "lpm_reliab.h"

namespace {

// Slot counts shared by the allocation and the release of the checker buffers. MPI_MemFree is
// given the byte size, so both sides must use the same constant for the same buffer.
constexpr uint32_t LPM_PING_CHECKER_DISKS = LPM_MAX_DISK_NUM;
constexpr uint32_t LPM_PING_CHECKER_TPGS = LPM_TPG_ID_COUNT;
constexpr uint32_t LPM_PING_CHECKER_PATHS = LPM_MAX_PATH_IN_SET;

// Arrays of object pointers owned by the path status checker: LPM_PathStatusCheckerInit allocates
// them and LPM_PathStatusCheckerFree releases them. Null means not allocated.
LPM_DISK_T **g_ppstLPMPingDisk = nullptr;
LPM_DISK_T **g_ppstLPMPingFailoverDisk = nullptr;
LPM_TPG_T **g_ppstLPMPingTpg = nullptr;
LPM_PATH_T **g_ppstLPMPingPath = nullptr;
// Set once all rows have started and cleared at the beginning of the stop, so a stop after a
// failed start, or a second stop, does nothing.
bool g_bLPMPingStarted = false;

// Takes the pointer by reference so that the global itself becomes null. A second call, or a call
// for a buffer that was not allocated, is then a no-op.
template <class T>
void LPM_PingFreeBuffer(T **&ppBuffer, uint32_t uiSlots)
{
    if (ppBuffer != nullptr) {
        MPI_MemFree(ppBuffer, uiSlots * sizeof(T *));
        ppBuffer = nullptr;
    }
}

// The memory comes back zeroed, so the slots start as null pointers. GFP_KERNEL may sleep, so this
// must run in a context that may block.
template <class T>
bool LPM_PingAllocBuffer(T **&ppBuffer, uint32_t uiSlots)
{
    ppBuffer = static_cast<T **>(MPI_ZMemAlloc(uiSlots * sizeof(T *), kh::GFP_KERNEL));
    return ppBuffer != nullptr;
}

MPI_RESULT_E LPM_PingSpecialWorkQueueInit()
{
    return MPI_RET_OK;
}

void LPM_PingSpecialWorkQueueFini() {}

// Tests each pointer on its own and therefore also cleans up a partly finished allocation.
void LPM_PathStatusCheckerFree()
{
    LPM_PingFreeBuffer(g_ppstLPMPingDisk, LPM_PING_CHECKER_DISKS);
    LPM_PingFreeBuffer(g_ppstLPMPingFailoverDisk, LPM_PING_CHECKER_DISKS);
    LPM_PingFreeBuffer(g_ppstLPMPingTpg, LPM_PING_CHECKER_TPGS);
    LPM_PingFreeBuffer(g_ppstLPMPingPath, LPM_PING_CHECKER_PATHS);
}

MPI_RESULT_E LPM_PathStatusCheckerInit()
{
    const char *pcFail = nullptr;
    // The conditions short-circuit: after the first failure no further buffer is requested, and
    // the later pointers stay null.
    if (!LPM_PingAllocBuffer(g_ppstLPMPingDisk, LPM_PING_CHECKER_DISKS) ||
        !LPM_PingAllocBuffer(g_ppstLPMPingFailoverDisk, LPM_PING_CHECKER_DISKS)) {
        pcFail = "Allocating memory for disks fail";
    } else if (!LPM_PingAllocBuffer(g_ppstLPMPingTpg, LPM_PING_CHECKER_TPGS)) {
        pcFail = "Allocating memory for tpgs fail";
    } else if (!LPM_PingAllocBuffer(g_ppstLPMPingPath, LPM_PING_CHECKER_PATHS)) {
        pcFail = "Allocating memory for paths fail";
    }
    if (pcFail != nullptr) {
        LPM_PathStatusCheckerFree();
        LPM_PING_LOG(KLS_LOG_ERROR, "%s.", pcFail);
        return MPI_RET_NO_MEMORY;
    }
    LPM_PING_LOG(LPM_PING_TRACE, "%s.", "Initializing path status checker succeed");
    return MPI_RET_OK;
}

void LPM_PathStatusCheckerFini()
{
    LPM_PathStatusCheckerFree();
    LPM_PING_LOG(KLS_LOG_INFO, "%s.", "Finishing path status checker succeed");
}

MPI_RESULT_E LPM_PingWorkQueueInit()
{
    LPM_PingResetCycleState();
    // The sleep state is set up before the queue exists, so the worker routine cannot run without
    // it.
    if (LPM_PingSleepInit() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    g_pstLPMPingWkq = INTF_USI_WorkQueueCreate("PingWorkQueue", 1, 1, LPM_PingWorkQueueRoutine);
    if (g_pstLPMPingWkq == nullptr) {
        LPM_PingSleepFini();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void LPM_PingWorkQueueFini()
{
    if (g_pstLPMPingWkq != nullptr) {
        // LPM_PingSleepStop comes before the destroy and LPM_PingSleepFini after it: the sleep
        // state has to outlive the queue whose worker uses it.
        LPM_PingSleepStop();
        INTF_USI_WorkQueueDestroy(g_pstLPMPingWkq);
        g_pstLPMPingWkq = nullptr;
        LPM_PingSleepFini();
    }
}

// Stops the rows below the failed one in reverse order: a failure in row 2 stops row 1, then row
// 0. The failed row is not stopped, so a start routine must undo its own partial work before it
// returns an error.
void LPM_PingRollback(uint32_t uiFailedRow)
{
    for (uint32_t i = uiFailedRow; i > 0; --i) {
        g_lpmPingAction[i - 1].pfnStop();
    }
}

}  // namespace

const LPM_PING_ACTION_T g_lpmPingAction[LPM_PING_ACTION_NUM] = {
    {"Special ping work queue", LPM_PingSpecialWorkQueueInit, LPM_PingSpecialWorkQueueFini},
    {"path status checker", LPM_PathStatusCheckerInit, LPM_PathStatusCheckerFini},
    {"ping task", LPM_PingTaskInit, LPM_PingTaskFini},
    {"reliability pint", LPM_INTF_ReliabilityPingInit, LPM_INTF_ReliabilityPingFinish},
    {"ping balance", LPM_PingTaskBalanceInit, LPM_PingTaskBalanceFini},
    {"PingWorkQueue", LPM_PingWorkQueueInit, LPM_PingWorkQueueFini},
};

MPI_RESULT_E LPM_INTF_PingInit()
{
    for (uint32_t i = 0; i < LPM_PING_ACTION_NUM; ++i) {
        const MPI_RESULT_E eRet = g_lpmPingAction[i].pfnStart();
        if (eRet != MPI_RET_OK) {
            LPM_PING_LOG(KLS_LOG_ERROR, "Initializing %s fail.", g_lpmPingAction[i].pcName);
            LPM_PingRollback(i);
            return eRet;
        }
    }
    g_bLPMPingStarted = true;
    LPM_PING_LOG(KLS_LOG_INFO, "%s.",
                 "Creating ping work queue succeed {number of threads is 1, step size is 1}, and "
                 "initializing ping succeed");
    return MPI_RET_OK;
}

// Calls the stops by name instead of walking the table. The special queue and ping task rows are
// left out because their stops are empty; a row whose stop gains work has to be added here as well
// as in the table.
void LPM_INTF_PingFini()
{
    if (!g_bLPMPingStarted) {
        return;
    }
    g_bLPMPingStarted = false;
    LPM_PingWorkQueueFini();
    // The link tests hold remove-lock entries of physical and logic paths, which are removed
    // next: they are given back before.
    LPM_ReliabilityCSReleaseAll();
    LPM_INTF_ReliabilityPingFinish();
    LPM_PingTaskBalanceFini();
    LPM_PathStatusCheckerFini();
    LPM_PING_LOG(KLS_LOG_INFO, "%s.",
                 "Destorying ping work queue succeed {number of threads is 1,step size is 1},freeing "
                 "memory suceed and exiting ping succeed");
}

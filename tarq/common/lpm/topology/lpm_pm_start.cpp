// The path manager's "PM" start row and its globals: the works list and the list of parked
// paths with their semaphores, the one-worker queue "LPMPathMgrWkq" that serialises every
// topology change, the attach retry interval, the HBA enable list and the path hook that the
// physical path adapter announces its devices through.
#include <cstdlib>

#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_path_hook.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "pia_path_hook.h"

#define LPM_PM_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 63, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Null until init has created the queue and again once fini has destroyed it, so
// INTF_LPM_GetPathManagerWkq can return null outside that span.
USI_WORKQUEUE_T *g_pstLPMPathManagerWkq = nullptr;
// Milliseconds, whereas the configuration value it is read from counts in seconds.
int32_t g_iLPMPathAttachRetryInterval = LPM_PATH_ATTACH_RETRY_DEFAULT_MS;
USI_LIST_T g_stLPMPathWksList;
MPI_SEMAPHORE_T g_stLPMPathWksListMutex;
USI_LIST_T g_stLPMPathOverSpecificationList;
MPI_SEMAPHORE_T g_stLPMPathOverSpecificationListMutex;
// A plain integer that the accessors below change and read without taking a lock, so callers must
// serialise their updates themselves; the retry count beside it is atomic instead.
uint64_t g_ullLPMPathOverSpecificationCount = 0;
MPI_ATOMIC_T g_stLPMPathOverSpecificationRetryCount;
uint64_t g_vxBaseVersion = 0;

constexpr uint32_t LPM_KCF_VALUE_LEN = 64;
constexpr const char *LPM_KEY_PATH_DISCOVERY = "path_discovery_interval";

}  // namespace

// Each of the first three steps runs only if the one before it succeeded, and the first failing
// result is returned unchanged. A missing configuration value or a refused hook registration does
// not fail the start.
MPI_RESULT_E LPM_INTF_PMInit()
{
    MPI_RESULT_E enRet = MPI_SemaphareInitialize(&g_stLPMPathWksListMutex, 1);
    if (enRet == MPI_RET_OK) {
        enRet = MPI_SemaphareInitialize(&g_stLPMPathOverSpecificationListMutex, 1);
    }
    if (enRet == MPI_RET_OK) {
        enRet = LPM_HbaEnableListInit();
    }
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    g_pstLPMPathManagerWkq = INTF_USI_WorkQueueCreate("LPMPathMgrWkq", 1, 1, nullptr);
    if (g_pstLPMPathManagerWkq == nullptr) {
        LPM_PM_LOG(KLS_LOG_ERROR, "create work queue {LpmPathManager} fail");
        MPI_SpinLockDestroy(LPM_GetHbaEnableListLock());
        return MPI_RET_FAIL;
    }
    // The lists, the count and the retry interval are set before the path hook is registered,
    // because devices can be announced from that moment on.
    USI_ListInit(&g_stLPMPathWksList);
    USI_ListInit(&g_stLPMPathOverSpecificationList);
    g_ullLPMPathOverSpecificationCount = 0;
    (void)MPI_AtomicInitialize(&g_stLPMPathOverSpecificationRetryCount);

    char acValue[LPM_KCF_VALUE_LEN] = {};
    if (USI_KcfCommonLookup(LPM_KEY_PATH_DISCOVERY, acValue, sizeof(acValue)) == MPI_RET_OK) {
        // Seconds become milliseconds: "15" gives 15000. Parsing stops at the first character that
        // is not a digit, so "15s" gives the same, and text with no leading number gives 0, not
        // the default.
        g_iLPMPathAttachRetryInterval = static_cast<int32_t>(std::strtol(acValue, nullptr, 10)) * 1000;
        LPM_PM_LOG(KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is {%d}.", LPM_KEY_PATH_DISCOVERY,
                   g_iLPMPathAttachRetryInterval);
    } else {
        // Set again although the global starts with this value, so a repeated init does not keep
        // an interval from an earlier one.
        g_iLPMPathAttachRetryInterval = LPM_PATH_ATTACH_RETRY_DEFAULT_MS;
        LPM_PM_LOG(KLS_LOG_WARN, "Not lookup {%s} from KCF. using default value {%d}.", LPM_KEY_PATH_DISCOVERY,
                   g_iLPMPathAttachRetryInterval);
    }
    // The adapter keeps its own answer; the row starts either way.
    (void)INTF_PIA_PathHookRegister(INTF_LPM_GetPathHookDriver());
    LPM_WriteLockForHbaEnableListLock();
    USI_ListInit(&LPM_GetHbaEnableList()->stHead);
    LPM_SetHbaEnableListNum(0);
    LPM_UnLockForHbaEnableListLock();
    return MPI_RET_OK;
}

void LPM_INTF_PMFini()
{
    // The hook goes first so that the adapter announces no more devices to a manager being taken
    // down. The queue follows, ahead of the arrays, since its work changes the topology that is
    // deleted next.
    INTF_PIA_PathHookUnRegister();
    if (g_pstLPMPathManagerWkq != nullptr) {
        INTF_USI_WorkQueueDestroy(g_pstLPMPathManagerWkq);
        // Clearing the pointer lets a second call skip the destroy.
        g_pstLPMPathManagerWkq = nullptr;
    }
    LPM_INTF_PMArrayDelete();
    (void)LPM_PMHBADelete();
}

// ---- accessors -----------------------------------------------------------------------------------------------

USI_WORKQUEUE_T *INTF_LPM_GetPathManagerWkq()
{
    return g_pstLPMPathManagerWkq;
}

int32_t LPM_GetAttachRetryInterval()
{
    return g_iLPMPathAttachRetryInterval;
}

// Hands out the list itself without locking; hold the works list mutex while walking or changing
// it.
USI_LIST_T *LPM_GetPathWksList()
{
    return &g_stLPMPathWksList;
}

USI_LIST_T *LPM_GetPathOverSpecificationList()
{
    return &g_stLPMPathOverSpecificationList;
}

void LPM_MutexEnterForPathWksListMutex()
{
    MPI_MutexEnter(&g_stLPMPathWksListMutex);
}

void LPM_MutexExitForPathWksListMutex()
{
    MPI_MutexLeave(&g_stLPMPathWksListMutex);
}

void LPM_MutexEnterForPathOverSpecificationListMutex()
{
    MPI_MutexEnter(&g_stLPMPathOverSpecificationListMutex);
}

void LPM_MutexExitForPathOverSpecificationListMutex()
{
    MPI_MutexLeave(&g_stLPMPathOverSpecificationListMutex);
}

void LPM_IncreasePathOverSpecificationCount()
{
    ++g_ullLPMPathOverSpecificationCount;
}

// The count is unsigned, so a decrease at 0 wraps to the largest 64-bit value; pair each call with
// an earlier increase.
void LPM_DecreasePathOverSpecificationCount()
{
    --g_ullLPMPathOverSpecificationCount;
}

uint64_t LPM_GetPathOverSpecificationCount()
{
    return g_ullLPMPathOverSpecificationCount;
}

void LPM_DecAtomicforPathOverSpecificationRetryCount()
{
    MPI_AtomicDec(&g_stLPMPathOverSpecificationRetryCount);
}

// Gives out the atomic itself, so callers can raise or test it; only the decrement has its own
// function here.
MPI_ATOMIC_T *LPM_GetPathOverSpecificationRetryCount()
{
    return &g_stLPMPathOverSpecificationRetryCount;
}

uint64_t LPM_INTF_PMGetAttachStamp(LPM_ARRAY_T *pstArray)
{
    return pstArray->ullAttachStamp;
}

// Neither stamp function checks the array for null or takes a lock.
void LPM_INTF_PMSetAttachStamp(uint64_t ullStamp, LPM_ARRAY_T *pstArray)
{
    pstArray->ullAttachStamp = ullStamp;
}

void INTF_LPM_SetVxBaseVersion(uint64_t ullVersion)
{
    g_vxBaseVersion = ullVersion;
}

// Returns 0 until a version has been set.
uint64_t LPM_GetVxBaseVersion()
{
    return g_vxBaseVersion;
}

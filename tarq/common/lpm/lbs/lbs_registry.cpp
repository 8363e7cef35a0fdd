// The registry of load-balance policies, its lookup by name with the fallbacks, and the "lbs"
// start row, which starts the registry, the policies and the alignment driver.
#include <cstring>

#include "lbs.h"
#include "lbs_log.h"

namespace {

constexpr uint32_t kFileNo = 60;
constexpr uint16_t kRegistryRank = 99;
// Lookup falls back to the policy of this name before it settles for the first one in the list.
constexpr const char *kDefaultPolicy = "min-queue-depth";

// The head points to itself, so the ring is already empty, and a walk over it ends at once, before
// LPM_LbsInit sets it up again.
USI_LIST_T g_stLoadBalanceList = {&g_stLoadBalanceList, &g_stLoadBalanceList};
MPI_SPINLOCK_T g_stLoadBalanceLock;
// Changes under the lock together with the list, so it matches the number of linked records.
uint32_t g_uiLoadBalanceCount;

// A policy record starts with null links, and a node off the list may also point to itself; both
// count as free. The sole record of the list points to the head, not to itself, so it still counts
// as linked.
bool LBS_NodeLinked(const USI_LIST_T *pstNode)
{
    return pstNode->pstNext != nullptr && pstNode->pstNext != pstNode;
}

}  // namespace

// Links the caller's record itself rather than a copy, so the record must live until it is
// unregistered. Appending at the tail keeps registration order, which decides the last fallback of
// the lookup. Only the record is checked for a repeat, not its name.
MPI_RESULT_E INTF_LPM_LoadBalanceDriverRegister(LBS_DRIVER_T *pstPolicy)
{
    if (pstPolicy == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_SpinLockEnter(&g_stLoadBalanceLock);
    // Appending a linked record again would tie the registry into a knot.
    if (LBS_NodeLinked(&pstPolicy->stList)) {
        MPI_SpinLockLeave(&g_stLoadBalanceLock);
        LBS_LOG(kFileNo, KLS_LOG_WARN, "LB driver %.128s is already registered.", pstPolicy->acName);
        return MPI_RET_ALREADY_EXIST;
    }
    USI_ListAddTail(&pstPolicy->stList, &g_stLoadBalanceList);
    g_uiLoadBalanceCount++;
    MPI_SpinLockLeave(&g_stLoadBalanceLock);
    return MPI_RET_OK;
}

// Finds the record by address, so one that was never registered leaves both the list and the count
// as they are.
void INTF_LPM_LoadBalanceDriverUnRegister(LBS_DRIVER_T *pstPolicy)
{
    if (pstPolicy == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&g_stLoadBalanceLock);
    for (USI_LIST_T *pos = g_stLoadBalanceList.pstNext; pos != &g_stLoadBalanceList;
         pos = pos->pstNext) {
        if (pos == &pstPolicy->stList) {
            // The break below must follow the removal, because a node taken off the ring no longer
            // leads to the rest of it.
            USI_ListDelInit(pos);
            g_uiLoadBalanceCount--;
            break;
        }
    }
    MPI_SpinLockLeave(&g_stLoadBalanceLock);
}

// Gathers three candidates in one pass under the lock and chooses among them afterwards. With
// "round-robin" and "min-queue-depth" registered, an unknown or null name gives "min-queue-depth";
// without that policy it gives the earliest registered one. The result is null when the registry
// is empty.
LBS_DRIVER_T *LPM_LoadBalanceDriverLookup(const char *pcName)
{
    LBS_DRIVER_T *pstFound = nullptr;
    LBS_DRIVER_T *pstDefault = nullptr;
    LBS_DRIVER_T *pstFirst = nullptr;
    MPI_SpinLockEnter(&g_stLoadBalanceLock);
    for (USI_LIST_T *pos = g_stLoadBalanceList.pstNext; pos != &g_stLoadBalanceList;
         pos = pos->pstNext) {
        LBS_DRIVER_T *pstPolicy = USI_LIST_ENTRY(pos, LBS_DRIVER_T, stList);
        if (pstFirst == nullptr) {
            pstFirst = pstPolicy;
        }
        // The first match is kept, so of two records with the same name the earlier registered one
        // wins.
        if (pstFound == nullptr && pcName != nullptr &&
            std::strncmp(pstPolicy->acName, pcName, LBS_DRIVER_NAME_LEN) == 0) {
            pstFound = pstPolicy;
        }
        if (pstDefault == nullptr && std::strcmp(pstPolicy->acName, kDefaultPolicy) == 0) {
            pstDefault = pstPolicy;
        }
    }
    MPI_SpinLockLeave(&g_stLoadBalanceLock);
    if (pstFound != nullptr) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "Get LB success, use %.128s LB driver.", pstFound->acName);
        return pstFound;
    }
    if (pstDefault != nullptr) {
        LBS_LOG(kFileNo, KLS_LOG_WARN, "get LBS driver fail, use default %s driver.", kDefaultPolicy);
        return pstDefault;
    }
    if (pstFirst != nullptr) {
        LBS_LOG(kFileNo, KLS_LOG_WARN, "get LBS default %s fail, use the first LBS {%.128s} driver.",
                kDefaultPolicy, pstFirst->acName);
    }
    return pstFirst;
}

uint32_t LPM_LoadBalanceDriverCount()
{
    MPI_SpinLockEnter(&g_stLoadBalanceLock);
    uint32_t uiCount = g_uiLoadBalanceCount;
    MPI_SpinLockLeave(&g_stLoadBalanceLock);
    return uiCount;
}

// One working policy is enough. The |= does not short-circuit as || would, so each policy gets its
// start even after an earlier one succeeded.
MPI_RESULT_E INTF_LBS_Init()
{
    bool bAny = false;
    bAny |= INTF_LBS_RRInit() == MPI_RET_OK;
    bAny |= INTF_LBS_MQDInit() == MPI_RET_OK;
    bAny |= INTF_LBS_MinTaskInit() == MPI_RET_OK;
    return bAny ? MPI_RET_OK : MPI_RET_FAIL;
}

void INTF_LBS_Fini()
{
    INTF_LBS_RRFini();
    INTF_LBS_MQDFini();
    INTF_LBS_MinTaskFini();
}

// The list, count and lock must be ready before the policies start, because they register through
// them. A failure undoes the steps already done, in reverse order.
MPI_RESULT_E LPM_LbsInit()
{
    USI_ListInit(&g_stLoadBalanceList);
    g_uiLoadBalanceCount = 0;
    MPI_RESULT_E eRet = MPI_SpinLockRankedInitialize(&g_stLoadBalanceLock, kRegistryRank);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = INTF_LBS_Init();
    // Failure here means that none of the policies started, so the lock is the one thing to undo.
    if (eRet != MPI_RET_OK) {
        MPI_SpinLockDestroy(&g_stLoadBalanceLock);
        return eRet;
    }
    eRet = LBS_InitAlignmentDriver();
    if (eRet != MPI_RET_OK) {
        // The policies leave before the lock is destroyed, because unregistering takes it.
        INTF_LBS_Fini();
        MPI_SpinLockDestroy(&g_stLoadBalanceLock);
        return eRet;
    }
    return MPI_RET_OK;
}

// The policies must go first here too, while the lock they unregister under still exists.
void LPM_LbsFini()
{
    INTF_LBS_Fini();
    MPI_SpinLockDestroy(&g_stLoadBalanceLock);
    LBS_FiniAlignmentDriver();
}

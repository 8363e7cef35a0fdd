// Synchronisation barrier of the online upgrade: reservation requests of the virtual disks and
// attaches and removals of physical devices pass it; synchronising the drivers' data closes it
// once no caller is inside, so that the two never overlap.
#include "khost/sched.h"
#include "ou_internal.h"

namespace {

constexpr uint64_t OU_SYNC_CLOSE_LIMIT_SECONDS = 59;

struct OU_COMM_CTL_INFO_T {
    MPI_SPINLOCK_T stLock;
    std::atomic<uint8_t> ucClosed;
    std::atomic<uint8_t> ucPending;  // read without the lock by the callers' first wait
    std::atomic<int32_t> iInside;
};

OU_COMM_CTL_INFO_T g_ouCommCtlInfo;

// How often a caller of kind uiKind waits while a synchronisation is pending, before it only
// waits for the barrier to be open.
uint32_t OU_PendingLimit(uint32_t uiKind)
{
    switch (uiKind) {
        case OU_SYNC_WAIT_VLUN_RESERVE:
            return 5;
        case OU_SYNC_WAIT_PATH_ATTACH:
        case OU_SYNC_WAIT_PATH_REMOVE:
            return 10;
        default:
            return 0;
    }
}

// The callers may run in atomic context: they give the processor away but never sleep.
void OU_Yield() { kh::cond_resched(); }

}  // namespace

MPI_RESULT_E OU_BarrierInit()
{
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_ouCommCtlInfo.stLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    g_ouCommCtlInfo.ucClosed.store(0);
    g_ouCommCtlInfo.ucPending.store(0);
    g_ouCommCtlInfo.iInside.store(0);
    return MPI_RET_OK;
}

void OU_BarrierFini() { MPI_SpinLockDestroy(&g_ouCommCtlInfo.stLock); }

void INTF_OU_WaitForSyncDataProcess(uint32_t uiKind)
{
    const uint32_t uiLimit = OU_PendingLimit(uiKind);
    uint32_t uiSteps = 0;
    for (;;) {
        while (g_ouCommCtlInfo.ucPending.load() != 0 && uiSteps < uiLimit) {
            OU_Yield();
            ++uiSteps;
        }
        MPI_SpinLockEnter(&g_ouCommCtlInfo.stLock);
        if (g_ouCommCtlInfo.ucClosed.load() == 0) {
            g_ouCommCtlInfo.iInside.fetch_add(1);
            MPI_SpinLockLeave(&g_ouCommCtlInfo.stLock);
            return;
        }
        MPI_SpinLockLeave(&g_ouCommCtlInfo.stLock);
        OU_Yield();
    }
}

void INTF_OU_DecreaseSyncDataWaitProcessCount() { g_ouCommCtlInfo.iInside.fetch_sub(1); }

bool OU_SyncDataAvalible()
{
    g_ouCommCtlInfo.ucPending.store(1);
    const uint64_t ullStart = MPI_GetPowerOnTicks();
    for (;;) {
        MPI_SpinLockEnter(&g_ouCommCtlInfo.stLock);
        if (g_ouCommCtlInfo.iInside.load() == 0) {
            g_ouCommCtlInfo.ucClosed.store(1);
            MPI_SpinLockLeave(&g_ouCommCtlInfo.stLock);
            return true;
        }
        MPI_SpinLockLeave(&g_ouCommCtlInfo.stLock);
        OU_Yield();
        if (MPI_TicksToSecond(MPI_GetPowerOnTicks() - ullStart) > OU_SYNC_CLOSE_LIMIT_SECONDS) {
            g_ouCommCtlInfo.ucPending.store(0);
            return false;
        }
    }
}

void OU_SyncDataReopen()
{
    MPI_SpinLockEnter(&g_ouCommCtlInfo.stLock);
    g_ouCommCtlInfo.ucClosed.store(0);
    g_ouCommCtlInfo.ucPending.store(0);
    MPI_SpinLockLeave(&g_ouCommCtlInfo.stLock);
}

// Online-upgrade rebuild: every device of the base list is offered to the drivers again, so that
// the module being brought in learns them all; and the test hook that pauses between devices.
#include <atomic>

#include "khost/log.h"
#include "khost/sync.h"
#include "pia_base.h"
#include "pia_base_path.h"
#include "vx_escape.h"

namespace {

// Test hook: armed when not 0; the event stays signalled once posted.
std::atomic<int32_t> g_dftPathAtomic{0};
// Set back to 0 only by PIA_BASE_DftInit; after one post or clear, later pauses pass straight
// through.
std::atomic<uint32_t> g_dftPathSignalled{0};
kh::WaitQueue *g_dftPathEvent = nullptr;
MPI_SEMAPHORE_T g_dftPathMutex;

void PIA_BASE_DftSignal()
{
    // Stored before the wake-up, because a woken waiter tests this value again and would otherwise
    // go back to sleep.
    g_dftPathSignalled.store(1);
    g_dftPathEvent->wake_up_all();
}

PIA_BASE_PATH_T *PIA_PathOf(BASE_LIST_T *pstNode)
{
    return BASE_LIST_ENTRY(pstNode, PIA_BASE_PATH_T, stList);
}

}  // namespace

MPI_RESULT_E PIA_BASE_DftInit()
{
    g_dftPathAtomic.store(0);
    g_dftPathSignalled.store(0);
    g_dftPathEvent = static_cast<kh::WaitQueue *>(MPI_ZMemAlloc(sizeof(kh::WaitQueue), kh::GFP_KERNEL));
    if (g_dftPathEvent == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    // The zeroed memory becomes a usable wait queue only through this constructor call;
    // PIA_BASE_DftFini runs the matching destructor by hand before freeing it.
    new (g_dftPathEvent) kh::WaitQueue();
    return MPI_SemaphareInitialize(&g_dftPathMutex, 1);
}

void PIA_BASE_DftFini()
{
    if (g_dftPathEvent != nullptr) {
        g_dftPathEvent->~WaitQueue();
        (void)MPI_MemFree(g_dftPathEvent, sizeof(kh::WaitQueue));
        g_dftPathEvent = nullptr;
    }
}

bool PIA_BASE_DftArmed() { return g_dftPathAtomic.load() != 0; }

void PIA_BASE_DftPause()
{
    kh::printk(kh::KERN_INFO, "DFT waiting rebuild path......");
    MPI_MutexEnter(&g_dftPathMutex);
    MPI_MutexLeave(&g_dftPathMutex);
    g_dftPathEvent->wait([] { return g_dftPathSignalled.load() != 0; });
    MPI_MutexEnter(&g_dftPathMutex);
    MPI_MutexLeave(&g_dftPathMutex);
    kh::printk(kh::KERN_INFO, "DFT wait rebuild path end.");
}

MPI_RESULT_E INTF_PIA_BASE_DftWait()
{
    int32_t iExpected = 0;
    // Succeeds only from 0 to 1, so arming an armed hook answers MPI_RET_WRONG_STATE.
    return g_dftPathAtomic.compare_exchange_strong(iExpected, 1) ? MPI_RET_OK : MPI_RET_WRONG_STATE;
}

// Lets a paused rebuild continue but leaves the hook armed; INTF_PIA_BASE_DftClear also disarms
// it.
MPI_RESULT_E INTF_PIA_BASE_DftPost()
{
    if (!PIA_BASE_DftArmed()) {
        return MPI_RET_WRONG_STATE;
    }
    PIA_BASE_DftSignal();
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_BASE_DftClear()
{
    int32_t iExpected = 1;
    if (!g_dftPathAtomic.compare_exchange_strong(iExpected, 0)) {
        return MPI_RET_WRONG_STATE;
    }
    // Disarming alone would leave a rebuild that is already paused asleep, so it is woken too.
    PIA_BASE_DftSignal();
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_BASE_RebuildPath()
{
    // Counted before the list lock is taken for the walk, so that the array is allocated outside
    // the spin lock; the list may change in between.
    const uint32_t uiCount = PIA_GetBasePathCount();
    if (uiCount == 0) {
        return MPI_RET_OK;
    }
    auto **ppstPaths = static_cast<PIA_BASE_PATH_T **>(
        MPI_ZMemAlloc(uiCount * sizeof(PIA_BASE_PATH_T *), kh::GFP_ATOMIC));
    if (ppstPaths == nullptr) {
        kh::printk(kh::KERN_ERR, "Allocate memory fail ");
        return MPI_RET_NO_MEMORY;
    }
    // The remove locks keep the devices taken here open until each has been offered; a detach
    // meanwhile unlinks its device at once and waits for the lock.
    uint32_t uiTaken = 0;
    BASE_LIST_T *pstPos;
    BASE_LIST_T *pstTmp;
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_piaBasePathList)
    {
        // The array has room for uiCount entries. With a count of 3 and a fourth device appended
        // since, the walk stops after three; with one detached since, uiTaken ends at 2.
        if (uiTaken >= uiCount) {
            break;
        }
        PIA_BASE_PATH_T *pstPath = PIA_PathOf(pstPos);
        // Refused once a removal owns the entry; such a device is going away and is left out.
        if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != MPI_TRUE) {
            kh::printk(kh::KERN_WARNING, "Acquire RemoveLock failed.");
            continue;
        }
        ppstPaths[uiTaken++] = pstPath;
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    kh::printk(kh::KERN_INFO, "rebuild path count{%lu}", static_cast<unsigned long>(uiTaken));

    bool bFailed = false;
    for (uint32_t i = 0; i < uiTaken; ++i) {
        PIA_BASE_PATH_T *pstPath = ppstPaths[i];
        // After a failure the loop still runs to the end without offering anything, because each
        // lock taken must be released or a detach of that device would wait forever.
        if (!bFailed) {
            PIA_ATTACH_INFO_T stInfo;
            PIA_FillAttachInfo(pstPath, &stInfo);
            // Other refusals do not end the rebuild, as the working driver may already know the
            // device.
            if (PIA_AdptPrivateAttach(&stInfo) == MPI_RET_FAIL) {
                kh::printk(kh::KERN_ERR, "device{%s} probe failed.", VX_ESC(pstPath->acDevNum));
                bFailed = true;
            }
        }
        // A waiting detach may free the entry from here on, so pstPath must not be used below.
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        // Pauses only between devices: with three taken, after i = 0 and i = 1. The devices still
        // to come stay locked meanwhile.
        if (!bFailed && i + 1 < uiTaken && PIA_BASE_DftArmed()) {
            PIA_BASE_DftPause();
        }
    }
    (void)MPI_MemFree(ppstPaths, uiCount * sizeof(PIA_BASE_PATH_T *));
    return bFailed ? MPI_RET_FAIL : MPI_RET_OK;
}

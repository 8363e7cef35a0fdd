// Lock ranks held per thread and processor, and the check that reports a lock taken below a
// rank already held. The lock operations do not call these; callers do around ranked locks.
#include "mpi_lock.h"
#include "mpi_log.h"
#include "mpi_thread.h"

// Keeps a table of thread, processor and rank rows, shared by all threads under one spinlock.
// INTF_MPI_RankLock_Init has to run first, as it sets up that spinlock and marks the rows free.
// MPI_LockRankCheck then searches the caller's rows for a higher rank and, finding none, records
// the new one; MPI_LockRankRemove gives a row back.
#define MPI_LOG_MODULE KLS_MOD_MPI
#define MPI_LOG_FILE_NO 41

MPI_RANK_INFO_T g_stRankInfo[MPI_RANK_TABLE_ROWS];
MPI_SPINLOCK_T g_stSpinlockForRankInfo;

namespace {

void MPI_RankRowFree(MPI_RANK_INFO_T *pstRow)
{
    pstRow->lThreadId = -1;
    pstRow->iProcessor = -1;
    pstRow->usRank = 0;
}

}  // namespace

MPI_RESULT_E INTF_MPI_RankLock_Init()
{
    if (MPI_SpinLockInitialize(&g_stSpinlockForRankInfo) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // Static rows start zeroed, but a row is free only at thread id -1, so none could be taken
    // before this pass.
    for (MPI_RANK_INFO_T &stRow : g_stRankInfo) {
        MPI_RankRowFree(&stRow);
    }
    return MPI_RET_OK;
}

void INTF_MPI_RankLock_Fini()
{
}

void MPI_LockRankCheck(uint16_t usRank)
{
    int64_t lThreadId = MPI_GetCurrentThreadID();
    int32_t iProcessor = static_cast<int32_t>(MPI_GetCurrentProcesserNumber());

    MPI_SpinLockEnter(&g_stSpinlockForRankInfo);
    for (uint32_t i = 0; i < MPI_RANK_TABLE_ROWS; ++i) {
        const MPI_RANK_INFO_T &stRow = g_stRankInfo[i];
        // Only a strictly greater rank counts: with 5 held, asking for 3 is reported and leaves no
        // row, while asking for 5 again passes and takes a second row.
        if (stRow.lThreadId == lThreadId && stRow.iProcessor == iProcessor &&
            stRow.usRank > usRank) {
            MPI_LOG(KLS_LOG_ERROR,
                    "panic i {%u}, rank of info is {%u}, rank of rwlock is {%u}, iThreadID {%ld}.",
                    i, stRow.usRank, usRank, static_cast<long>(lThreadId));
            MPI_SpinLockLeave(&g_stSpinlockForRankInfo);
            return;
        }
    }
    for (MPI_RANK_INFO_T &stRow : g_stRankInfo) {
        if (stRow.lThreadId == -1) {
            stRow.lThreadId = lThreadId;
            stRow.iProcessor = iProcessor;
            stRow.usRank = usRank;
            break;
        }
    }
    MPI_SpinLockLeave(&g_stSpinlockForRankInfo);
}

void MPI_LockRankRemove(uint16_t usRank)
{
    int64_t lThreadId = MPI_GetCurrentThreadID();
    int32_t iProcessor = static_cast<int32_t>(MPI_GetCurrentProcesserNumber());

    MPI_SpinLockEnter(&g_stSpinlockForRankInfo);
    for (MPI_RANK_INFO_T &stRow : g_stRankInfo) {
        if (stRow.lThreadId == lThreadId && stRow.iProcessor == iProcessor &&
            stRow.usRank == usRank) {
            MPI_RankRowFree(&stRow);
            // One row per call, so a rank recorded twice needs two removals.
            break;
        }
    }
    MPI_SpinLockLeave(&g_stSpinlockForRankInfo);
}

// Kernel threads at nice -20, sleeping, processor numbers and random numbers.
#include <cstdio>

#include "khost/context.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "mpi_log.h"
#include "mpi_mem.h"
#include "mpi_thread.h"
#include "mpi_time.h"

// Starts kernel threads through a wrapper that sets the priority and then calls the caller's
// routine, and offers sleep, processor and random number helpers. Each thread has a heap record
// holding its routine, argument, name and creation site; the wrapper reads it, so it must outlive
// the start. The creator gets the record and gives it back through MPI_ThreadDestroy, which joins
// the thread before freeing it.
#define MPI_LOG_MODULE KLS_MOD_MPI
#define MPI_LOG_FILE_NO 40

namespace {

constexpr int MPI_THREAD_NICE = -20;

int __MPI_ThreadWrapperRoutine(void *pData)
{
    auto *pstThread = static_cast<MPI_THREAD_T *>(pData);
    // Without the privilege to raise priority the thread simply runs at its inherited value.
    (void)kh::set_user_nice(MPI_THREAD_NICE);
    // The routine gets the caller's own argument, not the thread record, and its return ends the
    // thread.
    pstThread->pfnRoutine(pstThread->pData);
    return 0;
}

}  // namespace

MPI_THREAD_T *__MPI_ThreadCreate(const char *pcName, int32_t iFlags, MPI_THREAD_ROUTINE_T pfnRoutine,
                                 void *pData, const char *pcFile, const char *pcFunc,
                                 uint32_t uiLine)
{
    const char *pcShownName = pcName != nullptr ? pcName : "";
    if (pfnRoutine == nullptr) {
        return nullptr;
    }
    // Zeroed and allocated without sleeping. The record is filled completely before kthread_run,
    // since the new thread may read it at once.
    auto *pstThread =
        static_cast<MPI_THREAD_T *>(MPI_ZMemAlloc(sizeof(MPI_THREAD_T), kh::GFP_ATOMIC));
    if (pstThread == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s failed to alloc thread", pcShownName);
        return nullptr;
    }
    snprintf(pstThread->acName, sizeof(pstThread->acName), "%s", pcShownName);
    pstThread->pfnRoutine = pfnRoutine;
    pstThread->pData = pData;
    pstThread->iFlags = iFlags;
    pstThread->stSite.pcFile = pcFile;
    pstThread->stSite.pcFunc = pcFunc;
    pstThread->stSite.uiLine = uiLine;

    pstThread->pstThread = kh::kthread_run(__MPI_ThreadWrapperRoutine, pstThread, pstThread->acName);
    if (pstThread->pstThread == nullptr) {
        MPI_LOG(KLS_LOG_ERROR, "%s failed kthread_run ", pcShownName);
        (void)MPI_MemFree(pstThread, sizeof(MPI_THREAD_T));
        return nullptr;
    }
    pstThread->iThreadId = kh::kthread_tid(pstThread->pstThread);
    if (pstThread->iThreadId < 0) {
        MPI_LOG(KLS_LOG_ERROR, "%s failed kernel_thread", pcShownName);
        (void)MPI_MemFree(pstThread, sizeof(MPI_THREAD_T));
        return nullptr;
    }
    MPI_LOG(KLS_LOG_DEBUG, "thread create.[name:%s,id:%d]", pstThread->acName,
            pstThread->iThreadId);
    return pstThread;
}

void MPI_ThreadDestroy(MPI_THREAD_T *pstThread)
{
    if (pstThread == nullptr) {
        return;
    }
    MPI_LOG(KLS_LOG_INFO, "thread destroy.[name:%s,id:%d]", pstThread->acName,
            pstThread->iThreadId);
    // The thread may not have reached its routine yet even though its owner saw all it waited
    // for; joining it keeps it from running on memory its owner frees next. A thread that frees
    // its own record cannot wait for itself.
    if (pstThread->iThreadId != MPI_GetCurrentThreadID()) {
        kh::kthread_wait(pstThread->pstThread);
    }
    (void)MPI_MemFree(pstThread, sizeof(MPI_THREAD_T));
}

int32_t MPI_GetCurrentThreadID()
{
    return kh::current().tid;
}

uint32_t MPI_GetCurrentProcesserNumber()
{
    return kh::smp_processor_id();
}

uint32_t MPI_GetActiveProcessorCount()
{
    uint32_t uiCount = kh::num_online_cpus();
    MPI_LOG(KLS_LOG_INFO, "cpu count is %u", uiCount);
    return uiCount;
}

uint32_t MPI_GetAllPossibleProcessorCount()
{
    uint32_t uiCount = kh::num_possible_cpus();
    // The result never exceeds MPI_MAX_CPU_NUM, even on a machine that reports more possible
    // processors.
    if (uiCount > MPI_MAX_CPU_NUM) {
        MPI_LOG(KLS_LOG_INFO, "all possible cpu count is %u more than maximum CPU number", uiCount);
        return MPI_MAX_CPU_NUM;
    }
    MPI_LOG(KLS_LOG_INFO, "all possible cpu count is %u", uiCount);
    return uiCount;
}

void MPI_Sleep(uint64_t ullMilliSec)
{
    // At 100 ticks per second anything below 10 ms, zero included, becomes one tick; longer times
    // round down, so 25 ms sleeps 2 ticks.
    uint64_t ullTicks = ullMilliSec * MPI_TICKS_PER_SECOND < 1000 ? 1 : ullMilliSec / MPI_MS_PER_TICK;
    while (ullTicks != 0) {
        uint64_t ullLeft = kh::schedule_timeout(ullTicks);
        // An early wake-up returns the ticks still to go, and the loop sleeps those too. A rest
        // larger than the request cannot be a real remainder and ends the sleep.
        if (ullLeft > ullTicks) {
            break;
        }
        ullTicks = ullLeft;
    }
}

int32_t MPI_GenRand(int32_t iLow, int32_t iHigh)
{
    uint32_t uiRandom = kh::get_random_u32();
    // Both bounds are included, and iLow must not be above iHigh. For -2 to 2 the span is 5, and a
    // random 7 picks 7 % 5 = 2, giving 0. The full 32-bit range wraps the span to 0, where the raw
    // number is used to avoid dividing by zero.
    uint32_t uiSpan = static_cast<uint32_t>(iHigh) - static_cast<uint32_t>(iLow) + 1u;
    uint32_t uiPick = uiSpan == 0 ? uiRandom : uiRandom % uiSpan;
    return static_cast<int32_t>(static_cast<uint32_t>(iLow) + uiPick);
}

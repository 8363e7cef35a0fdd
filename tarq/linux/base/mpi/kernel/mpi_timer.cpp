// One-shot kernel timers on khost's timer thread.
#include "khost/sched.h"
#include "mpi_time.h"

// Binds a caller's routine and argument to a khost timer, which calls back through
// __MPI_CallBackFun. Initialization only creates the timer; __MPI_TimerStart sets its deadline.
// The kernel timer holds a pointer to the caller's structure, so that structure must stay valid
// while the timer can fire. Start and kill do nothing once the kernel timer is gone.
MPI_RESULT_E __MPI_TimerInitialize(MPI_TIMER_T *pstTimer, MPI_TIMER_ROUTINE_T pfnRoutine,
                                   void *pArg, const char *pcFile, const char *pcFunc,
                                   uint32_t uiLine)
{
    if (pstTimer == nullptr || pfnRoutine == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    pstTimer->uiMagic = MPI_TIMER_MAGIC;
    pstTimer->pfnRoutine = pfnRoutine;
    pstTimer->pArg = pArg;
    pstTimer->uiIntervalMs = 0;
    pstTimer->ullExpires = MPI_GetPowerOnTicks();
    pstTimer->stSite.pcFile = pcFile;
    pstTimer->stSite.pcFunc = pcFunc;
    pstTimer->stSite.uiLine = uiLine;
    pstTimer->pstTimer = kh::timer_create(__MPI_CallBackFun, pstTimer);
    return pstTimer->pstTimer != nullptr ? MPI_RET_OK : MPI_RET_NO_MEMORY;
}

void __MPI_CallBackFun(void *pArg)
{
    auto *pstTimer = static_cast<MPI_TIMER_T *>(pArg);
    pstTimer->pfnRoutine(pstTimer->pArg);
}

void __MPI_TimerStart(MPI_TIMER_T *pstTimer, uint32_t uiMilliSec)
{
    if (pstTimer == nullptr || pstTimer->pstTimer == nullptr) {
        return;
    }
    pstTimer->uiIntervalMs = uiMilliSec;
    // The deadline is an absolute tick and the interval rounds down: 25 ms adds 2 ticks, and less
    // than 10 ms adds none.
    pstTimer->ullExpires = MPI_GetPowerOnTicks() + uiMilliSec / MPI_MS_PER_TICK;
    kh::mod_timer(pstTimer->pstTimer, pstTimer->ullExpires);
}

void __MPI_TimerKill(MPI_TIMER_T *pstTimer)
{
    if (pstTimer == nullptr || pstTimer->pstTimer == nullptr) {
        return;
    }
    kh::del_timer_sync(pstTimer->pstTimer);
}

void __MPI_TimerDestroy(MPI_TIMER_T *pstTimer)
{
    if (pstTimer == nullptr) {
        return;
    }
    kh::timer_destroy(pstTimer->pstTimer);
    // The null handle turns later starts and kills into no-ops, and the inverted magic marks the
    // structure as dead.
    pstTimer->pstTimer = nullptr;
    pstTimer->uiMagic = ~MPI_TIMER_MAGIC;
}

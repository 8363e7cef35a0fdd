// Rate-limited messages of the path checks: a printing window at the start of each period, and
// an error code that is printed only when it differs from the previous one.
#include <cstring>

#include "kls_merge_log.h"
#include "kls_print.h"

// Decides whether a repeated message may be printed, by time and by content. The time check opens
// a printing window at the start of each period; the code check compares against the last code
// remembered. Both share one lock, which KLS_LimitLogInit must set up first.
uint8_t g_LimitLogErrorCode[KLS_LIMIT_LOG_CODE_LEN];
uint64_t g_LimitLogLastTicks;
MPI_SPINLOCK_T g_limitLogTicksLock;
const uint32_t g_LimitLogPrintThreshold = 10000;
const uint32_t g_LimitLogPrintInterval = 60000;

bool KLS_CheckLimitLogPrintInterval(uint64_t ullNowTicks)
{
    MPI_SpinLockEnter(&g_limitLogTicksLock);
    // ullNowTicks must come from the same tick count as MPI_GetPowerOnTicks, which set the first
    // start.
    uint64_t ullElapsedMs = MPI_TicksToMilliSec(ullNowTicks - g_LimitLogLastTicks);
    // Decided before the restart below: 4000 ms prints, 30000 ms does not, and 65000 ms does not
    // either but starts a new period, so calls in the next 10000 ms print.
    bool bPrint = ullElapsedMs < g_LimitLogPrintThreshold;
    if (ullElapsedMs >= g_LimitLogPrintInterval) {
        g_LimitLogLastTicks = ullNowTicks;
    }
    MPI_SpinLockLeave(&g_limitLogTicksLock);
    return bPrint;
}

void KLS_SetLimitLogErrorCode(const uint8_t *pucCode)
{
    MPI_SpinLockEnter(&g_limitLogTicksLock);
    std::memcpy(g_LimitLogErrorCode, pucCode, KLS_LIMIT_LOG_CODE_LEN);
    MPI_SpinLockLeave(&g_limitLogTicksLock);
}

// True means the code repeats the previous one. A different code replaces it, so after A is
// stored, the sequence A, B, A gives true, false, false.
bool KLS_LimitLogErrorCodeIsExist(const uint8_t *pucCode)
{
    if (pucCode == nullptr) {
        return false;
    }
    MPI_SpinLockEnter(&g_limitLogTicksLock);
    bool bSame = std::memcmp(g_LimitLogErrorCode, pucCode, KLS_LIMIT_LOG_CODE_LEN) == 0;
    MPI_SpinLockLeave(&g_limitLogTicksLock);
    if (!bSame) {
        KLS_SetLimitLogErrorCode(pucCode);
    }
    return bSame;
}

MPI_RESULT_E KLS_LimitLogInit()
{
    std::memset(g_LimitLogErrorCode, 0, sizeof(g_LimitLogErrorCode));
    // The first period starts here, so the printing window is open right after the start.
    g_LimitLogLastTicks = MPI_GetPowerOnTicks();
    if (MPI_SpinLockInitialize(&g_limitLogTicksLock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    KLS_LOG(KLS_MOD_KLS, 27, KLS_LOG_INFO, "Tur Limit log init success.");
    return MPI_RET_OK;
}

void KLS_LimitLogFini()
{
}

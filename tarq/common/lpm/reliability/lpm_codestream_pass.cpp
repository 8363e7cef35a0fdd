// Scheduling pass of the link test: which tests run (waiting manual tests promoted, paused tests
// resumed), and one work per running test with its data amount on "CodeStreamWorkQueue".
#include "kls_print.h"
#include "lpm_codestream.h"
#include "lpm_phypath.h"
#include "mpi_time.h"

// Moves the link tests forward in two steps. LPM_ReliabilityCSUpdateTaskCheckStep decides under
// the CS lock which entries of g_lpmCsManager.stTaskList are in the checking step, and
// LPM_ReliabilityCSCreateWork queues works for the entries it finds there, so a step changed by
// the first takes effect in the next run of the second. The data amount is worked out by
// LPM_ReliabilityCSGetMaxIONum for the whole pass and by LPM_ReliabilityCSGetDetectData for one
// test. A queued work owns its context and one remove-lock entry of its physical path until
// LPM_ReliabilityCSDetectWorkRoutine gives both up.
#define LPM_CS_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_CS_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CS_TRACE = 16;
constexpr uint32_t LPM_CS_INFO17 = 17;
constexpr uint32_t LPM_CS_WARN18 = 18;

uint32_t Get(const MPI_ATOMIC_T *pstAtomic)
{
    return static_cast<uint32_t>(MPI_AtomicRead(pstAtomic));
}

void Set(MPI_ATOMIC_T *pstAtomic, uint32_t uiValue)
{
    MPI_AtomicSet(pstAtomic, static_cast<int32_t>(uiValue));
}

LPM_PHYPATH_T *Entry(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, LPM_PHYPATH_T, stCSTaskNode);
}

void LeavePhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    MPI_REF_T stRef{};
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

// Overwrites the start time as well as the step: a waiting test is compared by this time, while a
// checking test has its duration measured from it, so time spent waiting must not count as test
// time.
void StartChecking(LPM_PHYPATH_T *pstPhyPath, const MPI_TIME_T &stNow)
{
    pstPhyPath->stLinkErrorDetectStartTime = stNow;
    Set(&pstPhyPath->stPathCheckStep, LPM_PATH_CHECK_STEP_CHECKING);
}

// A zero-filled array of n context pointers with the contexts that could be allocated packed at
// the front; *puiCount of them.
LPM_CS_WORK_CTX_T **LPM_ReliabilityCSAllocWorkCtxArray(uint32_t uiNum, uint32_t *puiCount)
{
    *puiCount = 0;
    auto **ppstCtx = static_cast<LPM_CS_WORK_CTX_T **>(
        MPI_ZMemAlloc(uiNum * static_cast<uint32_t>(sizeof(LPM_CS_WORK_CTX_T *)), kh::GFP_KERNEL));
    if (ppstCtx == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < uiNum; ++i) {
        auto *pstCtx = static_cast<LPM_CS_WORK_CTX_T *>(MPI_ZMemAlloc(sizeof(LPM_CS_WORK_CTX_T), kh::GFP_KERNEL));
        if (pstCtx != nullptr) {
            ppstCtx[(*puiCount)++] = pstCtx;
        }
    }
    return ppstCtx;
}

// uiNum is the size the array was allocated with, not the number of contexts obtained, because it
// also gives the byte count for the free. Null slots are skipped, which lets a caller keep a
// context by clearing its slot.
void LPM_ReliabilityCSFreeWorkCtxArray(LPM_CS_WORK_CTX_T **ppstCtx, uint32_t uiNum)
{
    for (uint32_t i = 0; i < uiNum; ++i) {
        if (ppstCtx[i] != nullptr) {
            MPI_MemFree(ppstCtx[i], sizeof(LPM_CS_WORK_CTX_T));
        }
    }
    MPI_MemFree(ppstCtx, uiNum * static_cast<uint32_t>(sizeof(LPM_CS_WORK_CTX_T *)));
}

}  // namespace

// One walk under the CS lock counts the checking tests by type, resumes auto tests that are due
// and remembers the manual test that has waited longest. At most one manual test is promoted per
// call.
void LPM_ReliabilityCSUpdateTaskCheckStep()
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    const auto llNow = static_cast<int64_t>(stNow.ullSeconds);
    uint64_t ullManual = 0;
    uint64_t ullAuto = 0;
    LPM_PHYPATH_T *pstCandidate = nullptr;
    // Starting at -1 lets a test that began waiting in this very second (wait 0) qualify; the
    // signed arithmetic makes a start time in the future negative instead of huge.
    int64_t llBestWait = -1;
    LPM_WriteLockForCSRwLock();
    USI_LIST_T *pstHead = &g_lpmCsManager.stTaskList;
    for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
        LPM_PHYPATH_T *pstPhyPath = Entry(pstPos);
        const uint32_t uiType = Get(&pstPhyPath->stPhyPathDetectStartType);
        const uint32_t uiStep = Get(&pstPhyPath->stPathCheckStep);
        const auto llStart = static_cast<int64_t>(pstPhyPath->stLinkErrorDetectStartTime.ullSeconds);
        if (uiType == LPM_DETECT_START_MANUAL && uiStep == LPM_PATH_CHECK_STEP_CHECKING) {
            ++ullManual;
        } else if (uiType == LPM_DETECT_START_MANUAL && uiStep == LPM_PATH_CHECK_STEP_WAITING) {
            // The wait is compared first, so a remove-lock entry is taken only for a better
            // candidate, and the one it replaces is given back. On equal waits the earlier list
            // entry stays.
            if (llNow - llStart > llBestWait && MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) != 0) {
                if (pstCandidate != nullptr) {
                    LeavePhyPath(pstCandidate);
                }
                pstCandidate = pstPhyPath;
                llBestWait = llNow - llStart;
            }
        } else if (uiType == LPM_DETECT_START_AUTO && uiStep == LPM_PATH_CHECK_STEP_CHECKING) {
            ++ullAuto;
        } else if (uiType == LPM_DETECT_START_AUTO && uiStep == LPM_PATH_CHECK_STEP_WAITING && llStart < llNow) {
            // The start time must lie strictly in the past: a test with start second 100 still
            // waits at 100 and resumes at 101.
            StartChecking(pstPhyPath, stNow);
            LPM_CS_LOG(LPM_CS_INFO17, "set auto CS for phypath {%u} checking.", pstPhyPath->uiPhyPathId);
            ++ullAuto;
        }
    }
    if (pstCandidate != nullptr) {
        // With a limit of 2, one manual test checking and three waiting, the longest waiting one
        // is started and the other two stay for later calls.
        if (ullManual < g_lpmCsManager.ullMaxManualChecking) {
            StartChecking(pstCandidate, stNow);
            Set(&pstCandidate->stPathCheckStepShow, LPM_PATH_CHECK_STEP_CHECKING);
            LPM_CS_LOG(LPM_CS_INFO17, "set manual CS for phypath {%u} checking.", pstCandidate->uiPhyPathId);
            ++ullManual;
        }
        LeavePhyPath(pstCandidate);
    }
    if (ullManual + ullAuto == 0) {
        // A pause or a wait lasts only while another test is checking.
        for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
            LPM_PHYPATH_T *pstPhyPath = Entry(pstPos);
            StartChecking(pstPhyPath, stNow);
            LPM_CS_LOG(LPM_CS_INFO17, "set auto CS for phypath {%u} checking.", pstPhyPath->uiPhyPathId);
        }
    }
    LPM_UnLockForCSRwLock();
}

// Upper bound for all tests of a pass, the configured amounts plus a quarter, multiplied in 64
// bits. With a manual amount of 1000 and an auto amount of 100, any manual test gives 1250; 3 auto
// tests alone give 375, and 20 would give 2500 but are held to 1250.
uint32_t LPM_ReliabilityCSGetMaxIONum(uint32_t uiAuto, uint32_t uiManual)
{
    const uint64_t ullMax = static_cast<uint64_t>(g_uiLPMManualRecoverDataAmountPer100MS) * 5 / 4;
    if (uiManual > 0) {
        return static_cast<uint32_t>(ullMax);
    }
    const uint64_t ullAuto = static_cast<uint64_t>(uiAuto) * g_uiLPMAutoRecoverDataAmountPer100MS * 5 / 4;
    return static_cast<uint32_t>(ullAuto < ullMax ? ullAuto : ullMax);
}

// Splits uiMax between the types. With uiMax 1250, auto amount 100, 3 auto tests, a manual test
// and a manual percent of 80, the auto side wants 375 but is capped at 250, so a manual test gets
// 1000 and each auto test 83. The percent must not exceed 100, as the subtraction is unsigned.
uint32_t LPM_ReliabilityCSGetDetectData(uint32_t uiStartType, uint32_t uiMax, uint32_t uiAuto, uint32_t uiManual)
{
    const uint64_t ullAutoWanted = static_cast<uint64_t>(uiAuto) * g_uiLPMAutoRecoverDataAmountPer100MS * 5 / 4;
    const uint64_t ullAutoCap = static_cast<uint64_t>(uiMax) * (100 - g_lpmCsManager.ullManualPercent) / 100;
    const uint64_t ullShare = ullAutoWanted < ullAutoCap ? ullAutoWanted : ullAutoCap;
    uint64_t ullData = 0;
    if (uiStartType == LPM_DETECT_START_MANUAL) {
        ullData = uiMax > ullShare ? uiMax - ullShare : 0;
    } else if (uiAuto == 0) {
        // Reached when a test is no longer manual although the earlier count saw no auto test; it
        // also keeps the divisions below from dividing by zero.
        ullData = 1;
    } else if (uiManual > 0) {
        ullData = ullShare / uiAuto;
    } else {
        ullData = uiMax / uiAuto;
    }
    return ullData == 0 ? 1 : static_cast<uint32_t>(ullData);
}

// Counts under the lock, allocates without it because a GFP_KERNEL allocation may sleep, then
// walks the list again. Tests may change in between, so the second walk checks step, queue and
// contexts anew.
void LPM_ReliabilityCSCreateWork()
{
    uint32_t uiManual = 0;
    uint32_t uiAuto = 0;
    USI_LIST_T *pstHead = &g_lpmCsManager.stTaskList;
    LPM_WriteLockForCSRwLock();
    for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
        LPM_PHYPATH_T *pstPhyPath = Entry(pstPos);
        if (Get(&pstPhyPath->stPathCheckStep) != LPM_PATH_CHECK_STEP_CHECKING) {
            continue;
        }
        if (Get(&pstPhyPath->stPhyPathDetectStartType) == LPM_DETECT_START_MANUAL) {
            ++uiManual;
        } else {
            ++uiAuto;
        }
    }
    USI_WORKQUEUE_T *pstQueue = g_lpmCsManager.pstWorkQueue;
    const uint32_t uiQueued = pstQueue != nullptr ? USI_INTF_WorkQueueGetWorksCount(pstQueue) : 0;
    LPM_UnLockForCSRwLock();
    const uint32_t uiRunning = uiManual + uiAuto;
    // Stops works piling up when the queue is slower than the passes: with 4 running tests, 4
    // works in the queue mean nothing is added.
    if (pstQueue == nullptr || uiRunning == 0 || uiQueued >= uiRunning) {
        return;
    }
    uint32_t uiCtxNum = 0;
    LPM_CS_WORK_CTX_T **ppstCtx = LPM_ReliabilityCSAllocWorkCtxArray(uiRunning, &uiCtxNum);
    if (ppstCtx == nullptr || uiCtxNum == 0) {
        LPM_CS_LOG(LPM_CS_TRACE, "%s.", "Alloc memory for checking fail");
        LPM_CS_LOG(LPM_CS_WARN18, "%s.", "Alloc memory for checking fail");
        if (ppstCtx != nullptr) {
            LPM_ReliabilityCSFreeWorkCtxArray(ppstCtx, uiRunning);
        }
        return;
    }
    const uint32_t uiMax = LPM_ReliabilityCSGetMaxIONum(uiAuto, uiManual);
    uint32_t uiLeft = uiRunning;  // contexts are used from the last allocated one backwards
    LPM_WriteLockForCSRwLock();
    if (g_lpmCsManager.pstWorkQueue != pstQueue) {
        uiLeft = 0;  // the manager is stopping
    }
    for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
        LPM_PHYPATH_T *pstPhyPath = Entry(pstPos);
        if (Get(&pstPhyPath->stPathCheckStep) != LPM_PATH_CHECK_STEP_CHECKING) {
            continue;
        }
        if (uiLeft == 0) {
            if (g_lpmCsManager.pstWorkQueue == pstQueue) {
                LPM_CS_LOG(LPM_CS_WARN18, "%s.", "no enough ctx, skip");
            }
            break;
        }
        // Missing contexts leave null slots at the end, where the walk starts. With 3 tests and 2
        // contexts the first test is skipped and the other two get a work.
        LPM_CS_WORK_CTX_T *pstCtx = ppstCtx[uiLeft - 1];
        if (pstCtx == nullptr) {
            --uiLeft;
            LPM_CS_LOG(LPM_CS_WARN18, "%s.", "ctx is null, skip");
            continue;
        }
        // On failure the slot is not used up, so the next test can take this context.
        if (MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) == 0) {
            LPM_CS_LOG(LPM_CS_WARN18, "Acquire remove lock  for phypath {%u} fail, skip.", pstPhyPath->uiPhyPathId);
            continue;
        }
        MPI_REF_T stRef{};
        MPI_Ref_GetItem(&stRef);
        // Clearing the slot hands the context over to the work; otherwise the free below would
        // release it while it is still queued.
        ppstCtx[--uiLeft] = nullptr;
        pstCtx->pstPhyPath = pstPhyPath;
        pstCtx->uiRefTag = stRef.uiSno;
        pstCtx->uiDataAmount = LPM_ReliabilityCSGetDetectData(Get(&pstPhyPath->stPhyPathDetectStartType), uiMax,
                                                              uiAuto, uiManual);
        INTF_USI_SetWork(&pstCtx->stWork, 5, 0, pstCtx, LPM_ReliabilityCSDetectWorkRoutine);
        INTF_USI_WorkQueueSchedule(pstQueue, &pstCtx->stWork);
    }
    LPM_UnLockForCSRwLock();
    LPM_ReliabilityCSFreeWorkCtxArray(ppstCtx, uiRunning);
}

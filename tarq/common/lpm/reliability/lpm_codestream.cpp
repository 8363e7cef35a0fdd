// Code-stream manager: the task list of physical paths under a link test with its lock and the
// work queue "CodeStreamWorkQueue", and the start, stop, pause and cancel of a test.
#include "lpm_codestream.h"

#include <atomic>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_reliab.h"
#include "mpi_time.h"

// Keeps the list of physical paths under a link test and moves them between waiting, checking and
// finished. A start takes a remove-lock entry on the physical path, resets its test members and
// links it into the task list, which then owns that entry until the path is unlinked. The insert
// and delete helpers move the running counter, which decides whether a new manual test may check
// at once and whether the detect thread gets scheduled. Stop and cancel unlink the path and give
// back its chosen logic path, while pause leaves it linked with a later start time. Start, stop
// and pause expect the caller to hold the manager lock; cancel and the enable entry take it
// themselves.
#define LPM_CS_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_CS_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Log level of the lines that trace the detecting count around a change.
constexpr uint32_t LPM_CS_TRACE = 16;
// LPM_ReliabilityCSInit copies these three limits into g_lpmCsManager. Later code reads the
// manager's copy, as the pause does, so a change here takes effect at the next init.
constexpr uint64_t LPM_CS_MAX_MANUAL = 1;
constexpr uint64_t LPM_CS_MANUAL_PERCENT = 80;
constexpr uint64_t LPM_CS_PAUSE_SECONDS = 600;

// The log formats use %lu, while uint64_t is not unsigned long on every platform, so values are
// cast to match the format. Where unsigned long has 32 bits the upper half is cut off, in the log
// only.
unsigned long U(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

uint32_t Get(const MPI_ATOMIC_T *pstAtomic)
{
    return static_cast<uint32_t>(MPI_AtomicRead(pstAtomic));
}

// The atomics take int32_t. The start types and check steps, 20 to 106, pass through both casts
// unchanged.
void Set(MPI_ATOMIC_T *pstAtomic, uint32_t uiValue)
{
    MPI_AtomicSet(pstAtomic, static_cast<int32_t>(uiValue));
}

// One entry of the physical path's remove lock with its reference.
bool EnterPhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    // Zero means the remove lock refused the entry. Nothing is held then, so the caller must not
    // call LeavePhyPath.
    if (MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) == 0) {
        return false;
    }
    MPI_REF_T stRef{};
    MPI_Ref_GetItem(&stRef);
    return true;
}

// Gives back one entry taken by EnterPhyPath. After this call the physical path may be used only
// if something else still holds it.
void LeavePhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    MPI_REF_T stRef{};
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

uint32_t DetectCount()
{
    return static_cast<uint32_t>(MPI_AtomicRead(LPM_GetDetectRunningAtomic()));
}

}  // namespace

LPM_CS_MANAGER_T g_lpmCsManager;
std::atomic<bool> g_bLPMCSStopping{false};
// The setters below change only the automatic pair; the manual pair keeps these start values
// unless it is written directly.
uint32_t g_uiLPMAutoRecoverDataAmountPer100MS = 102;
uint32_t g_uiLPMAutoRecoverLeastTime = 1800;
uint32_t g_uiLPMManualRecoverLeastTime = 180;
uint32_t g_uiLPMManualRecoverDataAmountPer100MS = 1024;

// A path whose timeout is still being checked counts as a link error too. Both the automatic start
// and the test of whether a start is supported rely on this one definition.
bool LPM_ReliabilityPhyPathIsLinkError(uint32_t uiIoState)
{
    return uiIoState == QRV_PHYPATH_IO_TIMEOUT || uiIoState == QRV_PHYPATH_IO_INTERMITTENT ||
           uiIoState == QRV_PHYPATH_IO_TIMEOUTCHECKING;
}

void LPM_SetAutoRecoverDataAmountPer100MS(uint32_t uiValue)
{
    g_uiLPMAutoRecoverDataAmountPer100MS = uiValue;
}

uint32_t LPM_GetAutoRecoverDataAmountPer100MS()
{
    return g_uiLPMAutoRecoverDataAmountPer100MS;
}

uint32_t LPM_GetAutoRecoverLeastTime()
{
    return g_uiLPMAutoRecoverLeastTime;
}

void LPM_SetAutoRecoverLeastTime(uint32_t uiValue)
{
    g_uiLPMAutoRecoverLeastTime = uiValue;
}

// The lock is a plain spin lock with no shared mode, so readers exclude each other as well. Start,
// stop and pause run with it held and must not take it again.
void LPM_WriteLockForCSRwLock()
{
    MPI_SpinLockEnter(&g_lpmCsManager.stLock);
}

void LPM_UnLockForCSRwLock()
{
    MPI_SpinLockLeave(&g_lpmCsManager.stLock);
}

// Gives A minus B in milliseconds, negative when A is the earlier time. Each time is cut to whole
// milliseconds before the subtraction: 5 s 250000 us against 4 s 900999 us is 5250 - 4900 = 350.
int64_t LPM_ReliabilityCSTimeDiff(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB)
{
    const auto llA = static_cast<int64_t>(pstA->ullSeconds * 1000 + pstA->ullMicroSeconds / 1000);
    const auto llB = static_cast<int64_t>(pstB->ullSeconds * 1000 + pstB->ullMicroSeconds / 1000);
    return llA - llB;
}

// Begins a fresh measurement: success count and total time go to zero and the start time becomes
// now. It does not touch the list, so it serves both a new test and the change of a listed one
// from automatic to manual.
void LPM_ReliabilityCSSetTaskStartState(LPM_PHYPATH_T *pstPhyPath, uint32_t uiStartType, uint32_t uiStep)
{
    Set(&pstPhyPath->stPhyPathDetectStartType, uiStartType);
    Set(&pstPhyPath->stPathCheckStep, uiStep);
    // Only a manual test changes the shown step, so an automatic test starting later leaves the
    // last manual result visible.
    if (uiStartType == LPM_DETECT_START_MANUAL) {
        Set(&pstPhyPath->stPathCheckStepShow, uiStep);
    }
    MPI_AtomicSet(&pstPhyPath->stLinkErrorDetectSuccessCount, 0);
    pstPhyPath->lTotalDetectTime = 0;
    MPI_GetPowerOnTime(&pstPhyPath->stLinkErrorDetectStartTime);
}

bool LPM_ReliabilityCSOnTaskList(const LPM_PHYPATH_T *pstPhyPath)
{
    // A node is off the list in two forms: null pointers if it was never linked, or pointing at
    // itself after USI_ListDelInit. Both must count as not linked.
    const USI_LIST_T *pstNode = &pstPhyPath->stCSTaskNode;
    return pstNode->pstNext != nullptr && pstNode->pstPrev != nullptr && pstNode->pstNext != pstNode &&
           pstNode->pstPrev != pstNode;
}

// Keeps the caller's remove-lock entry for the list; a physical path already linked gives it back.
void LPM_ReliabilityCSInsertToTaskList(LPM_PHYPATH_T *pstPhyPath)
{
    // Without this check a second insertion would corrupt the list and count the path twice. The
    // list already owns one entry, so the caller's extra one is given back here and the caller
    // owes nothing in either case.
    if (LPM_ReliabilityCSOnTaskList(pstPhyPath)) {
        LeavePhyPath(pstPhyPath);
        return;
    }
    USI_ListAddTail(&pstPhyPath->stCSTaskNode, &g_lpmCsManager.stTaskList);
    MPI_AtomicInc(LPM_GetDetectRunningAtomic());
}

// Undoes one insertion: unlinks the node, gives back the list's entry and lowers the counter.
// Calling it for a path that is not linked does nothing, so stop, cancel and a refused start can
// call it without checking first.
void LPM_ReliabilityCSDelFromTaskList(LPM_PHYPATH_T *pstPhyPath)
{
    if (!LPM_ReliabilityCSOnTaskList(pstPhyPath)) {
        return;
    }
    // The id is logged before LeavePhyPath, while the list's entry still holds the physical path.
    LPM_CS_LOG(KLS_LOG_INFO, "Delete from CSTask list for phypath {%u}.", pstPhyPath->uiPhyPathId);
    USI_ListDelInit(&pstPhyPath->stCSTaskNode);
    LeavePhyPath(pstPhyPath);
    MPI_AtomicDec(LPM_GetDetectRunningAtomic());
}

void LPM_ReliabilityCSReleaseLgcPath(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_PATH_T *pstPath = pstPhyPath->pstLgcPathForCheck;
    if (pstPath == nullptr) {
        return;
    }
    // The pointer is cleared before the reference is dropped, so a repeated call finds null and
    // the reference is given back only once.
    pstPhyPath->pstLgcPathForCheck = nullptr;
    MPI_REF_T stRef{};
    LPM_INTF_PathDeference(pstPath, &stRef);
    LPM_CS_LOG(KLS_LOG_INFO, "Release the selected path's remove lock, phypath id {%u}.", pstPhyPath->uiPhyPathId);
}

namespace {

// Whether the array and the physical path allow a test; logs the refusal.
bool StartSupported(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    if (pstArray != nullptr) {
        // One capability word is enough: with 0x08 set in either the SCSI or the NVMe word, the OR
        // has the bit and the array passes. A path without an array is judged by its enable flag
        // alone.
        const uint32_t uiCap = pstArray->scsiCapability | pstArray->nvmeCapability;
        if ((uiCap & LPM_ARRAY_CAP_CODE_STREAM) == 0 || pstPhyPath->bIsPhyPathEnable == 0) {
            LPM_CS_LOG(KLS_LOG_INFO,
                       "Port type {%u}, array type {%u}, phypath enable {%u}, start detecting on phypath {%u} is "
                       "not supported, set check step to {%u}.",
                       pstPhyPath->ucPhyPathPortType, uiCap | pstArray->capabilityExt, pstPhyPath->bIsPhyPathEnable,
                       uiId, LPM_PATH_CHECK_STEP_IGNORE);
            return false;
        }
    } else if (pstPhyPath->bIsPhyPathEnable == 0) {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "Port type {%u}, phypath enable {%u}, start detecting on phypath {%u} is not supported, set "
                   "check step to {%u}.",
                   pstPhyPath->ucPhyPathPortType, pstPhyPath->bIsPhyPathEnable, uiId, LPM_PATH_CHECK_STEP_IGNORE);
        return false;
    }
    const uint32_t uiIo = Get(&pstPhyPath->stPhyPathIoState);
    // Normal, failback and the link error states may be tested; any other io state refuses the
    // start.
    if (uiIo != QRV_PHYPATH_IO_NORMAL && uiIo != QRV_PHYPATH_IO_FAILBACK && !LPM_ReliabilityPhyPathIsLinkError(uiIo)) {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "Current io state {%lu}, start detecting on phypath {%u} is not supported, set check step to {%u}.",
                   U(uiIo), uiId, LPM_PATH_CHECK_STEP_IGNORE);
        return false;
    }
    return true;
}

}  // namespace

// Starts a test or raises a running automatic one to manual. The outcome depends on the running
// count, on whether this path is already listed and on the order of the start types. The caller
// holds the manager lock.
void LPM_ReliabilitySetPhyPathDetectStart(LPM_PHYPATH_T *pstPhyPath, uint32_t uiStartType)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    // Type and step are read before anything is changed, because the decisions and log lines below
    // need the previous values.
    const uint32_t uiType = Get(&pstPhyPath->stPhyPathDetectStartType);
    const uint32_t uiStep = Get(&pstPhyPath->stPathCheckStep);
    LPM_CS_LOG(KLS_LOG_INFO,
               "Current io state {%lu}, start type {%lu}, checkstep {%lu}, try to start detecting of phypath {%u}, "
               "set start type to {%lu}.",
               U(Get(&pstPhyPath->stPhyPathIoState)), U(uiType), U(uiStep), uiId, U(uiStartType));
    if (uiStartType != LPM_DETECT_START_AUTO && uiStartType != LPM_DETECT_START_MANUAL) {
        LPM_CS_LOG(KLS_LOG_WARN,
                   "Want to set start type of phypath {%u} detect to {%lu}, this function only support starting "
                   "phypath detecting.",
                   uiId, U(uiStartType));
        return;
    }
    // A refusal also ends a test that is already running on this path: it leaves the list and
    // gives back its logic path. This comes before EnterPhyPath, so there is no new entry to
    // return.
    if (!StartSupported(pstPhyPath)) {
        Set(&pstPhyPath->stPhyPathDetectStartType, LPM_DETECT_START_NONE);
        Set(&pstPhyPath->stPathCheckStep, LPM_PATH_CHECK_STEP_IGNORE);
        if (uiStartType == LPM_DETECT_START_MANUAL) {
            Set(&pstPhyPath->stPathCheckStepShow, LPM_PATH_CHECK_STEP_IGNORE);
        }
        LPM_ReliabilityCSDelFromTaskList(pstPhyPath);
        LPM_ReliabilityCSReleaseLgcPath(pstPhyPath);
        return;
    }
    // This entry is meant for the list. From here on each way out must either pass it to
    // LPM_ReliabilityCSInsertToTaskList or give it back with LeavePhyPath, or removal of the
    // physical path would wait for it. On failure the test state stays as it was.
    if (!EnterPhyPath(pstPhyPath)) {
        LPM_CS_LOG(KLS_LOG_WARN, "Acquire remove lock fail for phypath {%u}.", uiId);
        return;
    }
    const uint32_t uiCount = DetectCount();
    LPM_CS_LOG(LPM_CS_TRACE, "Before try to start phypath detecting, current detecting count {%lu}, phypath id {%u}.",
               U(uiCount), uiId);
    // With nothing else under test, even a manual start goes straight to CHECKING; there is
    // nothing to wait for.
    if (uiCount == 0) {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "No detecting path exist till now, set start type to {%lu}, set checkstep to {%d}, phypath id {%u}.",
                   U(uiStartType), static_cast<int>(LPM_PATH_CHECK_STEP_CHECKING), uiId);
        LPM_ReliabilityCSSetTaskStartState(pstPhyPath, uiStartType, LPM_PATH_CHECK_STEP_CHECKING);
        LPM_ReliabilityCSInsertToTaskList(pstPhyPath);
        LPM_CS_LOG(LPM_CS_TRACE, "After start phypath detecting, current detecting count {%lu}, phypath id {%u}.",
                   U(DetectCount()), uiId);
        return;
    }
    // A path that is not linked is treated as new whatever its start type says. An automatic test
    // begins CHECKING at once, while a manual one queues as WAITING because other tests are
    // running.
    if (uiType == LPM_DETECT_START_NONE || !LPM_ReliabilityCSOnTaskList(pstPhyPath)) {
        if (uiStartType == LPM_DETECT_START_AUTO) {
            LPM_CS_LOG(KLS_LOG_INFO,
                       "Detecting paths exist till now, this path is detecting path, set start type to {%lu}, "
                       "checkstep to {%d}, phypath id {%u}.",
                       U(LPM_DETECT_START_AUTO), static_cast<int>(LPM_PATH_CHECK_STEP_CHECKING), uiId);
            LPM_ReliabilityCSSetTaskStartState(pstPhyPath, LPM_DETECT_START_AUTO, LPM_PATH_CHECK_STEP_CHECKING);
        } else {
            LPM_CS_LOG(KLS_LOG_INFO,
                       "Detecting paths exist till now, but this path isn't detecting path, set start type to {%lu}, "
                       "checkstep to {%d}, phypath id {%u}.",
                       U(LPM_DETECT_START_MANUAL), static_cast<int>(LPM_PATH_CHECK_STEP_WAITING), uiId);
            LPM_ReliabilityCSSetTaskStartState(pstPhyPath, LPM_DETECT_START_MANUAL, LPM_PATH_CHECK_STEP_WAITING);
        }
        LPM_ReliabilityCSInsertToTaskList(pstPhyPath);
        LPM_CS_LOG(KLS_LOG_INFO, "After start phypath detecting, current detecting count {%lu}, phypath id {%u}.",
                   U(DetectCount()), uiId);
        return;
    }
    // The type values are ordered NONE 20, AUTO 21, MANUAL 22. A manual request on an automatic
    // test gives 22 > 21 and takes it over, restarting its measurement as WAITING. An equal or
    // lower request, such as automatic on manual, changes nothing.
    if (uiStartType > uiType) {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "This path is already a detecting path, current start type {%lu}, set start type to {%lu}, "
                   "checkstep to {%d}, phypath id {%u}.",
                   U(uiType), U(uiStartType), static_cast<int>(LPM_PATH_CHECK_STEP_WAITING), uiId);
        LPM_ReliabilityCSSetTaskStartState(pstPhyPath, LPM_DETECT_START_MANUAL, LPM_PATH_CHECK_STEP_WAITING);
    } else {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "This phypath is already detecting path, want to set its start type to {%lu}, retain previous "
                   "start type {%lu} and checkstep {%lu}, phypath id {%u}.",
                   U(uiStartType), U(uiType), U(uiStep), uiId);
        LPM_CS_LOG(LPM_CS_TRACE, "After start phypath detecting, current detecting count {%lu}, phypath id {%u}.",
                   U(DetectCount()), uiId);
    }
    // The list keeps the entry of the first insertion.
    LeavePhyPath(pstPhyPath);
}

// Ends a test with a final result, which must be NOTSTEADY, SUCCEED or FAIL. A different step, a
// path with no start type set or a zero running count is refused with a warning and leaves the
// state alone. The caller holds the manager lock.
void LPM_ReliabilitySetPhyPathDetectStop(LPM_PHYPATH_T *pstPhyPath, int32_t iStep)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    const uint32_t uiType = Get(&pstPhyPath->stPhyPathDetectStartType);
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    LPM_CS_LOG(KLS_LOG_INFO,
               "Current io state{%lu},start type{%lu},checkstep{%lu},detect success count{%lu},try to stop detecting "
               "of phypath{%u},set checkstep to {%ld}.",
               U(Get(&pstPhyPath->stPhyPathIoState)), U(uiType), U(Get(&pstPhyPath->stPathCheckStep)),
               U(Get(&pstPhyPath->stLinkErrorDetectSuccessCount)), uiId, static_cast<long>(iStep));
    if (iStep != static_cast<int32_t>(LPM_PATH_CHECK_STEP_NOTSTEADY) &&
        iStep != static_cast<int32_t>(LPM_PATH_CHECK_STEP_SUCCEED) && iStep != static_cast<int32_t>(LPM_PATH_CHECK_STEP_FAIL)) {
        LPM_CS_LOG(KLS_LOG_WARN, "Not allow to set checkstep to {%ld} while stop detecting, phypath id {%u}.",
                   static_cast<long>(iStep), uiId);
        return;
    }
    if (uiType != LPM_DETECT_START_AUTO && uiType != LPM_DETECT_START_MANUAL) {
        LPM_CS_LOG(KLS_LOG_WARN, "Not allow to stop non-detecing path, phypath id {%u}.", uiId);
        return;
    }
    if (DetectCount() == 0) {
        LPM_CS_LOG(KLS_LOG_WARN,
                   "Not allow to stop path detecting while No detecting path exist till now, detecting count {%lu}, "
                   "phypath id {%u}.",
                   U(0), uiId);
        return;
    }
    LPM_CS_LOG(LPM_CS_TRACE, "before try to stop phypath detecting, current detecting count {%lu}, phypath id {%u}.",
               U(DetectCount()), uiId);
    Set(&pstPhyPath->stPhyPathDetectStartType, LPM_DETECT_START_NONE);
    Set(&pstPhyPath->stPathCheckStep, static_cast<uint32_t>(iStep));
    // Uses the type read at the top, since the member has just been set to NONE. Only a manual
    // test publishes its result in the shown step.
    if (uiType == LPM_DETECT_START_MANUAL) {
        Set(&pstPhyPath->stPathCheckStepShow, static_cast<uint32_t>(iStep));
    }
    pstPhyPath->ulTimeoutRecoverDuration = 0;
    // The subtraction is signed because a pause moves the start time into the future. Stopping 100
    // s after a 600 s pause, with the start time unchanged since, gives -500. The value is only
    // logged.
    const int64_t llCost = static_cast<int64_t>(stNow.ullSeconds) -
                           static_cast<int64_t>(pstPhyPath->stLinkErrorDetectStartTime.ullSeconds);
    LPM_CS_LOG(KLS_LOG_INFO,
               "Set checkstep to {%ld}, detect succeed count {%lu}, cost time under pia {%ld}ms, cost time {%ld}s, "
               "phypath id {%u}.",
               static_cast<long>(iStep), U(Get(&pstPhyPath->stLinkErrorDetectSuccessCount)),
               static_cast<long>(pstPhyPath->lTotalDetectTime), static_cast<long>(llCost), uiId);
    // Cleared only after the log line above has reported it.
    MPI_AtomicSet(&pstPhyPath->stLinkErrorDetectSuccessCount, 0);
    LPM_ReliabilityCSDelFromTaskList(pstPhyPath);
    LPM_ReliabilityCSReleaseLgcPath(pstPhyPath);
    LPM_CS_LOG(LPM_CS_TRACE, "After stop phypath detecting, current detecting count {%lu}, phypath id {%u}.",
               U(DetectCount()), uiId);
}

// Suspends a test in the CHECKING step. The path keeps its start type, its place in the list and
// its share of the running count; only the logic path is given back, so one has to be chosen again
// before testing goes on. The caller holds the manager lock.
void LPM_ReliabilitySetPhyPathDetectPause(LPM_PHYPATH_T *pstPhyPath, int32_t iStep)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    const uint32_t uiStep = Get(&pstPhyPath->stPathCheckStep);
    LPM_CS_LOG(KLS_LOG_INFO,
               "Current io state {%lu}, start type {%lu}, checkstep {%lu}, try to pause detecting of phypath {%u}, set "
               "checkstep to {%ld}.",
               U(Get(&pstPhyPath->stPhyPathIoState)), U(Get(&pstPhyPath->stPhyPathDetectStartType)), U(uiStep), uiId,
               static_cast<long>(iStep));
    // A step other than CHECKING cannot be paused. The new step must lie between 1 and
    // LPM_PATH_CHECK_STEP_FAIL, which is 106.
    if (uiStep != LPM_PATH_CHECK_STEP_CHECKING || iStep < 1 || iStep > static_cast<int32_t>(LPM_PATH_CHECK_STEP_FAIL)) {
        LPM_CS_LOG(KLS_LOG_WARN, "PhyPath's checkstep is {%lu}, cann't change to {%d}, phypath id {%u}.", U(uiStep),
                   static_cast<int>(LPM_PATH_CHECK_STEP_WAITING), uiId);
        return;
    }
    LPM_CS_LOG(LPM_CS_TRACE, "Before try to pause phypath detecting, current detecting count {%lu}, phypath id {%u}.",
               U(DetectCount()), uiId);
    Set(&pstPhyPath->stPathCheckStep, static_cast<uint32_t>(iStep));
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    pstPhyPath->stLinkErrorAutoDetectFailTime = stNow;
    LPM_CS_LOG(KLS_LOG_INFO,
               "Set phypath checkstep to {%d}, detect succeed count {%lu}, cost time under pia {%ld}, delay "
               "{%ld}phypath id {%u}.",
               static_cast<int>(LPM_PATH_CHECK_STEP_WAITING), U(Get(&pstPhyPath->stLinkErrorDetectSuccessCount)),
               static_cast<long>(pstPhyPath->lTotalDetectTime), static_cast<long>(g_lpmCsManager.ullPauseSeconds),
               uiId);
    MPI_AtomicSet(&pstPhyPath->stLinkErrorDetectSuccessCount, 0);
    pstPhyPath->stLinkErrorDetectStartTime = stNow;
    // Puts the start time ahead by the pause length: paused at 1000 s with 600 s configured, the
    // start time becomes 1600 s. Code comparing it with the current time must expect a start that
    // has not come yet.
    pstPhyPath->stLinkErrorDetectStartTime.ullSeconds += g_lpmCsManager.ullPauseSeconds;
    LPM_ReliabilityCSReleaseLgcPath(pstPhyPath);
    LPM_CS_LOG(LPM_CS_TRACE, "After pause phypath detecting, current detecting count {%lu}, phypath id {%u}.",
               U(DetectCount()), uiId);
}

// Takes the manager lock itself, unlike start, stop and pause, so it must not be called with that
// lock held.
void LPM_ReliabilityCSCancelManual(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_WriteLockForCSRwLock();
    Set(&pstPhyPath->stPhyPathDetectStartType, LPM_DETECT_START_NONE);
    Set(&pstPhyPath->stPathCheckStep, LPM_PATH_CHECK_STEP_IGNORE);
    Set(&pstPhyPath->stPathCheckStepShow, LPM_PATH_CHECK_STEP_IGNORE);
    LPM_ReliabilityCSDelFromTaskList(pstPhyPath);
    LPM_ReliabilityCSReleaseLgcPath(pstPhyPath);
    LPM_UnLockForCSRwLock();
}

void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable)
{
    // Switching the setting off does not stop a running test; it only keeps this call from
    // starting one. A path without a link error is left alone too.
    if (ucEnable == 0 || !LPM_ReliabilityPhyPathIsLinkError(Get(&pstPhyPath->stPhyPathIoState))) {
        return;
    }
    LPM_WriteLockForCSRwLock();
    LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
    LPM_UnLockForCSRwLock();
}

// Wakes the detect thread only when some path is under test and the thread's atomic does not
// already read 11. Writing 11 first keeps later calls from scheduling again while that value
// stands. The return value is the same whether or not anything was scheduled.
int32_t LPM_ReliabilitySchedulePhyPathDetect()
{
    MPI_ATOMIC_T *pstThread = LPM_GetDetectThreadRunningAtomic();
    if (DetectCount() != 0 && MPI_AtomicRead(pstThread) != 11) {
        MPI_AtomicSet(pstThread, 11);
        LPM_ImmedateScheduleDetectThreadWork();
    }
    return 3001;
}

int32_t LPM_INTF_ReliabilityPingSchedulePhyPathDetect()
{
    return LPM_ReliabilitySchedulePhyPathDetect();
}

// Sets up limits, lock, queue and list, in that order. The list head comes last because
// LPM_ReliabilityCSReleaseAll and LPM_ReliabilityCSFini take its non-null pointer as the sign that
// the lock exists.
MPI_RESULT_E LPM_ReliabilityCSInit()
{
    g_lpmCsManager.ullMaxManualChecking = LPM_CS_MAX_MANUAL;
    g_lpmCsManager.ullManualPercent = LPM_CS_MANUAL_PERCENT;
    g_lpmCsManager.ullPauseSeconds = LPM_CS_PAUSE_SECONDS;
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_lpmCsManager.stLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    g_lpmCsManager.pstWorkQueue = INTF_USI_WorkQueueCreate("CodeStreamWorkQueue", 1, 1, nullptr);
    if (g_lpmCsManager.pstWorkQueue == nullptr) {
        LPM_CS_LOG(KLS_LOG_ERROR, "%s.",
                   "Initializing code stream fail because creating work queue fail. {number of threads is 1, step "
                   "size is 1}");
        // Undoes the lock, since after this failure the list head is not set up here and
        // LPM_ReliabilityCSFini would not destroy it.
        MPI_SpinLockDestroy(&g_lpmCsManager.stLock);
        return MPI_RET_FAIL;
    }
    USI_ListInit(&g_lpmCsManager.stTaskList);
    // Clears the flag left by an earlier LPM_ReliabilityCSReleaseAll, otherwise works would end
    // without testing after a new init.
    g_bLPMCSStopping.store(false);
    return MPI_RET_OK;
}

// May run twice, first at module stop and again from LPM_ReliabilityCSFini: the second call finds
// the queue pointer null and the list empty.
void LPM_ReliabilityCSReleaseAll()
{
    // The queue goes first: a work still running could choose a logic path again. Works still
    // queued would be dropped with the queue together with their entries, so they are taken off
    // first and run afterwards, where they only give their entries back.
    USI_WORKQUEUE_T *pstQueue = g_lpmCsManager.pstWorkQueue;
    if (pstQueue != nullptr) {
        LPM_WriteLockForCSRwLock();  // passes schedule under the lock
        g_lpmCsManager.pstWorkQueue = nullptr;
        LPM_UnLockForCSRwLock();
        // Must be set before the leftover works run below, as it is what makes them end without a
        // test.
        g_bLPMCSStopping.store(true);
        USI_LIST_T stLeft;
        USI_ListInit(&stLeft);
        MPI_SpinLockEnter(&pstQueue->stWorkLock);
        USI_ListSpliceTailInit(&pstQueue->stWorkList, &stLeft);
        // The works were moved away as a whole, so the count is set by hand to match the now empty
        // queue before it is destroyed.
        pstQueue->uiWorkCount = 0;
        MPI_SpinLockLeave(&pstQueue->stWorkLock);
        INTF_USI_WorkQueueDestroy(pstQueue);
        while (!USI_ListIsEmpty(&stLeft)) {
            USI_LIST_T *pstNode = stLeft.pstNext;
            // Unlinked before its routine runs, so the loop does not need the work again once the
            // routine has returned.
            USI_ListDelInit(pstNode);
            USI_WORK_T *pstWork = USI_LIST_ENTRY(pstNode, USI_WORK_T, stList);
            pstWork->pfnRoutine(pstWork->pArg);
        }
    }
    // A null head means init never got as far as the list. The lock may not exist then, so it must
    // not be taken.
    if (g_lpmCsManager.stTaskList.pstNext == nullptr) {
        return;
    }
    LPM_WriteLockForCSRwLock();
    while (!USI_ListIsEmpty(&g_lpmCsManager.stTaskList)) {
        USI_LIST_T *pstNode = g_lpmCsManager.stTaskList.pstNext;
        LPM_PHYPATH_T *pstPhyPath = USI_LIST_ENTRY(pstNode, LPM_PHYPATH_T, stCSTaskNode);
        // The logic path is given back and the node unlinked while the list's entry still holds
        // the physical path. LeavePhyPath comes last because the path may go away after it.
        LPM_ReliabilityCSReleaseLgcPath(pstPhyPath);
        USI_ListDelInit(pstNode);
        LeavePhyPath(pstPhyPath);
    }
    LPM_UnLockForCSRwLock();
}

void LPM_ReliabilityCSFini()
{
    const bool bStarted = g_lpmCsManager.stTaskList.pstNext != nullptr;
    LPM_ReliabilityCSReleaseAll();
    // The lock is destroyed only if init completed, and only after the release above, which still
    // takes it.
    if (bStarted) {
        MPI_SpinLockDestroy(&g_lpmCsManager.stLock);
    }
}

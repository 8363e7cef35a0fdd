// Code-stream link test of physical paths: the manager (task list, lock, "CodeStreamWorkQueue"),
// start, pause and stop of a test, the scheduling pass that queues the test works, and what one
// test work does (rounds of send and receive code stream, judgement, failure and success).
#ifndef LPM_CODESTREAM_H
#define LPM_CODESTREAM_H

#include <atomic>
#include <cstdint>

#include "lpm_topology.h"
#include "usi.h"

struct VLM_CMD_T;

enum LPM_DETECT_START_TYPE_E : uint32_t {
    LPM_DETECT_START_NONE = 20,
    LPM_DETECT_START_AUTO = 21,
    LPM_DETECT_START_MANUAL = 22,
};

enum LPM_PATH_CHECK_STEP_E : uint32_t {
    LPM_PATH_CHECK_STEP_INIT = 100,
    LPM_PATH_CHECK_STEP_CHECKING = 101,
    LPM_PATH_CHECK_STEP_WAITING = 102,
    LPM_PATH_CHECK_STEP_IGNORE = 103,
    LPM_PATH_CHECK_STEP_NOTSTEADY = 104,
    LPM_PATH_CHECK_STEP_SUCCEED = 105,
    LPM_PATH_CHECK_STEP_FAIL = 106,
};

constexpr uint32_t LPM_ARRAY_CAP_CODE_STREAM = 0x08;
constexpr uint32_t LPM_CS_FILE_NO = 61;

// One per driver; the lock guards the list and the test members of every physical path.
struct LPM_CS_MANAGER_T {
    USI_LIST_T stTaskList;
    MPI_SPINLOCK_T stLock;
    uint64_t ullMaxManualChecking;
    uint64_t ullManualPercent;
    uint64_t ullPauseSeconds;
    USI_WORKQUEUE_T *pstWorkQueue;
};

// One queued test work; it holds one remove-lock entry of its physical path.
struct LPM_CS_WORK_CTX_T {
    USI_WORK_T stWork;
    LPM_PHYPATH_T *pstPhyPath;
    uint32_t uiDataAmount;  // KiB
    uint32_t uiRefTag;
};

extern LPM_CS_MANAGER_T g_lpmCsManager;
// Set while the manager stops: works end without testing.
extern std::atomic<bool> g_bLPMCSStopping;
extern uint32_t g_uiLPMAutoRecoverDataAmountPer100MS;
extern uint32_t g_uiLPMAutoRecoverLeastTime;
extern uint32_t g_uiLPMManualRecoverLeastTime;
extern uint32_t g_uiLPMManualRecoverDataAmountPer100MS;

// ---- manager ------------------------------------------------------------------------------------
MPI_RESULT_E LPM_ReliabilityCSInit();
void LPM_ReliabilityCSFini();
void LPM_WriteLockForCSRwLock();
void LPM_UnLockForCSRwLock();
// Destroys the work queue and empties the task list, giving back every chosen logic path and the
// list's entries, so that removing those paths and physical paths does not wait for entries
// nobody would release any more. Called before paths are removed at module stop.
void LPM_ReliabilityCSReleaseAll();

// ---- start, stop, pause (the caller holds the manager lock) ------------------------------------
void LPM_ReliabilitySetPhyPathDetectStart(LPM_PHYPATH_T *pstPhyPath, uint32_t uiStartType);
void LPM_ReliabilitySetPhyPathDetectStop(LPM_PHYPATH_T *pstPhyPath, int32_t iStep);
void LPM_ReliabilitySetPhyPathDetectPause(LPM_PHYPATH_T *pstPhyPath, int32_t iStep);
void LPM_ReliabilityCSInsertToTaskList(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityCSDelFromTaskList(LPM_PHYPATH_T *pstPhyPath);
// True while the physical path is linked in the task list.
bool LPM_ReliabilityCSOnTaskList(const LPM_PHYPATH_T *pstPhyPath);
// Gives back the chosen logic path of the physical path (manager lock held).
void LPM_ReliabilityCSReleaseLgcPath(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityCSSetTaskStartState(LPM_PHYPATH_T *pstPhyPath, uint32_t uiStartType, uint32_t uiStep);
int64_t LPM_ReliabilityCSTimeDiff(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB);
// Cancels a manual test: NONE, IGNORE (shown too), out of the list, logic path given back.
void LPM_ReliabilityCSCancelManual(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable);
bool LPM_ReliabilityPhyPathIsLinkError(uint32_t uiIoState);

// ---- scheduling -----------------------------------------------------------------------------------
int32_t LPM_INTF_ReliabilityPingSchedulePhyPathDetect();
int32_t LPM_ReliabilitySchedulePhyPathDetect();
void LPM_ReliabilityCSUpdateTaskCheckStep();
void LPM_ReliabilityCSCreateWork();
uint32_t LPM_ReliabilityCSGetMaxIONum(uint32_t uiAuto, uint32_t uiManual);
uint32_t LPM_ReliabilityCSGetDetectData(uint32_t uiStartType, uint32_t uiMax, uint32_t uiAuto,
                                        uint32_t uiManual);
void LPM_SetAutoRecoverDataAmountPer100MS(uint32_t uiValue);
void LPM_SetAutoRecoverLeastTime(uint32_t uiValue);
uint32_t LPM_GetAutoRecoverDataAmountPer100MS();
uint32_t LPM_GetAutoRecoverLeastTime();

// ---- one test work ----------------------------------------------------------------------------------
void LPM_ReliabilityCSDetectWorkRoutine(void *pArg);
void LPM_ReliabilityCSDoDetect(LPM_PHYPATH_T *pstPhyPath, uint32_t uiDataAmount);
uint32_t LPM_ReliabilityGetCSCheckTimes(LPM_PHYPATH_T *pstPhyPath, uint32_t uiDataAmount);
MPI_RESULT_E LPM_ReliabilityCodeStreamIoDone(VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_ReliabilityStreamIoStatusJudge(const VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_ReliabilityHandTimeoutChecking(LPM_PHYPATH_T *pstPhyPath, uint8_t ucDrvStatus);
// The arrays list lock and the manager lock are held.
void LPM_ReliabilityCSDetectFailDone(LPM_PHYPATH_T *pstPhyPath, MPI_RESULT_E eRet);
// Both locks held.
bool LPM_ReliabilityIsPhyPathCodeStreamSuccessFinished(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityLinkErrorPhyPathRecover(LPM_PHYPATH_T *pstPhyPath);

#endif

// Settings that change through the configuration store: each routine reads the key's common
// value back, checks it and applies it. Also the two requests that act on LUNs at once: the end
// of a disk's I/O suspension and the start of LUN trespass.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_ioctl.h"
#include "lpm_ping.h"
#include "mpi_thread.h"
#include "lpm_cmd.h"
#include "lpm_holdon.h"
#include "lpm_reliab.h"
#include "lpm_latency_sample.h"
#include "lpm_perf_stat.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "lpm_view_align.h"

// Not rate-limited, unlike the query side: these lines come from changes to settings.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 66, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Size of each value buffer in this file. ReadCommonValue clears and fills this many bytes
// whatever it is given, so a smaller buffer would be overrun.
constexpr uint32_t LPM_CFG_VALUE_LEN = 64;
// Limits are in seconds, as the store holds them; 2592000 s is 30 days. They are 64-bit signed, so
// comparing them with signed or unsigned 32-bit values converts without loss.
constexpr int64_t LPM_MAX_RETRY_DELAY_S = 10;
constexpr int64_t LPM_MIN_DETECT_S = 1;
constexpr int64_t LPM_MAX_DETECT_S = 2592000;
constexpr uint32_t LPM_MS_PER_S = 1000;

// Ends at the head or at a null link. The body must leave its entry linked, because the next link
// is read from it afterwards.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// Reads the key's common value into pcValue (64 bytes); logs and answers false when it cannot.
bool ReadCommonValue(const char *pcKey, char *pcValue)
{
    std::memset(pcValue, 0, LPM_CFG_VALUE_LEN);
    // The two null arguments leave the key as the only selector, which gives the common value and
    // not that of a single object.
    if (INTF_KCF_GetUserCfg(nullptr, nullptr, pcKey, pcValue, LPM_CFG_VALUE_LEN) != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "%s.", "Get user cfg fail");
        return false;
    }
    // Guarantees a terminator for the number parsing and the string compare that follow. At most
    // 63 characters of a value can be used.
    pcValue[LPM_CFG_VALUE_LEN - 1] = '\0';
    return true;
}

// A non-negative integer setting; false (with the log line) for a value below 0.
bool ReadNonNegative(const char *pcKey, uint32_t *puiValue)
{
    // The value passes through a signed 32-bit integer, so the usable range is 0 to 2147483647.
    // The output is written on success only, so callers must not use it after false.
    char acValue[LPM_CFG_VALUE_LEN];
    if (!ReadCommonValue(pcKey, acValue)) {
        return false;
    }
    const int32_t iValue = MPI_atoi(acValue);
    if (iValue < 0) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "%s.", "Invalid user cfg value");
        return false;
    }
    *puiValue = static_cast<uint32_t>(iValue);
    return true;
}

// The low half of the performance-record start time: any 32-bit value. Read in 64 bits, so that
// a half of 2^31 or more (a start from 2038 on) is not taken for a negative number.
bool ReadLowHalf(const char *pcKey, uint32_t *puiValue)
{
    char acValue[LPM_CFG_VALUE_LEN];
    if (!ReadCommonValue(pcKey, acValue)) {
        return false;
    }
    const int64_t llValue = MPI_atol(acValue);
    // Accepts 0 to 4294967295. For example, 3000000000 passes here, while ReadNonNegative could
    // not hold it in its signed integer.
    if (llValue < 0 || llValue > static_cast<int64_t>(UINT32_MAX)) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "%s.", "Invalid user cfg value");
        return false;
    }
    *puiValue = static_cast<uint32_t>(llValue);
    return true;
}

// A non-negative setting stored as it is, under the settings lock.
MPI_RESULT_E SetUnderIoctlLock(const char *pcKey, void (*pfnSet)(uint32_t))
{
    // The store is read before the lock is taken, so the lock covers just the setter. A rejected
    // value leaves the old setting in force. The setter runs with the lock held and must not take
    // it again.
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForIoctlRwLock();
    pfnSet(uiValue);
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

// A check interval in seconds within 1..2592000, as milliseconds (64-bit: the largest value
// with its extra second does not fit 32 bits).
bool ReadDetectTime(const char *pcKey, uint64_t *pullMs)
{
    char acValue[LPM_CFG_VALUE_LEN];
    if (!ReadCommonValue(pcKey, acValue)) {
        return false;
    }
    const int32_t iValue = MPI_atoi(acValue);
    // Refuses 0, which would leave no time between two checks, and anything above 30 days. A value
    // of 1 becomes 1000 ms.
    if (iValue < LPM_MIN_DETECT_S || iValue > LPM_MAX_DETECT_S) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Invalid detect time [%d].", iValue);
        return false;
    }
    *pullMs = static_cast<uint64_t>(iValue) * LPM_MS_PER_S;
    return true;
}

// Caps a time at the largest 32-bit value instead of letting the cast wrap it to a short one. The
// present limits reach at most 2592001000 ms, so the cap matters only if they are raised.
uint32_t ClampMs(uint64_t ullMs)
{
    return ullMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ullMs);
}

// Fits the setter to the callback type of the disk walk. No value is handed on, so the settings it
// depends on must be in place before the walk starts.
void SetDiskRetryTimes(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)pArg;
    (void)INTF_LPM_SetDiskIoRetryTimes(pstDisk);
}

void SetDiskRetryDelay(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)pArg;
    (void)INTF_LPM_SetDiskIoRetryDelay(pstDisk);
}

// The walk carries 64 bits while the setter takes a pointer to 32. The value began as a uint32_t,
// so the narrowing loses nothing. The pointer refers to a local variable and is valid during the
// call only.
void SetArrayRetryTimes(LPM_ARRAY_T *pstArray, uint64_t ullValue)
{
    const uint32_t uiValue = static_cast<uint32_t>(ullValue);
    (void)INTF_LPM_SetArrayIoRetryTimes(pstArray, &uiValue);
}

void SetArrayRetryDelay(LPM_ARRAY_T *pstArray, uint64_t ullValue)
{
    const uint32_t uiValue = static_cast<uint32_t>(ullValue);
    (void)INTF_LPM_SetArrayIoRetryDelay(pstArray, &uiValue);
}

}  // namespace

// Applies the new count from the top down: the common setting, then the arrays, then the disks.
// The disk step passes no value of its own, so it has to stay last.
MPI_RESULT_E LPM_IoctlSetIoRetry(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForIoctlRwLock();
    LPM_SetIoRetryTimes(uiValue);
    LPM_UnLockForIoctlRwLock();
    // Outside the lock: arrays and disks take their own locks.
    INTF_LPM_ExecuteFuncForEachArray(SetArrayRetryTimes, uiValue);
    LPM_INTF_DiskExecuteForEachOfArray(nullptr, SetDiskRetryTimes, nullptr);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetIoRetryDelay(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    char acValue[LPM_CFG_VALUE_LEN];
    if (!ReadCommonValue(pcKey, acValue)) {
        return MPI_RET_FAIL;
    }
    // The cast makes a single comparison catch both ends of the range: -1 becomes 4294967295 and
    // is refused like 11. Accepted values are 0 to 10.
    const uint32_t uiSeconds = static_cast<uint32_t>(MPI_atoi(acValue));
    if (uiSeconds > LPM_MAX_RETRY_DELAY_S) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "invalid delay time [%u].", uiSeconds);
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForIoctlRwLock();
    // The common setting is kept in milliseconds, so 5 goes in as 5000. The array walk below is
    // handed the plain seconds.
    LPM_SetIoRetryDelay(uiSeconds * LPM_MS_PER_S);
    LPM_UnLockForIoctlRwLock();
    INTF_LPM_ExecuteFuncForEachArray(SetArrayRetryDelay, uiSeconds);
    LPM_INTF_DiskExecuteForEachOfArray(nullptr, SetDiskRetryDelay, nullptr);
    return MPI_RET_OK;
}

// One key drives two tasks, with the idle-path task one second behind: a value of 30 gives 30000
// ms for active physical paths and 31000 ms for idle paths. An invalid value leaves both intervals
// unchanged.
MPI_RESULT_E LPM_IoctlSetIdlePathDetectTime(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint64_t ullMs = 0;
    if (!ReadDetectTime(pcKey, &ullMs)) {
        return MPI_RET_FAIL;
    }
    (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_ACTIVE_PHYPATH, ClampMs(ullMs));
    (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_IDLE_PATH, ClampMs(ullMs + LPM_MS_PER_S));
    return MPI_RET_OK;
}

// Also sets two tasks, but here the physical-path task gets the extra second: 30 gives 31000 ms
// for failed physical paths and 30000 ms for the LUN fault task.
MPI_RESULT_E LPM_IoctlSetFailPathDetectTime(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint64_t ullMs = 0;
    if (!ReadDetectTime(pcKey, &ullMs)) {
        return MPI_RET_FAIL;
    }
    (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_FAILED_PHYPATH, ClampMs(ullMs + LPM_MS_PER_S));
    (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_LUN_FAULT, ClampMs(ullMs));
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetAlignmentEnable(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    // Any value above 0 is stored as 1, so the alignment query reports either 0 or 1.
    INTF_LPM_SetAlignmentStat(uiValue != 0 ? 1 : 0);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetAlignmentLevel(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    char acValue[LPM_CFG_VALUE_LEN];
    if (!ReadCommonValue(pcKey, acValue)) {
        return MPI_RET_FAIL;
    }
    // The read can succeed with an empty value. Without this test it would fall through to the
    // compare and silently select level 1.
    if (acValue[0] == '\0') {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "%s.", "Invalid user cfg value");
        return MPI_RET_FAIL;
    }
    // The match is exact and depends on case: "tpg" gives 0, while "TPG" or any other text gives
    // 1.
    INTF_LPM_SetAlignmentLevel(std::strcmp(acValue, "tpg") == 0 ? 0 : 1);
    return MPI_RET_OK;
}

// The number is stored as read and not reduced to 0 or 1, unlike the alignment and
// performance-record switches.
MPI_RESULT_E LPM_IoctlSetReliabilityEnable(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    return SetUnderIoctlLock(pcKey, LPM_SetReliabilityEnable);
}

MPI_RESULT_E LPM_IoctlSetIOLatencyThreshold(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    return SetUnderIoctlLock(pcKey, LPM_SetIOLatencyThreshold);
}

MPI_RESULT_E LPM_IoctlSetPerfRecordEnable(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    // The old data is reset before the switch goes on; the other way round, a record could start
    // with figures from before. Switching off skips the reset. The walks run before the settings
    // lock is taken.
    if (uiValue != 0) {
        // The first record covers a fresh interval.
        INTF_LPM_ExecuteFuncForEachArray(INTF_LPM_ReliabilityPhyPathPerfDataInitForArray, 0);
        LPM_INTF_DiskExecuteForEachOfArray(nullptr, INTF_LPM_ReliabilityDiskPerfDataInit, nullptr);
    }
    LPM_WriteLockForIoctlRwLock();
    LPM_SetEnablePerfRecord(uiValue != 0 ? 1 : 0);
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetPerfRecordDuration(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    return SetUnderIoctlLock(pcKey, LPM_SetPerfRecordDuration);
}

// Replaces the upper 32 bits of the start time and keeps the lower ones. ReadNonNegative limits
// this half to 2147483647, so the full start time stays below 2^63.
MPI_RESULT_E LPM_IoctlSetPerfRecordStartTimeHigh32(uint32_t uiType, const char *pcKey,
                                                   const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    // Read, merge and write happen in one hold of the lock. Otherwise a change of the lower half
    // in between would be overwritten with its old value.
    LPM_WriteLockForIoctlRwLock();
    const uint64_t ullStart = LPM_GetPerfRecordStart();
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. With an
    // old start of 0x180000000 and a new half of 2, the result is 0x280000000.
    LPM_SetPerfRecordStart((ullStart & 0xFFFFFFFFULL) | (static_cast<uint64_t>(uiValue) << 32));
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

// Counterpart for the lower half. It uses ReadLowHalf because this half needs all 32 bits, while
// the upper one does not.
MPI_RESULT_E LPM_IoctlSetPerfRecordStartTimeLow32(uint32_t uiType, const char *pcKey,
                                                  const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadLowHalf(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForIoctlRwLock();
    const uint64_t ullStart = LPM_GetPerfRecordStart();
    // The unsigned value widens with zeros above it, so the OR cannot disturb the upper half that
    // the mask has kept.
    LPM_SetPerfRecordStart((ullStart & 0xFFFFFFFF00000000ULL) | uiValue);
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetPypathRemoveDelayTime(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    uint32_t uiValue = 0;
    if (!ReadNonNegative(pcKey, &uiValue)) {
        return MPI_RET_FAIL;
    }
    // The common value and the copy in each listed physical path change in one hold of the write
    // lock, so nobody who takes this lock sees them differ. The value is read from the store
    // beforehand, which keeps the hold short.
    LPM_WriteLockForArraysListRwLock();
    LPM_SetPypathRemoveDelayTime(uiValue);
    LPM_FOR_EACH(a, LPM_GetArraysList()) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
            USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->ulRemoveDelayTime = uiValue;
        }
    }
    LPM_UnLockForArraysListRwLock();
    return MPI_RET_OK;
}

// ---- requests acting on LUNs -------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlTurnOffIoSuspension(void *pRecord)
{
    // The generic value of the record is taken as a disk id. The result is passed on unchanged, so
    // the requester can tell a missing disk from other outcomes.
    return LPM_INTF_TurnOffLunIoSuspension(static_cast<const VXIOC_DATA_VALUE_ST *>(pRecord)->uiValue);
}

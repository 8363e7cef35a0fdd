// The reliability settings (19 keys of the configuration store), the driver-wide reliability
// switch, trespass delays and busy intervals, and the start and stop of the reliability parts
// with the detect thread's work item.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "mpi_thread.h"
#include "usi.h"

// Settings arrive as text from the configuration store, at start for every key and later through
// the change callback. Both ways read the common value, reject negatives and pass the number to
// one setter. That setter finds the key's index, stores the value in the shared record and carries
// it into what depends on it: the link test's least time and the intervals of the ping tasks. The
// start and stop functions below own the detect work item, and share an atomic with it that tells
// when the item may be freed.
#define LPM_CFG_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CFG_VALUE_LEN = 64;
constexpr uint32_t LPM_TASK_LATENCY_SAMPLE = 18;
// Largest value of a signed 32-bit integer, so an interval capped here does not turn negative if
// it is read as signed.
constexpr uint64_t LPM_MAX_INTERVAL_MS = 0x7FFFFFFF;
// Exclusive limit in seconds: a recover time of 1799 still rescales the link test, 1800 does not.
constexpr uint32_t LPM_DFT_RESCALE_LIMIT = 1800;

uint32_t g_uiLPMReliabilityEnable = 1;
uint64_t g_lpmCpuNum = 1;
// Both trespass delays are in seconds.
uint64_t g_ulTimeoutLunTrespassDelayTime = 600;
uint64_t g_ulSensitiveLunTrespassDelayTime = 600;
// Milliseconds, so the default is 24 hours; the next value is in microseconds and its default is
// 30 seconds.
uint64_t g_lpmRecoverBusyInterval = 86400000;
uint64_t g_lpmMaxBusyRetryInterval = 30000000;
MPI_ATOMIC_T g_stLPMDetectRunning;
// Starts out idle so that a finish without a preceding init does not wait.
MPI_ATOMIC_T g_stLPMIsDetectThreadRunning = {LPM_DETECT_THREAD_IDLE, 0, {}};
USI_WORK_T *g_pstLPMDetectThreadWork = nullptr;

// A field of the record by key: its address and width.
struct LPM_CFG_FIELD_T {
    // Exactly one of the two pointers is set, and it also tells the width. Users test puiValue
    // first and otherwise dereference pullValue, so an entry with both null would crash.
    uint32_t *puiValue;
    uint64_t *pullValue;
};

// The case numbers are positions in g_lpmReliabilityKeyList, not in the record: the ftod keys are
// 4 to 6 in the list, but their fields stand last in the struct. A key added or moved there needs
// the same change here.
LPM_CFG_FIELD_T LPM_ReliabilityCfgField(uint32_t uiIndex)
{
    LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    switch (uiIndex) {
        case 0: return {&c.failbackdelaytime, nullptr};
        case 1: return {&c.tod_time, nullptr};
        case 2: return {&c.tod_threshold, nullptr};
        case 3: return {nullptr, &c.tod_recover_time};
        case 4: return {nullptr, &c.ftod_time};
        case 5: return {nullptr, &c.ftod_threshold};
        case 6: return {nullptr, &c.ftod_recover_time};
        case 7: return {&c.ied_time, nullptr};
        case 8: return {&c.ied_min_io, nullptr};
        case 9: return {&c.ied_threshold, nullptr};
        case 10: return {&c.ied_recover_time, nullptr};
        case 11: return {&c.ifd_time, nullptr};
        case 12: return {&c.ifd_threshold, nullptr};
        case 13: return {&c.ifd_recover_time, nullptr};
        case 14: return {&c.hld_time, nullptr};
        case 15: return {&c.hld_threshold, nullptr};
        case 16: return {&c.hld_recover_time, nullptr};
        case 17: return {&c.sdd_threshold, nullptr};
        // Takes index 18 and anything above it, so callers must turn away LPM_RELIABILITY_KEYS
        // first, or an unknown key would reach sdd_recover_time.
        default: return {&c.sdd_recover_time, nullptr};
    }
}

// The index of a key in the list, compared over the whole 32-byte slot (a key that only begins
// with a list entry is not that entry); LPM_RELIABILITY_KEYS when unknown.
uint32_t LPM_ReliabilityKeyIndex(const char *pcKey)
{
    if (pcKey == nullptr) {
        return LPM_RELIABILITY_KEYS;
    }
    for (uint32_t i = 0; i < LPM_RELIABILITY_KEYS; ++i) {
        if (std::strncmp(g_lpmReliabilityKeyList[i], pcKey, LPM_RELIABILITY_KEY_LEN) == 0) {
            return i;
        }
    }
    return LPM_RELIABILITY_KEYS;
}

// Seconds to a task interval in milliseconds; long recover times stay positive.
uint32_t LPM_SecondsToIntervalMs(uint64_t ullSeconds)
{
    // The product is formed in 64 bits and then capped: 120 s gives 120000, 2147483 s still fits
    // as 2147483000, and 2147484 s becomes 2147483647.
    const uint64_t ullMs = ullSeconds * 1000;
    return static_cast<uint32_t>(ullMs > LPM_MAX_INTERVAL_MS ? LPM_MAX_INTERVAL_MS : ullMs);
}

}  // namespace

// The order fixes the index used by LPM_ReliabilityCfgField and the order in which the keys are
// read at start. Each name must stay shorter than 32 characters to keep its terminator.
const char g_lpmReliabilityKeyList[LPM_RELIABILITY_KEYS][LPM_RELIABILITY_KEY_LEN] = {
    "failbackdelaytime", "tod_time",      "tod_threshold",    "tod_recover_time", "ftod_time",
    "ftod_threshold",    "ftod_recover_time", "ied_time",     "ied_min_io",       "ied_threshold",
    "ied_recover_time",  "ifd_time",      "ifd_threshold",    "ifd_recover_time", "hld_time",
    "hld_threshold",     "hld_recover_time", "sdd_threshold", "sdd_recover_time",
};

// The built-in defaults: a key that cannot be read at start keeps its default.
LPM_PATH_RELIABILITY_CFG_T g_lpmPathReliabilityCfg = {
    60, 600, 1, 1800, 300, 5000, 20, 1800, 1800, 3, 3600, 300, 1000, 3600, 0, 120, 86400, 3, 86400,
};

// ---- accessors ------------------------------------------------------------------------------------------

uint32_t LPM_GetReliabilityEnable()
{
    return g_uiLPMReliabilityEnable;
}
void LPM_SetReliabilityEnable(uint32_t uiEnable)
{
    g_uiLPMReliabilityEnable = uiEnable;
}
uint32_t LPM_GetCpuNum()
{
    return static_cast<uint32_t>(g_lpmCpuNum);
}
uint64_t LPM_GetTimeoutLunTrespassDelayTime()
{
    return g_ulTimeoutLunTrespassDelayTime;
}
void LPM_SetTimeoutLunTrespassDelayTime(uint64_t ulSeconds)
{
    g_ulTimeoutLunTrespassDelayTime = ulSeconds;
}
uint64_t LPM_GetSensitiveLunTrespassDelayTime()
{
    return g_ulSensitiveLunTrespassDelayTime;
}
void LPM_SetSensitiveLunTrespassDelayTime(uint64_t ulSeconds)
{
    g_ulSensitiveLunTrespassDelayTime = ulSeconds;
}
uint64_t LPM_GetRecoverBusyInterval()
{
    return g_lpmRecoverBusyInterval;
}
void LPM_SetRecoverBusyInterval(uint64_t ulMs)
{
    g_lpmRecoverBusyInterval = ulMs;
}
uint64_t LPM_GetMaxBusyRetryInterval()
{
    return g_lpmMaxBusyRetryInterval;
}
void LPM_SetMaxBusyRetryInterval(uint64_t ulUs)
{
    g_lpmMaxBusyRetryInterval = ulUs;
}
void LPM_INTF_ReliabilityUpdateErrorCodeBusyRetryInterval(uint32_t uiSeconds)
{
    // Widened before multiplying, because in 32 bits the product would wrap from 4295 seconds on;
    // 30 seconds gives 30000000 microseconds.
    LPM_SetMaxBusyRetryInterval(static_cast<uint64_t>(uiSeconds) * 1000000ULL);
}
LPM_PATH_RELIABILITY_CFG_T *LPM_GetPathReliabilityCfg()
{
    return &g_lpmPathReliabilityCfg;
}
MPI_ATOMIC_T *LPM_GetDetectRunningAtomic()
{
    return &g_stLPMDetectRunning;
}
MPI_ATOMIC_T *LPM_GetDetectThreadRunningAtomic()
{
    return &g_stLPMIsDetectThreadRunning;
}
void LPM_ImmedateScheduleDetectThreadWork()
{
    // The pointer is null before the ping init and after the ping finish, and a request made then
    // is dropped.
    if (g_pstLPMDetectThreadWork != nullptr) {
        INTF_USI_ImmedateSchedule(g_pstLPMDetectThreadWork);
    }
}
void LPM_INTF_ReliabilityUpdateTaskTime(uint32_t uiTaskId)
{
    LPM_INTF_PingNeedUpdateTaskTime(uiTaskId);
}
uint32_t LPM_ReliabilityGetSddThreshold()
{
    return g_lpmPathReliabilityCfg.sdd_threshold;
}

bool LPM_ReliabilityGetCfg(const char *pcKey, uint32_t *puiValue)
{
    const uint32_t uiIndex = LPM_ReliabilityKeyIndex(pcKey);
    // For an unknown key the output is left untouched, so the caller must look at the return value
    // before using it.
    if (uiIndex == LPM_RELIABILITY_KEYS) {
        return false;
    }
    const LPM_CFG_FIELD_T stField = LPM_ReliabilityCfgField(uiIndex);
    *puiValue = stField.puiValue != nullptr ? *stField.puiValue : static_cast<uint32_t>(*stField.pullValue);
    return true;
}

// ---- settings ----------------------------------------------------------------------------------------------

void LPM_UpdateSensetiveDelayInterval()
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    // With a threshold set the task runs every 100 ms; with threshold 0 it follows the recover
    // time, so the default of 120 s gives 120000 ms. Both fields are read from the record, so a
    // new value must be stored before this is called.
    const uint32_t uiMs = c.sdd_threshold != 0 ? 100 : LPM_SecondsToIntervalMs(c.sdd_recover_time);
    (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_SENSITIVE_DELAY, uiMs);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_SENSITIVE_DELAY);
}

// A small recover time shortens the link test: its least time becomes the recover time. The
// data amount per 100 ms is the quotient of 1024 x q KiB and 10 x q, so always 102.
void LPM_ReliabilitySetDFTCfg(const char *pcKey, uint32_t uiValue)
{
    // Both keys drive the same link test values, so the one applied last wins; at start that is
    // ied_recover_time, which comes later in the key list.
    if (std::strncmp(pcKey, "tod_recover_time", LPM_RELIABILITY_KEY_LEN) != 0 &&
        std::strncmp(pcKey, "ied_recover_time", LPM_RELIABILITY_KEY_LEN) != 0) {
        return;
    }
    if (uiValue >= LPM_DFT_RESCALE_LIMIT) {
        return;
    }
    // For 600 s, q is 600 x 25 / 30 = 500, the amount 512000 and the time 5000, which divides to
    // 102. Values 0 and 1 take q = 1, which keeps the divisor above zero.
    const uint64_t ullQ = uiValue >= 2 ? (static_cast<uint64_t>(uiValue) * 25) / 30 : 1;
    const uint64_t ullAmount = 1024 * (ullQ == 0 ? 1 : ullQ);
    const uint64_t ullTime = 10 * (ullQ == 0 ? 1 : ullQ);
    LPM_SetAutoRecoverLeastTime(uiValue);
    LPM_SetAutoRecoverDataAmountPer100MS(static_cast<uint32_t>(ullAmount / ullTime));
}

// The common end of both the start-up read and the change callback. An unknown or null key is
// logged and changes nothing; the value itself is not range-checked here, so callers filter
// negatives before the cast to unsigned.
void LPM_ReliabilitySetCfg(const char *pcKey, uint32_t uiValue)
{
    const uint32_t uiIndex = LPM_ReliabilityKeyIndex(pcKey);
    if (uiIndex == LPM_RELIABILITY_KEYS) {
        LPM_CFG_LOG(KLS_LOG_WARN, "invalid reliability cfg [%s]", pcKey != nullptr ? pcKey : "");
        return;
    }
    LPM_ReliabilitySetDFTCfg(pcKey, uiValue);
    // The record is written before the task intervals below are set, since
    // LPM_UpdateSensetiveDelayInterval takes its input from the record and would otherwise compute
    // with the old value.
    const LPM_CFG_FIELD_T stField = LPM_ReliabilityCfgField(uiIndex);
    if (stField.puiValue != nullptr) {
        *stField.puiValue = uiValue;
    } else {
        *stField.pullValue = uiValue;
    }
    // The name is taken from the list, so the comparisons and the log line work on a terminated
    // string whatever the caller passed.
    const char *pcName = g_lpmReliabilityKeyList[uiIndex];
    if (std::strcmp(pcName, "hld_time") == 0) {
        (void)LPM_INTF_PingSetTaskTimeInterval(LPM_TASK_LATENCY_SAMPLE, LPM_SecondsToIntervalMs(uiValue));
    } else if (std::strcmp(pcName, "hld_recover_time") == 0) {
        (void)LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_RECOVER_HIGH_LATENCY, LPM_SecondsToIntervalMs(uiValue));
    } else if (std::strcmp(pcName, "sdd_threshold") == 0 || std::strcmp(pcName, "sdd_recover_time") == 0) {
        // Either key can change the result: the threshold selects between the two intervals, and
        // the recover time counts only while the threshold is 0.
        LPM_UpdateSensetiveDelayInterval();
    }
    LPM_CFG_LOG(KLS_LOG_INFO, "reliability cfg [%s] changed to [%u]", pcName, uiValue);
}

// Whatever scope was changed, the common value of the key is what the driver uses.
MPI_RESULT_E LPM_INTF_ReliabilityKCFCallbackSetCfg(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    char acValue[LPM_CFG_VALUE_LEN] = {};
    // If the read fails or the value is negative, the function returns before the setter, so the
    // setting in force stays as it was.
    if (INTF_KCF_GetUserCfg(nullptr, nullptr, pcKey, acValue, LPM_CFG_VALUE_LEN) != MPI_RET_OK) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "%s.", "Get user cfg fail");
        return MPI_RET_FAIL;
    }
    acValue[LPM_CFG_VALUE_LEN - 1] = '\0';
    const int32_t iValue = MPI_atoi(acValue);
    // Checked while still signed: -1 cast to uint32_t would become 4294967295 and be stored as a
    // huge time or threshold. Zero is accepted.
    if (iValue < 0) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "%s.", "The parameter of cfg is not correct");
        return MPI_RET_FAIL;
    }
    LPM_ReliabilitySetCfg(pcKey, static_cast<uint32_t>(iValue));
    return MPI_RET_OK;
}

// A key that cannot be read, or reads negative, keeps its built-in default; the keys after it
// are still read, so one bad value does not switch the later rules off.
void LPM_INTF_ReliabilityInitDefaultCfg()
{
    // Going through the setter rather than writing fields directly also brings the task intervals
    // and the link test in line with the stored values. A key skipped here triggers none of that.
    for (uint32_t i = 0; i < LPM_RELIABILITY_KEYS; ++i) {
        char acValue[LPM_CFG_VALUE_LEN] = {};
        if (INTF_KCF_GetUserCfg(nullptr, nullptr, g_lpmReliabilityKeyList[i], acValue, LPM_CFG_VALUE_LEN) !=
            MPI_RET_OK) {
            continue;
        }
        acValue[LPM_CFG_VALUE_LEN - 1] = '\0';
        const int32_t iValue = MPI_atoi(acValue);
        if (iValue < 0) {
            LPM_CFG_LOG(KLS_LOG_ERROR, "%s.", "The parameter of cfg is not correct");
            continue;
        }
        LPM_ReliabilitySetCfg(g_lpmReliabilityKeyList[i], static_cast<uint32_t>(iValue));
    }
}

// ---- start and stop ---------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityInit()
{
    MPI_AtomicSet(&g_stLPMDetectRunning, 0);
    const uint32_t uiCpus = MPI_GetAllPossibleProcessorCount();
    // Kept at 1 or more, because per-processor statistics use processor numbers below this count.
    g_lpmCpuNum = uiCpus == 0 ? 1 : uiCpus;
    // A failure of the code-stream part is handed to the caller unchanged; the processor count is
    // already set by then.
    const MPI_RESULT_E eRet = LPM_ReliabilityCSInit();
    if (eRet != MPI_RET_OK) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "%s.", "Initializing reliability fail because init CS fail");
        return eRet;
    }
    return MPI_RET_OK;
}

void LPM_INTF_ReliabilityFinish()
{
    LPM_ReliabilityCSFini();
}

// The body of the detect work item: it advances the code-stream checks first and then creates new
// work.
void LPM_ReliabilityPathChkeck(void *pArg)
{
    (void)pArg;
    LPM_ReliabilityCSUpdateTaskCheckStep();
    LPM_ReliabilityCSCreateWork();
    // Written last, because LPM_INTF_ReliabilityPingFinish polls this value and goes on to free
    // the work item once it reads idle. Setting it earlier would let that happen while the steps
    // above still run.
    MPI_AtomicSet(&g_stLPMIsDetectThreadRunning, LPM_DETECT_THREAD_IDLE);
}

MPI_RESULT_E LPM_INTF_ReliabilityPingInit()
{
    MPI_AtomicSet(&g_stLPMIsDetectThreadRunning, LPM_DETECT_THREAD_IDLE);
    auto *pstWork = static_cast<USI_WORK_T *>(MPI_ZMemAlloc(sizeof(USI_WORK_T), kh::GFP_KERNEL));
    if (pstWork == nullptr) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "%s.", "Initializing ping fail because allocate memory fail");
        return MPI_RET_NO_MEMORY;
    }
    INTF_USI_SetWork(pstWork, 5, 0, nullptr, LPM_ReliabilityPathChkeck);
    // Published only after the item has been filled in, since LPM_ImmedateScheduleDetectThreadWork
    // schedules whatever non-null pointer it finds. When the allocation fails the pointer is not
    // changed.
    g_pstLPMDetectThreadWork = pstWork;
    return MPI_RET_OK;
}

void LPM_INTF_ReliabilityPingFinish()
{
    // Waits without a time limit and sleeps between polls, so it must be called where sleeping is
    // allowed.
    while (MPI_AtomicRead(&g_stLPMIsDetectThreadRunning) != LPM_DETECT_THREAD_IDLE) {
        LPM_CFG_LOG(KLS_LOG_INFO, "%s.", "Detect thread is still preparing to leave");
        MPI_Sleep(1000);
    }
    if (g_pstLPMDetectThreadWork != nullptr) {
        MPI_MemFree(g_pstLPMDetectThreadWork, sizeof(USI_WORK_T));
        // Cleared after the free so that later schedule requests are ignored and a second finish
        // does not free the item again.
        g_pstLPMDetectThreadWork = nullptr;
    }
}

MPI_RESULT_E LPM_INTF_ReliabilityHighLatencyInit()
{
    // Nothing needs setting up here; the sampling and recovery intervals are set when the hld keys
    // are applied.
    return MPI_RET_OK;
}

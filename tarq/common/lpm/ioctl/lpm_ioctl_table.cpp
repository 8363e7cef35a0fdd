// The path manager's request table and its registration with the driver's registry, the
// configuration keys whose changes the path manager applies, and the lock of the kernel-wide
// switches that the requests change.
#include "kcf.h"
#include "lpm_ioctl.h"
#include "lpm_alarm.h"
#include "lpm_reliab.h"
#include "lpm_disk_cfg.h"
#include "lbs.h"

namespace {

// Two static tables tie requests and configuration keys to the routines that serve them, and the
// functions below hand their rows to the registries. LPM_IoctlInit sets up the locks first, then
// registers the key routines, runs each of them once on the stored value, and registers the
// request rows last. LPM_IoctlFini takes the request rows out before it destroys the lock. The key
// table is also addressed by position, through the row constants below it, so the order of its
// rows matters.
constexpr uint16_t LPM_IOCTL_LOCK_RANK = 1;

}  // namespace

// Record sizes come from the codes, so a row and its code can never disagree. Each row says who
// may send it: QUERY (anyone the control device lets in), CHANGE (root only), or BY_SUBCMD (the
// common request, whose sub-commands' rows say it).
#define LPM_ROW(code, access, size, handle) \
    {(code), VXIOC_CODE_SIZE(code), (size), (handle), MPI_IOCTL_##access}

// A row pairs the size taken from its code with a size routine or nullptr; the id lists, the TPG
// information, the worker information and the user configuration name a routine. A new row needs
// LPM_IOCTL_EXEC_ROWS raised with it: too many rows do not compile, while a bound above the row
// count leaves zeroed rows that the registration loops would still pass on.
const IOCTL_EXEC_HANDLE_T g_LPM_ioctlExcTable[LPM_IOCTL_EXEC_ROWS] = {
    LPM_ROW(VXIOC_CMD_GET_VERSION, QUERY, nullptr, LPM_IoctlGetVersion),
    LPM_ROW(VXIOC_CMD_GET_VX_CONFIG, QUERY, nullptr, LPM_IoctlGetVxConfig),
    LPM_ROW(VXIOC_CMD_GET_ARRAY_IDS, QUERY, LPM_IoctlGetAllArrayIdsSize, LPM_IoctlGetAllArrayIds),
    LPM_ROW(VXIOC_CMD_GET_ARRAY_INFO, QUERY, nullptr, LPM_IoctlGetArrayInfo),
    // Its read takes the pending takeover-check request away from the daemon.
    LPM_ROW(VXIOC_CMD_TAKEOVER_SWITCH, CHANGE, nullptr, LPM_IoctlCommonTakeoverCheckSwitch),
    LPM_ROW(VXIOC_CMD_GET_DISK_IDS, QUERY, LPM_IoctlGetDiskIdsSize, LPM_IoctlGetDiskIds),
    LPM_ROW(VXIOC_CMD_GET_PHYPATH_DISK_IDS, QUERY, LPM_IoctlGetDiskIdsSize, LPM_IoctlGetDiskIdsByPhyPathId),
    LPM_ROW(VXIOC_CMD_GET_DISK_INFO, QUERY, nullptr, LPM_IoctlGetDiskInfo),
    // The statistics queries start the counting they read; they change no setting or state.
    LPM_ROW(VXIOC_CMD_GET_DISK_PERF, QUERY, nullptr, LPM_IoctlGetDiskPerfInfo),
    LPM_ROW(VXIOC_CMD_GET_VLUN_IDS, QUERY, LPM_IoctlGetVlunIdsSize, LPM_IoctlGetVlunIds),
    LPM_ROW(VXIOC_CMD_GET_DISK_INFO_BY_NAME, QUERY, nullptr, LPM_IoctlGetDiskInfoByName),
    LPM_ROW(VXIOC_CMD_GET_PATH_IDS, QUERY, LPM_IoctlGetPathIdsSize, LPM_IoctlGetPathIds),
    LPM_ROW(VXIOC_CMD_GET_PATH_INFO, QUERY, nullptr, LPM_IoctlGetPathInfo),
    LPM_ROW(VXIOC_CMD_GET_PATH_PERF, QUERY, nullptr, LPM_IoctlGetPathPerfInfo),
    LPM_ROW(VXIOC_CMD_CHECK_ATTACH_STATE, QUERY, nullptr, LPM_IoctlCheckPathAttachState),
    LPM_ROW(VXIOC_CMD_GET_PHYPATH_IDS, QUERY, LPM_IoctlGetPhyPathIdsSize, LPM_IoctlGetPhyPathIds),
    LPM_ROW(VXIOC_CMD_GET_PHYPATH_INFO, QUERY, nullptr, LPM_IoctlGetPhyPathInfo),
    LPM_ROW(VXIOC_CMD_GET_PHYPATH_PERF, QUERY, nullptr, LPM_IoctlGetPhyPathPerfInfo),
    LPM_ROW(VXIOC_CMD_COMMON, BY_SUBCMD, nullptr, LPM_IoctlCommonDispatch),
    LPM_ROW(VXIOC_CMD_GET_TPG_IDS, QUERY, LPM_IoctlGetTpgIdsSize, LPM_IoctlGetTpgIds),
    LPM_ROW(VXIOC_CMD_GET_TPG_INFO, QUERY, LPM_IoctlGetTpgInfoSize, LPM_IoctlGetTpgInfo),
    LPM_ROW(VXIOC_CMD_GET_TPG_NAME, QUERY, nullptr, LPM_IoctlGetTpgName),
    LPM_ROW(VXIOC_CMD_TURN_OFF_IO_SUSPENSION, CHANGE, nullptr, LPM_IoctlTurnOffIoSuspension),
    LPM_ROW(VXIOC_CMD_SET_USER_CFG, CHANGE, LPM_IoctlGetUserCfgSize, LPM_IoctlSetUserCfg),
    LPM_ROW(VXIOC_CMD_DEL_USER_CFG, CHANGE, nullptr, LPM_IoctlDelUserCfg),
    LPM_ROW(VXIOC_CMD_START_LUN_TRESPASS, CHANGE, nullptr, LPM_IoctlStartLunTrespass),
    LPM_ROW(VXIOC_CMD_GET_ALARM_ENABLE, QUERY, nullptr, LPM_IoctlGetAlarmEnableInfo),
    LPM_ROW(VXIOC_CMD_GET_RELIABILITY_ENABLE, QUERY, nullptr, LPM_IoctlGetReliabilityEnableInfo),
    LPM_ROW(VXIOC_CMD_GET_WORKER_INFO, QUERY, LPM_IoctlGetWorkerInfoSize, LPM_IoctlGetWorkerInfo),
    LPM_ROW(VXIOC_CMD_GET_IO_RELIABILITY, QUERY, nullptr, LPM_IoctlGetIoReliabilityInfo),
    LPM_ROW(VXIOC_CMD_CLEAR_IO_COUNT, CHANGE, nullptr, LPM_IoctlClearIoCount),
    LPM_ROW(VXIOC_CMD_GET_PERF_RECORD, QUERY, nullptr, LPM_IoctlGetPerfRecord),
    LPM_ROW(VXIOC_CMD_CLEAR_PHYPATH_STAT, CHANGE, nullptr, LPM_IoctlClearPhyPathStatistic),
    LPM_ROW(VXIOC_CMD_GET_PATH_SPEC, QUERY, nullptr, LPM_IoctlGetPathSize),
    LPM_ROW(VXIOC_CMD_GET_ALIGNMENT, QUERY, nullptr, LPM_IoctlGetAlignmentEnableInfo),
    LPM_ROW(VXIOC_CMD_SET_BASE_VERSION, CHANGE, nullptr, LPM_IoctlSetVxBaseVersion),
    // Only compares the daemon's key with the driver's and logs the outcome.
    LPM_ROW(VXIOC_CMD_CMP_HOST_PR_KEY, QUERY, nullptr, LPM_IoctlCmpHostPRKey),
};

#undef LPM_ROW

// Row order is part of the contract: rows 0 to 18 are the reliability keys, 19 to 22 the retry and
// path check keys, 23 to 29 the disk keys, and the rest starts at 30. A row inserted or moved
// before row 30 must be matched in the constants below. The bound must equal the row count,
// because a zeroed row would make ApplyStoreValues call a null routine.
const LPM_IOCTL_KCF_CALLBACK_T g_LPM_ioctlKcfCallbacks[LPM_IOCTL_KCF_CALLBACKS] = {
    {"failbackdelaytime", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"tod_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"tod_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"tod_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ied_min_io", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ied_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ied_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ied_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ifd_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ifd_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ifd_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ftod_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ftod_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ftod_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"hld_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"hld_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"hld_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"sdd_threshold", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"sdd_recover_time", LPM_INTF_ReliabilityKCFCallbackSetCfg},
    {"ioretry", LPM_IoctlSetIoRetry},
    {"ioretrydelay", LPM_IoctlSetIoRetryDelay},
    {"idlepath_check_interval", LPM_IoctlSetIdlePathDetectTime},
    {"failpath_check_interval", LPM_IoctlSetFailPathDetectTime},
    {"workingmode", LPM_DiskKCFCallbackSetCfg},
    {"loadbalancemode", LPM_DiskKCFCallbackSetCfg},
    {"lb_io_threshold", LPM_DiskKCFCallbackSetCfg},
    {"luntrespass", LPM_DiskKCFCallbackSetCfg},
    {"io_timeout", LPM_DiskKCFCallbackSetCfg},
    {"iosuspensiontime", LPM_DiskKCFCallbackSetCfg},
    {"qgw_remote", LPM_DiskKCFCallbackSetCfg},
    {"alarmenable", LPM_IoctlSetAlarmEnable},
    {"shortest_iopath", LPM_IoctlSetAlignmentEnable},
    {"shortest_iopath_level", LPM_IoctlSetAlignmentLevel},
    {"reliabilityenable", LPM_IoctlSetReliabilityEnable},
    {"io_latency_threshold", LPM_IoctlSetIOLatencyThreshold},
    {"performance_record", LPM_IoctlSetPerfRecordEnable},
    {"performance_record_duration", LPM_IoctlSetPerfRecordDuration},
    {"performance_record_starth", LPM_IoctlSetPerfRecordStartTimeHigh32},
    {"performance_record_startl", LPM_IoctlSetPerfRecordStartTimeLow32},
    {"obsolete_path_clear_delaytime", LPM_IoctlSetPypathRemoveDelayTime},
};

namespace {

// Counts the rows from "failbackdelaytime" to "sdd_recover_time", indexes 0 to 18.
constexpr uint32_t LPM_KCF_RELIABILITY_ROWS = 19;
// Index of "workingmode": the 19 reliability rows plus the four retry and path check rows before
// it.
constexpr uint32_t LPM_KCF_DISK_FIRST = 23;
// Rows 23 to 29, "workingmode" to "qgw_remote". LPM_IoctlInit leaves them out of its own ranges
// and has the disk code's registration function called in their place.
constexpr uint32_t LPM_KCF_DISK_ROWS = 7;

// Registers uiCount rows starting at index uiFirst. Results are dropped, so one refused key does
// not keep the following ones from being tried.
void RegisterKcfRows(uint32_t uiFirst, uint32_t uiCount)
{
    // The second condition stops at the end of the table when a range reaches past it. With
    // uiFirst 30 and uiCount 10 the loop covers rows 30 to 39.
    for (uint32_t i = uiFirst; i < uiFirst + uiCount && i < LPM_IOCTL_KCF_CALLBACKS; ++i) {
        (void)INTF_KCF_RegisterCallback(g_LPM_ioctlKcfCallbacks[i].pcKey,
                                        g_LPM_ioctlKcfCallbacks[i].pfnCallback);
    }
}

// Every key's routine takes the store's common value once: until the management programs push a
// user configuration that sets the key (and an empty one sets none), the driver runs with the
// built-in default the store starts with, the value the views show for an item set nowhere.
void ApplyStoreValues()
{
    // Walks the whole table, including the disk rows that RegisterKcfRows skips. The key is passed
    // along because several rows share one routine, which needs it to tell the settings apart.
    for (const LPM_IOCTL_KCF_CALLBACK_T &stRow : g_LPM_ioctlKcfCallbacks) {
        (void)stRow.pfnCallback(KCF_USER_CFG_COMMON, stRow.pcKey, nullptr);
    }
}

}  // namespace

// Declared as a spin lock in spite of its name, and entered and left with the spin lock calls, so
// there is no shared mode for readers here.
MPI_SPINLOCK_T g_stLPMIoctlRwLock;

// Covers only the reliability rows, which are also part of the first range that LPM_IoctlInit
// registers.
void LPM_IoctlRegisterKCFCallbackReliabilityCfg()
{
    RegisterKcfRows(0, LPM_KCF_RELIABILITY_ROWS);
}

void LPM_IoctlRegisterKCFCallbackDiskCfg()
{
    LPM_INTF_DiskRegisterKCFCallbackSetCfg();
}

// Hands over the address of each row. The table has static storage, so these pointers stay valid
// after the function returns.
MPI_RESULT_E LPM_RegisterExecTable()
{
    MPI_RESULT_E enRet = MPI_RET_OK;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlExcTable) {
        enRet = INTF_IOCTL_RegistExecHandle(&stRow);
    }
    return enRet;
}

// Passes the same row addresses that were used for registration.
MPI_RESULT_E LPM_UnRegisterExecTable()
{
    MPI_RESULT_E enRet = MPI_RET_OK;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlExcTable) {
        enRet = INTF_IOCTL_UnregistExecHandle(&stRow);
    }
    return enRet;
}

// The returned result is that of the lock initialisation. The order of the steps matters: locks,
// key routines, stored values, requests.
MPI_RESULT_E LPM_IoctlInit()
{
    MPI_RESULT_E enRet = MPI_RwLockRankedInitialize(&g_stLPMIoctlRwLock, LPM_IOCTL_LOCK_RANK);
    // Nothing has been registered at this point, so a failed start leaves nothing to undo.
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    // Comes before the first registration, so the mutex exists by the time a key routine can be
    // called.
    LPM_IoctlEnableMutexInit();
    // Rows 0 to 22; the disk rows that follow are registered by the call after this one.
    RegisterKcfRows(0, LPM_KCF_DISK_FIRST);
    LPM_INTF_DiskRegisterKCFCallbackSetCfg();
    // Resumes after the disk rows: 23 + 7 gives index 30, "alarmenable", and the count is whatever
    // remains, 10 for a table of 40 rows. Rows appended at the end are picked up without a change
    // here.
    RegisterKcfRows(LPM_KCF_DISK_FIRST + LPM_KCF_DISK_ROWS,
                    LPM_IOCTL_KCF_CALLBACKS - LPM_KCF_DISK_FIRST - LPM_KCF_DISK_ROWS);
    // Runs before the request table is registered, so the settings already hold their stored
    // values when the first request can arrive.
    ApplyStoreValues();
    (void)LPM_RegisterExecTable();
    return enRet;
}

// Requests are unregistered first because their handlers may use the lock; destroying it earlier
// would let a late request enter a dead lock.
void LPM_IoctlFini()
{
    (void)LPM_UnRegisterExecTable();
    MPI_SpinLockDestroy(&g_stLPMIoctlRwLock);
}

// Each call must be paired with LPM_UnLockForIoctlRwLock on every way out, early returns included,
// or the next caller waits for good.
void LPM_WriteLockForIoctlRwLock()
{
    MPI_SpinLockEnter(&g_stLPMIoctlRwLock);
}

void LPM_UnLockForIoctlRwLock()
{
    MPI_SpinLockLeave(&g_stLPMIoctlRwLock);
}

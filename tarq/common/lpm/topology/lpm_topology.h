// The path manager's topology records: arrays with their target port group (TPG) enable
// entries and error-consult lists, TPGs, disks, logical and physical paths, HBA entries, and the
// state enumerations they carry. These records never leave the driver module.
#ifndef LPM_TOPOLOGY_H
#define LPM_TOPOLOGY_H

#include <cstdint>

#include "mpi.h"
#include "mpi_percpu.h"
#include "usi.h"

// Records of other subsystems that the topology only points to.
struct VDS_DRIVER_T;
struct LBS_DRIVER_T;
struct VLM_VLUN_T;
struct PIA_PATH_T;
struct LPM_TPG_T;
struct LPM_DISK_T;
struct LPM_PATH_T;
struct LPM_PHYPATH_T;
struct LPM_ARRAY_T;

// ---- limits -------------------------------------------------------------------------------------

constexpr uint32_t LPM_MAX_TPG_ID = 31;           // TPG ids are 0..31 wherever tables index them
constexpr uint32_t LPM_TPG_ID_COUNT = 32;

// SCSI status bytes the path manager's parts test.
constexpr uint8_t LPM_SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t LPM_SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t LPM_SCSI_STATUS_BUSY = 0x08;
constexpr uint8_t LPM_SCSI_STATUS_CONFLICT = 0x18;
constexpr uint8_t LPM_SCSI_STATUS_TASK_SET_FULL = 0x28;
constexpr uint32_t LPM_MAX_DISK_NUM = 16384;      // disk ids 0..16383
constexpr uint32_t LPM_INVALID_DISK_ID = LPM_MAX_DISK_NUM;
constexpr uint32_t LPM_MAX_ARRAY_ID = 16382;      // array ids 0..16382, never reused in a load
constexpr uint32_t LPM_MAX_PHYPATH_ID = 16383;
constexpr uint32_t LPM_MAX_PATH_IN_SET = 128;     // paths of a disk's path set and of a walk
constexpr uint32_t LPM_PATH_NOT_IN_SET = 0xFEDC;  // uiPathSetIndex of a path outside the set
constexpr uint32_t LPM_INVALID_ID = 0xFFFFFFFF;

constexpr uint32_t LPM_ARRAY_SN_LEN = 20;         // significant bytes of an array serial number
constexpr uint32_t LPM_DISK_SN_LEN = 32;          // characters of a LUN serial number (WWN text)
constexpr uint32_t LPM_DEVICE_NAME_LEN = 33;      // OS name of a virtual disk, with its NUL
constexpr uint32_t LPM_TPG_NAME_LEN = 16;         // characters of a TPG name
constexpr uint32_t LPM_ARRAY_NAME_LEN = 80;
constexpr uint32_t LPM_VENDOR_DRIVER_NAME_LEN = 128;
constexpr uint32_t LPM_PATH_PORT_NAME_LEN = 225;  // logical path port name text, then the IP
constexpr uint32_t LPM_PORT_IP_LEN = 16;
constexpr uint32_t LPM_PHYPATH_PORT_NAME_LEN = 241;
constexpr uint32_t LPM_UUID_LEN = 16;
constexpr uint32_t LPM_ARRAY_WWN_LEN = 16;
constexpr uint32_t LPM_DISK_ALIAS_LEN = 256;
constexpr uint32_t LPM_DISK_UNIQUE_ID_LEN = 256;
constexpr uint32_t LPM_FRAME_DESC_LEN = 32;
constexpr uint32_t LPM_PORT_LOCATION_DESC_LEN = 128;
constexpr uint32_t LPM_PORT_LOCATION_NUM = 5;
constexpr uint32_t LPM_ERR_CONSULT_ACT_WORDS = 5;

// ---- state enumerations -------------------------------------------------------------------------

enum QRV_PATH_STATE_T : uint32_t {
    QRV_PATH_STATE_MIN = 8,
    QRV_PATH_INIT = 9,
    QRV_PATH_REMOVING = 10,
    QRV_PATH_ACTIVE = 11,
    QRV_PATH_ACTIVE_CHECKING = 12,
    QRV_PATH_TIMEDOUT = 13,
    QRV_PATH_DISABLE = 14,
    QRV_PATH_FAILED = 15,
    QRV_PATH_FAILED_CHECKING = 16,
    QRV_PATH_STATE_MAX = 17,
};

enum QRV_PATH_LUN_STATE_T : uint32_t {
    QRV_PATH_LUN_STATE_NORMAL = 11,
    QRV_PATH_LUN_STATE_FAULT = 12,
};

enum QRV_PATH_IO_STATE_T : uint32_t {
    QRV_PATH_IO_STATE_MIN = 18,
    QRV_PATH_IO_NORMAL = 19,
    QRV_PATH_IO_FAILBACK = 20,
    QRV_PATH_IO_BUSY = 21,
    QRV_PATH_IO_INTERMITTENT = 22,
    QRV_PATH_IO_NOT_STEADY = 23,
    QRV_PATH_IO_TIMEOUT = 24,
    QRV_PATH_IO_HIGH_LATENCY = 25,
    QRV_PATH_IO_SENSITIVE_DELAYED = 26,
    QRV_PATH_IO_POTENTIAL_FAULT = 27,
    QRV_PATH_IO_NOT_READY = 28,
    QRV_PATH_IO_STATE_MAX = 29,
};

enum QRV_PHYPATH_STATE_T : uint32_t {
    QRV_PHYPATH_ALLOC = 323,
    QRV_PHYPATH_ATTACHED = 324,
    QRV_PHYPATH_REMOVED = 325,
};

enum QRV_PHYPATH_IO_STATE_T : uint32_t {
    QRV_PHYPATH_IO_STATE_MIN = 18,
    QRV_PHYPATH_IO_NORMAL = 19,
    QRV_PHYPATH_IO_FAILBACK = 20,
    QRV_PHYPATH_IO_TIMEOUTCHECKING = 21,
    QRV_PHYPATH_IO_INTERMITTENT = 22,
    QRV_PHYPATH_IO_NOT_STEADY = 23,
    QRV_PHYPATH_IO_TIMEOUT = 24,
    QRV_PHYPATH_IO_HIGH_LATENCY = 25,
    QRV_PHYPATH_IO_SENSITIVE_DELAYED = 26,
    QRV_PHYPATH_IO_POTENTIAL_FAULT = 27,
    QRV_PHYPATH_IO_NOT_READY = 28,
    QRV_PHYPATH_IO_STATE_MAX = 29,
};

// uiPhyPathState: the port's status.
constexpr uint32_t LPM_PHYPATH_STATUS_FAILED = 0;
constexpr uint32_t LPM_PHYPATH_STATUS_ACTIVE = 1;

enum QRV_ARRAY_STATE_T : uint32_t {
    QRV_ARRAY_ALLOC = 223,
    QRV_ARRAY_ATTACHED = 224,
    QRV_ARRAY_DETACHED = 225,
};

enum QRV_TPG_STATE_T : uint32_t {
    QRV_TPG_ALLOC = 99,
    QRV_TPG_REMOVING = 101,
    QRV_TPG_ATTACHED = 103,
};

enum QRV_DISK_STATE_T : uint32_t {
    QRV_DISK_STATE_MIN = 21,
    QRV_DISK_ALLOC = 22,
    QRV_DISK_INIT = 23,
    QRV_DISK_ACTIVE = 24,
    QRV_DISK_DISABLE = 25,
    QRV_DISK_REMOVING = 26,
    QRV_DISK_REMOVING_CANCEL = 27,
    QRV_DISK_REMOVED = 28,
    QRV_DISK_TIMEDOUT = 29,
    QRV_DISK_FAILED = 30,
    QRV_DISK_STATE_MAX = 31,
};

enum QRV_DISK_HOLDON_STATE_T : uint32_t {
    QRV_DISK_NO_HOLDON = 33,
    QRV_DISK_IN_HOLDON = 34,
    QRV_DISK_CMD_HOLDON = 35,
    QRV_DISK_OUT_HOLDON = 36,
};

// The disk's owner/working TPG check (stOwnerWorkCheckState).
enum QRV_OWN_WORK_CHECK_STATE_T : uint32_t {
    QRV_OWN_WORK_CHECK_IDLE = 18,
    QRV_OWN_WORK_CHECK_WANTED = 19,
    QRV_OWN_WORK_CHECK_RUNNING = 20,
};

enum QRV_PR_STATE_T : uint32_t {
    QRV_PR_NOT_REGISTER = 58,
    QRV_PR_REGISTER = 59,
};

enum QRV_CLUSTER_TYPE_T : uint32_t {
    QRV_NO_CLUSTER = 201,
};

// Path class of a disk's current path set (stDiskPriority).
enum QRV_DISK_PRIORITY_T : uint32_t {
    QRV_DISK_PRIORITY_NORMAL = 1,
    QRV_DISK_PRIORITY_DEGRADED = 2,
    QRV_DISK_PRIORITY_NO_PATH = 3,
};

// Snapshot pool entry states.
enum QRV_MEM_STATE_T : uint32_t {
    QRV_MEM_FREE = 18,
    QRV_MEM_TAKEN = 19,
};

// Actions of the error-consult lists: what the command layer does with a failed command.
enum QRV_ACT_T : int32_t {
    QRV_ACT_STATE_MIN = 0,
    QRV_ACT_SUCCESS = 1,
    QRV_ACT_CMD_ERROR = 2,
    QRV_ACT_FAILOVER_PATH = 3,
    QRV_ACT_FAILOVER_TPG = 4,
    QRV_ACT_RETRY_NO_DEC = 5,
    QRV_ACT_RETRY_DEC = 6,
    QRV_ACT_RETRY_DEC_TPG = 7,
    QRV_ACT_RETRY_TIME_NO_DEC = 8,
    QRV_ACT_RETRY_TIME_DEC = 9,
    QRV_ACT_RETRY_TIME_DEC_TPG = 10,
    QRV_ACT_RETRY_NO_LIMIT = 11,
    QRV_ACT_BUSY_RETRY = 12,
    QRV_ACT_TIMEOUT_RETRY = 13,
    QRV_ACT_UNKNOWNERROR_RETRY = 14,
    QRV_ACT_INTERMITENT_RETRY = 15,
    QRV_ACT_FAILOVER_PHYPATH = 16,
    QRV_ACT_RETRY_DEC_PATH = 17,
    QRV_ACT_TIMEOUT_NO_RETRY = 18,
    QRV_ACT_FAILOVER_DEV_PATH = 19,
    QRV_ACT_FAILOVER_ARRAY = 20,
    QRV_ACT_SENSITIVE_DELAYED_RETRY = 21,
    QRV_ACT_NOT_STEADY = 22,
    QRV_ACT_LUN_NOT_READY = 23,
    QRV_ACT_STATE_MAX = 24,
};

// ---- error-consult lists of an array --------------------------------------------------------------

// What to do with one failed status: action code, retry count, retry time, retry delay in
// seconds and a fifth word the command keeps.
struct LPM_ERR_ACTION_T {
    int32_t iAction;
    int32_t iRetryCount;
    int32_t iRetryTime;
    int32_t iRetryDelay;
    int32_t iFifth;
};
static_assert(sizeof(LPM_ERR_ACTION_T) == 20, "five action words");

// One entry as it is inserted: five status bytes and the actions (copied, not kept).
struct LPM_ERR_CONSULT_T {
    uint8_t ucDrvStatus;
    uint8_t ucScsiStatus;  // 255 with uiIsDefault: default of the driver status
    uint8_t ucSenseKey;    // 255 with uiIsDefault: default of the SCSI status
    uint8_t ucAsc;         // 255 with uiIsDefault: default of the sense key
    uint8_t ucAscq;
    uint32_t uiIsDefault;
    const LPM_ERR_ACTION_T *pstAction;
};

// Driver-status, SCSI-status and sense-key levels of the tree.
struct LPM_ERR_CONSULT_NODE_T {
    USI_LIST_T stChildList;
    USI_LIST_T stList;
    uint8_t ucCode;
    uint8_t bIsDefault;
    LPM_ERR_ACTION_T stAction;
};

// The last level: one ASC/ASCQ pair.
struct LPM_ERR_CONSULT_ASC_T {
    USI_LIST_T stList;
    uint8_t ucAsc;
    uint8_t ucAscq;
    LPM_ERR_ACTION_T stAction;
};

// One list per TPG id of an array.
struct LPM_ERR_CONSULT_LIST_T {
    USI_LIST_T stDrvList;
    MPI_SPINLOCK_T stLock;  // guards links and action words of the whole tree
    uint8_t bIsDefault;
    LPM_ERR_ACTION_T stUnknownAction;
};

// ---- arrays ------------------------------------------------------------------------------------------

// One TPG id of one array with the administrator's enable switch; in the array's TPG enable list.
struct LPM_TPG_ENABLE_T {
    USI_LIST_T stList;
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    uint32_t uiTpgId;
    uint32_t uiPathNum;     // physical paths of the array on this TPG
    uint8_t bIsTpgEnbale;   // 1 enabled
};

struct LPM_ARRAY_T {
    USI_LIST_T stList;                   // g_stLPMArraysList, or the sync list
    MPI_ATOMIC_T stArrayState;           // QRV_ARRAY_STATE_T
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    USI_LIST_T stPhyPathList;            // LPM_PHYPATH_T, in attach order
    USI_LIST_T stTpgEnableList;          // LPM_TPG_ENABLE_T
    LPM_ERR_CONSULT_LIST_T astErrConsultList[LPM_TPG_ID_COUNT];
    uint8_t bIsArrayChanged;
    uint8_t aucIntfVersion[2];           // major, minor
    uint32_t scsiCapability;
    uint32_t nvmeCapability;
    uint32_t capabilityExt;
    uint32_t uiArrayId;
    char szArrayName[LPM_ARRAY_NAME_LEN + 1];
    uint8_t bIntfUpdate;                 // a path reported another interface version
    char aucVendorId[9];
    char aucProductId[17];
    char aucRevisionId[5];
    char aucArraySn[LPM_ARRAY_SN_LEN + 1];
    uint8_t bIsQgwDevice;
    char szVenDriverName[LPM_VENDOR_DRIVER_NAME_LEN];
    uint8_t bLunTrespass;
    uint32_t uiIoRetryTimes;
    uint32_t uiIoRetryDelay;             // ms
    uint8_t bIOCanHoldon;
    uint32_t uiIoholdOnTime;
    uint8_t bIsSingleTpgMode;
    uint8_t bSendHostInfoFail;
    uint8_t aucRemoteTpg[LPM_TPG_ID_COUNT];
    char aacTpgName[LPM_TPG_ID_COUNT][LPM_TPG_NAME_LEN + 1];
    uint64_t ullAttachStamp;             // power-on seconds of the last completed path attach
    void *pAlignContext;                 // view and alignment data, null until allocated
    uint8_t lunPathNotRedundantFlag;
    uint8_t aucPendingPingTask[8];       // one bit per ping task index
    uint8_t ucRedundancyMode;
};

struct LPM_PATH_PERF_T {
    MPI_SPINLOCK_T stLock;
    uint64_t ullNumOfReadsSuccess;
    uint64_t ullNumOfWritesSuccess;
    uint64_t ullNumOfReadErrors;
    uint64_t ullNumOfWriteErrors;
    uint64_t ullCounter5;
    uint64_t ullCounter6;
    uint64_t ullBytesOfReadsSuccess;
    uint64_t ullBytesOfWritesSuccess;
    uint64_t ullTotalResonseTimeOfReads;
    uint64_t ullTotalResonseTimeOfWrites;
    uint64_t ullRetrytimes;
};

// Interval figures of one object's command counters: a snapshot per interval, the totals at the
// end of the last interval, and the maxima and minima since the record was last read.
struct LPM_PERF_STAT_T {
    MPI_SPINLOCK_T stLock;
    uint64_t ullLastSampleTicks;
    uint64_t ullMaxIops;
    uint64_t ullMinIops;        // all ones while none is known
    uint64_t ullPrevIoCount;
    uint64_t ullMaxBandwidth;   // bytes per millisecond
    uint64_t ullMinBandwidth;
    uint64_t ullPrevBytes;
    uint64_t ullMaxLatency;     // ticks per command
    uint64_t ullMinLatency;
    uint64_t ullPrevResponseTime;
    uint64_t ullSnapReads;
    uint64_t ullSnapWrites;
    uint64_t ullSnapBytesRead;
    uint64_t ullSnapBytesWritten;
    uint64_t ullSnapReadResponse;
    uint64_t ullSnapWriteResponse;
    uint64_t ullSnapReadErrors;
    uint64_t ullSnapWriteErrors;
};

// ---- in-flight counts of the direct read/write road -----------------------------------------------

// One processor's share of the direct road's in-flight counts on a path or physical path. A
// command's end is counted on the slot its start used, so a slot only moves on the processor that
// started its commands (or on the completion of one of them) and returns to 0 when they are done.
// Commands and bytes share one word (LPM_INFLIGHT_IO_BITS of commands below the bytes), so a start
// or an end is one atomic add and a reader sees both of a slot at once; neither part of a slot ever
// goes below 0, so the parts never borrow from each other.
struct LPM_INFLIGHT_SLOT_T {
    uint64_t ullIoBytes;
    uint64_t ullBusySince;  // power-on ticks when the commands last rose from 0 (logical paths only)
    uint8_t aucPad[48];
};
static_assert(sizeof(LPM_INFLIGHT_SLOT_T) == 64);
constexpr uint32_t LPM_INFLIGHT_IO_BITS = 24;
constexpr uint64_t LPM_INFLIGHT_IO_MASK = (1ull << LPM_INFLIGHT_IO_BITS) - 1;

constexpr uint32_t LPM_INFLIGHT_SLOTS = MPI_PERCPU_SLOTS;
static_assert(LPM_INFLIGHT_SLOTS <= 32, "one bit of uiUsed per slot");

// The slots sit from the first 64-byte boundary inside aucSlots, since the driver's allocator
// aligns to 8 bytes only; readers sum only the slots that ever counted (uiUsed), so a path that
// few processors use is read from few lines. Read and written atomically only (lpm_inflight.h).
struct LPM_INFLIGHT_T {
    uint32_t uiUsed;
    uint32_t uiReserved;
    uint8_t aucSlots[(LPM_INFLIGHT_SLOTS + 1) * sizeof(LPM_INFLIGHT_SLOT_T)];
};

// ---- physical paths and HBA entries ----------------------------------------------------------------

// In-flight commands and bytes over a physical path (all LUNs behind it), the driver-command road's
// part (the direct road counts in stInFlight; totals: lpm_inflight.h). Every such command changes
// them, so they sit on cache lines of their own; the byte count is 64 bits wide because a physical
// path can carry more than 2 GiB in flight. Read and written atomically only.
struct LPM_PHYPATH_LBS_DATA_T {
    uint8_t aucLineBefore[64];
    MPI_ATOMIC_T stCmdIoCount;
    int64_t stCmdBlockSize;
    uint8_t aucLineAfter[64];
    MPI_SPINLOCK_T stLock;
};

// Sum, count and minimum of one delay measure.
struct LPM_DELAY_STAT_T {
    uint64_t ullSum;
    uint64_t ullCount;
    uint64_t ullMin;  // all ones until the first sample
};

struct LPM_PHYPATH_T {
    USI_LIST_T stList;                   // the array's physical-path list
    MPI_ATOMIC_T stPhyPathState;         // QRV_PHYPATH_STATE_T
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    uint8_t aucPendingPingTask[8];       // one bit per ping task id queued for balancing
    uint32_t uiHostInfoPass;             // host-information passes over this physical path
    uint32_t uiPhyPathId;
    uint32_t uiTpgId;
    uint8_t aucTpgName[LPM_TPG_NAME_LEN];
    uint32_t uiArrayId;
    LPM_ARRAY_T *pstArray;
    uint8_t aucIntfVersion[2];
    uint8_t bIsPhyPathEnable;
    uint32_t auiPortLocation[LPM_PORT_LOCATION_NUM];
    char szLocationName1[17];
    char szLocationName2[17];
    char szFrameIdDesc[LPM_FRAME_DESC_LEN + 1];
    char szPortLocationDesc[LPM_PORT_LOCATION_DESC_LEN + 1];
    int32_t uiDescInquiryTryCount;
    uint32_t uiPhyPathState;             // LPM_PHYPATH_STATUS_*
    char szInitiatorWWN[LPM_PHYPATH_PORT_NAME_LEN + 1];
    char szTargetWWN[LPM_PHYPATH_PORT_NAME_LEN + 1];
    uint32_t uiHostId;
    uint32_t uiTgtId;
    uint8_t ucPhyPathPortType;           // 1 FC, 2 SAS, 3 iSCSI, 4 FCOE, 5 IB, 6 RoCE
    uint32_t uiCodeStreamLen;
    uint64_t ulRemoveDelayTime;          // seconds
    MPI_TIME_T stDetachStartTime;
    MPI_ATOMIC_T stPhyPathIoState;       // QRV_PHYPATH_IO_STATE_T
    // reliability data
    uint32_t auiReliabilityWords[3];
    uint32_t uiPhyPathFailedCount;
    uint8_t stateForNotSteady;
    uint8_t bFirstDelaySample;
    uint8_t bFailedMark;
    MPI_ATOMIC_T stBusyPathNum;
    USI_LIST_T stReliabilityList;
    // link detection
    MPI_ATOMIC_T stPhyPathDetectStartType;
    MPI_ATOMIC_T stPathCheckStep;
    MPI_ATOMIC_T stPathCheckStepShow;
    MPI_ATOMIC_T stLinkErrorDetectSuccessCount;
    MPI_TIME_T stLinkErrorAutoDetectFailTime;
    int64_t lTotalDetectTime;
    USI_LIST_T stCSTaskNode;             // link in the code-stream task list, itself when out
    LPM_PATH_T *pstLgcPathForCheck;      // holds one remove-lock entry of that path while set
    LPM_PATH_PERF_T stPerf;              // command counters over all LUNs of the physical path
    LPM_PERF_STAT_T stPerfStat;
    // the delay figures shown (arrays list lock); the latency baselines are further down
    uint64_t ullMaxDelay;
    uint64_t ullMinDelay;
    uint64_t ullAvgDelay;
    uint32_t uiDetectWord;
    uint64_t ullRetryCount;
    uint32_t uiLunNum;
    uint32_t uiOutstandingIo;
    LPM_PHYPATH_LBS_DATA_T stPhyPathLBSData;
    LPM_INFLIGHT_T stInFlight;           // the direct road's share of the in-flight counts
    MPI_SPINLOCK_T stReliabilityLock;
    LPM_DELAY_STAT_T astDelayStat[3];
    uint64_t ullDelayStatEnd;
    uint8_t aucReliabilityReserved[64];
    uint32_t uiSharedCardFlag;
    uint32_t uiPowerPlaneId;
    uint32_t twPriority;
    uint8_t ucRedundancyMode;
    // read by later subsystems
    uint8_t aucUnitTpgMap[64];
    uint16_t ausUnitCpuMask[64];
    uint32_t uiIoDelayCount;
    uint64_t ullIoDelay;
    uint8_t bIoDelayValid;
    // reliability rules; changed under the arrays-list lock
    MPI_TIME_T stIoStateTime;            // start of the current degraded state (recovery clock)
    MPI_TIME_T stHighLatencyTime;
    MPI_TIME_T stLinkErrorDetectStartTime;
    uint64_t ullTimeoutDegradeTime;      // power-on seconds, 0 never
    uint8_t bTimeoutOverOneTime;
    uint32_t uiTimeoutCount;
    uint64_t ullFreqTimeoutStartTime;    // power-on seconds
    uint64_t ulTimeoutRecoverDuration;   // seconds
    uint64_t ullNotSteadyStartTime;      // power-on seconds
    uint64_t ullFailedTotal;
    // latency baselines: host side (delay in units of 1024 us) and array side
    uint64_t ullHostStartCount;
    uint64_t ullHostStartDelay;
    uint64_t ullHostStartBytes;
    uint64_t ullHostCurCount;
    uint64_t ullHostCurDelay;
    uint64_t ullHostCurBytes;
    uint64_t ullArrayStartCount;
    uint64_t ullArrayStartDelay;
    uint64_t ullArrayCurCount;
    uint64_t ullArrayCurDelay;
};

struct LPM_HBA_ENABLE_T {
    USI_LIST_T stList;
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    uint32_t uiHbaId;
    char szInitiatorWWN[LPM_PHYPATH_PORT_NAME_LEN];
    uint32_t uiPathNum;
    uint8_t bIsHbaEnable;
    uint8_t ucPortType;
};

// ---- target port groups --------------------------------------------------------------------------------

struct LPM_TPG_PERF_T {
    MPI_SPINLOCK_T stLock;
    uint64_t ullNumOfReadsSuccess;
    uint64_t ullNumOfWritesSuccess;
    uint64_t ullNumOfReadErrors;
    uint64_t ullNumOfWriteErrors;
    uint64_t ullBytesOfReadsSuccess;
    uint64_t ullBytesOfWritesSuccess;
};

struct LPM_TPG_T {
    USI_LIST_T stList;                   // the disk's TPG list
    uint32_t uiTpgId;
    char aucTpgName[LPM_TPG_NAME_LEN + 1];
    uint32_t uiPortLocation;             // fifth port-location number of the first path
    LPM_TPG_PERF_T stPerf;
    MPI_SPINLOCK_T stTpgLock;            // rank 4: stTpgState and the path list
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    MPI_ATOMIC_T stTpgState;             // QRV_TPG_STATE_T
    uint8_t bCmdTpgTimeout;
    uint8_t bIsRemoteTpg;
    LPM_DISK_T *pstDisk;
    USI_LIST_T stPathList;               // LPM_PATH_T through stTpgList
    uint32_t uiNumOfPaths;
    uint32_t uiTpgGroup;                 // controller group from the controller page
    LPM_PATH_T *pstCurrentPath;          // the TPG's current path, null without paths
    uint32_t uiFrameId;                  // frame id of the array's TPG, from the last path
    uint8_t bBusyOverOneTime;            // busy-degraded again within the busy recovery interval
};

// ---- logical paths ------------------------------------------------------------------------------------


struct LPM_PATH_RELIABILITY_DATA_T {
    MPI_ATOMIC_T stCmdSuccessCount;
    MPI_ATOMIC_T stCmdBusyCount;
    MPI_ATOMIC_T stCmdTimeoutCount;
    MPI_ATOMIC_T stCmdUnknownErrorCount;
    MPI_ATOMIC_T stCmdFifthCount;
    uint32_t uiFurtherCount;
    uint64_t aullWords[4];
    MPI_SPINLOCK_T stLock;
};

// In-flight commands and bytes of a logical path, as for a physical path. Both hold the
// driver-command road's part; the direct road counts in the path's stInFlight, and readers take
// the totals from lpm_inflight.h.
struct LPM_PATH_LBS_DATA_T {
    uint8_t aucLineBefore[64];
    MPI_ATOMIC_T stCmdIoCount;
    int64_t stCmdBlockSize;
    uint8_t aucLineAfter[64];
};

struct LPM_PATH_T {
    USI_LIST_T stTpgList;                // the TPG's path list
    USI_LIST_T stDiskList;               // the disk's list for the path's TPG id
    VDS_DRIVER_T *pstVendorDriver;
    uint32_t uiPathSetIndex;             // LPM_PATH_NOT_IN_SET outside the disk's path set
    USI_LIST_T stPathSetList;
    uint32_t uiPathId;                   // the physical path's id
    uint8_t ucProtocol;                  // 0 SCSI, 1 NVMe
    uint8_t ucUUID[LPM_UUID_LEN];
    LPM_PATH_PERF_T stPerf;
    LPM_PERF_STAT_T stPerfStat;
    MPI_ATOMIC_T stIoLatencyEventCount;
    MPI_TIME_T stIoLatencyEventTime;
    uint8_t bIsQgwDevice;
    uint8_t aucArrayVersion[4];          // major in byte 0, minor in byte 2
    uint8_t aucArraySupportVXVersion[4];
    char aucVendorId[9];
    char aucProductId[17];
    char aucRevisionId[5];
    char aucSn[LPM_DISK_SN_LEN + 1];
    uint8_t ucIdentifierType;
    char aucArraySn[LPM_ARRAY_SN_LEN + 1];
    uint8_t aucArrayWWN[LPM_ARRAY_WWN_LEN];
    uint64_t ullSectors;
    uint64_t ulBlockSize;
    uint8_t ucAluaFlag;
    uint32_t uiHostId;
    uint8_t aucDeviceTag[16];
    // controller data from the vendor pages
    uint32_t uiBoardId;
    uint32_t uiFrameId;                  // all ones until read
    char szBoardDesc[17];
    char szPortDesc[17];
    char szFrameIdDesc[LPM_FRAME_DESC_LEN + 1];
    char szPortLocationDesc[LPM_PORT_LOCATION_DESC_LEN + 1];
    uint32_t auiPortLocation[LPM_PORT_LOCATION_NUM];  // board type, two numbers, frame type, fifth
    char szLocationName1[17];
    char szLocationName2[17];
    uint32_t uiChannelId;
    uint32_t uiTgtId;
    uint64_t ullLunId;                   // with host, channel and target the path's HCTL
    uint64_t ullPLunId;
    uint32_t uiTpgId;
    char aucTpgName[LPM_TPG_NAME_LEN + 1];
    char szInitiatorWWN[LPM_PATH_PORT_NAME_LEN + LPM_PORT_IP_LEN + 1];
    char szTargetWWN[LPM_PATH_PORT_NAME_LEN + LPM_PORT_IP_LEN + 1];
    MPI_SPINLOCK_T stPathLock;           // rank 5
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    uint8_t aucPendingPingTask[8];       // one bit per ping task id queued for balancing
    uint8_t bPingUaRetested;             // a unit attention answer was re-tested at once
    LPM_TPG_T *pstTpg;
    MPI_ATOMIC_T stPathState;            // QRV_PATH_STATE_T
    MPI_ATOMIC_T stLunState;             // QRV_PATH_LUN_STATE_T
    uint8_t stLunFaultState;
    uint8_t ucPathPortType;
    uint8_t ucVendorPage;
    uint32_t capability[2];              // second word: bit 24 array device, bit 25 QGW device
    uint32_t uiSpecialLun;
    uint32_t uiSpecialLunAttr;
    uint8_t bForTwinSiteNopath;
    uint8_t bIfHaveActiveIO;
    uint8_t bIsPathEnable;
    uint8_t bLinkDownFlag;
    uint8_t bDevLinkDownFlag;
    MPI_ATOMIC_T stPathIoState;          // QRV_PATH_IO_STATE_T
    int32_t iPathTimeoutTime;
    int64_t lTimeoutCountResetInterval;
    LPM_PATH_RELIABILITY_DATA_T stPathReliabilityData;
    int32_t iPathAtFaibackingInterval;
    int32_t iPathAtFaibackingTime;
    // reliability rules: window starts and state clocks (power-on times)
    MPI_TIME_T stTimeoutStartTime;
    MPI_TIME_T stIntermittentStartTime;
    MPI_TIME_T stBusyStartTime;
    MPI_TIME_T stSensitiveDelayTime;
    MPI_ATOMIC_T stBusyRecoverFlag;
    uint64_t ullLastIoDelay;             // ticks
    uint64_t ullMaxIoDelay;              // ticks
    uint64_t ullCurTotalDelay;           // latency totals over all processors (ticks), under stPathLock
    uint64_t ullCurTotalCount;
    uint64_t ullPrevTotalDelay;
    uint64_t ullPrevTotalCount;
    // Per CPU (LPM_CpuStat), one set each: 0 successes, 1 failures.
    uint64_t *apullIoCount[2];
    uint64_t *apullIoDelay[2];
    uint64_t *apullIoSize[2];
    int32_t iRetries;
    uint32_t uiPathActiveCheckTime;
    uint32_t uiPathFailedCheckTime;
    LPM_PATH_LBS_DATA_T stPathLBSData;
    LPM_INFLIGHT_T stInFlight;           // the direct road's share of the in-flight counts
    LPM_PHYPATH_T *pstPhyPath;
    MPI_ATOMIC_T stDispatchCount;
    PIA_PATH_T *pPiaData;
    uint8_t aucReliabilityStat[48];
    uint8_t bWwnInconsistent;
    MPI_SPINLOCK_T stStatLock;
    LPM_DELAY_STAT_T astLatencyStat[3];
    uint64_t ullLatencyStatEnd;
    uint8_t bChosen;
    uint32_t uiOverSpecType;             // 1 disk count, 2 array count, 3 paths per disk, 5 per TPG
    uint32_t uiSharedCardFlag;
    uint32_t uiPowerPlaneId;
    // read by later subsystems
    uint8_t bPowerPlaneFlag;
    uint8_t bPrevWwnInconsistent;
    uint32_t uiCodeStreamLen;            // code-stream unit in kilobytes
    uint32_t uiAllPathSetIndex;          // LPM_PATH_NOT_IN_SET outside the disk's full set
    MPI_ATOMIC_T stSDIoCount;            // the driver-command road's marked commands (totals: lpm_inflight.h)
    uint64_t ulSDIoStartTime;            // power-on ticks
    void *apUnitView[2];
    char szDeviceName[17];
    uint8_t ucRedundancyMode;
    uint32_t uiTwPriority;
};

// ---- disks -----------------------------------------------------------------------------------------------

// The vendor driver's data of a disk (its pVendorData).
struct LPM_VENDOR_DISK_DATA_T {
    uint32_t uiWorkTpgId;
    uint32_t uiOwnerTpgId;
    uint32_t uiMirrorTpgId;
    uint32_t uiValid;
    char szWorkTpgName[17];
    char szOwnerTpgName[17];
};

struct LPM_DISK_PERF_T {
    MPI_SPINLOCK_T stLock;
    uint64_t ullNumOfReadsSuccess;
    uint64_t ullNumOfWritesSuccess;
    uint64_t ullNumOfReadErrors;
    uint64_t ullNumOfWriteErrors;
    uint64_t ullBytesOfReadsSuccess;
    uint64_t ullBytesOfWritesSuccess;
    uint64_t ullTotalResonseTimeOfReads;
    uint64_t ullTotalResonseTimeOfWrites;
};

struct LBS_PATH_SNAP_T;

struct LPM_DISK_T {
    USI_LIST_T stList;                   // g_stLPMDisksList
    USI_LIST_T stUuidList;               // the UUID bucket of the disks list (lookups by path)
    VDS_DRIVER_T *pstVendorDriver;
    LPM_PATH_T *apstPathSet[LPM_MAX_PATH_IN_SET];
    uint32_t uiNumInPathSet;
    USI_LIST_T stRRPathSetList;
    uint32_t uiDiskId;
    uint32_t uiFlags;
    uint8_t UUID[LPM_UUID_LEN];
    char szDiskAlias[LPM_DISK_ALIAS_LEN];
    int32_t uiDevLunId;                  // -1 until read
    uint8_t bDevLunIdValid;
    char acDiskUniqueId[LPM_DISK_UNIQUE_ID_LEN];
    uint8_t aucArrayWWN[LPM_ARRAY_WWN_LEN + 1];
    char aucArraySn[LPM_ARRAY_SN_LEN + 1];
    uint8_t ucWwnType;
    char szArrayName[LPM_ARRAY_NAME_LEN + 1];
    uint32_t uiArrayId;
    uint64_t ullPLunId;
    uint32_t uiSpecialLun;               // 0x1 thin, 0x10 command, 0x20 snapshot, 0x40 TwinSite
    uint32_t uiSpecialLunAttr;
    VLM_VLUN_T *pstVLun;
    MPI_ATOMIC_T stDiskState;            // QRV_DISK_STATE_T
    uint8_t bLbController;
    uint8_t bQuiesceBusyRecover;
    uint32_t uiIoCount;
    MPI_PERCPU_COUNT_T atCmdCount;       // commands inside the send road, per processor (LPM_DiskCmdCount)
    MPI_FLAG_RWLOCK_T stDiskRwLock;      // rank 3
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;
    uint8_t aucPendingPingTask[8];       // one bit per ping task id queued for balancing
    MPI_ATOMIC_T stNoPathCmdCount;
    LPM_DISK_PERF_T stPerf;
    LPM_PERF_STAT_T stPerfStat;
    char aucVendorId[9];
    char aucProductId[17];
    char aucRevisionId[5];
    char aucSn[LPM_DISK_SN_LEN + 1];
    USI_LIST_T astTpgPathList[LPM_TPG_ID_COUNT];
    uint64_t ullSectors;
    uint32_t ulBlockSize;
    uint32_t ullTotalCmds;
    uint64_t uiMaxCmdThrottle;
    MPI_ATOMIC_T stNumOfOutstandingCmds;
    // failover
    uint8_t bNeedTrespass;
    uint8_t bSupportTrespass;
    uint8_t bLunTrespass;
    uint8_t bForceFailoverTag;
    uint8_t bHadActiveIO;                // set by path selection without the disk's lock
    int32_t iTimeoutLunTrespassDelayTime;
    int32_t iSensitiveLunTrespassDelayTime;
    int32_t iTwStopToNormalTresspassDelayTime;
    LBS_DRIVER_T *lb;
    uint32_t uiMaxCmdRetries;
    uint32_t uiCmdRetryDelay;
    uint32_t uiBusyRetryDelay;
    uint32_t uiMaxBusyRetries;
    uint32_t uiMaxCmdQDepth;
    USI_LIST_T stTpgList;                // LPM_TPG_T
    uint32_t uiNumOfTpgs;
    uint32_t uiNumOfPaths;
    MPI_ATOMIC_T stNormalPathNum;
    MPI_ATOMIC_T stLBStreamCount;
    uint64_t ulLBStreamThreshold;
    // cluster lock
    uint8_t ucLockKey[8];
    MPI_ATOMIC_T stLockState;            // QRV_PR_STATE_T
    MPI_ATOMIC_T stLockType;             // QRV_CLUSTER_TYPE_T
    uint8_t ucAPTPL;
    void *pVendorData;                   // LPM_VENDOR_DISK_DATA_T of the vendor driver
    // hold-on
    int32_t iPathAttachTime;
    uint8_t bHoldOnForCluster;
    uint8_t bDiskCanBeHoldOn;
    uint8_t bDetachStarted;              // one detach runs per disk life; cleared when revived
    USI_SELF_FREE_WORK_T *pstDetachWork; // the detach queued at a hold's end, until it runs or is withdrawn
    MPI_ATOMIC_T stDiskHoldOnState;      // QRV_DISK_HOLDON_STATE_T
    int32_t iDiskHoldOnInterval;
    uint32_t iHoldOnTime;                // ms
    int32_t iHoldOnTimeForCmd;
    MPI_TIME_T stHoldOnStartTime;
    USI_LIST_T stHoldOnCmdList;
    USI_WORK_T stHoldOnWork;
    uint8_t bHoldOnWorkQueued;
    uint8_t bHoldOnWorkStop;
    char szDeviceName[LPM_DEVICE_NAME_LEN];
    int32_t iIoTimeout;                  // seconds
    MPI_ATOMIC_T stDiskPriority;         // QRV_DISK_PRIORITY_T
    uint8_t bWwnChanged;
    // load balancing
    uint32_t uiNumOfPathSets;
    LPM_PATH_T *apstAllPathSet[LPM_MAX_PATH_IN_SET];
    uint32_t uiNumInAllPathSet;
    LPM_PATH_T *pstCurrentPath;
    // statistics
    LPM_DELAY_STAT_T astDelayStat[3];
    uint64_t ullDelayStatEnd;
    MPI_ATOMIC_T stOwnerWorkCheckState;  // QRV_OWN_WORK_CHECK_STATE_T
    MPI_TIME_T stOwnerWorkCheckStartTime;
    uint64_t ulCreateTime;               // power-on seconds
    uint32_t uiHashFactor;
    uint16_t usDomainId;
    uint8_t bActiveActive;
    uint8_t bAlignment;
    void *pAlignInfo;
    MPI_ATOMIC_T stTwPriority;
    uint32_t uiSharedCardFlag;
    uint64_t ullLastIoDelay;             // ticks, of any of the disk's paths
    LBS_PATH_SNAP_T *pstPathSnap;        // the path set selectors read without the lock (null: they lock)
};

// CPU uiCpu's entry of a path's per-CPU statistics array: entries of neighbouring CPUs lie a
// cache line apart, so processors completing I/O on one path do not write each other's lines.
constexpr uint32_t LPM_CPU_STAT_STRIDE = 8;
inline uint64_t &LPM_CpuStat(uint64_t *pullArray, uint32_t uiCpu)
{
    return pullArray[static_cast<size_t>(uiCpu) * LPM_CPU_STAT_STRIDE];
}

#endif

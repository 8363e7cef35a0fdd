// The driver command ("vxcmd"): every command the driver sends to an array, whether it carries a
// request of a virtual disk or is one of the driver's own, with its stack of completion entries,
// its driver status and its protocol result. Commands are items of object caches and live on the
// per-vlun and the non-vlun command stacks of the vlun manager.
#ifndef VLM_CMD_H
#define VLM_CMD_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bal_sgl.h"
#include "mpi.h"
#include "usi.h"

struct VLM_CMD_T;
struct VLM_VLUN_T;
struct LPM_PRIVATE_CMD_T;

// Routine of a completion entry: called with the command and the entry's argument.
typedef void (*VLM_CMD_DONE_ROUTINE_T)(VLM_CMD_T *pstCmd, uint64_t ullArg);

struct VLM_CMD_DONE_ENTRY_T {
    uint64_t ullArg;
    VLM_CMD_DONE_ROUTINE_T pfnDone;
};
static_assert(sizeof(VLM_CMD_DONE_ENTRY_T) == 16);

// The layers together never nest deeper than this.
constexpr uint32_t VLM_CMD_DONE_STACK_DEPTH = 7;
constexpr uint32_t VLM_CMD_SENSE_LEN = 96;
constexpr uint32_t VLM_CMD_CDB_LEN = 16;
constexpr uint32_t VLM_CMD_NVME_CMD_LEN = 64;

// usFlags bits.
constexpr uint16_t VLM_CMD_FLAG_RETRIED = 0x1;
constexpr uint16_t VLM_CMD_FLAG_VLUN = 0x20;        // the whole word of a command from a vlun stack
constexpr uint16_t VLM_CMD_FLAG_TEMPORARY = 0x40;   // made because its stack was empty
constexpr uint16_t VLM_CMD_FLAG_START_DEFER = 0x80; // start from a work queue
constexpr uint16_t VLM_CMD_FLAG_0x100 = 0x100;
constexpr uint16_t VLM_CMD_FLAG_NVME = 0x200;

// ucKind values named by the vlun manager.
constexpr uint8_t VLM_CMD_KIND_LPM = 5;
constexpr uint8_t VLM_CMD_KIND_VHBA = 11;
constexpr uint8_t VLM_CMD_KIND_NON_VLUN = 14;

// ucDirection values.
constexpr uint8_t VLM_CMD_DIR_READ = 1;
constexpr uint8_t VLM_CMD_DIR_WRITE = 2;

// uiUpperStatus: low byte the block status; these bits tell which zeroing commands the physical
// device refused.
constexpr uint32_t VLM_CMD_UPPER_STATUS_MASK = 0xFF;
constexpr uint32_t VLM_CMD_UPPER_NO_WRITE_SAME = 1u << 30;
constexpr uint32_t VLM_CMD_UPPER_NO_WRITE_ZEROES = 1u << 29;

// NVMe command classes.
constexpr uint8_t VLM_NVME_CLASS_IO = 2;
constexpr uint8_t VLM_NVME_CLASS_IOCTL = 3;

// Driver status of a completed command.
enum VX_DRVRET_E : uint8_t {
    VX_DRVRET_SUCCESS = 1,
    VX_DRVRET_INSUFFICIENT_RESOURCE = 2,
    VX_DRVRET_ILLEGAL_PARAMETER = 3,
    VX_DRVRET_PHBA_TIMEOUT = 4,
    VX_DRVRET_PHBA_ERROR = 5,
    VX_DRVRET_PHBA_BUSY = 6,
    VX_DRVRET_NO_PATH = 7,
    VX_DRVRET_BUS_RESET = 8,
    VX_DRVRET_CMD_ABORTED = 9,
    VX_DRVRET_CMD_TIMEOUT = 10,
    VX_DRVRET_LPM_ERROR = 11,
    VX_DRVRET_FAST_FAIL = 12,
    VX_DRVRET_PHYPATH_ERROR = 13,
    VX_DRVRET_NEED_RETRY = 14,
    VX_DRVRET_UNKNOWN = 15,
    VX_DRVRET_LINK_DOWN = 16,
    VX_DRVRET_DRIVER_NOEXIST = 17,
    VX_DRVRET_AIX_PATH_BUSY = 18,
    VX_DRVRET_AIX_DEVICE_NOT_OPEN = 19,
    VX_DRVRET_AIX_CMDLIST_FULL = 20,
    VX_DRVRET_DEV_PATH_ERROR = 21,
    VX_DRVRET_SENSITIVE_DELAYED = 22,
    VX_DRVRET_BUSY_RETRY = 23,
    VX_DRVRET_REQUEUE = 24,
    VX_DRVRET_REQUEST_ALLOC_FAIL = 25,
    VX_DRVRET_26 = 26,
    VX_DRVRET_NOT_STEADY = 27,
};

// Printed names of the driver statuses 1 to 23, indexed by status minus 1.
constexpr uint32_t VX_DRVRET_NAMED_COUNT = 23;
extern const char *const g_vxDriverErrList[VX_DRVRET_NAMED_COUNT];
// The name of a driver status; "unknown driver status" outside 1 to 23.
const char *VLM_DrvStatusName(uint8_t ucDrvStatus);

struct VLM_CMD_SCSI_RESULT_T {
    uint8_t ucScsiStatus;
    uint8_t ucSenseKey;
    uint8_t ucAsc;
    uint8_t ucAscq;
    uint8_t aucSense[VLM_CMD_SENSE_LEN];
    uint8_t ucSenseLen;
    uint8_t aucCdb[VLM_CMD_CDB_LEN];
    uint8_t ucCdbLen;
};

struct VLM_CMD_NVME_RESULT_T {
    uint32_t uiNvmeStatus;
    uint8_t aucNvmeCmd[VLM_CMD_NVME_CMD_LEN];  // the 64-byte submission entry, little-endian
    uint8_t ucNvmeCmdClass;
};

struct VLM_CMD_T {
    USI_LIST_T stNode;
    USI_WORK_T stWork;
    VLM_CMD_DONE_ENTRY_T astDoneStack[VLM_CMD_DONE_STACK_DEPTH];
    BAL_CMD_SGL_T stSgl;
    uint64_t ullStartTicks;
    uint64_t ullFirstTicks;
    struct {
        uint64_t ullSec;
        uint64_t ullUsec;
    } stBusyClock;
    VLM_VLUN_T *pstVLun;
    void *pUpperData;
    LPM_PRIVATE_CMD_T *pstLpmCmd;
    void *pCallerCtx;
    uint64_t ulRetryTimeStart;
    uint64_t ullBusyTime;
    uint64_t ullBusyCount;
    uint64_t ulSerial;
    uint32_t uiDeferred;
    uint32_t uiDataLen;
    uint32_t uiRealLen;
    uint32_t uiDispatchDelayed;
    int32_t uiRetryCount;
    int32_t iRetryTimeLimit;
    int32_t uiRetryDelay;
    int32_t iConsultValue;
    int32_t iDiskIoRetry;
    int32_t uiScheduleDelay;
    uint32_t uiUpperStatus;
    uint16_t usFlags;
    uint8_t ucDoneDepth;
    uint8_t ucDirection;
    uint8_t ucKind;
    uint8_t ucDrvStatus;
    // SCSI while usFlags bit 9 is clear, NVMe while it is set. The first 32 bits are the SCSI
    // status, sense key, ASC and ASCQ, or the NVMe status.
    union {
        VLM_CMD_SCSI_RESULT_T stScsi;
        VLM_CMD_NVME_RESULT_T stNvme;
    };
    uint8_t ucFirstError;
    uint8_t ucPathSetMode;
    uint32_t uiRefItem;
    uint32_t uiVLunRefItem;
    uint32_t uiSenseFormat;
    uint8_t ucOsHostStatus;
    uint8_t ucOsDriverStatus;
};
static_assert(std::is_standard_layout_v<VLM_CMD_T>);
static_assert(offsetof(VLM_CMD_T, stNode) == 0);
static_assert(offsetof(VLM_CMD_T, stScsi) == offsetof(VLM_CMD_T, stNvme));
static_assert(offsetof(VLM_CMD_T, stScsi.ucScsiStatus) % 4 == 0);

constexpr uint32_t VLM_CMD_REF_NONE = 0xFFFFFFFF;

inline bool VLM_CmdIsNvme(const VLM_CMD_T *pstCmd)
{
    return (pstCmd->usFlags & VLM_CMD_FLAG_NVME) != 0;
}

// Pushes a completion entry. A push past the last entry stops with the platform's panic: it
// would write past the record.
inline void VLM_CmdPushDone(VLM_CMD_T *pstCmd, uint64_t ullArg, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    if (pstCmd->ucDoneDepth >= VLM_CMD_DONE_STACK_DEPTH) {
        MPI_PANIC_HERE();
    }
    pstCmd->astDoneStack[pstCmd->ucDoneDepth].ullArg = ullArg;
    pstCmd->astDoneStack[pstCmd->ucDoneDepth].pfnDone = pfnDone;
    pstCmd->ucDoneDepth++;
}

// Pops the top completion entry and calls it with (command, argument). Popping an empty stack is
// a broken command: it stops with the platform's panic.
inline void VLM_CmdPopDone(VLM_CMD_T *pstCmd)
{
    if (pstCmd->ucDoneDepth == 0 || pstCmd->ucDoneDepth > VLM_CMD_DONE_STACK_DEPTH) {
        MPI_PANIC_HERE();
    }
    pstCmd->ucDoneDepth--;
    VLM_CMD_DONE_ENTRY_T stEntry = pstCmd->astDoneStack[pstCmd->ucDoneDepth];
    stEntry.pfnDone(pstCmd, stEntry.ullArg);
}

// Command stacks and sends.
constexpr uint32_t VLM_DEFAULT_STACK_SIZE = 256;
// A vlun stack with more free commands than this is trimmed back after a while.
constexpr uint32_t VLM_CMD_STACK_EXCESS = 1024;
constexpr uint64_t VLM_CMD_EXCESS_JIFFIES = 3000;
constexpr uint32_t VLM_CMD_TRIM_PER_RUN = 1024;
constexpr int64_t VLM_CMD_CHECK_INTERVAL_MS = 5000;
constexpr uint32_t VLM_FAILOVER_RETRY_PER_RUN = 100;
constexpr int32_t VLM_WORK_KIND = 14;

// The wait record of a synchronous send.
struct VLM_SYNC_CMD_WAIT_T {
    MPI_SPINLOCK_T stLock;
    MPI_EVENT_T stEvent;
    int32_t iDone;
    MPI_SEMAPHORE_T stWaitSem;  // the sleeping side of the event wait
};

MPI_RESULT_E INTF_VLM_Init();
void INTF_VLM_Fini();
MPI_RESULT_E VLM_CmdInit();
void VLM_CmdFini();

VLM_CMD_T *INTF_VLM_VLunCmdAlloc(VLM_VLUN_T *pstVLun);
void INTF_VLM_VLunCmdFree(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
VLM_CMD_T *INTF_VLM_NonVLunCmdAlloc();
void INTF_VLM_NonVLunCmdFree(VLM_CMD_T *pstCmd);
MPI_RESULT_E VLM_NonVLunCmdStackInit();
void VLM_NonVLunCmdStackFini();
MPI_RESULT_E VLM_VLunCmdStackInit(VLM_VLUN_T *pstVLun);
void VLM_VLunCmdStackFini(VLM_VLUN_T *pstVLun);
void VLM_VLunCmdCheckRelease(void *pVLun);
uint64_t VLM_GetNonVLunCmdStackSize();
// A command stack size from the configuration store's common key, or the default.
uint64_t VLM_LookupStackSize(const char *pcKey);

MPI_RESULT_E INTF_VLM_AsynchronousScsiCmd(VLM_CMD_T *pstCmd, uint64_t ullArg,
                                          VLM_CMD_DONE_ROUTINE_T pfnDone);
void VLM_CmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void INTF_VLM_DirectFailRwCmdDone(VLM_CMD_T *pstCmd);
MPI_RESULT_E INTF_VLM_SynchronousScsiCmd(VLM_CMD_T *pstCmd);
void VLM_SynCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
// The wait record of a synchronous send, allocated and ready in *ppstWait; MPI_RET_NO_MEMORY or
// the refusal of one of its primitives otherwise.
MPI_RESULT_E VLM_SyncWaitCreate(VLM_SYNC_CMD_WAIT_T **ppstWait);
// Marks the send done and wakes its sender. It takes only the record's spin lock, so a completion
// may call it where it must not sleep.
void VLM_SyncWaitPost(VLM_SYNC_CMD_WAIT_T *pstWait);
// Sleeps until the send is marked done, checking again every uiRoundMs, then frees the record.
void VLM_SyncWaitEnd(VLM_SYNC_CMD_WAIT_T *pstWait, uint32_t uiRoundMs);
// pDirectCmd is a direct read/write record whose first word is its vlun.
MPI_RESULT_E INTF_VLM_DirectAsyncSendRwCmd(void *pDirectCmd, VLM_CMD_DONE_ROUTINE_T pfnDone);
void INTF_VLM_DirectRwCmdDone(VLM_VLUN_T *pstVLun, uint64_t ullArg, VLM_CMD_DONE_ROUTINE_T pfnDone);
MPI_RESULT_E INTF_VLM_DirectRwCmdInitVxCmd(VLM_CMD_T *pstCmd, void *pReqCtx);

void VLM_INTF_CmdAddToFailoverRetry(VLM_CMD_T *pstCmd);
void VLM_CmdFailoverRetry(void *pVLun);
uint32_t INTF_VLM_VlunClusterChangeStateLock(VLM_VLUN_T *pstVLun);
void INTF_VLM_VlunClusterClearStateLock(VLM_VLUN_T *pstVLun);

#endif

// Records and routines that cross between the base module `varnex` and a driver module
// (`varnex_b`, `varnex_a`): the four records a driver registers, the records each call carries,
// and the nine routines the base module exports. Little-endian, 64-bit pointers.
#ifndef BASE_INTF_H
#define BASE_INTF_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mpi_result.h"

namespace kh {
struct BlockDevice;
struct Request;
struct HwQueue;
struct QueueData;
}  // namespace kh

/* Driver slots of the base module. */
#define OU_EXT_MOD_COUNT 2u
#define OU_EXT_MOD_NAME_LEN 24u

/* Module selectors of the online-upgrade request and of the management-request routing. */
#define OU_MOD_SELECT_PRE 0x6543u
#define OU_MOD_SELECT_POST 0x7689u
#define OU_MOD_SELECT_CURRENT 0x6589u

/* Online-upgrade states; their order is the order of a complete upgrade and of a rollback. */
typedef enum {
    OU_STATE_BEGIN = 22,
    OU_STATE_REBUILDPATH = 23,
    OU_STATE_CHECKPATHINFO = 24,
    OU_STATE_SYNCDATA = 25,
    OU_STATE_CLEARPREMODPATH = 26,
    OU_STATE_CHECKPREMODPATHREMOVE = 27,
    OU_STATE_REMOVEPREMOD = 28,
    OU_STATE_NORMAL = 29,
    OU_STATE_ROLLBACK_CLEARPATH = 30,
    OU_STATE_ROLLBACK_CHECKPATHREMOVE = 31,
    OU_STATE_ROLLBACK_REMOVEPOSTMOD = 32,
    OU_STATE_ONLINEUPGRADEOVER = 33,
} OU_STATE_E;

/* Callers of the synchronisation barrier. */
#define OU_SYNC_WAIT_VLUN_RESERVE 25u
#define OU_SYNC_WAIT_PATH_ATTACH 26u
#define OU_SYNC_WAIT_PATH_REMOVE 27u

/* One routine per family of calls: (type, record, record size) -> a result code, a block
 * status (low byte) or an ioctl return value, as the type says. */
typedef int32_t (*INTF_HANDLE_BY_TYPE_FUNC_T)(uint32_t uiType, void *pData, uint32_t uiSize);

/* Counters filled by a driver's get-all-path-info routine. */
#define OU_PATH_INFO_COUNTERS 9u

/* Online-upgrade routines of a driver module. */
typedef struct {
    char acModName[OU_EXT_MOD_NAME_LEN];                      /* "varnex_a" / "varnex_b" */
    void (*pfnClearAllPath)(void);                            /* let go of every physical path */
    MPI_RESULT_E (*pfnPostModStartSyncData)(void);            /* 1030 = failed */
    uint8_t (*pfnCheckIoZero)(void);                          /* 1 when no physical path is left */
    MPI_RESULT_E (*pfnPreModProcessBarrierList)(void);        /* 1024 done, 1036 not yet */
    MPI_RESULT_E (*pfnGetAllPathInfo)(uint64_t *pullCounters); /* OU_PATH_INFO_COUNTERS u64 */
    MPI_RESULT_E (*pfnPreModGetSyncData)(const char *pcSerial, uint32_t uiSize, void *pBuffer);
    MPI_RESULT_E (*pfnPostModFlushBarrierList)(void *pArg1, void *pArg2);
    void *pReserved;
} OU_BASE_INTF_FUNC_T;

/* Management-request entry: (request code, user address of the request record). */
typedef struct {
    MPI_RESULT_E (*pfnIoctlDispatch)(uint32_t uiCmd, uint64_t ullUserAddress);
    void *pReserved;
} SHELL_BASE_INTF_FUNC_T;

/* Physical-device entry, with the types of PIA_EXT_HANDLE_TYPE_E. */
typedef struct {
    INTF_HANDLE_BY_TYPE_FUNC_T pfnHandleByType;
} PIA_BASE_INTF_FUNC_T;

/* Virtual-disk entry, with the types of VHBA_EXT_HANDLE_TYPE_E. */
typedef struct {
    INTF_HANDLE_BY_TYPE_FUNC_T pfnHandleByType;
} VHBA_BASE_INTF_FUNC_T;

/* ---- Base module to driver: physical devices ---- */
typedef enum {
    PIA_EXT_HANDLE_ATTACH = 0, /* record PIA_ATTACH_INFO_T */
    PIA_EXT_HANDLE_REMOVE = 1, /* record: the device-number text, size: its data length */
    PIA_EXT_HANDLE_CHANGE = 2, /* as remove */
} PIA_EXT_HANDLE_TYPE_E;

#define PIA_DEV_INFO_LEN 128u

typedef struct {
    char acDevInfo[PIA_DEV_INFO_LEN]; /* "major:minor" a blank, then the device information */
    kh::BlockDevice *pstBlockDevice;  /* opened and owned by the base module until the detach */
} PIA_ATTACH_INFO_T;

/* ---- Base module to driver: virtual disks ---- */
typedef enum {
    VHBA_EXT_HANDLE_INIT_REQUEST = 0, /* VHBA_EXT_REQUEST_PARAM_T; result ignored */
    VHBA_EXT_HANDLE_DISPATCH = 1,     /* VHBA_EXT_DISPATCH_PARAM_T; low byte = block status */
    VHBA_EXT_HANDLE_SOFTIRQ_DONE = 2, /* VHBA_EXT_REQUEST_PARAM_T; result ignored */
    VHBA_EXT_HANDLE_BLK_IOCTL = 3,    /* VHBA_EXT_IOCTL_PARAM_T; the ioctl's return value */
    VHBA_EXT_HANDLE_GET_ALIAS = 4,    /* VHBA_EXT_ALIAS_PARAM_T; the name is in the buffer */
    VHBA_EXT_HANDLE_UPDATE_BIND = 5,  /* no record (0, 0) */
    VHBA_EXT_HANDLE_UPDATE_VLUN = 6,  /* the driver's vlun itself as the record, size 0 */
} VHBA_EXT_HANDLE_TYPE_E;

typedef struct {
    void *pExtVlun;
    kh::Request *pstRequest;
} VHBA_EXT_REQUEST_PARAM_T;

/* The two arguments of the block layer's queue call. */
typedef struct {
    kh::HwQueue *pstHctx;
    const kh::QueueData *pstQueueData;
} VHBA_EXT_QUEUE_ARGS_T;

typedef struct {
    void *pExtVlun;
    kh::Request *pstRequest;
    VHBA_EXT_QUEUE_ARGS_T *pstQueueArgs;
} VHBA_EXT_DISPATCH_PARAM_T;

typedef struct {
    void *pExtVlun;
    uint32_t uiMode;
    uint32_t uiCmd;
    uint64_t ullArg;
} VHBA_EXT_IOCTL_PARAM_T;

typedef struct {
    const char *pcSerial;
    uint32_t uiSerialLen;
    uint32_t uiPad0;
    char *pcName;
    uint32_t uiNameSize;
    uint32_t uiPad1;
} VHBA_EXT_ALIAS_PARAM_T;

/* Private area of a virtual-disk request: for SCSI disks the driver's command follows the
 * pass-through part the block layer needs; for NVMe disks it starts the area. The first u32 of
 * the driver's command is the index of the driver that dispatched the request. */
#define VHBA_BASE_SCSI_CMD_SIZE 752u
#define VHBA_BASE_SCSI_CMD_OFFSET 544u
#define VHBA_BASE_NVME_CMD_SIZE 112u
#define VHBA_BASE_NVME_CMD_OFFSET 0u

/* ---- Driver to base module: virtual disks ---- */
typedef enum {
    VHBA_BASE_HANDLE_ATTACH = 0,
    VHBA_BASE_HANDLE_DETACH = 1,
    VHBA_BASE_HANDLE_LOCK_FOR_DETACH = 2,
    VHBA_BASE_HANDLE_UNLOCK_FOR_DETACH = 3,
    VHBA_BASE_HANDLE_RESTORE = 4,
    VHBA_BASE_HANDLE_DELETE_BLKDEV = 5,
    VHBA_BASE_HANDLE_RESET_CAPACITY = 6,
    VHBA_BASE_HANDLE_UPDATE_VLUN_INFO = 7,
    VHBA_BASE_HANDLE_BUTT
} VHBA_BASE_HANDLE_TYPE_E;

#define VHBA_SERIAL_LEN 33u /* 32 characters and a NUL */
#define VHBA_ALIAS_LEN 32u
#define VHBA_PROTOCOL_SCSI 0u
#define VHBA_PROTOCOL_NVME 1u
#define VHBA_QUEUE_TYPE_SINGLE 0u
#define VHBA_QUEUE_TYPE_MQ 1u

/* Queue settings of a virtual disk's multi-queue request queue. */
typedef struct {
    uint32_t uiQueueDepth;
    int32_t iNumaNode;
    uint32_t uiFlags;       /* the block layer's tag-set flags */
    uint32_t uiHwQueueNum;
} VHBA_EXT_MQ_SETUP_T;

typedef struct {
    uint32_t uiIndex;                   /* in: the calling driver's slot index */
    uint8_t ucWwnType;                  /* in (attach) */
    uint8_t aucPad0[3];
    void *pstExtVlun;                   /* in (attach, restore): the driver's vlun */
    char aucSn[VHBA_SERIAL_LEN];        /* in: the key of the disk */
    char aucAlias[VHBA_ALIAS_LEN];      /* out (attach, restore): the block device's name */
    uint8_t ucProtocol;                 /* in (attach, restore): VHBA_PROTOCOL_* */
    uint8_t aucPad1[6];
    uint64_t ullCapacity;               /* in (attach, reset capacity): 512-byte sectors */
    uint32_t uiQueueType;               /* in (attach, restore): VHBA_QUEUE_TYPE_* */
    uint8_t aucPad2[4];
    VHBA_EXT_MQ_SETUP_T *pstMqSetup;    /* in (attach, restore) */
    void *pBaseVlun;                    /* out (attach, restore): the base module's record */
} VHBA_BASE_VLUN_PARAM_T;

/* ---- Driver to base module: physical devices ---- */
typedef enum {
    PIA_BASE_HANDLE_GET_CALL_COUNT = 0, /* record PIA_BASE_CALL_COUNT_T */
} PIA_BASE_HANDLE_TYPE_E;

typedef struct {
    uint32_t uiIndex; /* in: slot index */
    uint32_t uiCount; /* out: calls still inside that slot's driver */
} PIA_BASE_CALL_COUNT_T;

/* The base module's version 31.2.48: 31 in bits 22-31, 2 in bits 12-21, 48 in bits 0-11. */
#define VX_BASE_VERSION ((31u << 22) | (2u << 12) | 48u)

/* ---- Routines exported by the base module ---- */
extern "C" {
MPI_RESULT_E INTF_OU_PlusExtModIntfFuncRegister(const OU_BASE_INTF_FUNC_T *pstOuFunc,
                                                const SHELL_BASE_INTF_FUNC_T *pstShellFunc,
                                                const PIA_BASE_INTF_FUNC_T *pstPiaFunc,
                                                const VHBA_BASE_INTF_FUNC_T *pstVhbaFunc,
                                                uint32_t *puiIndex);
void INTF_OU_PlusExtModUnRegister(uint32_t uiIndex);
MPI_RESULT_E INTF_OU_PlusGetPreModSyncData(const char *pcSerial, uint32_t uiSize, void *pBuffer);
MPI_RESULT_E INTF_OU_PlusFlushPostModBarrierList(void *pArg1, void *pArg2);
void INTF_OU_PlusDecreaseSyncDataWaitProcessCount(void);
int32_t INTF_OU_BaseHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);
int32_t INTF_VHBA_BaseHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);
int32_t INTF_PIA_BaseHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);
uint32_t INTF_BASE_GetVxVersion(void);
}

/* Layouts: every record above is fixed by its offsets. */
static_assert(std::is_standard_layout_v<OU_BASE_INTF_FUNC_T> && sizeof(OU_BASE_INTF_FUNC_T) == 88);
static_assert(offsetof(OU_BASE_INTF_FUNC_T, pfnClearAllPath) == 24 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnPostModStartSyncData) == 32 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnCheckIoZero) == 40 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnPreModProcessBarrierList) == 48 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnGetAllPathInfo) == 56 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnPreModGetSyncData) == 64 &&
              offsetof(OU_BASE_INTF_FUNC_T, pfnPostModFlushBarrierList) == 72 &&
              offsetof(OU_BASE_INTF_FUNC_T, pReserved) == 80);
static_assert(std::is_standard_layout_v<SHELL_BASE_INTF_FUNC_T> &&
              sizeof(SHELL_BASE_INTF_FUNC_T) == 16);
static_assert(std::is_standard_layout_v<PIA_BASE_INTF_FUNC_T> && sizeof(PIA_BASE_INTF_FUNC_T) == 8);
static_assert(std::is_standard_layout_v<VHBA_BASE_INTF_FUNC_T> &&
              sizeof(VHBA_BASE_INTF_FUNC_T) == 8);
static_assert(std::is_standard_layout_v<PIA_ATTACH_INFO_T> && sizeof(PIA_ATTACH_INFO_T) == 136 &&
              offsetof(PIA_ATTACH_INFO_T, pstBlockDevice) == 128);
static_assert(sizeof(VHBA_EXT_REQUEST_PARAM_T) == 16 && sizeof(VHBA_EXT_QUEUE_ARGS_T) == 16);
static_assert(sizeof(VHBA_EXT_DISPATCH_PARAM_T) == 24 &&
              offsetof(VHBA_EXT_DISPATCH_PARAM_T, pstQueueArgs) == 16);
static_assert(sizeof(VHBA_EXT_IOCTL_PARAM_T) == 24 && offsetof(VHBA_EXT_IOCTL_PARAM_T, uiMode) == 8 &&
              offsetof(VHBA_EXT_IOCTL_PARAM_T, uiCmd) == 12 &&
              offsetof(VHBA_EXT_IOCTL_PARAM_T, ullArg) == 16);
static_assert(sizeof(VHBA_EXT_ALIAS_PARAM_T) == 32 && offsetof(VHBA_EXT_ALIAS_PARAM_T, uiSerialLen) == 8 &&
              offsetof(VHBA_EXT_ALIAS_PARAM_T, pcName) == 16 &&
              offsetof(VHBA_EXT_ALIAS_PARAM_T, uiNameSize) == 24);
static_assert(std::is_standard_layout_v<VHBA_EXT_MQ_SETUP_T> && sizeof(VHBA_EXT_MQ_SETUP_T) == 16);
static_assert(std::is_standard_layout_v<VHBA_BASE_VLUN_PARAM_T> &&
              sizeof(VHBA_BASE_VLUN_PARAM_T) == 120);
static_assert(offsetof(VHBA_BASE_VLUN_PARAM_T, ucWwnType) == 4 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, pstExtVlun) == 8 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, aucSn) == 16 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, aucAlias) == 49 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, ucProtocol) == 81 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, ullCapacity) == 88 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, uiQueueType) == 96 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, pstMqSetup) == 104 &&
              offsetof(VHBA_BASE_VLUN_PARAM_T, pBaseVlun) == 112);
static_assert(sizeof(PIA_BASE_CALL_COUNT_T) == 8 && offsetof(PIA_BASE_CALL_COUNT_T, uiCount) == 4);
static_assert(VX_BASE_VERSION == 0x07C02030u);

#endif

// The virtual-disk layer of the driver: one record per attached vlun, the request context kept in
// each block request, the direct read/write record, the entry the base module calls, the hook
// routines registered with the vlun manager and the alias binding file.
#ifndef VHBA_EXT_H
#define VHBA_EXT_H

#include <cstdint>

#include "base_intf.h"
#include "mpi.h"
#include "usi_list.h"

struct VLM_VLUN_T;
struct VLM_CMD_T;
struct VHBA_EXT_QUEUE_OPS_T;
struct VHBA_EXT_VLUN_T;

namespace kh {
struct Request;
}

enum VHBA_EXT_VLUN_STATE_E : int32_t {
    VHBA_EXT_VLUN_CREATED = 9,
    VHBA_EXT_VLUN_ATTACHED = 10,
    VHBA_EXT_VLUN_DETACHING = 11,
};

// Block statuses of the block layer.
constexpr uint8_t VHBA_BLK_STS_OK = 0;
constexpr uint8_t VHBA_BLK_STS_NEXUS = 6;
constexpr uint8_t VHBA_BLK_STS_RESOURCE = 9;
constexpr uint8_t VHBA_BLK_STS_IOERR = 10;
// The direct road did not take the request.
constexpr uint8_t VHBA_DIRECT_NOT_TAKEN = 1;

// Operations of slot 8 of the hook.
constexpr uint32_t VHBA_EXT_OP_SYNC_DISK_ATTR = 8961;
constexpr uint32_t VHBA_EXT_OP_SET_BUSY = 8962;

struct VHBA_EXT_VLUN_T {
    USI_LIST_T stList;
    MPI_SPINLOCK_T stLock;
    MPI_ATOMIC_T stRefCnt;
    MPI_ATOMIC_T stState;
    uint32_t uiVLunId;
    VLM_VLUN_T *pstVLun;
    char aucSn[VHBA_SERIAL_LEN];
    char aucAlias[VHBA_ALIAS_LEN];
    uint8_t ucCheckBusy;
    void *pBaseVlun;
    uint8_t ucProtocol;
    uint32_t uiNsid;
    uint32_t uiQueueType;
    const VHBA_EXT_QUEUE_OPS_T *pstQueueOps;
    VHBA_EXT_MQ_SETUP_T *pstMqSetup;
};

struct VHBA_EXT_REQUEST_CTX_T {
    uint32_t uiWorkIndex;
    kh::Request *pstRequest;
    kh::Request *pstClone;
    VHBA_EXT_VLUN_T *pstExtVlun;
    uint8_t ucBlkStatus;
    uint32_t uiDoneLen;
    uint32_t uiDataLen;
    VLM_VLUN_T *pstVLun;
    void *pstPath;
    uint64_t ullStartTicks;
    void *pfnDirectDone;
    // While the dispatcher is inside the command-road send: its own flag, on its stack, that an
    // immediate requeue sets instead of completing the request. The dispatcher reads nothing of
    // the request after the send but that flag: the request may have ended and been reused.
    uint8_t *pucRequeued;
    // The in-flight slot the direct road's path selection counted the request on; its end is
    // counted back there.
    uint8_t ucPathSlot;
    // 1 while the request is counted among the build's requests in flight (vhba_ext_inflight.h).
    uint8_t ucInFlight;
};
static_assert(offsetof(VHBA_EXT_REQUEST_CTX_T, uiWorkIndex) == 0);
static_assert(sizeof(VHBA_EXT_REQUEST_CTX_T) <= VHBA_BASE_NVME_CMD_SIZE);
static_assert(VHBA_BASE_SCSI_CMD_OFFSET + sizeof(VHBA_EXT_REQUEST_CTX_T) <= VHBA_BASE_SCSI_CMD_SIZE);

struct VHBA_EXT_DIRECT_RW_CMD_T {
    VLM_VLUN_T *pstVLun;  // first word: the direct send reads its vlun from here
    uint32_t uiDirection;
    uint64_t ullSector;
    uint64_t ullLength;
    uint64_t ullStartTicks;
    uint8_t ucSuccess;
    VHBA_EXT_REQUEST_CTX_T *pstReqCtx;
};

// Queue operations of a virtual disk's queue type.
struct VHBA_EXT_QUEUE_OPS_T {
    uint8_t (*pfnDispatchCmd)(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_QUEUE_ARGS_T *pstArgs);
    void (*pfnCompleteCmd)(kh::Request *pstRq, uint8_t ucStatus, VHBA_EXT_REQUEST_CTX_T *pstCtx);
    void (*pfnSoftirqDone)(kh::Request *pstRq, VHBA_EXT_REQUEST_CTX_T *pstCtx);
    void (*pfnReleaseQueue)(VHBA_EXT_VLUN_T *pstExtVlun);
    void (*pfnStopQueue)(VHBA_EXT_VLUN_T *pstExtVlun);
    void (*pfnStartQueue)(VHBA_EXT_VLUN_T *pstExtVlun);
};

// Layer entry and start.
int32_t VHBA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);
void INTF_VHBA_ExtInitBaseIntfFunc(VHBA_BASE_INTF_FUNC_T *pstFunc);
MPI_RESULT_E INTF_VHBA_ExtInit();
void INTF_VHBA_ExtFini();
MPI_RESULT_E INTF_VHBA_ExtPreModProcessBarrierList();
MPI_RESULT_E INTF_VHBA_ExtPostModFlushBarrierlist(void *pArg1, void *pArg2);
void INTF_VHBA_ExtInitRequest(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
uint8_t INTF_VHBA_ExtDispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_QUEUE_ARGS_T *pstArgs);
void INTF_VHBA_ExtSoftirqDone(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
int32_t INTF_VHBA_ExtHandleBlkIoctl(VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode, uint32_t uiCmd, uint64_t ullArg);
uint8_t VHBA_ExtMqDispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_QUEUE_ARGS_T *pstArgs);
uint8_t VHBA_EXT_MqSend(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_REQUEST_CTX_T *pstCtx);
uint8_t VHBA_EXT_DirectDispatchRwCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
uint8_t VHBA_EXT_DispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
uint8_t VHBA_EXT_DirectCmdCheckValid(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
void VHBA_EXT_DirectRwCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void VHBA_EXT_AsyncCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void VHBA_EXT_CompleteCmd(kh::Request *pstRq, uint8_t ucStatus, uint16_t usFlags);
MPI_RESULT_E VHBA_EXT_VlunHookInitDirectRwVxCmd(VLM_CMD_T *pstCmd, void *pReqCtx);
// The request context of a request of this protocol.
VHBA_EXT_REQUEST_CTX_T *VHBA_EXT_GetReqCtx(uint8_t ucProtocol, kh::Request *pstRq);

// Devices.
MPI_RESULT_E INTF_VHBA_ExtDeviceInit();
void INTF_VHBA_ExtDeviceFini();
MPI_RESULT_E VHBA_EXT_VlunHookAttach(VLM_VLUN_T *pstVLun);
MPI_RESULT_E VHBA_EXT_VlunHookDetach(VLM_VLUN_T *pstVLun);
MPI_RESULT_E VHBA_EXT_VlunHookCmdConstructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
void VHBA_EXT_VlunHookCmdDestructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
MPI_RESULT_E VHBA_EXT_VlunHookResetCapacity(VLM_VLUN_T *pstVLun, uint64_t ullSectors);
MPI_RESULT_E VHBA_EXT_VlunHookExecuteForVLun(uint64_t ullVLun, uint32_t uiOp, uint64_t ullArg);
MPI_RESULT_E VHBA_EXT_IoctlVlunDevCtl(void *pRecord);
void INTF_VHBA_ExtUpdateVlunInfo(void *pExtVlun);
MPI_RESULT_E INTF_VHBA_ExtGetAllPathInfo(uint64_t *pullCounters);
MPI_RESULT_E INTF_VHBA_ExtPreModGetSyncData(const char *pcSerial, uint32_t uiSize, void *pBuffer);
MPI_RESULT_E INTF_VHBA_ExtPostModStartSyncData();
VHBA_EXT_VLUN_T *VHBA_EXT_LookupVlunByCmp(const void *pKey,
                                          bool (*pfnCmp)(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey));
void VHBA_EXT_PutVlun(VHBA_EXT_VLUN_T *pstExtVlun);
bool VHBA_EXT_CmpVlmVlunId(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey);
bool VHBA_EXT_CmpVlunSn(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey);
bool VHBA_EXT_CmpVlunName(const VHBA_EXT_VLUN_T *pstExtVlun, const void *pKey);
uint32_t VHBA_EXT_LookUpAllVluns(VHBA_EXT_VLUN_T **ppstVluns, uint32_t uiCapacity);
// Records attached now; for tests and the upgrade counters.
uint32_t VHBA_EXT_VlunCount();

// Alias binding file.
void INTF_VHBA_InitBindDevInfo();
void INTF_VHBA_FiniBindDevInfo();
void INTF_VHBA_ExtUpdateBindInfo();
void INTF_VHBA_ExtGetVlunAliasBySn(const char *pcWwn, uint32_t uiWwnLen, char *pcAlias, int32_t iSize);
// Alias number n: "varnex" and n in bijective base 26 (a .. z, aa ..).
void VHBA_EXT_AliasOfNumber(uint32_t uiNumber, char *pcAlias, uint32_t uiSize);

#endif

// The base vlun: the base module's record of one virtual disk, with its block device, request
// queue and the driver vlun of each slot; and the routines the virtual-disk sources share.
#ifndef VHBA_BASE_VLUN_H
#define VHBA_BASE_VLUN_H

#include <atomic>
#include <cstdint>

#include "base_intf.h"
#include "mpi.h"
#include "shell_base_list.h"

namespace kh {
struct Gendisk;
struct RequestQueue;
struct Request;
struct TagSet;
}  // namespace kh

enum : int32_t {
    VHBA_VLUN_STATE_CREATED = 9,
    VHBA_VLUN_STATE_ATTACHED = 10,
    VHBA_VLUN_STATE_REMOVING = 11,  // locked for detach: no new open
};

#define VHBA_DISK_MINORS 16u
#define VHBA_MINOR_LIMIT (1u << 20)

struct VHBA_BASE_VLUN_T;

struct VHBA_BASE_QUEUE_OPS_T {
    MPI_RESULT_E (*pfnInitQueue)(VHBA_BASE_VLUN_T *pstVlun, const VHBA_BASE_VLUN_PARAM_T *pstParam);
    void (*pfnReleaseQueue)(VHBA_BASE_VLUN_T *pstVlun);
};

struct VHBA_BASE_DEV_MINOR_T {
    BASE_LIST_T stList;
    uint32_t uiFirstMinor;
    uint8_t ucFree;
};

struct VHBA_BASE_VLUN_T {
    BASE_LIST_T stList;
    MPI_SPINLOCK_T stLock;      // state and open count against open, release and attributes
    MPI_ATOMIC_T stRefCount;    // lookups and opens
    MPI_ATOMIC_T stOpenCount;
    MPI_ATOMIC_T stAttachCount;
    MPI_ATOMIC_T stState;
    kh::Gendisk *pstDisk;
    kh::BlockDevice *pstBdev;  // the whole disk's block device, while the disk exists
    uint64_t ullCapacity;
    char acName[VHBA_ALIAS_LEN];
    uint8_t ucProtocol;
    kh::RequestQueue *pstQueue;
    uint32_t uiQueueType;
    kh::TagSet **ppstQueuePrivate;  // the 8-byte record holding the tag set
    const VHBA_BASE_QUEUE_OPS_T *pstQueueOps;
    char acSn[VHBA_SERIAL_LEN];
    uint8_t ucWwnType;
    std::atomic<void *> apExtVlun[OU_EXT_MOD_COUNT];  // read by the I/O road without a lock
    VHBA_BASE_DEV_MINOR_T *pstMinor;
    uint8_t ucGroupCreated;
};

// Block devices (vhba_base_blkdev.cpp).
MPI_RESULT_E INTF_VHBA_BaseDeviceInit();
void INTF_VHBA_BaseDeviceFini();
MPI_RESULT_E VHBA_BASE_VlunCreateBlkDevice(VHBA_BASE_VLUN_T *pstVlun,
                                           const VHBA_BASE_VLUN_PARAM_T *pstParam);
void VHBA_BASE_VlunDeleteBlkDevice(VHBA_BASE_VLUN_T *pstVlun);
void VHBA_BASE_SetDiskCapacity(VHBA_BASE_VLUN_T *pstVlun);

// Request queues (vhba_base_queue.cpp).
MPI_RESULT_E VHBA_BASE_QueueInit();
void VHBA_BASE_QueueFini();
MPI_RESULT_E VHBA_BaseInitQueue(VHBA_BASE_VLUN_T *pstVlun, const VHBA_BASE_VLUN_PARAM_T *pstParam);
void VHBA_BaseFlushQueue(VHBA_BASE_VLUN_T *pstVlun);
void VHBA_BaseReleaseQueue(VHBA_BASE_VLUN_T *pstVlun);

// Vluns (vhba_base_vlun.cpp): the remaining ones are removed when the module stops.
MPI_RESULT_E VHBA_BASE_VlunListInit();
void VHBA_BASE_VlunListFini();

// Calls into the drivers (vhba_base_adapt.cpp); each falls back as the caller needs when the
// slot or the driver vlun is missing.
void VHBA_BaseAdptInitRequest(VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq);
uint8_t VHBA_BaseAdptDispatchCmd(VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq,
                                 VHBA_EXT_QUEUE_ARGS_T *pstArgs);
bool VHBA_BaseAdptSoftirqDone(uint32_t uiIndex, VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq);
int32_t VHBA_BaseAdptBlkIoctl(VHBA_BASE_VLUN_T *pstVlun, uint32_t uiMode, uint32_t uiCmd,
                              uint64_t ullArg);
void VHBA_BaseAdptGetAlias(const char *pcSerial, char *pcName, uint32_t uiSize);
void VHBA_BaseAdptUpdateVlunInfo(uint32_t uiIndex, void *pExtVlun);

#endif

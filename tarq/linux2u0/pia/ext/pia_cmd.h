// The adapter's context of one driver command on the command road, and the roads that carry it
// (clone of a virtual-disk request, private request, end of a command that never reached the
// device) with the SCSI result translations the protocol end routines call.
#ifndef PIA_CMD_H
#define PIA_CMD_H

#include <cstdint>

#include "khost/blk_mq.h"
#include "khost/sched.h"
#include "mpi.h"
#include "vlm_cmd.h"

struct LPM_PATH_T;

typedef void (*PIA_CMD_DONE_T)(VLM_CMD_T *pstCmd, uint64_t ullArg);

struct PIA_CMD_T {
    VLM_CMD_T *pstCmd;
    uint64_t ullDoneArg;
    PIA_CMD_DONE_T pfnDone;         // called exactly once per send
    kh::Request *pstSrcRequest;     // clone road: the virtual disk's request
    kh::Request *pstRequest;        // the clone or private request in flight
    uint32_t uiDoneBytes;
    uint8_t ucCloneError;
    kh::NvmeCommand stNvmeCmd;      // what a private NVMe request carries to the NVMe driver
    LPM_PATH_T *pstPath;            // the logical path of the send (the NVMe roads read it)
};

// The front pad the bio set places before every clone bio: the source bio and the clone's owner
// (the command's context on the command road, the request context on the direct road).
struct PIA_CLONE_BIO_INFO_T {
    kh::Bio *pstSrcBio;
    void *pOwner;
};
static_assert(sizeof(PIA_CLONE_BIO_INFO_T) == 16);

// A clone request released by the worker "kvxwork-rqf" in process context.
struct PIA_WORK_T {
    kh::KThreadWork stWork;
    kh::Request *pstClone;
};

struct LPM_PRIVATE_CMD_T;

// The bio set of the clone roads (null before start).
// Bios of the clones' bio set, and entries of its integrity pool.
constexpr uint32_t PIA_BIO_POOL_SIZE = 1024;
kh::BioSet *PIA_GetBioSet();

// Starts of the clone road (bio set, caches, worker), called by the adapter's start row.
MPI_RESULT_E PIA_BioSetInit();
void PIA_BioSetFini();
MPI_RESULT_E PIA_CacheInit();
void PIA_CacheFini();
MPI_RESULT_E PIA_WorkInit();
void PIA_WorkFini();

// Sends a command on the logical path bound in its private part: every outcome ends in exactly
// one call of pfnDone. A missing command or routine is logged and nothing is called.
void INTF_PIA_AsynchronouScsiCmd(VLM_CMD_T *pstCmd, uint64_t ullDoneArg, PIA_CMD_DONE_T pfnDone);
// The same with the context and path given (the command layer's door and in-process tests).
void PIA_SendCmdOnPath(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath,
                       uint64_t ullDoneArg, PIA_CMD_DONE_T pfnDone);
MPI_RESULT_E INTF_PIA_PrivateCmdInitialize(LPM_PRIVATE_CMD_T *pstLpmCmd);
void INTF_PIA_PrivateCmdDestroy(LPM_PRIVATE_CMD_T *pstLpmCmd);

// The direct read/write road: pDirectCmd is the virtual disk's direct record. 1024 sent, 1033
// busy (requeue), 1068 no request, 1030 failed.
MPI_RESULT_E INTF_PIA_DirectAsyncSendRwCmd(void *pDirectCmd, LPM_PATH_T *pstPath,
                                           PIA_CMD_DONE_T pfnDirectDone);
// A failed direct attempt that became a command: its outcome into the command, clone released.
void INTF_PIA_DirectFailRwCmdDone(VLM_CMD_T *pstCmd);
// Releases a clone request (unprepare, put).
void PIA_ReleaseClone(kh::Request *pstClone);
// Releases a clone from process context through "kvxwork-rqf" (at once without a work item).
void PIA_PutCloneRequestLater(kh::Request *pstClone);

// Roads of the command send.
void PIA_AsynchronousVhbaCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, LPM_PATH_T *pstPath);
void PIA_AsynchronousPrivateCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev);
// Ends a command that never reached the device (iAllocErr: the request allocation's error or 0).
void PIA_CompleteCmd(PIA_CMD_T *pstPiaCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                     int32_t iAllocErr);

// SCSI result translations used by the SCSI end routines.
void PIA_TransfferRequestScsiError(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus);
void PIA_CheckQueueLimits(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus);
void PIA_TransfferRequestNoScsiResult(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue,
                                      uint32_t uiResult);
void PIA_TransfferScsiRequestInnerError(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue,
                                        uint8_t ucBlkStatus, int32_t iAllocErr);
// A 32-bit SCSI result into a driver status and SCSI status (0xFF when the result has none).
void PIA_TransfferIoStatus(uint32_t uiResult, uint8_t *pucDrvStatus, uint8_t *pucScsiStatus);
// The status byte first: SUCCESS with a non-zero status byte, else the fallback status.
void PIA_ConvertPriorByStatusByte(uint8_t ucStatusByte, uint8_t *pucDrvStatus, uint8_t *pucScsiStatus,
                                  uint8_t ucFallback);
// A block status reported with GOOD SCSI status into a driver status.
uint8_t PIA_ConvertBlkError(uint8_t ucBlkStatus);

#endif

// The adapter's context of one driver command on the command road, and the roads that carry it
// (clone of a virtual-disk request, private request, end of a command that never reached the
// device) with the SCSI result translations the protocol end routines call.
#ifndef PIA_CMD_H
#define PIA_CMD_H

#include <cstdint>

#include "khost/blk_mq.h"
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
    LPM_PATH_T *pstPath;            // the logical path the command is sent on
};

// Starts of the clone road (bio set, caches, worker), called by the adapter's start row.
MPI_RESULT_E PIA_BioSetInit();
void PIA_BioSetFini();
MPI_RESULT_E PIA_CacheInit();
void PIA_CacheFini();
MPI_RESULT_E PIA_WorkInit();
void PIA_WorkFini();

// Sends a command on a logical path: every outcome ends in exactly one call of pfnDone.
void INTF_PIA_AsynchronouScsiCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath,
                                 uint64_t ullDoneArg, PIA_CMD_DONE_T pfnDone);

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

#endif

// The queue setup and the protocol operations (0 SCSI, 1 NVMe) of the virtual disks.
#ifndef VHBA_EXT_QUEUE_H
#define VHBA_EXT_QUEUE_H

#include <cstdint>

#include "mpi.h"
#include "vhba_ext.h"

struct LPM_PATH_T;
namespace kh {
struct QueueLimits;
}

// Queue setup by queue type: fills the record's queue operations and multi-queue setup.
MPI_RESULT_E VHBA_ExtInitQueue(VHBA_EXT_VLUN_T *pstExtVlun, VHBA_BASE_VLUN_PARAM_T *pstParam);
MPI_RESULT_E VHBA_EXT_QueueInit();
// The multi-queue setup of a virtual disk from the tag set {queues, depth, node, flags} of its
// first physical device.
void VHBA_ExtMqSetupFromTagSet(const uint32_t auiTagSet[4], uint32_t uiCpus, VHBA_EXT_MQ_SETUP_T *pstSetup);
void VHBA_EXT_QueueFini();

// Protocol operations (0 SCSI, 1 NVMe).
void VHBA_ExtProtocolInitRequest(uint8_t ucProtocol, kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun);
MPI_RESULT_E VHBA_ExtProtocolInitVxCmd(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                       VHBA_EXT_REQUEST_CTX_T *pstCtx);
void VHBA_ExtProtocolUpdateOriginalError(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                         uint32_t *puiStatus);
int32_t VHBA_ExtProtocolHandleBlkIoctl(uint8_t ucProtocol, VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode,
                                       uint32_t uiCmd, uint64_t ullArg);
// The NVMe ioctls of a virtual disk (NVME_IOCTL_ID, SUBMIT_IO, ADMIN_CMD, IO_CMD, others passed on).
int32_t VHBA_EXT_NvmeHandleBlkIoctrl(VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode, uint32_t uiCmd, uint64_t ullArg);
void VHBA_ExtProtocolSetQueueAttribute(uint8_t ucProtocol, kh::QueueLimits *pstLimits);

#endif

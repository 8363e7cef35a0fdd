// Transport-dependent operations of the physical path adapter: one table of eleven operations
// per protocol (SCSI at index 0, NVMe at 1) and the dispatchers that pick the table.
#ifndef PIA_PROTOCOL_H
#define PIA_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base_intf.h"
#include "kcf.h"
#include "pia_cmd.h"

struct LPM_PATH_T;

struct PIA_PROTOCOL_OPS_T {
    MPI_RESULT_E (*pfnCheckTakeover)(PIA_ATTACH_INFO_T *pstInfo);
    MPI_RESULT_E (*pfnSetPathHctl)(LPM_PATH_T *pstPath, PIA_ATTACH_INFO_T *pstInfo,
                                   kh::BlockDevice *pstBdev);
    void (*pfnSendCmd)(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                       LPM_PATH_T *pstPath);
    kh::Request *(*pfnGetPrivRequest)(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd,
                                      kh::BlockDevice *pstBdev, uint8_t *pucBlkStatus,
                                      int32_t *piAllocErr);
    void (*pfnEndCloneRequest)(VLM_CMD_T *pstCmd, kh::Request *pstClone, uint8_t ucBlkStatus);
    void (*pfnEndPrivRequest)(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus);
    void (*pfnEndUnissueRequest)(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue,
                                 uint8_t ucBlkStatus, int32_t iAllocErr);
    // 1024, or 1030 when the clone cannot carry the source (its caller then ends the command
    // with block status 10 and ILLEGAL_PARAMETER).
    MPI_RESULT_E (*pfnInitCloneRequest)(kh::Request *pstClone, kh::Request *pstSource);
    uint8_t (*pfnNeedTransPrivHandle)(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath);
    MPI_RESULT_E (*pfnHandleTransPrivReq)(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                                          uint32_t uiNsid);
    MPI_RESULT_E (*pfnEndTransPrivReq)(PIA_CMD_T *pstPiaCmd);
};

extern const PIA_PROTOCOL_OPS_T g_piaScsiProtocolOps;
extern const PIA_PROTOCOL_OPS_T g_piaNvmeProtocolOps;
extern const PIA_PROTOCOL_OPS_T *const g_piaProtocolOps[2];
extern uint32_t g_piaCanTakeOverScsiDev;

// The pass-through record of an NVMe ioctl command, in the command's data buffer.
struct PIA_NVME_IOCTL_REC_T {
    uint32_t uiMode;
    uint32_t uiCmd;
    uint64_t ullArg;
    int32_t iResult;
    uint32_t uiPad;
};
static_assert(std::is_standard_layout_v<PIA_NVME_IOCTL_REC_T> && sizeof(PIA_NVME_IOCTL_REC_T) == 24);
static_assert(offsetof(PIA_NVME_IOCTL_REC_T, iResult) == 16);

// NVMe status to block status, as the host NVMe driver completes its requests.
struct PIA_NVME_STATUS_MAP_T {
    uint16_t usNvmeStatus;
    uint8_t ucBlkStatus;
};
constexpr uint32_t PIA_NVME_STATUS_COUNT = 19;
extern const PIA_NVME_STATUS_MAP_T g_NvmeStatusList[PIA_NVME_STATUS_COUNT];
uint8_t PIA_NvmeStatusToBlkStatus(uint32_t uiNvmeStatus);

MPI_RESULT_E INTF_PIA_ProtocolInit();
void INTF_PIA_ProtocolFini();
MPI_RESULT_E PIA_ProtocolParseType(PIA_ATTACH_INFO_T *pstInfo, uint8_t *pucProtocol);
MPI_RESULT_E PIA_ProtocolDeviceIsSupport(KCF_VENDOR_KEY_T *pstVendor);

// Dispatchers: the first three take the protocol from the caller, the rest from the command.
MPI_RESULT_E PIA_ProtocolCheckTakeover(uint8_t ucProtocol, PIA_ATTACH_INFO_T *pstInfo);
MPI_RESULT_E PIA_ProtocolSetPathHctl(uint8_t ucProtocol, LPM_PATH_T *pstPath,
                                     PIA_ATTACH_INFO_T *pstInfo, kh::BlockDevice *pstBdev);
MPI_RESULT_E PIA_ProtocolInitCloneRequest(uint8_t ucProtocol, kh::Request *pstClone,
                                          kh::Request *pstSource);
void PIA_ProtocolSendCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                         LPM_PATH_T *pstPath);
kh::Request *PIA_ProtocolGetPrivRequest(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd,
                                        kh::BlockDevice *pstBdev, uint8_t *pucBlkStatus,
                                        int32_t *piAllocErr);
void PIA_ProtocolEndCloneRequest(VLM_CMD_T *pstCmd, kh::Request *pstClone, uint8_t ucBlkStatus);
void PIA_ProtocolEndPrivRequest(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus);
void PIA_ProtocolEndUnissueReq(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                               int32_t iAllocErr);
uint8_t PIA_ProtocolNeedTransPrivHandle(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath);
MPI_RESULT_E PIA_ProtocolHandleTransPrivReq(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                                            uint32_t uiNsid);
MPI_RESULT_E PIA_ProtocolEndTransPrivReq(PIA_CMD_T *pstPiaCmd);

// Clears the last logged failure of the taken-over device of a disk (a good probe came back).
void PIA_ClearLastFailOfDisk(kh::Gendisk *pstDisk);
// The taken-over device of a disk, with a lookup reference (PIA_LookdownPath), or null.
struct PIA_PATH_T;
PIA_PATH_T *PIA_LookupPathByDisk(kh::Gendisk *pstDisk);

// NVMe helpers shared by the NVMe files.
// The controller state decides a failed allocation: 9 when it reads "live", 10 otherwise.
uint8_t PIA_NvmeGetBlkErrorByCtrlState(kh::Gendisk *pstDisk);
void PIA_NvmeTransfferRequestError(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus);
// Translates an NVMe completion status into the command (no request: no expiry).
void PIA_NvmeParseRequestError(VLM_CMD_T *pstCmd, uint8_t ucBlkStatus, uint32_t uiNvmeStatus,
                               bool bExpired);
void PIA_NvmeSendIoctlCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev);
// Discard translation: a discard on an array above version 2.16 goes out as the vendor
// dataset-management command 0xC5 with one range per bio.
uint8_t PIA_NvmeNeedTransPrivHandle(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath);
MPI_RESULT_E PIA_NvmeHandleTransPrivReq(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, uint32_t uiNsid);
MPI_RESULT_E PIA_NvmeEndTransPrivReq(PIA_CMD_T *pstPiaCmd);
// Maps every buffer of the command's data into the request.
int32_t PIA_MapCmdBuffer(VLM_CMD_T *pstCmd, kh::Request *pstRequest, kh::RequestQueue *pstQueue);

#endif

// Builders of the SCSI commands the driver sends on its own account: INQUIRY, READ CAPACITY,
// the vendor opcodes 0xF5 and 0xC7, and MODE SELECT / MODE SENSE carrying the driver's vendor
// mode page (host information, alarms, code-stream test). Each returns a command from the
// non-vlun pool with its CDB and a zero-filled data buffer, or null.
#ifndef VDS_SCSI_BUILDERS_H
#define VDS_SCSI_BUILDERS_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

struct KCF_HOST_INFO_T;

constexpr uint8_t VDS_SCSI_OP_INQUIRY = 0x12;
constexpr uint8_t VDS_SCSI_OP_READ_CAPACITY10 = 0x25;
constexpr uint8_t VDS_SCSI_OP_READ_CAPACITY16 = 0x9E;
constexpr uint8_t VDS_SCSI_OP_MODE_SELECT10 = 0x55;
constexpr uint8_t VDS_SCSI_OP_MODE_SENSE10 = 0x5A;
constexpr uint8_t VDS_SCSI_OP_VIEW_REPORT = 0xF5;
constexpr uint8_t VDS_SCSI_OP_HOST_INFO_SWITCH = 0xC7;

constexpr uint16_t VDS_C0_PAGE_ALLOC_LEN = 744;
constexpr uint32_t VDS_HOST_INFO_BASE_LEN = 256;
constexpr uint32_t VDS_HOST_INFO_FC_BASE = 192;
constexpr uint32_t VDS_HOST_INFO_FC_ENTRY = 128;
constexpr uint32_t VDS_HOST_INFO_FC_MAX = 16;
constexpr uint32_t VDS_ALARM_DATA_LEN = 240;
constexpr uint32_t VDS_CODE_STREAM_BLOCK = 512;

VLM_CMD_T *LPM_ScsiInquiryCmdAlloc(uint8_t ucEvpd, uint8_t ucPage, uint16_t usAllocLen);
VLM_CMD_T *LPM_ScsiInquiryC0PageCmdAlloc(uint8_t ucEvpd, uint8_t ucPage);
// 0x25 gives READ CAPACITY (10), anything else READ CAPACITY (16); both with CDB length 16.
VLM_CMD_T *LPM_ScsiReadCapacityCmdAlloc(uint8_t ucType);
VLM_CMD_T *LPM_ScsiModeSelectAlloc(uint32_t uiParamLen, uint8_t ucPf, uint8_t ucSp);
VLM_CMD_T *LPM_ScsiF5CmdAlloc(uint16_t usValue, uint16_t usAllocLen, uint8_t ucSubCode);
VLM_CMD_T *LPM_ScsiOpCodeC7CmdAlloc(uint16_t usAllocLen, uint8_t ucSubCode);

// Builder slots of the SCSI builder table: (logical path, argument).
VLM_CMD_T *LPM_INTF_ScsiHostInfoBuild(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *LPM_INTF_ScsiTpgAlarmBuild(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *LPM_INTF_ScsiPathAlarmBuild(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *LPM_INTF_ScsiCommonTakeOverAlarmBuild(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *LPM_INTF_ScsiSendCodeStreamCmdAlloc(LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *LPM_INTF_ScsiReceiveCodeStreamCmdAlloc(LPM_PATH_T *pstPath, void *pArg);

void LPM_INTF_ScsiInquiryCmdFree(VLM_CMD_T *pstCmd);
void LPM_ScsiReadCapacityCmdFree(VLM_CMD_T *pstCmd);
void LPM_INTF_ScsiCodeStreamCmdFree(VLM_CMD_T *pstCmd);
void LPM_INTF_ScsiPathAlarmFree(VLM_CMD_T *pstCmd);

// The first 512-byte block of the code-stream test data for a unit of S kilobytes.
void LPM_ScsiFillFirst512BytesOfCodeStream(uint8_t *pucBlock, uint32_t uiUnitKb);
// The whole test data: S x 1024 bytes.
void LPM_ScsiFillSendData(uint8_t *pucData, uint32_t uiUnitKb);
// The 64-byte host name, copied under the host-information lock.
void LPM_ScsiFillBufferHostName(uint8_t *pucDst, uint32_t uiLen, KCF_HOST_INFO_T *pstHostInfo);
// Writes at most n FC port entries into uiRoom bytes; returns the entries written.
uint32_t LPM_INTF_ScsiHostFCPortInfoBuild(uint8_t *pucList, uint32_t uiCount, uint32_t uiRoom);
// The 8-byte mode parameter header, block descriptor and page header for a data length.
void LPM_ScsiFillModePageHeader(uint8_t *pucData, uint32_t uiDataLen);

// The interface version an alarm or host-information command carries: 2.17 for a version above
// 2.16, the version itself otherwise.
void LPM_GetMinInterfaceVersion(uint8_t ucMajor, uint8_t ucMinor, uint8_t *pucMajor,
                                uint8_t *pucMinor);

#endif

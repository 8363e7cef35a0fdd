// What the path manager learns about a LUN and its array over a SCSI logic path: the standard
// INQUIRY, the pages 0x80 and 0x83, the vendor page C0 with its version-dependent fields, any
// other vital product data page, READ CAPACITY (10) with (16) as fallback, and the asynchronous
// view and host-information-switch requests.
#ifndef VDS_SCSI_INQUIRY_H
#define VDS_SCSI_INQUIRY_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

constexpr uint8_t VDS_PAGE_80 = 0x80;
constexpr uint8_t VDS_PAGE_83 = 0x83;
constexpr uint8_t VDS_PAGE_C0 = 0xC0;
constexpr uint8_t VDS_PAGE_C4 = 0xC4;
constexpr uint8_t VDS_PAGE_C5 = 0xC5;
constexpr uint8_t VDS_PAGE_C8 = 0xC8;
constexpr uint8_t VDS_PAGE_C9 = 0xC9;
constexpr uint32_t VDS_SN_DESIGNATOR_LEN = 32;
constexpr uint8_t VDS_INQUIRY_RETRIES = 3;

// Synchronous inquiries of a path.
MPI_RESULT_E LPM_INTF_ScsiStandardPageInquiry(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_Scsi80PageInquiry(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_Scsi83PageInquiry(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_ScsiC0PageInquiry(LPM_PATH_T *pstPath);
// The page in a new buffer of its valid length (page length + 4); free it with
// LPM_INTF_ScsiFreeEvpdPage.
MPI_RESULT_E LPM_INTF_ScsiSpecificEvpdPageInquiry(LPM_PATH_T *pstPath, uint8_t ucPage, uint8_t **ppucPage,
                                                  uint32_t *puiLen);
void LPM_INTF_ScsiFreeEvpdPage(uint8_t *pucPage, uint32_t uiLen);

// Parsers of the answers (the command is answered and carries the path in its private part).
MPI_RESULT_E LPM_ScsiParseStandardPage(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_ScsiParse80Page(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_AnalyseScsi83Page(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_ScsiTranslateInquiryVpdPage83(const uint8_t *pucPage, uint32_t uiBufLen, uint8_t *pucOut,
                                               uint32_t uiOutSize);
uint32_t LPM_GetSnOffsetByIdentifierTypeOf83Page(uint8_t ucType);
MPI_RESULT_E LPM_INTF_ScsiC0PageInquiryDone(VLM_CMD_T *pstCmd);
MPI_RESULT_E INTF_LPM_CheckExtendC0PageIsValid(VLM_CMD_T *pstCmd);
void LPM_SyncPropertyFromC0Page(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiRealLen);
void LPM_UpdateArrayVersion(LPM_PATH_T *pstPath, const uint8_t *pucVersion);

// The WWN comparison of a page 0x83 answer: the callback gets (command, path, result, WWN text,
// changed flag); then the path's remove lock and the command are released.
typedef void (*LPM_WWN_CHECK_CALLBACK_PF)(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, MPI_RESULT_E eResult,
                                          const char *pcWwn, uint8_t ucChanged);
void LPM_INTF_ScsiInquiryVpdPage83Done(VLM_CMD_T *pstCmd, LPM_WWN_CHECK_CALLBACK_PF pfnCallback);

// Asynchronous requests: the path's remove lock is held from the send to the completion's
// release (VDS_ScsiDecPathAndFreeCmd). 1024 once sent, 1030 otherwise.
MPI_RESULT_E LPM_INTF_ScsiAsyncSpecificEvpdPageInquiryWithRetry(LPM_PATH_T *pstPath, uint8_t ucPage,
                                                                VLM_CMD_DONE_ROUTINE_T pfnDone,
                                                                int32_t iRetries);
MPI_RESULT_E LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(LPM_PATH_T *pstPath, uint8_t ucPage,
                                                       VLM_CMD_DONE_ROUTINE_T pfnDone);
MPI_RESULT_E LPM_INTF_ScsiC0PageInquiryAsync(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone);
MPI_RESULT_E INTF_LPM_ScsiAsyncReportView(LPM_PATH_T *pstPath, uint16_t usStartIndex, uint16_t usAllocLen,
                                          uint8_t ucViewCode, VLM_CMD_DONE_ROUTINE_T pfnDone);
MPI_RESULT_E INTF_LPM_ScsiHostInfoSwitchAsync(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone);
// Sends a built command of the path asynchronously (direction 1, kind 5).
MPI_RESULT_E VDS_ScsiAsyncSendInPath(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd, VLM_CMD_DONE_ROUTINE_T pfnDone,
                                     int32_t iRetries);
// The path of a command built here.
LPM_PATH_T *VDS_ScsiCmdPath(VLM_CMD_T *pstCmd);
// Leaves the path's remove lock, gives the reference back, frees the buffer and the command.
void VDS_ScsiDecPathAndFreeCmd(VLM_CMD_T *pstCmd);
// Counts the command and runs pfnWork (with the command) on the deferred work queue.
void VDS_ScsiDeferDone(VLM_CMD_T *pstCmd, void (*pfnWork)(void *));

// Capacity.
void LPM_INTF_SynReadCapacity(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_ScsiShortCapacityInquiry(LPM_DISK_T *pstDisk);
// 1024 and the block count and size of a READ CAPACITY answer; the values are refused (1030)
// when the answer is short, the block size is 0 or the last LBA is all ones.
MPI_RESULT_E LPM_ScsiParseReadCapacity(VLM_CMD_T *pstCmd, bool bLong, uint64_t *pullSectors,
                                       uint32_t *puiBlockSize);

#endif

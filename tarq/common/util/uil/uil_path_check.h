// Health of single paths: the manual link check of a physical path (or marking it ignored when
// every usable logical path on it is busy), the reliability counters of a vlun's logical paths, and
// the request describing an I/O error to inject on a physical path.
#ifndef UIL_PATH_CHECK_H
#define UIL_PATH_CHECK_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_oper_log.h"
#include "uil_path_info.h"

#define UIL_PATH_CHECK_ACCEPTED 200u
#define UIL_PATH_CHECK_FAILED 201u
#define UIL_OPER_EVENT_PATH_CHECK 0x5341510Cu

/* 1024 with check state 200; 1026 without a state; 1030 when the physical path cannot be read,
 * or the request's result (1031), both with state 201. One operation-log line for every outcome
 * after the request was prepared. */
int32_t INTF_UIL_StartPhyPathCheck(const char *origin, uint32_t phyPathId, uint32_t *checkState,
                                   const char *command);
/* The reliability part of every logical path of the vlun's member disks, disk by disk (the head
 * set empty first): 1024, also for none; 1026 without a head; the vlun query's failure; 1030;
 * 1037 (nothing left in the list). */
int32_t INTF_UIL_EnumeratePathReliabilityInfoStart(uint32_t vlunId, UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumeratePathReliabilityInfoEnd(UIL_LIST_HEAD_T *head);

/* errorText: up to ten hexadecimal characters, two per byte (host driver status, SCSI status,
 * sense key, ASC, ASCQ); what is missing or not hexadecimal counts as 0. The record is filled for
 * the caller. The request's result (1031 against this driver) or 1030. */
int32_t INTF_UIL_SetPhyPathIoUnknownError(uint32_t phyPathId, const char *errorText, uint8_t opCode,
                                          uint8_t ratio, uint32_t count, UIL_OPER_LOG_PARA_T *para);
uint8_t UIL_HexCharToValue(char c);
uint8_t UIL_HexPairToByte(char high, char low);

#endif

// Array-wide and driver-wide switches: common items of the user configuration behind the fail-back
// time, the I/O retries and the performance record; the remote controllers of an array of the
// virtualisation family; and thin driver requests (LUN trespass, end of an I/O suspension, the
// reliability switch, the takeover-check flag, the existence of an array, and four common-request
// settings the driver has no handler for).
#ifndef UIL_ARRAY_SWITCH_H
#define UIL_ARRAY_SWITCH_H

#include <stdint.h>

#include "../../inc/vxioc_perf.h"
#include "mpi_usr.h"
#include "uil_oper_log.h"

#define UIL_QGW_REMOTE_ITEM "qgw_remote"
#define UIL_QGW_REMOTE_LEN 64   /* at most 63 characters */
#define UIL_ARRAY_ID_UNKNOWN 3  /* INTF_UIL_ArrayIDIsExist: no such array, or the request failed */

/* Common-item setters, each item through UIL_SetCommonConfig (file, then driver): 1024, or the
 * result of the first item that failed (the items before it stay written). The origin is not
 * read. */
int32_t INTF_UIL_SetFailbackTime(const char *origin, const char *value);
/* "performance_record", "performance_record_duration", then the two halves of the current time
 * as unsigned numbers: every call restarts the start time. */
int32_t INTF_UIL_SetPerfRecord(const char *origin, bool on, int32_t durationHours);
/* "ioretry" then "ioretrydelay"; 1030 before anything is written for a NULL text or when the two
 * joined as "count;delay" exceed 63 characters. */
int32_t INTF_UIL_SetIoRetryConf(const char *origin, const char *count, const char *delay);
/* The driver's performance-record settings: 1024; 1030; 1037; the request's result (1031). */
int32_t INTF_UIL_GetDriverPerfRecordInfo(VXIOC_DATA_PERF_RECORD_ST *rec);
/* Sets the clock of INTF_UIL_SetPerfRecord (seconds since the epoch); NULL restores the system
 * clock. For tests. */
void UIL_SetPerfRecordClockHook(int64_t (*now)(void));

/* The array's "qgw_remote" into value (64 bytes) and its SN into sn (21 bytes): 1024, also when
 * the item is absent (value then as the caller left it); the array record's or the store's
 * failure; 1030. */
int32_t UIL_GetQgwRemoteByArrayID(uint32_t arrayId, char *value, char *sn);
/* Append "<id>;" to text (64 bytes) for each id of A not in B, or (local) for each id of B not in
 * A. false, with the text unchanged for that id, when an id and its ";" do not fit. */
bool UIL_SetRemoteController(char *text, uint32_t countA, const uint32_t *a, uint32_t countB,
                             const uint32_t *b);
bool UIL_SetLocalController(char *text, uint32_t countA, const uint32_t *a, uint32_t countB,
                            const uint32_t *b);
/* Marks the TPGs remote (adds them to "qgw_remote") or local (removes them) in one locked pass of
 * the user configuration, told to the driver: 1024 (also for local on an array without the item,
 * nothing stored); 1030 when the new list does not fit; the failures of the array record, the
 * store and the parse. */
int32_t INTF_UIL_SetRemoteController(const char *origin, uint32_t arrayId, bool remote,
                                     uint32_t count, const uint32_t *tpgIds);

/* LUN trespass of every disk (key neither "array_id" nor "vlun_id"), of the disks of an array or
 * of the members of a vlun. The operation-log record is filled before the request. 1024; 1026 for
 * an id text that is not a decimal number (nothing sent, record untouched); 1030; the driver's
 * result word, or 1031 when the request failed without one. */
int32_t INTF_UIL_StartRebalancelun(const char *origin, const char *key, const char *idText,
                                   UIL_OPER_LOG_PARA_T *para);
/* 1024 or 1030. */
int32_t INTF_UIL_TurnOffIoSuspension(uint32_t diskId);
/* "path reliabilityenable: on" or "... off" in buf: 1024; 1030 when it does not fit; the
 * request's result (1031). */
int32_t INTF_UIL_GetReliabilityEnable(char *buf, uint32_t size);
/* 1024, or 3 when the driver has no such array or the request failed. */
int32_t INTF_UIL_ArrayIDIsExist(uint32_t arrayId);
/* Raises the driver's takeover-check flag; a read returns it and clears a raised flag, so one
 * raise is seen by one read. The flag byte is written only on success. */
void INTF_UIL_SetCommonTakeoverCheckSwitch(void);
void INTF_UIL_GetCommonTakeoverCheckSwitch(uint8_t *flag);

/* Common-request settings without a handler in the driver: 1024; 1030 before sending; the
 * request's result (1031; always 1031 for the array capability). */
int32_t INTF_UIL_SetLunTresPassDelayTime(uint64_t unused, uint32_t delay);
int32_t INTF_UIL_SetBusyDelayTime(uint32_t busyTime);
int32_t INTF_UIL_SetArrayCapability(uint32_t arrayId, uint32_t capability);
int32_t INTF_UIL_SetPotentialSwitch(uint8_t on);

#endif

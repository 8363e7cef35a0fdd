// Driver-wide control requests of the management library: version, worker information, path
// limits, shortest-I/O-path switch, reservation key, registered host, log switch, started
// message, switches, test hooks, and the generator of the host's cluster reservation key.
#ifndef UIL_DRV_CTRL_H
#define UIL_DRV_CTRL_H

#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"

#define UIL_VERSION_TEXT_LEN 129
#define UIL_SOFTWARE_VERSION "31.02.048"
#define UIL_PRODUCT_VERSION "31.2.1"
#define UIL_VERSION_QUERY_FAIL 8 /* INTF_UIL_GetVersion when the driver cannot be asked */
#define UIL_ALIGN_TEXT_LEN 65
#define UIL_CLUSTER_KEY_DIGITS 19
#define UIL_CLUSTER_KEY_SHOWN 4 /* digits of the key the trace log shows */
#define UIL_PRESS_TEST_SENDS 10000u
#define UIL_ERROR_TEST_SENDS 10u

/* The three version texts: software, driver and product. */
struct UIL_VERSION_INFO_T {
    char szSoftware[UIL_VERSION_TEXT_LEN];
    char szDriver[UIL_VERSION_TEXT_LEN];
    char szProduct[UIL_VERSION_TEXT_LEN];
};
static_assert(sizeof(UIL_VERSION_INFO_T) == 3 * UIL_VERSION_TEXT_LEN, "three consecutive texts");

struct UIL_ALIGN_ENABLE_INFO_T {
    char szSwitch[UIL_ALIGN_TEXT_LEN]; /* "shortest_iopath: on" or "shortest_iopath: off" */
    char szLevel[UIL_ALIGN_TEXT_LEN];  /* "level: tpg", "level: port" or "level: --" */
};

/* Notices without a result: failures reach the trace log only. */
void INTF_UIL_UpdateHostinfo(void);
void INTF_UIL_SetKernelLogSwitch(void);
void INTF_UIL_SendHostPRKey(const char *key, uint32_t len); /* nothing sent above 64 bytes */
void UIL_GetPathSpecificationInfo(VXIOC_DATA_PATH_SPEC_ST *pstInfo);

/* Common-request setters: the transport's result (1024 or 1031), 1030 before sending. */
int32_t INTF_UIL_PrintVXStartedInfo(void);
int32_t INTF_UIL_PrintKernelKeyData(uint32_t value);
int32_t INTF_UIL_SetKernelLogLevel(uint32_t level);
int32_t INTF_UIL_SetVxSwitch(uint8_t on);
int32_t INTF_UIL_SetAlarmSwitch(uint32_t on);
int32_t INTF_UIL_SetArrayInterfaceVXVersion(uint32_t version);
/* Also writes an operation-log entry with the result. */
int32_t INTF_UIL_SetScsi2ToScsi3(const char *origin, uint8_t on);

/* Value requests: the transport's result. */
int32_t INTF_UIL_SetFastRecover(uint32_t value);
int32_t INTF_UIL_StartMemory(uint32_t value);
int32_t UIL_SendDriverRequest67(uint32_t value);
int32_t UIL_SendDriverRequest6A(uint32_t value);
int32_t UIL_SendDriverRequest65(VXIOC_DATA_VALUE64_ST *record);

/* The record's first word says how many entries are wanted (at most 30) and size must hold them
 * all (10 + 54 x wanted): 1026 and nothing sent otherwise. Else the transport's result, or 1025
 * when the driver reports more than 30 entries. */
int32_t UIL_GetWorkerInfo(VXIOC_DATA_WORKER_INFO_ST *record, uint32_t size);
int32_t INTF_UIL_GetAlignEnable(UIL_ALIGN_ENABLE_INFO_T *info);      /* 1024 or 1030 */
int32_t INTF_UIL_GetRegisterHostInfo(VXIOC_DATA_REG_HOST_INFO_ST *out); /* 1024 or 1030 */
/* 1024; 1026 without a buffer; 1030; 8 when the request fails. */
int32_t INTF_UIL_GetVersion(UIL_VERSION_INFO_T *versions);

/* Alarm test hooks (sub-command 30): the result of the last send, 1030 for a selector other than
 * 0 or 1, 0 when the serial text cannot be formatted. */
int32_t INTF_UIL_SetArrayInterfacePressTest(uint32_t selector);
int32_t INTF_UIL_SetArrayInterfaceErrorTest(uint32_t value);
int32_t INTF_UIL_StartDiskDriverUpdate(uint64_t value); /* always 1030 */

/* Prints a new 19-digit reservation key that never starts with 0 and logs its generation. */
bool INTF_UIL_GenClusterKey(const char *command);

#endif

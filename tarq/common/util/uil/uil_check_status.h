// Health check behind "check status": every array the driver knows with its physical paths, its
// disks and their logical paths, its controllers, and last the driver's over-limit state. Each
// problem found is one finding appended to the caller's list; the check only reads.
#ifndef UIL_CHECK_STATUS_H
#define UIL_CHECK_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "../../inc/vxioc_topology.h"
#include "uil_object_query.h"
#include "uil_path_info.h"
#include "uil_util.h"

/* Severities of a finding. */
#define UIL_CHECK_SEVERITY_CRITICAL 23u
#define UIL_CHECK_SEVERITY_MAJOR 24u
#define UIL_CHECK_SEVERITY_WARNING 25u

/* Finding codes. */
#define UIL_CHECK_PHYPATH_FAULT 101u
#define UIL_CHECK_PHYPATH_UNSTABLE 102u
#define UIL_CHECK_DISK_ALL_PATH_DOWN 103u
#define UIL_CHECK_DISK_LUN_FAULT 104u
#define UIL_CHECK_PHYPATH_DISABLED 105u
#define UIL_CHECK_ARRAY_SINGLE_CONTROLLER 106u
#define UIL_CHECK_PATH_UNSTABLE 107u
#define UIL_CHECK_DISK_SINGLE_CONTROLLER 108u
#define UIL_CHECK_SPEC_LUNS 109u
#define UIL_CHECK_SPEC_ARRAYS 110u
#define UIL_CHECK_SPEC_DISK_PATHS 111u
#define UIL_CHECK_SPEC_CONTROLLER_PATHS 112u
#define UIL_CHECK_SPEC_UPDATING 113u

/* Limits named by the over-limit findings. */
#define UIL_CHECK_SPEC_LUN_LIMIT 16384u
#define UIL_CHECK_SPEC_ARRAY_LIMIT 16384u
#define UIL_CHECK_SPEC_PATH_LIMIT 128u

/* The LUN state the driver gives a logical path whose LUN answered with a fault. */
#define UIL_PATH_LUN_STATE_FAULT 12u

#define UIL_CHECK_SN_LEN 21
#define UIL_CHECK_NAME_LEN 81
#define UIL_CHECK_WWN_LEN 33

/* One finding, a node of the caller's list; a field the finding does not use stays 0 or empty. */
struct UIL_CHECK_STATUS_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiSeverity;
    uint32_t uiType;
    uint32_t uiTpgId;
    uint32_t uiArrayId;
    uint32_t uiCapability;   /* the array's flags as the path record carries them */
    uint32_t uiPathId;       /* 107 only */
    char szArraySn[UIL_CHECK_SN_LEN];
    char szArrayName[UIL_CHECK_NAME_LEN];
    char szInitiatorWwn[UIL_PATH_PORT_TEXT_LEN];
    char szTargetWwn[UIL_PATH_PORT_TEXT_LEN];
    char szLunWwn[UIL_CHECK_WWN_LEN];
    uint32_t uiLimit;        /* 109 to 113 */
    uint32_t uiSharedCard;   /* 1: the path runs through a shared interface module */
};
static_assert(offsetof(UIL_CHECK_STATUS_T, stList) == 0, "findings are found from their links");

/* Appends one finding per problem to the caller's empty list: 1024 when the check ran, 2 when the
 * driver lists no array, else the failing step's code. A physical-path list failure keeps the
 * findings of earlier arrays; any later failure empties the list. 1026 without a head. */
int32_t INTF_UIL_CheckArrayPathDiskStatus(UIL_LIST_HEAD_T *head);
/* Unlinks and frees every finding, leaving the head an empty list. */
void INTF_UIL_CheckStatusEnd(UIL_LIST_HEAD_T *head);
/* The host environment and configuration checks; prints each failed check's text. */
bool INTF_UIL_CheckConfig(void);
/* The host parameters of the taken-over devices: prints "Pass" or the failure text. */
void INTF_UIL_CheckHbaInfo(void);

/* The steps, in the order the check runs them. Each appends its findings at the list's end. */
int32_t UIL_CheckPathProcess(const UIL_ARRAY_INFO_T *array, UIL_LIST_HEAD_T *phyPaths,
                             UIL_LIST_HEAD_T *head);
int32_t UIL_TransferPhypathInfoToCheckStatus(const UIL_PATH_INFO_T *path, const UIL_ARRAY_INFO_T *array,
                                             UIL_CHECK_STATUS_T *finding);
bool UIL_CheckPhyPathIfNormal(uint32_t pathId);
/* What every path finding takes from its path: controller, array flags, shared-module flag and
 * both port texts (whole fields). EOK, else the failed copy's error. */
int UIL_CheckCopyPathFields(UIL_CHECK_STATUS_T *finding, const UIL_PATH_INFO_T *path);
int32_t UIL_TransferPathInfoToCheckStatus(const UIL_PATH_INFO_T *path, const VXIOC_DATA_DISK_INFO_ST *disk,
                                          UIL_CHECK_STATUS_T *finding);
void UIL_LogicPathNotSteadyPro(const UIL_PATH_INFO_T *path, const VXIOC_DATA_DISK_INFO_ST *disk,
                               UIL_LIST_HEAD_T *head);
void UIL_CheckAllLogicPathNotSteady(UIL_LIST_HEAD_T *paths, const VXIOC_DATA_DISK_INFO_ST *disk,
                                    UIL_LIST_HEAD_T *head);
/* Counts a disk's paths into total and faulty, and narrows controller: 255 before any usable path,
 * the one controller of every usable path, or 254 for several or a shared interface module. */
void UIL_CheckDiskFaultPath(const VXIOC_DATA_DISK_INFO_ST *disk, UIL_LIST_HEAD_T *paths, uint32_t *total,
                            uint32_t *faulty, uint32_t *controller);
int32_t UIL_TransferDiskInfoToCheckStatus(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                          UIL_CHECK_STATUS_T *finding);
int32_t UIL_CheckSigDiskProcess(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                UIL_LIST_HEAD_T *paths, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head);
int32_t UIL_TransferNoLogicPathToCheckStatus(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                             UIL_LIST_HEAD_T *head);
int32_t UIL_CheckDiskProcess(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_IDS_ST *ids,
                             UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head);
int32_t UIL_CheckController(const UIL_ARRAY_INFO_T *array, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head);
int32_t UIL_InsertExceedSpecificationList(uint32_t type, uint32_t limit, uint32_t *inserted,
                                          UIL_LIST_HEAD_T *head);
int32_t UIL_CheckPathSpecificationInfo(UIL_LIST_HEAD_T *head);

#endif

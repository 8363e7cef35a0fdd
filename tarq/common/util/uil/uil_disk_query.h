// Disks and vluns: the record of one disk (basic, or detail with its logical paths grouped by
// TPG) with its state text, and the caller-owned list of the vluns of an array, each node carrying
// the data of the vlun's disk or of both members of an aggregated vlun.
#ifndef UIL_DISK_QUERY_H
#define UIL_DISK_QUERY_H

#include <stdint.h>

#include "../../inc/vxioc_topology.h"
#include "mpi_usr.h"
#include "uil_path_info.h"
#include "uil_util.h"

/* Nothing to list: no vlun could be read. */
#define UIL_VLUN_LIST_EMPTY 2

inline constexpr char UIL_DISK_TEXT_NORMAL[] = "Normal";
inline constexpr char UIL_DISK_TEXT_DEGRADED[] = "Degraded";
inline constexpr char UIL_DISK_TEXT_FAULT[] = "Fault";
inline constexpr char UIL_DISK_TEXT_UNAVAILABLE[] = "Unavailable";

/* One disk. The detail record holds its path records in stTpgGroupList (UIL_DISK_TPG_T groups
 * in ascending TPG id) until INTF_UIL_GetDiskDetailInfoEnd. */
struct UIL_DISK_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiDiskId;
    uint32_t uiVlunId;
    char szDiskAlias[256];
    char szVendorId[9];
    char szProductId[17];
    char szRevisionId[5];
    char szWwn[33];
    uint64_t ullCapacity;
    const char *pcState;
    uint32_t uiIoCount;
    uint32_t uiPathCount;
    uint32_t uiUsablePathCount;
    uint32_t uiWorkController;
    uint32_t uiOwnerController;
    uint32_t uiSpecialLun;
    uint32_t uiSpecialLunAttr;
    char szVendorDriverName[129];
    uint32_t uiArrayCapability;
    uint32_t uiArrayId;
    char szArrayName[81];
    char szArraySn[21];
    char szDeviceName[65];
    uint32_t uiDevLunId;
    uint8_t bDevLunIdValid;
    uint8_t bInCluster;
    UIL_LIST_HEAD_T stTpgGroupList;
    uint64_t ullLockKey;
    uint32_t uiLockState;
    uint32_t uiLockType;
    uint8_t ucAptpl;
};

/* One node of the vlun list; index 1 of the member fields is filled only for two members. */
struct UIL_VLUN_PRIMARY_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiVlunId;
    uint8_t ucVlunType;
    uint32_t uiDiskCount;
    char szDiskAlias[2][256];
    const char *pcState[2];
    uint64_t ullCapacity[2];
    char szWwn[33];
    uint32_t uiOwnerController[2];
    uint32_t uiWorkController[2];
    char szVendorDriverName[2][129];
    uint32_t uiArrayCapability[2];
    uint32_t uiArrayId[2];
    uint32_t uiSpecialLun[2];
    char szArrayName[2][81];
    char szDeviceName[65];
    uint32_t uiDevLunId[2];
    uint8_t bDevLunIdValid[2];
    uint8_t bIsPeLun;
    uint32_t uiUsablePathCount[2];
    uint32_t uiPathCount[2];
    uint32_t uiDiskId[2];
};

/* Both: 1024; 1026 without a record; 1 when the disk cannot be read (the record untouched); 1030
 * for a WWN with a character the programs must not pass on. The detail record also: 1037 when a
 * group cannot be allocated (nothing held then). A disk whose paths cannot be listed is reported
 * without paths. */
int32_t UIL_GetDiskBasicInfoStart(uint32_t diskId, UIL_DISK_INFO_T *info);
int32_t INTF_UIL_GetDiskDetailInfoStart(uint32_t diskId, UIL_DISK_INFO_T *info);
/* Releases the groups and their path records; harmless for a basic record. */
void INTF_UIL_GetDiskDetailInfoEnd(UIL_DISK_INFO_T *info);
void UIL_TransDiskBasicInfo(UIL_DISK_INFO_T *info, const VXIOC_DATA_DISK_INFO_ST *rec);
void UIL_TransDiskDetailInfo(UIL_DISK_INFO_T *info, const VXIOC_DATA_DISK_INFO_ST *rec);

/* The node of the vlun of one disk: 1024; 0 when the node cannot be cleared or the vlun does not
 * exist (a line on standard output says so); the disk query's code. */
int32_t INTF_UIL_GetVLunPrimaryInfo(uint32_t diskId, UIL_VLUN_PRIMARY_INFO_T *node);
/* Copies one member (index 0 or 1) of a disk's record into the node. */
void UIL_TransVLunPrimaryInfo(UIL_VLUN_PRIMARY_INFO_T *node, const UIL_DISK_INFO_T *disk,
                              uint32_t index);
/* The vluns of one array (VXIOC_ALL_ARRAYS: of every array) in ascending vlun id: 1024; 2 when
 * none could be read (the list empty); 1026; 1037; the disk id list's failure (head untouched). */
int32_t INTF_UIL_EnumerateVLunStart(uint32_t arrayId, UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumerateVLunEnd(UIL_LIST_HEAD_T *head);
/* Ascending vlun id, equal ids in their order; ids of 16384 and above last, in their order. */
void UIL_SortVlunList(UIL_LIST_HEAD_T *head);

#endif

// Id lists of the driver's objects: arrays, disks (of an array or of a physical path), vluns (of
// an array or whose capacity changed), logical paths of a disk, physical paths, TPGs of an array
// and the physical paths of one TPG. Each Start allocates the request record for the most ids the
// driver gives for that kind, sends it, checks the count and sorts the ids; the caller reads the
// record in place and hands it to the matching End.
#ifndef UIL_ID_LIST_H
#define UIL_ID_LIST_H

#include <stdint.h>

#include "../../inc/vxioc_topology.h"
#include "mpi_usr.h"

/* Plain results beside the MPI_RESULT_E codes. */
#define UIL_IDS_REQUEST_FAIL 1         /* a disk or vlun id request failed */
#define UIL_ARRAY_IDS_FAIL 3           /* the array id request or its zero fill failed */
#define UIL_PHYPATH_IDS_REQUEST_FAIL 21 /* a physical path id request failed */

/* Capacities of the requests, the driver's limits. */
#define UIL_ARRAY_IDS_MAX VXIOC_MAX_ARRAY_IDS
#define UIL_DISK_IDS_MAX VXIOC_MAX_DISK_IDS
#define UIL_VLUN_IDS_MAX VXIOC_MAX_VLUN_IDS
#define UIL_PATH_IDS_MAX VXIOC_MAX_PATH_IDS
#define UIL_PHYPATH_IDS_MAX VXIOC_MAX_PHYPATH_IDS
#define UIL_TPG_IDS_MAX VXIOC_MAX_TPG_IDS
#define UIL_TPG_PHYPATH_IDS_MAX VXIOC_MAX_TPG_PHYPATH_IDS

/* 1024; 1026 without an out pointer; 1037; 3 (zero fill or request failed); 1025. */
int32_t INTF_UIL_EnumerateArrayIdsStart(VXIOC_DATA_ARRAY_IDS_ST **ids);
void INTF_UIL_EnumerateArrayIdsEnd(VXIOC_DATA_ARRAY_IDS_ST *ids);
/* The array ids copied into the caller's array: 1024; 1038 when they do not fit (the caller's
 * array and count untouched); the Start's failure code. */
int32_t INTF_UIL_EnumerateArrayIds(uint32_t *ids, uint32_t capacity, uint32_t *count);

/* Disks of one array (VXIOC_ALL_ARRAYS: of every array), one per aggregated vlun: 1024; 1030
 * without an out pointer or when the zero fill fails; 1037; 1 (request); 1025. */
int32_t INTF_UIL_EnumerateArrayDiskIdsStart(uint32_t arrayId, VXIOC_DATA_DISK_IDS_ST **ids);
/* Disks with a logical path over one physical path; the same results. */
int32_t UIL_EnumeratePhyPathDiskIdsStart(uint32_t phyPathId, VXIOC_DATA_DISK_IDS_ST **ids);
int32_t INTF_UIL_EnumeratePhyPathDiskIdsStart(uint32_t phyPathId, VXIOC_DATA_DISK_IDS_ST **ids);
void INTF_UIL_EnumerateDiskIdsEnd(VXIOC_DATA_DISK_IDS_ST *ids);

/* Vluns of one array (VXIOC_ALL_ARRAYS: of every array), and the vluns whose disk's capacity
 * differs from the vlun's (in the driver's order, not sorted): 1024; 1030; 1037; 1; 1025. */
int32_t INTF_UIL_EnumerateArrayVlunIdsStart(uint32_t arrayId, VXIOC_DATA_VLUN_IDS_ST **ids);
int32_t INTF_UIL_EnumerateChangeCYVlunIdsStart(uint32_t arrayId, VXIOC_DATA_VLUN_IDS_ST **ids);
void INTF_UIL_EnumerateVlunIdsEnd(VXIOC_DATA_VLUN_IDS_ST *ids);

/* Logical paths of one disk (each the id of its physical path): 1024; 1030; 1037; the request's
 * result (1031); 1025. A disk the driver does not have gives the count 0. */
int32_t UIL_EnumeratePathIdsStart(uint32_t diskId, VXIOC_DATA_PATH_IDS_ST **ids);
void UIL_EnumeratePathIdsEnd(VXIOC_DATA_PATH_IDS_ST *ids);

/* Physical paths of one array (VXIOC_ALL_ARRAYS: of every array): 1024; 1030; 1037; 21; 1025. */
int32_t UIL_EnumeratePhyPathIdsStart(uint32_t arrayId, VXIOC_DATA_PHYPATH_IDS_ST **ids);
void UIL_EnumeratePhyPathIdsEnd(VXIOC_DATA_PHYPATH_IDS_ST *ids);

/* TPGs of one array: 1024; 1030; 1037; the request's result (1031); 1025. */
int32_t UIL_EnumerateTpgIdsStart(uint32_t arrayId, VXIOC_DATA_TPG_IDS_ST **ids);
void UIL_EnumerateTpgIdsEnd(VXIOC_DATA_TPG_IDS_ST *ids);

/* Physical paths of one TPG with its enable state and remote flag: 1024; 1030; 1037; the
 * request's result (1031, also for an array or TPG the driver does not have); 1025. */
int32_t UIL_EnumerateTpgStart(uint32_t arrayId, uint32_t tpgId, VXIOC_DATA_TPG_INFO_ST **info);
void UIL_EnumerateTpgEnd(VXIOC_DATA_TPG_INFO_ST *info);

#endif

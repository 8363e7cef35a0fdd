// Records and routines of neighbouring parts that path selection uses before those parts exist:
// the command layer's private part of a command (the load-balance context), the disk's
// alignment record with its views, and least forms of the routines around them.
#ifndef LBS_PENDING_H
#define LBS_PENDING_H

#include <cstdint>

#include "lpm_topology.h"
#include "lbs_driver.h"
#include "../view/lpm_view_rec.h"
#include "lpm_cmd.h"

struct VLM_CMD_T;

// ---- the command layer's part of a command --------------------------------------------------------

// LPM_PRIVATE_CMD_T and its binding constants are the command layer's (lpm_cmd.h).

// ---- the disk's alignment record and the array's views ---------------------------------------------

constexpr uint32_t LPM_ALIGN_CPU_COUNT = 16;
constexpr uint32_t LPM_ALIGN_NO_INDEX = 0xFEDC;


// A stream entry: written by racing selectors, so both words are read and written atomically
// and an index is checked against the path set before it is used.
struct LPM_ALIGN_STREAM_T {
    uint64_t ullRemain;
    uint32_t uiPathSetIndex;
};

struct LBS_ALIGN_DRIVER_T;

struct LPM_DISK_ALIGN_CONTEXT_T {
    LPM_SHARD_VIEW_T *pstShardView;
    LPM_VNODE_VIEW_T *pstVnodeView;
    LBS_ALIGN_DRIVER_T *pstAlignDrv;
    LPM_ALIGN_STREAM_T astAlignStream[LPM_TPG_ID_COUNT][LPM_ALIGN_CPU_COUNT];
    LPM_ALIGN_STREAM_T astSemiAlignStream[LPM_TPG_ID_COUNT];
    uint8_t granularity;
    uint8_t skipStep;
    uint8_t sliceSizeShiftInByte;
    uint8_t sliceIdShift;
};

inline LPM_DISK_ALIGN_CONTEXT_T *LPM_DiskAlignContext(LPM_DISK_T *pstDisk)
{
    return static_cast<LPM_DISK_ALIGN_CONTEXT_T *>(pstDisk->pAlignInfo);
}

// Global switches of the shortest-I/O-path views.
void INTF_LPM_SetAlignmentStat(uint8_t ucOn);
uint8_t INTF_LPM_GetAlignmentStat();
void INTF_LPM_SetAlignmentLevel(uint32_t uiLevel);
uint32_t INTF_LPM_GetAlignmentLevel();

void INTF_LPM_AlignmentPreviousHandle(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                      uint64_t ullOffset);
MPI_RESULT_E INTF_LPM_FilterAlignmentPath(LPM_PRIVATE_CMD_T *pstCtx, LPM_PATH_T *pstPath);
void INTF_LPM_StoreAlignPathStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                   MPI_REF_T *pstRef);
void INTF_LPM_StoreSemiAlignPathStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                       MPI_REF_T *pstRef);
void INTF_LPM_UpdateAlignmentPathSet(LPM_DISK_T *pstDisk);
void INTF_LPM_ClearAlignmentSequentialLoadPath(LPM_DISK_T *pstDisk);

// ---- vendor driver slots read here ---------------------------------------------------------------

// Slot 42: the byte offset of a command (start LBA x 512), all ones without LBA.
uint64_t LBS_VdsGetCmdOffset(LPM_DISK_T *pstDisk, const uint8_t *pucCmd, uint32_t uiLen);
// The disk's vendor data through slot 19; false (nothing written) without a driver or slot.
bool LBS_VdsGetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiWork, uint32_t *puiOwner,
                          uint32_t *puiMirror, uint32_t *puiValid);
uint32_t LBS_VdsOtherTpgInGroup(LPM_DISK_T *pstDisk, uint32_t uiTpgId);

// ---- path manager, probing, vluns and commands --------------------------------------------------------

MPI_RESULT_E INTF_LPM_ArrayCapabilityLookupByArrayId(uint32_t uiArrayId, uint32_t *puiCap);
MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);
void VLM_INTF_AggreUpdateDiskPriorGroup(VLM_VLUN_T *pstVLun);
LPM_PATH_T *LPM_INTF_PathLookupInPathSet(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
// A vlun by id with its member disks (each entered); 1039 when there is no such vlun.
MPI_RESULT_E LBS_VLunMemberDisks(uint32_t uiVlunId, LPM_DISK_T **ppstDisks, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef);
// The driver's own command send (kind 5) with its completion routine.


#endif

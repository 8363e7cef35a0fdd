// The disk's alignment record of the shortest-I/O-path views and the pieces of path selection
// that use it: the key of an I/O (TPG id and CPU id), the test whether a path reaches that key,
// and the per-key stream store that keeps a sequential stream on the path chosen for it.
#ifndef LPM_VIEW_ALIGN_H
#define LPM_VIEW_ALIGN_H

#include <cstdint>

#include "lpm_cmd.h"
#include "lpm_topology.h"
#include "lpm_view_rec.h"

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

#endif

// Shortest-I/O-path views: allocation of shard and vnode views, accumulation of the chunks an
// array answers into them, parsing of a physical path's unit view and the log text of a vnode
// view.
#ifndef LPM_VIEW_H
#define LPM_VIEW_H

#include <cstdint>

#include "lpm_view_rec.h"
#include "mpi.h"

// Unit view of a physical path: up to four TPGs, each with a mask of the CPUs (0 to 15) reached.
constexpr uint32_t LPM_UNIT_TPG_SLOTS = 4;
constexpr uint8_t LPM_UNIT_FREE_SLOT = 0x20;
constexpr uint32_t LPM_UNIT_ITEM_MAX = 0x1FFFFF;
constexpr uint32_t LPM_UNIT_CPU_MAX = 15;

// A view of `total` entries (none for 0): shard entries zero, vnode entries all ones.
LPM_SHARD_VIEW_T *LPM_AllocShardView(uint16_t usTotal, uint16_t usDomainId);
void LPM_FreeShardView(LPM_SHARD_VIEW_T *pstView);
LPM_VNODE_VIEW_T *LPM_AllocVnodeView(uint16_t usTotal);
void LPM_FreeVnodeView(LPM_VNODE_VIEW_T *pstView);

// Appends one answer's items at usCurNum. Count 0 is accepted only for a complete view; a chunk
// must fit the view and carry the same total. 1024, or 1030 when refused (nothing changed).
MPI_RESULT_E LPM_FillShardViewInfo(LPM_SHARD_VIEW_T *pstView, const uint16_t *pusItems,
                                   uint32_t uiTotal, uint32_t uiCount);
// As above; an item whose vnode index lies outside the view is skipped (ERROR), the others set
// their entry to TPG id << 16 | CPU id.
MPI_RESULT_E LPM_FillVnodeViewInfo(LPM_VNODE_VIEW_T *pstView, const LPM_VNODE_ITEM_T *pstItems,
                                   uint32_t uiTotal, uint32_t uiCount);
inline bool LPM_ShardViewComplete(const LPM_SHARD_VIEW_T *pstView)
{
    return pstView->usCurNum == pstView->usTotalNum;
}
inline bool LPM_VnodeViewComplete(const LPM_VNODE_VIEW_T *pstView)
{
    return pstView->usCurNum == pstView->usTotalNum;
}

// Parses the items of a unit answer into a TPG map (0x20 for a free slot) and CPU masks:
// items above 0x1FFFFF or with a CPU above 15 are skipped; a fifth TPG id fails the answer
// (1030, map and masks then undefined).
MPI_RESULT_E LPM_FillUnitViewInfo(const uint32_t *puiItems, uint32_t uiCount,
                                  uint8_t aucMap[LPM_UNIT_TPG_SLOTS],
                                  uint16_t ausMask[LPM_UNIT_TPG_SLOTS]);

// The "tpg|cpu," text of every vnode entry, cut at the buffer's end; returns the length written.
uint32_t LPM_VnodeViewText(const LPM_VNODE_VIEW_T *pstView, char *pcText, uint32_t uiSize);
// INFO line with the whole vnode view of an array.
void LPM_LogVnodeView(uint32_t uiArrayId, const LPM_VNODE_VIEW_T *pstView);

// ---- per-array context and the update cycle --------------------------------------------------------

struct LPM_ARRAY_T;
struct LPM_PATH_T;
struct LPM_DISK_T;

struct LPM_ARRAY_ALIGN_CONTEXT_T {
    MPI_ATOMIC_T stFlushViewCnt;        // view requests still outstanding; an update starts at 0
    uint64_t ulViewVersion;             // all ones until the first report
    uint64_t ulForceFlushStartTime;     // power-on ticks of the current forced-refresh hour, 0 idle
    uint32_t uiAlgVersion;
    USI_LIST_T stCacheShardList;        // incomplete shard views, one per domain at most
    USI_LIST_T stShardList;             // attached (complete) shard views
    LPM_VNODE_VIEW_T *pstCacheVnode;
    LPM_VNODE_VIEW_T *pstVnode;
    uint8_t bNeedUpdate;
};

constexpr uint32_t LPM_VIEW_TYPE_SHARD = 0;
constexpr uint32_t LPM_VIEW_TYPE_VNODE = 1;
constexpr uint32_t LPM_VIEW_TYPE_UNIT = 2;
// A forced refresh of every view once an hour of power-on time.
constexpr uint64_t LPM_VIEW_FORCE_FLUSH_SECONDS = 3600;
constexpr uint32_t LPM_VIEW_PROBE_DELAY_MS = 5000;

LPM_ARRAY_ALIGN_CONTEXT_T *LPM_ArrayAlignContext(LPM_ARRAY_T *pstArray);

void INTF_LPM_InitViewArrayInfo(LPM_ARRAY_T *pstArray);
void INTF_LPM_DiscardViewArrayInfo(LPM_ARRAY_T *pstArray);
void INTF_LPM_NextPeriodRetry(LPM_ARRAY_T *pstArray);
// Frees the cached (incomplete) shard views of the domain.
void LPM_FreeCacheShardView(LPM_ARRAY_T *pstArray, uint16_t usDomainId);

// Ping task 38: asks the array's view versions when no update is outstanding; 3001.
int32_t INTF_LPM_PingUpdateAllViewsInfo(LPM_ARRAY_T *pstArray);
MPI_RESULT_E INTF_LPM_UpdateViewsVersion(const char *pcArraySn, uint64_t ullViewVersion,
                                         uint32_t uiAlgVersion);
void INTF_LPM_UpdateAllViews(LPM_PATH_T *pstPath);
void INTF_LPM_DecreFlushViewCnt(LPM_PATH_T *pstPath);
// Asks the unit view through the path (interface version 2.7 and above).
MPI_RESULT_E INTF_LPM_AsyncInquireUnitData(LPM_PATH_T *pstPath);

MPI_RESULT_E INTF_LPM_FillShardViewInfo(LPM_PATH_T *pstPath, const uint16_t *pusItems,
                                        uint32_t uiTotal, uint32_t uiCount);
MPI_RESULT_E INTF_LPM_FillVnodeViewInfo(LPM_PATH_T *pstPath, const LPM_VNODE_ITEM_T *pstItems,
                                        uint32_t uiTotal, uint32_t uiCount);
MPI_RESULT_E INTF_LPM_FillUnitViewInfo(LPM_PATH_T *pstPath, const uint32_t *puiItems,
                                       uint32_t uiTotal, uint32_t uiCount);
void INTF_LPM_ReportViewRetry(LPM_PATH_T *pstPath, uint32_t uiViewType);

// The disk's alignment record: created with the slicing parameters (1 when they changed),
// refreshed from new basic information, freed with the disk; attach probes, detach empties it.
struct VDS_DISK_BASIC_INFO_T;
uint8_t INTF_LPM_InitViewDiskInfo(LPM_DISK_T *pstDisk, const VDS_DISK_BASIC_INFO_T *pstInfo);
bool INTF_LPM_GetGranularityInfo(const VDS_DISK_BASIC_INFO_T *pstInfo, LPM_DISK_T *pstDisk);
void INTF_LPM_FreeDiskAlignInfo(LPM_DISK_T *pstDisk);
void INTF_LPM_AlignmentAttach(LPM_PATH_T *pstPath);
void INTF_LPM_AlignmentDettach(LPM_DISK_T *pstDisk);
void INTF_LPM_InitViewWithEnable(LPM_DISK_T *pstDisk);

// Handing complete views to the disks and a unit view to the paths of its physical path.
MPI_RESULT_E LPM_AttachShardViewInfo(LPM_SHARD_VIEW_T *pstView, LPM_ARRAY_T *pstArray);
MPI_RESULT_E LPM_AttachVnodeViewInfo(LPM_VNODE_VIEW_T *pstView, LPM_ARRAY_T *pstArray);
MPI_RESULT_E LPM_AttachUnitViewInfo(LPM_PATH_T *pstPath, const uint16_t ausMask[LPM_UNIT_TPG_SLOTS],
                                    const uint8_t aucMap[LPM_UNIT_TPG_SLOTS]);

#endif

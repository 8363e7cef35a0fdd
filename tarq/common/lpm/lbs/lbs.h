// Path selection and load balancing: the per-command balancing of driver commands and of the
// direct read/write road, the rebuild of a disk's path sets, the one-path services of the
// driver's own commands, the alignment driver and the LUN trespass start requests.
#ifndef LBS_H
#define LBS_H

#include <atomic>
#include <cstdint>

#include "lbs_driver.h"
#include "lpm_view_align.h"
#include "lpm_topology.h"
#include "vxioc_common.h"

struct VLM_CMD_T;

constexpr uint64_t LBS_NO_OFFSET = ~0ULL;

// ---- atomic views of fields that selectors share without a lock ------------------------------------

inline std::atomic_ref<LPM_PATH_T *> LBS_CurrentPath(LPM_DISK_T *pstDisk)
{
    return std::atomic_ref<LPM_PATH_T *>(pstDisk->pstCurrentPath);
}
// Every selection names the current path: it is stored only when it changes, so that selectors
// on other processors keep the disk's line in their caches.
inline void LBS_SetCurrentPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed) != pstPath) {
        LBS_CurrentPath(pstDisk).store(pstPath, std::memory_order_relaxed);
    }
}
inline std::atomic_ref<int32_t> LBS_Counter(MPI_ATOMIC_T &stAtomic)
{
    return std::atomic_ref<int32_t>(stAtomic.iValue);
}
inline std::atomic_ref<int64_t> LBS_Bytes(int64_t &llBytes)
{
    return std::atomic_ref<int64_t>(llBytes);
}
inline uint32_t LBS_PathTpgId(const LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : pstPath->uiTpgId;
}
inline bool LBS_PathInSet(const LPM_PATH_T *pstPath)
{
    return pstPath != nullptr && pstPath->uiPathSetIndex != LPM_PATH_NOT_IN_SET;
}

// ---- per-command balancing --------------------------------------------------------------------------

void INTF_LPM_LoadBalanceStart(VLM_CMD_T *pstCmd, MPI_REF_T *pstRef);
void INTF_LPM_LoadBalanceEnd(VLM_CMD_T *pstCmd);
// The pass itself: path kind 2 when the selected path has a physical path, else 0.
uint8_t LPM_LoadBalanceInPathSet(LPM_PRIVATE_CMD_T *pstCtx, uint64_t ullOffset, LPM_DISK_T *pstDisk,
                                 MPI_REF_T *pstRef);
LPM_PATH_T *LPM_LbGetStreamThresholdPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
uint8_t LPM_LoadBalanceInRRPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx);
// Enters the path's remove lock and takes the reference: false (WARN) once removal has begun.
bool LBS_EnterPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
void LBS_LeavePath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);

// ---- alignment driver --------------------------------------------------------------------------------

typedef MPI_RESULT_E (*LBS_ALIGN_ROUTINE_T)(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                            uint64_t ullOffset);
struct LBS_ALIGN_DRIVER_T {
    USI_LIST_T stList;
    uint32_t uiAlgVersion;
    LBS_ALIGN_ROUTINE_T pfnPartition;
};
extern LBS_ALIGN_DRIVER_T g_alignmentDrv;

MPI_RESULT_E LBS_InitAlignmentDriver();
void LBS_FiniAlignmentDriver();
LBS_ALIGN_DRIVER_T *INTF_LBS_LookupAlignmentDriver(uint32_t uiAlgVersion);
void INTF_LPM_AlignmentHandle(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, uint64_t ullOffset);
// 1030 (and the 32-bit slice id left alone) for slicing parameters the layout cannot hold.
MPI_RESULT_E LBS_GenSliceId(uint64_t ullOffset, uint32_t G, uint32_t S, uint32_t Z, uint32_t E,
                            uint32_t *puiSliceId);
uint32_t LBS_GenShardId(uint32_t uiSliceId, uint32_t uiHashFactor, uint32_t E, uint16_t usTotal);
MPI_RESULT_E LBS_FactorPartitionDriverOne(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                          uint64_t ullOffset);

// ---- path sets and one-path services ------------------------------------------------------------------

void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint8_t bPreferOwner, uint8_t bInfoLog);
// When the disk goes away: the copy of its path set that selectors read without the lock.
void LBS_PathSnapFree(LPM_DISK_T *pstDisk);
// The direct road's choice, counted in flight on the calling processor's slot (*pucSlot); the end
// takes that slot back, whichever processor the command ends on. ullStartTicks is the command's
// start (power-on ticks, 0 when the caller has none): the sensitive-delay clock of an idle slot
// starts there instead of at another clock read.
LPM_PATH_T *INTF_LPM_DirectRwCmdSelectPathStart(LPM_DISK_T *pstDisk, uint32_t uiLen, uint64_t ullSector,
                                                MPI_REF_T *pstRef, uint64_t ullStartTicks, uint8_t *pucSlot);
void INTF_LPM_DirectRwCmdSelectPathEnd(LPM_PATH_T *pstPath, uint32_t uiLen, uint8_t ucSlot);
LPM_PATH_T *INTF_LPM_LbSelectOneUseablePath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_LbSelectUseablePathInBalance(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *INTF_LPM_LbSelectOneAbnormalPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
// Writes "%3u." per path id into pcOut, never past uiSize and never more than 512 characters.
void LBS_FormatPathIds(char *pcOut, uint32_t uiSize, LPM_PATH_T *const *ppstPaths, uint32_t uiNum);
// Least-loaded TPG among the path set's members (group 0xFFFFFFFF: any); 255 when none.
uint32_t LPM_LbGetLeastLoadTpgId(LPM_DISK_T *pstDisk, const uint32_t *puiLoad, uint32_t uiGroup);
void LPM_LbGetPerTpgLoadWorktpgNum(LPM_DISK_T *pstDisk, uint32_t *puiLoad);

constexpr uint32_t LBS_ANY_TPG_GROUP = 0xFFFFFFFF;
constexpr uint32_t LBS_NO_TPG = 255;

// ---- vendor driver slots read here ---------------------------------------------------------------

// Slot 42: the byte offset of a command (start LBA x 512), all ones without LBA.
uint64_t LBS_VdsGetCmdOffset(LPM_DISK_T *pstDisk, const uint8_t *pucCmd, uint32_t uiLen);
// The disk's vendor data through slot 19; false (nothing written) without a driver or slot.
bool LBS_VdsGetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiWork, uint32_t *puiOwner,
                          uint32_t *puiMirror, uint32_t *puiValid);
uint32_t LBS_VdsOtherTpgInGroup(LPM_DISK_T *pstDisk, uint32_t uiTpgId);

// ---- vlun members -----------------------------------------------------------------------------------

// A vlun by id with its member disks (each entered); 1039 when there is no such vlun.
MPI_RESULT_E LBS_VLunMemberDisks(uint32_t uiVlunId, LPM_DISK_T **ppstDisks, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef);

// ---- trespass start ----------------------------------------------------------------------------

int32_t LPM_StartLunTrespassByDisk(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_StartLunTrespassByVLunid(uint32_t uiVlunId);
MPI_RESULT_E LPM_StartLunTrespassByArrayid(uint32_t uiArrayId);
MPI_RESULT_E LPM_StartLunTrespassByCommon();
// Handler of request 0x800C4D51 (VXIOC_DATA_LUN_TRESPASS_ST): runs the start for its type and
// stores the start's result in the record; 1024.
MPI_RESULT_E LPM_IoctlStartLunTrespass(void *pRecord);

// ---- trespass data and the ownership change ------------------------------------------------------------

MPI_RESULT_E LPM_INTF_FailoverArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_FailoverDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverDiskFree(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_FailoverGetLunTrespass(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverSetLunTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue);
void LPM_INTF_FailoverSetHadActiveIO(LPM_DISK_T *pstDisk, uint8_t ucValue);
uint8_t LPM_INTF_FailoverGetNeedTrespass(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_FailoverGetSupportTrespass(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverSetSupportTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue);
uint8_t LPM_INTF_FailoverGetForceFailoverTag(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverSynUpdatePathSet(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverFailUpdate(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverSetRemainTime(LPM_DISK_T *pstDisk, int32_t iSeconds, uint32_t uiIoState);
void LPM_INTF_FailoverDecreaseRemainTime(LPM_DISK_T *pstDisk);
uint8_t LPM_IfNeedDelayLunTrespass(LPM_DISK_T *pstDisk);
int32_t LPM_INTF_FailoverPingCheck(LPM_DISK_T *pstDisk);
void LPM_PingDiskDoFailover(LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray);
int32_t LPM_INTF_FailoverDoFailover(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_FailoverSendCmd(LPM_PATH_T *pstPath);
// Fills the 16-byte CDB and the 316-byte page of the ownership change for the path.
void LPM_FailoverFillModeSelectPage(LPM_PATH_T *pstPath, uint8_t *pucCdb, uint8_t *pucPage);
void LPM_FailoverSendCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_FailoverSendCmdDoDone(VLM_CMD_T *pstCmd);

constexpr uint32_t LPM_TRESPASS_PAGE_LEN = 316;

#endif

// The alignment driver: maps a byte offset of a LUN to the slice, shard and vnode that own its
// data, and so to the controller (TPG) and processor (CPU) that should serve the I/O.
#include "bal_digest.h"
#include "lbs.h"
#include "lbs_log.h"

namespace {

// Turns a byte offset into a pair of TPG and CPU keys in a command's context.
// INTF_LPM_AlignmentHandle calls the partition routine of the disk's driver, which derives a slice
// id from offset bits, hashes it to a shard, and looks up the shard's vnode and that vnode's
// packed keys. When a step of that routine fails, both keys are set to their "none" values.
// Drivers sit in a list under a spin lock, so LBS_InitAlignmentDriver must run before a lookup and
// LBS_FiniAlignmentDriver after the last one.
constexpr uint32_t kFileNo = 65;
constexpr uint16_t kAlignRank = 99;
// Slice ids are built from offset bits 18 and up, so offsets within the same 256 KiB block get the
// same id.
constexpr uint32_t kSliceBase = 18;
constexpr uint32_t kSliceBits = 28;
// Keeps 48 bits of the key: 28 for the slice id and the low 20 of the hash factor.
constexpr uint64_t kShardKeyMask = 0xFFFFFFFFFFFFULL;

USI_LIST_T g_alignmentDrvList = {&g_alignmentDrvList, &g_alignmentDrvList};
MPI_SPINLOCK_T g_alignmentDrvListLock;

// Returns uiWidth bits of the value starting at bit uiFrom, moved down to bit 0: bits 20 and 21 of
// 0x14140000 give 1. Both arguments must stay below 64, which LBS_GenSliceId checks before it
// calls. A width of 0 gives 0.
uint64_t LBS_Bits(uint64_t ullValue, uint32_t uiFrom, uint32_t uiWidth)
{
    uint64_t ullMask = uiWidth == 0 ? 0 : ((1ULL << uiWidth) - 1);
    return (ullValue >> uiFrom) & ullMask;
}

void LBS_NoAlignment(LPM_PRIVATE_CMD_T *pstCtx)
{
    pstCtx->usTpgKey = LPM_ALIGN_NO_TPG_KEY;
    pstCtx->usCpuKey = LPM_ALIGN_NO_CPU_KEY;
}

}  // namespace

// Carries algorithm version 0, the number a lookup must ask for to find it.
LBS_ALIGN_DRIVER_T g_alignmentDrv = {{nullptr, nullptr}, 0, LBS_FactorPartitionDriverOne};

// Builds a 28-bit id from four offset fields that land in separate bits, so adding them works like
// OR. Take G=20, S=2, Z=22, E=4 and offset 0x14140000, which has bits 18, 20, 26 and 28 set: the
// fields give 1, 16, 4 and 64, so the id is 85. Offset bits 22 to 25 are not used.
MPI_RESULT_E LBS_GenSliceId(uint64_t ullOffset, uint32_t G, uint32_t S, uint32_t Z, uint32_t E,
                            uint32_t *puiSliceId)
{
    // Parameters outside the layout would shift by negative or 64+ counts: no alignment then.
    if (G < kSliceBase || G > E + kSliceBase || S + E > kSliceBits || Z + S + E >= 64) {
        return MPI_RET_FAIL;
    }
    // Offset bits 18 to G-1 become the lowest id bits; there are none when G is 18.
    uint32_t uiSlice = static_cast<uint32_t>(LBS_Bits(ullOffset, kSliceBase, G - kSliceBase));
    // The S bits from G upward skip over the low E id bits and land just above them.
    uiSlice += static_cast<uint32_t>(LBS_Bits(ullOffset, G, S)) << E;
    // Fills the gap between the first field and bit E with higher offset bits; the gap is empty
    // when G equals E + 18.
    uiSlice += static_cast<uint32_t>(LBS_Bits(ullOffset, G + S + Z - kSliceBase, E + kSliceBase - G))
               << (G - kSliceBase);
    uiSlice += static_cast<uint32_t>(LBS_Bits(ullOffset, Z + S + E, kSliceBits - S - E)) << (S + E);
    *puiSliceId = uiSlice;
    return MPI_RET_OK;
}

uint32_t LBS_GenShardId(uint32_t uiSliceId, uint32_t uiHashFactor, uint32_t E, uint16_t usTotal)
{
    // Avoids a modulo by zero. A real result is at most usTotal - 1, so at most 65534, and cannot
    // be mistaken for 0xFFFF.
    if (usTotal == 0) {
        return 0xFFFF;
    }
    // The id fills bits 0 to 27 and the hash factor starts at bit 28, so they do not mix. Clearing
    // the low E bits puts neighbouring slices in one shard: with E=4, ids 80 to 95 all use key 80.
    uint64_t ullKey = (static_cast<uint64_t>(uiSliceId) ^ (static_cast<uint64_t>(uiHashFactor) << 28)) &
                      (~0ULL << E) & kShardKeyMask;
    return BAL_CRC32(ullKey << 7, 8) % usTotal;
}

MPI_RESULT_E LBS_FactorPartitionDriverOne(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                          uint64_t ullOffset)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstAlign == nullptr || pstAlign->pstShardView == nullptr || pstAlign->pstVnodeView == nullptr) {
        LBS_NoAlignment(pstCtx);
        return MPI_RET_FAIL;
    }
    uint32_t uiSlice = 0;
    if (LBS_GenSliceId(ullOffset, pstAlign->granularity, pstAlign->skipStep,
                       pstAlign->sliceSizeShiftInByte, pstAlign->sliceIdShift, &uiSlice) != MPI_RET_OK) {
        LBS_NoAlignment(pstCtx);
        return MPI_RET_FAIL;
    }
    const LPM_SHARD_VIEW_T *pstShard = pstAlign->pstShardView;
    const LPM_VNODE_VIEW_T *pstVnode = pstAlign->pstVnodeView;
    uint32_t uiShard = LBS_GenShardId(uiSlice, pstDisk->uiHashFactor, pstAlign->sliceIdShift,
                                      pstShard->usTotalNum);
    if (uiShard == 0xFFFF || uiShard >= pstShard->usTotalNum || pstShard->ausShard == nullptr) {
        LBS_NoAlignment(pstCtx);
        return MPI_RET_FAIL;
    }
    uint16_t usVnode = pstShard->ausShard[uiShard];
    // 0xFFFF marks a shard without a vnode and 0xFFFFFFFF a vnode without keys. The index is
    // checked against the view's size before the array is read.
    if (usVnode == 0xFFFF || usVnode >= pstVnode->usTotalNum || pstVnode->auiVnode == nullptr ||
        pstVnode->auiVnode[usVnode] == 0xFFFFFFFF) {
        LBS_NoAlignment(pstCtx);
        return MPI_RET_FAIL;
    }
    uint32_t uiEntry = pstVnode->auiVnode[usVnode];
    // The upper half of the entry is the TPG key and the lower half the CPU key: 0x00020005 gives
    // 2 and 5.
    pstCtx->usTpgKey = static_cast<uint16_t>(uiEntry >> 16);
    pstCtx->usCpuKey = static_cast<uint16_t>(uiEntry & 0xFFFF);
    return MPI_RET_OK;
}

void INTF_LPM_AlignmentHandle(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, uint64_t ullOffset)
{
    if (pstCtx == nullptr || pstDisk == nullptr) {
        return;
    }
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    // Without a driver the keys are left as they were, unlike a failure inside the partition
    // routine, which overwrites them.
    if (pstAlign == nullptr || pstAlign->pstAlignDrv == nullptr ||
        pstAlign->pstAlignDrv->pfnPartition == nullptr) {
        return;
    }
    (void)pstAlign->pstAlignDrv->pfnPartition(pstCtx, pstDisk, ullOffset);
}

MPI_RESULT_E LBS_InitAlignmentDriver()
{
    USI_ListInit(&g_alignmentDrvList);
    MPI_RESULT_E eRet = MPI_SpinLockRankedInitialize(&g_alignmentDrvListLock, kAlignRank);
    // The driver is not yet linked here, so after a failure the list stays empty.
    if (eRet != MPI_RET_OK) {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "%s. ret{%d}", "Initialize alignment driver list lock failed",
                static_cast<int>(eRet));
        return eRet;
    }
    MPI_SpinLockEnter(&g_alignmentDrvListLock);
    USI_ListAddTail(&g_alignmentDrv.stList, &g_alignmentDrvList);
    MPI_SpinLockLeave(&g_alignmentDrvListLock);
    LBS_LOG(kFileNo, KLS_LOG_INFO, "%s.", "Load alignment driver success");
    return MPI_RET_OK;
}

void LBS_FiniAlignmentDriver()
{
    MPI_SpinLockEnter(&g_alignmentDrvListLock);
    // Always unlinks the first entry, so the loop ends once the head points to itself. Nothing is
    // freed, as the driver added at start is a static object.
    while (!USI_ListIsEmpty(&g_alignmentDrvList)) {
        USI_ListDelInit(g_alignmentDrvList.pstNext);
    }
    MPI_SpinLockLeave(&g_alignmentDrvListLock);
    MPI_SpinLockDestroy(&g_alignmentDrvListLock);
    LBS_LOG(kFileNo, KLS_LOG_INFO, "%s.", "Unload alignment driver success");
}

LBS_ALIGN_DRIVER_T *INTF_LBS_LookupAlignmentDriver(uint32_t uiAlgVersion)
{
    LBS_ALIGN_DRIVER_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_alignmentDrvListLock);
    for (USI_LIST_T *pos = g_alignmentDrvList.pstNext; pos != &g_alignmentDrvList; pos = pos->pstNext) {
        LBS_ALIGN_DRIVER_T *pstDrv = USI_LIST_ENTRY(pos, LBS_ALIGN_DRIVER_T, stList);
        if (pstDrv->uiAlgVersion == uiAlgVersion) {
            pstFound = pstDrv;
            break;
        }
    }
    // The lock covers only the walk. The pointer stays usable afterwards because the driver linked
    // at start has static storage.
    MPI_SpinLockLeave(&g_alignmentDrvListLock);
    if (pstFound != nullptr) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "Get slice driver {%p} success, alg version {%u}.",
                static_cast<void *>(pstFound), uiAlgVersion);
    } else {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "Get slice driver failed, alg version {%u}.", uiAlgVersion);
    }
    return pstFound;
}

// The shortest-I/O-path switches and the alignment pieces of path selection: the key of an I/O,
// the path filter for that key and the per-key stream store.
#include "lbs.h"
#include "lbs_log.h"
#include "lpm_disk.h"
#include "lpm_view_align.h"

namespace {

// Picks out and remembers paths by the key in the command context, a TPG id and a CPU id.
// INTF_LPM_AlignmentPreviousHandle resets the key and starts the alignment step only for a fully
// equipped disk; INTF_LPM_FilterAlignmentPath tests a path against the key, and the two store
// methods note the chosen path in the disk's stream tables and enter it. The tables hold path set
// indexes, not pointers, so the last two methods re-seed or clear them. Table words are accessed
// atomically.
constexpr uint32_t kFileNo = 69;

// Alignment runs only while this is exactly 1; another nonzero value counts as off.
uint8_t g_aligmentEnable;
uint32_t g_uiAlignmentLevel = 1;

std::atomic_ref<uint64_t> LBS_Remain(LPM_ALIGN_STREAM_T &stEntry)
{
    return std::atomic_ref<uint64_t>(stEntry.ullRemain);
}

std::atomic_ref<uint32_t> LBS_Index(LPM_ALIGN_STREAM_T &stEntry)
{
    return std::atomic_ref<uint32_t>(stEntry.uiPathSetIndex);
}

// Common end of both stores. A null entry (key out of range or no alignment record) or a path
// outside the path set skips the bookkeeping, but the path is still entered.
void LBS_StoreStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, LPM_ALIGN_STREAM_T *pstEntry,
                     MPI_REF_T *pstRef)
{
    LPM_PATH_T *pstPath = pstCtx->pstPath;
    if (pstPath == nullptr) {
        return;
    }
    uint64_t ullThreshold = pstDisk->ulLBStreamThreshold;
    if (pstEntry != nullptr && pstPath->uiPathSetIndex != LPM_PATH_NOT_IN_SET) {
        LBS_Remain(*pstEntry).store(ullThreshold - 1, std::memory_order_relaxed);
        LBS_Index(*pstEntry).store(pstPath->uiPathSetIndex, std::memory_order_relaxed);
        // The disk-wide count is refilled only when it is used up or out of range. With a
        // threshold of 8, counts 0 and 8 become 7 while 3 stays; -1 turns into a huge unsigned
        // number through the casts and so becomes 7 too.
        int32_t iCount = LBS_Counter(pstDisk->stLBStreamCount).load(std::memory_order_relaxed);
        if (iCount == 0 || static_cast<uint64_t>(static_cast<int64_t>(iCount)) >= ullThreshold) {
            LBS_Counter(pstDisk->stLBStreamCount)
                .store(static_cast<int32_t>(ullThreshold - 1), std::memory_order_relaxed);
        }
    }
    // A path is never handed out without its remove lock.
    if (!LBS_EnterPath(pstPath, pstRef)) {
        // Callers must look at pstPath again after a store: null means the path could not be
        // entered.
        pstCtx->pstPath = nullptr;
    }
}

}  // namespace

// ---- views and alignment ---------------------------------------------------------------------------

void INTF_LPM_SetAlignmentStat(uint8_t ucOn) { g_aligmentEnable = ucOn; }
uint8_t INTF_LPM_GetAlignmentStat() { return g_aligmentEnable; }
void INTF_LPM_SetAlignmentLevel(uint32_t uiLevel) { g_uiAlignmentLevel = uiLevel; }
uint32_t INTF_LPM_GetAlignmentLevel() { return g_uiAlignmentLevel; }

void INTF_LPM_AlignmentPreviousHandle(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                      uint64_t ullOffset)
{
    // Reset ahead of the checks, so an early return never leaves the key of an earlier I/O in the
    // context.
    pstCtx->usTpgKey = LPM_ALIGN_NO_TPG_KEY;
    pstCtx->usCpuKey = LPM_ALIGN_NO_CPU_KEY;
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    // The two views are attached by separate answers, so a disk may hold one without the other;
    // both and the driver are needed.
    if (pstAlign == nullptr || g_aligmentEnable != 1 || pstDisk->bAlignment != 1 ||
        pstAlign->pstAlignDrv == nullptr || pstAlign->pstShardView == nullptr ||
        pstAlign->pstVnodeView == nullptr) {
        return;
    }
    INTF_LPM_AlignmentHandle(pstCtx, pstDisk, ullOffset);
}

// Passes a path only if its unit view lists the key's TPG with the key's CPU bit set. With CPU key
// 3 the tested bit is 0x8, so mask 0x000A passes; with CPU key 2 it fails.
MPI_RESULT_E INTF_LPM_FilterAlignmentPath(LPM_PRIVATE_CMD_T *pstCtx, LPM_PATH_T *pstPath)
{
    // This also keeps the shift below within the 16 bits of a mask.
    if (pstCtx->usTpgKey >= LPM_TPG_ID_COUNT || pstCtx->usCpuKey >= LPM_ALIGN_CPU_COUNT) {
        return MPI_RET_FAIL;
    }
    auto *pucMap = static_cast<uint8_t *>(pstPath->apUnitView[0]);
    auto *pusMask = static_cast<uint16_t *>(pstPath->apUnitView[1]);
    if (pucMap == nullptr || pusMask == nullptr) {
        return MPI_RET_FAIL;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // The first slot with the TPG decides; later slots are not consulted.
        if (std::atomic_ref<uint8_t>(pucMap[i]).load(std::memory_order_relaxed) == pstCtx->usTpgKey) {
            uint16_t usMask = std::atomic_ref<uint16_t>(pusMask[i]).load(std::memory_order_relaxed);
            return (usMask & (1u << pstCtx->usCpuKey)) != 0 ? MPI_RET_OK : MPI_RET_FAIL;
        }
    }
    return MPI_RET_FAIL;
}

void INTF_LPM_StoreAlignPathStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    LPM_ALIGN_STREAM_T *pstEntry = nullptr;
    if (pstAlign != nullptr && pstCtx->usTpgKey < LPM_TPG_ID_COUNT &&
        pstCtx->usCpuKey < LPM_ALIGN_CPU_COUNT) {
        pstEntry = &pstAlign->astAlignStream[pstCtx->usTpgKey][pstCtx->usCpuKey];
    }
    LBS_StoreStream(pstCtx, pstDisk, pstEntry, pstRef);
}

// Keyed by the TPG alone, so a stream is remembered even when the CPU key is out of range.
void INTF_LPM_StoreSemiAlignPathStream(LPM_PRIVATE_CMD_T *pstCtx, LPM_DISK_T *pstDisk,
                                       MPI_REF_T *pstRef)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    LPM_ALIGN_STREAM_T *pstEntry = nullptr;
    if (pstAlign != nullptr && pstCtx->usTpgKey < LPM_TPG_ID_COUNT) {
        pstEntry = &pstAlign->astSemiAlignStream[pstCtx->usTpgKey];
    }
    LBS_StoreStream(pstCtx, pstDisk, pstEntry, pstRef);
}

// Only indexes are written. A TPG without a member in the path set keeps its former entry.
void INTF_LPM_UpdateAlignmentPathSet(LPM_DISK_T *pstDisk)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstAlign == nullptr) {
        return;
    }
    // Counting from the size down to 1 keeps the unsigned index from wrapping, and an empty set
    // does nothing. For members with TPGs 2, 5, 2 the entry of TPG 2 gets index 2 first and then
    // 0.
    for (uint32_t i = pstDisk->uiNumInPathSet; i > 0; --i) {
        LPM_PATH_T *pstPath = pstDisk->apstPathSet[i - 1];
        uint32_t uiTpg = LBS_PathTpgId(pstPath);
        if (uiTpg >= LPM_TPG_ID_COUNT) {
            LBS_LOG(kFileNo, KLS_LOG_DEBUG, "path got an invalid tpg{%u},path{%u}.", uiTpg,
                    pstPath->uiPathId);
            continue;
        }
        // Walking backwards leaves the first member of each TPG in its entry.
        LBS_Index(pstAlign->astSemiAlignStream[uiTpg]).store(i - 1, std::memory_order_relaxed);
    }
}

// Drops the remembered index in both tables; the remaining counts stay as they are.
void INTF_LPM_ClearAlignmentSequentialLoadPath(LPM_DISK_T *pstDisk)
{
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstAlign == nullptr) {
        return;
    }
    for (auto &astRow : pstAlign->astAlignStream) {
        for (auto &stEntry : astRow) {
            LBS_Index(stEntry).store(LPM_ALIGN_NO_INDEX, std::memory_order_relaxed);
        }
    }
    for (auto &stEntry : pstAlign->astSemiAlignStream) {
        LBS_Index(stEntry).store(LPM_ALIGN_NO_INDEX, std::memory_order_relaxed);
    }
}

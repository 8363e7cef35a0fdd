// Accumulating the chunks of shard and vnode answers, parsing unit answers, and the log text of
// a vnode view.
#include <cstdio>
#include <cstring>

#include "kls_print.h"
#include "lpm_view.h"
#include "mpi_mem.h"

#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 96, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The widest entry is "65535|65535,".
constexpr uint32_t LPM_VNODE_TEXT_ENTRY_MAX = 12;

}  // namespace

// Appends one chunk to the view; a chunk with count 0 is the end mark and succeeds only if the
// view is full. For a total of 5, chunks of 3 and 2 bring usCurNum to 3 and then 5, and the end
// mark returns MPI_RET_OK. An end mark at 3 fails. A refused chunk leaves the view as it was.
MPI_RESULT_E LPM_FillShardViewInfo(LPM_SHARD_VIEW_T *pstView, const uint16_t *pusItems,
                                   uint32_t uiTotal, uint32_t uiCount)
{
    const uint32_t uiCur = pstView->usCurNum;
    const uint32_t uiViewTotal = pstView->usTotalNum;
    if (uiCount == 0) {
        if (uiCur != uiViewTotal) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "query cur shard num{%u}, but accumulate num{%u} unequal total num{%u}",
                         uiCount, uiCur, uiViewTotal);
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    // A chunk of another report (its total differs) cannot continue this one.
    if (uiTotal != uiViewTotal || uiCur + uiCount > uiViewTotal || pusItems == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Domain {%u} shard Memory is not enough.", pstView->usDomainId);
        return MPI_RET_FAIL;
    }
    // Items carry no index: the position in the table is the shard number, so chunks must arrive
    // in order. The first item of this chunk belongs to shard uiCur.
    std::memcpy(&pstView->ausShard[uiCur], pusItems, uiCount * sizeof(uint16_t));
    pstView->usCurNum = static_cast<uint16_t>(uiCur + uiCount);
    return MPI_RET_OK;
}

// Follows the same chunk and end mark rules as the shard view, but each item names its own entry,
// so the order of items does not matter. usCurNum counts items received, including skipped ones,
// so a full count does not prove that each entry was written.
MPI_RESULT_E LPM_FillVnodeViewInfo(LPM_VNODE_VIEW_T *pstView, const LPM_VNODE_ITEM_T *pstItems,
                                   uint32_t uiTotal, uint32_t uiCount)
{
    const uint32_t uiCur = pstView->usCurNum;
    const uint32_t uiViewTotal = pstView->usTotalNum;
    if (uiCount == 0) {
        if (uiCur != uiViewTotal) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "query cur vnode num{%u}, but accumulate num{%u} unequal total num{%u}",
                         uiCount, uiCur, uiViewTotal);
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    if (uiTotal != uiViewTotal || uiCur + uiCount > uiViewTotal || pstItems == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "vnode view of memory is not enough CurNum{%u} TotalNum{%u} want addNum{%u}.",
                     uiCur, uiViewTotal, uiCount);
        return MPI_RET_FAIL;
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        const LPM_VNODE_ITEM_T &stItem = pstItems[i];
        // An index outside the view would address past its table.
        if (stItem.usVnodeIndex >= uiViewTotal) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "vnode index {%u} out of vnode view total {%u}, skip it.",
                         stItem.usVnodeIndex, uiViewTotal);
            continue;
        }
        // TPG 2 with CPU 5 is stored as 0x00020005.
        pstView->auiVnode[stItem.usVnodeIndex] =
            (static_cast<uint32_t>(stItem.usTpgId) << 16) | stItem.usCpuId;
    }
    pstView->usCurNum = static_cast<uint16_t>(uiCur + uiCount);
    return MPI_RET_OK;
}

// Turns the unit items into a small table: aucMap holds the TPG id of each slot and ausMask, at
// the same position, the CPUs seen for it as bits. Both arrays are reset first, so nothing of an
// earlier answer remains.
MPI_RESULT_E LPM_FillUnitViewInfo(const uint32_t *puiItems, uint32_t uiCount,
                                  uint8_t aucMap[LPM_UNIT_TPG_SLOTS], uint16_t ausMask[LPM_UNIT_TPG_SLOTS])
{
    std::memset(aucMap, LPM_UNIT_FREE_SLOT, LPM_UNIT_TPG_SLOTS);
    std::memset(ausMask, 0, LPM_UNIT_TPG_SLOTS * sizeof(uint16_t));
    for (uint32_t i = 0; i < uiCount; ++i) {
        const uint32_t uiItem = puiItems[i];
        // Items outside the limits are passed over without failing the answer.
        if (uiItem > LPM_UNIT_ITEM_MAX || (uiItem & 0xFFFF) > LPM_UNIT_CPU_MAX) {
            continue;
        }
        // An accepted item 0x00030004 gives TPG 3 and CPU 4, which sets bit 0x0010 in the mask of
        // the slot for TPG 3.
        const auto ucTpg = static_cast<uint8_t>((uiItem >> 16) & 0x1F);
        const uint32_t uiCpu = uiItem & 0x1F;
        uint32_t uiSlot = LPM_UNIT_TPG_SLOTS;
        for (uint32_t s = 0; s < LPM_UNIT_TPG_SLOTS; ++s) {
            if (aucMap[s] == ucTpg) {
                uiSlot = s;
                break;
            }
            // Slots are taken from the front without gaps, so reaching a free one proves that the
            // id is not further along, and it can be claimed at once.
            if (aucMap[s] == LPM_UNIT_FREE_SLOT) {
                aucMap[s] = ucTpg;
                uiSlot = s;
                break;
            }
        }
        // More different TPG ids than slots fails the whole answer. The arrays then hold only the
        // items parsed up to here.
        if (uiSlot == LPM_UNIT_TPG_SLOTS) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "There is not TpgId{%u} in unit map[%u %u %u %u].", ucTpg, aucMap[0],
                         aucMap[1], aucMap[2], aucMap[3]);
            return MPI_RET_FAIL;
        }
        // Combined with OR, so a repeated item changes nothing.
        ausMask[uiSlot] = static_cast<uint16_t>(ausMask[uiSlot] | (1u << uiCpu));
    }
    return MPI_RET_OK;
}

// Returns the text length without the terminator. With a size of 0 nothing is written, not even
// the terminator.
uint32_t LPM_VnodeViewText(const LPM_VNODE_VIEW_T *pstView, char *pcText, uint32_t uiSize)
{
    if (uiSize == 0) {
        return 0;
    }
    pcText[0] = '\0';
    uint32_t uiLen = 0;
    for (uint32_t i = 0; i < pstView->usTotalNum; ++i) {
        const uint32_t uiEntry = pstView->auiVnode[i];
        // Numbers are padded to two places, so 0x00020005 becomes " 2| 5," with 6 characters.
        const int iWrote = std::snprintf(pcText + uiLen, uiSize - uiLen, "%2u|%2u,", uiEntry >> 16,
                                         uiEntry & 0xFFFF);
        // snprintf returns the length it wanted to write. With a size of 10 and two entries of 6,
        // the second finds 4 bytes left, so the text is cut back to 6 characters and 6 is
        // returned.
        if (iWrote < 0 || static_cast<uint32_t>(iWrote) >= uiSize - uiLen) {
            // Cut: keep only whole entries.
            pcText[uiLen] = '\0';
            break;
        }
        uiLen += static_cast<uint32_t>(iWrote);
    }
    return uiLen;
}

void LPM_LogVnodeView(uint32_t uiArrayId, const LPM_VNODE_VIEW_T *pstView)
{
    // Room for the widest form of each entry plus the terminator, so the text is not cut: 16
    // entries take 193 bytes.
    const uint32_t uiSize = pstView->usTotalNum * LPM_VNODE_TEXT_ENTRY_MAX + 1;
    // GFP_ATOMIC does not sleep, so logging does not add a sleeping allocation to the caller's
    // context.
    auto *pcText = static_cast<char *>(MPI_MemAlloc(uiSize, kh::GFP_ATOMIC));
    if (pcText == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Alloc space for displaying vnode view failed.\n");
        return;
    }
    (void)LPM_VnodeViewText(pstView, pcText, uiSize);
    LPM_VIEW_LOG(KLS_LOG_INFO, "Get the vode view of array{%u} tpgid|cpuid {%s}.", uiArrayId, pcText);
    MPI_MemFree(pcText, uiSize);
}

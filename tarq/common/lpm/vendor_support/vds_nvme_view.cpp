// The NVMe driver's view requests and answers: the view versions from the inquire-path answer
// and the shard, vnode and unit views, checked against what the answer really holds before the
// items are handed to the views.
#include <cstring>

#include "kls_print.h"
#include "mpi_mem.h"
#include "vds_nvme_cmd.h"
#include "vds_nvme_driver.h"
#include "vds_tpg_group.h"
#include "lpm_view.h"
#include "lpm_view_rec.h"

// Requests the array's views and checks the answers before passing their items on. A version
// inquiry comes first; when its versions are accepted, all views are updated. The answers to
// shard, vnode and unit requests share one head followed by fixed-size items, which are decoded
// into a temporary array, given to the view code and freed. Unusable answers are reported for a
// retry. Version, shard and vnode handlers also lower the flush count once on each way out.
#define VDS_VIEW_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 209, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
// The head ends at byte 12, after the length at 0, the total at 8 and the item count at 10; a
// shorter answer has no usable counts.
constexpr uint32_t VDS_VIEW_MIN_LEN = 12;
constexpr uint32_t VDS_VIEW_ITEMS_AT = 20;

// The 16-bit counts of the answer are held in 32 bits so that size sums on them cannot wrap.
struct ViewAnswer {
    uint32_t uiLen;
    uint32_t uiTotal;
    uint32_t uiCount;
};

ViewAnswer ReadHead(const uint8_t *pucData)
{
    return {VDS_Le16(pucData), VDS_Le16(pucData + 8), VDS_Le16(pucData + 10)};
}

// The items must be there: at least one, no more than the total, and all of them inside the
// valid length and the 4096-byte buffer (computed in 32 bits, so no u16 wrap lets one through).
bool ItemsFit(const ViewAnswer &stHead, uint32_t uiItemSize)
{
    // For 6-byte vnode items 679 need 20 + 4074 = 4094 bytes and fit, while 680 need 4100 and are
    // refused. Even a count of 65535 gives only 393230.
    uint32_t uiNeed = VDS_VIEW_ITEMS_AT + uiItemSize * stHead.uiCount;
    return stHead.uiCount > 0 && stHead.uiTotal >= stHead.uiCount && stHead.uiLen >= uiNeed &&
           uiNeed <= VDS_NVME_VIEWS_LEN;
}
}  // namespace

// The version fields at bytes 636 and 640 lie beyond what other path reports need, hence the
// separate length limit. The views are refreshed only if the version update succeeds.
void VDS_NvmeAsyncInqViewVersionDone(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                     MPI_RESULT_E eResult)
{
    if (eResult == MPI_RET_OK && VDS_PathVersionAbove(pstPath, 2, 9)) {
        uint32_t uiLen = VDS_Le16(pucData);
        if (uiLen < VDS_NVME_PATH_VIEW_LEN) {
            VDS_VIEW_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        } else if (INTF_LPM_UpdateViewsVersion(pstPath->aucArraySn, VDS_Le64(pucData + 640),
                                               VDS_Le32(pucData + 636)) == MPI_RET_OK) {
            INTF_LPM_UpdateAllViews(pstPath);
        } else {
            VDS_VIEW_LOG(KLS_LOG_WARN, "%s.", "Update view verison and alg version failed");
        }
    }
    // Reached on failure, on an older array version and on success alike, so the flush count is
    // lowered exactly once per completed inquiry.
    INTF_LPM_DecreFlushViewCnt(pstPath);
}

// A failed command lowers the count without a retry. A bad answer or a failed allocation reports a
// retry and then lowers the count. A refused fill is only logged.
void VDS_NvmeAsyncHandleShardViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                   MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        INTF_LPM_DecreFlushViewCnt(pstPath);
        return;
    }
    ViewAnswer stHead = ReadHead(pucData);
    if (stHead.uiLen < VDS_VIEW_MIN_LEN) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Inqury shard info failed with lenth {%u}.", stHead.uiLen);
    } else if (!ItemsFit(stHead, 2)) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Invalid shard items number, buf len {%u}, total cnt {%u}, cur cnt {%u}.",
                     stHead.uiLen, stHead.uiTotal, stHead.uiCount);
    } else {
        size_t ulSize = sizeof(uint16_t) * stHead.uiCount;
        // The array lives just for the fill call and is freed with the same size, so the fill
        // function must not keep the pointer.
        auto *pusItems = static_cast<uint16_t *>(MPI_MemAlloc(ulSize, kh::GFP_KERNEL));
        if (pusItems == nullptr) {
            VDS_VIEW_LOG(KLS_LOG_ERROR, "%s", "Alloct memory for shard ids failed.");
        } else {
            for (uint32_t i = 0; i < stHead.uiCount; ++i) {
                pusItems[i] = VDS_Le16(pucData + VDS_VIEW_ITEMS_AT + 2 * i);
            }
            if (INTF_LPM_FillShardViewInfo(pstPath, pusItems, stHead.uiTotal, stHead.uiCount) !=
                MPI_RET_OK) {
                VDS_VIEW_LOG(KLS_LOG_ERROR, "%s", "Fill shard view failed.");
            }
            MPI_MemFree(pusItems, ulSize);
            INTF_LPM_DecreFlushViewCnt(pstPath);
            // Returning here keeps a processed answer away from the retry below and from a second
            // lowering of the count.
            return;
        }
    }
    INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_SHARD);
    INTF_LPM_DecreFlushViewCnt(pstPath);
}

// Follows the same exits as the shard handler, but each item is 6 bytes: three 16-bit
// little-endian values.
void VDS_NvmeAsyncHandleVnodeViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                   MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        INTF_LPM_DecreFlushViewCnt(pstPath);
        return;
    }
    ViewAnswer stHead = ReadHead(pucData);
    if (stHead.uiLen < VDS_VIEW_MIN_LEN) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Inqury vnode info failed with lenth {%u}.", stHead.uiLen);
    } else if (!ItemsFit(stHead, 6)) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Invalid view items number, buf len {%u}, total cnt {%u}, cur cnt {%u}.",
                     stHead.uiLen, stHead.uiTotal, stHead.uiCount);
    } else {
        size_t ulSize = sizeof(LPM_VNODE_ITEM_T) * stHead.uiCount;
        auto *pstItems = static_cast<LPM_VNODE_ITEM_T *>(MPI_MemAlloc(ulSize, kh::GFP_KERNEL));
        if (pstItems == nullptr) {
            VDS_VIEW_LOG(KLS_LOG_ERROR, "%s", "Alloc mem for vnode items failed.");
        } else {
            for (uint32_t i = 0; i < stHead.uiCount; ++i) {
                const uint8_t *pucItem = pucData + VDS_VIEW_ITEMS_AT + 6 * i;
                // The values are assigned by position, so the member order of LPM_VNODE_ITEM_T
                // must match the order in the answer.
                pstItems[i] = {VDS_Le16(pucItem), VDS_Le16(pucItem + 2), VDS_Le16(pucItem + 4)};
            }
            if (INTF_LPM_FillVnodeViewInfo(pstPath, pstItems, stHead.uiTotal, stHead.uiCount) !=
                MPI_RET_OK) {
                VDS_VIEW_LOG(KLS_LOG_INFO, "%s", "Fill vnode info failed.");
            }
            MPI_MemFree(pstItems, ulSize);
            INTF_LPM_DecreFlushViewCnt(pstPath);
            return;
        }
    }
    INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_VNODE);
    INTF_LPM_DecreFlushViewCnt(pstPath);
}

void VDS_NvmeAsyncHandleUnitViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                  MPI_RESULT_E eResult)
{
    // Unit requests are not counted in the flush count: nothing here lowers it.
    if (eResult != MPI_RET_OK) {
        return;
    }
    ViewAnswer stHead = ReadHead(pucData);
    if (stHead.uiLen < VDS_VIEW_MIN_LEN) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Inqury unit info failed with lenth {%u}.", stHead.uiLen);
    } else if (!ItemsFit(stHead, 4)) {
        VDS_VIEW_LOG(KLS_LOG_ERROR, "Invalid view items number, buf len {%u}, total cnt {%u}, cur cnt {%u}.",
                     stHead.uiLen, stHead.uiTotal, stHead.uiCount);
    } else {
        size_t ulSize = sizeof(uint32_t) * stHead.uiCount;
        auto *puiItems = static_cast<uint32_t *>(MPI_MemAlloc(ulSize, kh::GFP_KERNEL));
        if (puiItems == nullptr) {
            VDS_VIEW_LOG(KLS_LOG_ERROR, "%s", "Alloc mem for unit info failed.");
        } else {
            for (uint32_t i = 0; i < stHead.uiCount; ++i) {
                const uint8_t *pucItem = pucData + VDS_VIEW_ITEMS_AT + 4 * i;
                // The first 16-bit value becomes the high half. Bytes 01 00 02 00 give 0x00010002,
                // whereas reading them as one little-endian 32-bit number would give 0x00020001.
                puiItems[i] = (static_cast<uint32_t>(VDS_Le16(pucItem)) << 16) | VDS_Le16(pucItem + 2);
            }
            MPI_RESULT_E eFill =
                INTF_LPM_FillUnitViewInfo(pstPath, puiItems, stHead.uiTotal, stHead.uiCount);
            // The fill result is kept in a variable so that the array is freed once, before
            // success and failure part. Here a failed fill does lead to a retry.
            MPI_MemFree(puiItems, ulSize);
            if (eFill == MPI_RET_OK) {
                return;
            }
            VDS_VIEW_LOG(KLS_LOG_ERROR, "%s", "Fill unit info failed.");
        }
    }
    INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_UNIT);
}

// If the send itself fails, the done handler never runs and the flush count is not lowered here;
// that is left to the caller.
MPI_RESULT_E VDS_NvmeAsyncUpdateAllView(LPM_PATH_T *pstPath)
{
    return INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                       VDS_NvmeAsyncInqViewVersionDone);
}

// The view type indexes both tables, so their entries must stay in the same order: shard, vnode,
// unit. As with the version inquiry, an error return means that no handler will run.
MPI_RESULT_E VDS_NvmeAsyncReportView(LPM_PATH_T *pstPath, uint32_t uiViewType,
                                     uint32_t uiStartIndex)
{
    static const VDS_NVME_DONE_PF s_apfnDone[3] = {
        VDS_NvmeAsyncHandleShardViews, VDS_NvmeAsyncHandleVnodeViews, VDS_NvmeAsyncHandleUnitViews};
    static const uint8_t s_aucCode[3] = {VDS_NVME_SUB_SHARD_VIEW, VDS_NVME_SUB_VNODE_VIEW,
                                         VDS_NVME_SUB_UNIT_VIEW};
    // VDS_VIEW_UNIT is the last valid index; larger values would read past the tables.
    if (uiViewType > VDS_VIEW_UNIT) {
        return MPI_RET_FAIL;
    }
    // A local request is enough although the command is asynchronous, because the build function
    // reads it before the send call returns.
    VDS_NVME_VIEW_REQ_T stReq{s_aucCode[uiViewType], uiStartIndex};
    return INTF_VDS_NvmeAsyncCmdInPath(pstPath, &stReq, VDS_NvmeBuildPrvInqViewsCmd,
                                       s_apfnDone[uiViewType]);
}

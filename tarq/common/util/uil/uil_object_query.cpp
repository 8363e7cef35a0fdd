// Arrays: the record of one array with its TPG list, the list of every array that has a disk,
// and the synchronise request.
#include "uil_object_query.h"

#include <cstdlib>
#include <cstring>

#include "uil_id_list.h"
#include "uil_tpg_query.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// Fetches array records by ioctl, translates them for callers and links them into a list, and can
// also ask for one array to be synchronised. The single-array query translates the answer, checks
// that the array has a disk, then attaches the TPG list to the same record. The list builder runs
// that query for each array id and drops the arrays that fail. Each start call that succeeded
// needs its end call, since the TPG lists and the listed records are separate allocations.
void LogText(int level, const char *text)
{
    UIL_LOG(level, "%s.", VX_ESC(text));
}

}  // namespace

// Nothing is returned, so a failed copy shows only in the log: translation stops there and the
// fields after it stay zero from the memset. The record must not be on a list yet, because the
// memset wipes its stList links as well.
void UIL_TransArrayInfo(UIL_ARRAY_INFO_T *info, const VXIOC_DATA_ARRAY_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        return;
    }
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    // A zeroed list head is not an empty list; it has to be initialised before anything walks or
    // extends it.
    UIL_ListInit(&info->stTpgList);
    info->uiArrayId = rec->uiArrayId;
    if (memcpy_s(info->szArraySn, sizeof(info->szArraySn), rec->szArraySn,
                 sizeof(rec->szArraySn)) != EOK ||
        memcpy_s(info->szArrayName, sizeof(info->szArrayName), rec->szArrayName,
                 sizeof(rec->szArrayName)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    UIL_StrEraseZero(info->szArrayName, sizeof(info->szArrayName));
    if (memcpy_s(info->szVendorId, sizeof(info->szVendorId), rec->szVendorId,
                 sizeof(rec->szVendorId)) != EOK ||
        memcpy_s(info->szProductId, sizeof(info->szProductId), rec->szProductId,
                 sizeof(rec->szProductId)) != EOK ||
        memcpy_s(info->szRevisionId, sizeof(info->szRevisionId), rec->szRevisionId,
                 sizeof(rec->szRevisionId)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    // The buffer is one byte longer than the driver's field and starts zeroed, so the name is
    // terminated even when it fills the field to its last byte.
    char driver[sizeof(rec->szVendorDriverName) + 1] = {0};
    (void)memcpy_s(driver, sizeof(driver), rec->szVendorDriverName, sizeof(rec->szVendorDriverName));
    UIL_TransVendorDriverNamePrint(driver, info->szVendorDriverName,
                                   sizeof(info->szVendorDriverName) - 1);
    info->bIsQgwDevice = rec->bIsQgwDevice;
    info->uiLunTrespass = rec->uiLunTrespass;
    info->uiIoRetryDelay = rec->uiIoRetryDelay;
    info->uiIoRetryTimes = rec->uiIoRetryTimes;
    info->uiIoCanHoldon = rec->uiIoCanHoldon;
    info->uiIoHoldonTime = rec->uiIoHoldonTime;
    info->bArrayChanged = rec->bArrayChanged;
    info->uiCapability = rec->uiCapability;
    info->bSingleTpgMode = rec->bSingleTpgMode;
    info->ucIntfVersionMajor = rec->ucIntfVersionMajor;
    info->ucIntfVersionMinor = rec->ucIntfVersionMinor;
    info->bLunPathNotRedundant = rec->bLunPathNotRedundant;
}

// On success the caller owes an INTF_UIL_GetArrayInfoEnd for the TPG list. Past the null check,
// failures give UIL_ARRAY_INFO_FAIL, except for an array without disks, which has its own code;
// the ioctl's own result goes only to the log.
int32_t INTF_UIL_GetArrayInfoStart(uint32_t arrayId, UIL_ARRAY_INFO_T *info)
{
    if (info == nullptr) {
        LogText(KLS_LOG_WARN, "The input array buffer is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_ARRAY_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return UIL_ARRAY_INFO_FAIL;
    }
    rec.uiArrayId = arrayId;
    int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_ARRAY_INFO, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get Array {%u} info fail. Ret {%d}.", arrayId, ret);
        return UIL_ARRAY_INFO_FAIL;
    }
    // This has to come before the TPG query, which is handed nothing but info and so depends on
    // the array id and the list head set here.
    UIL_TransArrayInfo(info, &rec);
    /* Only an array with a disk is shown; the ids themselves are not kept. */
    VXIOC_DATA_DISK_IDS_ST *disks = nullptr;
    if (INTF_UIL_EnumerateArrayDiskIdsStart(arrayId, &disks) != MPI_RET_OK) {
        LogText(KLS_LOG_ERROR, "enumerate vlun ids fail");
        return UIL_ARRAY_INFO_FAIL;
    }
    // The count is saved first because the id list is gone after the release.
    const uint32_t diskCount = disks->uiCount;
    INTF_UIL_EnumerateDiskIdsEnd(disks);
    // The TPG query has not run yet, so info has no TPG list to release, though its plain fields
    // are already filled.
    if (diskCount == 0) {
        UIL_LOG(KLS_LOG_ERROR, "there is no vlun in Array {%u}.", arrayId);
        return UIL_ARRAY_INFO_NO_DISK;
    }
    ret = INTF_UIL_GetPhyTpgInfoStart(info);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get Tpg info of array{%u} fail, Ret={%d}.", arrayId, ret);
        return UIL_ARRAY_INFO_FAIL;
    }
    return MPI_RET_OK;
}

// Releases only what the TPG query attached; the record itself stays with its owner, which is why
// INTF_UIL_EnumerateArrayEnd frees it separately.
void INTF_UIL_GetArrayInfoEnd(UIL_ARRAY_INFO_T *info)
{
    INTF_UIL_GetPhyTpgInfoEnd(info);
}

int32_t INTF_UIL_EnumerateArrayStart(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        LogText(KLS_LOG_WARN, "The input array list head is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_ARRAY_IDS_ST *ids = nullptr;
    const int32_t ret = INTF_UIL_EnumerateArrayIdsStart(&ids);
    if (ret != MPI_RET_OK) {
        LogText(KLS_LOG_ERROR, "Enumerate ArrayIds fail");
        return ret;
    }
    // The list starts afresh here, unlike in UIL_EnumeratePathStart, so records still linked to
    // the head must be released before the call. When fetching the ids fails, the head is left as
    // the caller passed it.
    UIL_ListInit(head);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        const uint32_t arrayId = ids->auiIds[i];
        auto *info = static_cast<UIL_ARRAY_INFO_T *>(malloc(sizeof(UIL_ARRAY_INFO_T)));
        if (info == nullptr) {
            LogText(KLS_LOG_ERROR, "malloc for array info fail");
            INTF_UIL_EnumerateArrayEnd(head);
            INTF_UIL_EnumerateArrayIdsEnd(ids);
            return MPI_RET_NO_MEMORY;
        }
        if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
            LogText(KLS_LOG_ERROR, "memset_s failed");
            free(info);
            continue;
        }
        // A failed array is skipped, not fatal: with ids 1, 2 and 3 where 2 has no disk, the list
        // holds 1 and 3 and the call returns MPI_RET_OK.
        if (INTF_UIL_GetArrayInfoStart(arrayId, info) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get Array info fail, array id {%u}.", arrayId);
            free(info);
            continue;
        }
        UIL_ListAddTail(&info->stList, head);
    }
    INTF_UIL_EnumerateArrayIdsEnd(ids);
    // No array ids at all and ids that all failed end in this same code.
    if (UIL_ListEmpty(head)) {
        LogText(KLS_LOG_ERROR, "Get no vlun info fail");
        return UIL_ARRAY_INFO_NO_DISK;
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumerateArrayEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        LogText(KLS_LOG_ERROR, "Input pointer of array list is NULL");
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        auto *info = reinterpret_cast<UIL_ARRAY_INFO_T *>(node);
        // The TPG list hangs from the record, so it must be released before the record is freed.
        // The cast above relies on stList being the first member of UIL_ARRAY_INFO_T.
        INTF_UIL_GetArrayInfoEnd(info);
        free(info);
    }
}

int32_t INTF_UIL_SyncArrayInfo(uint32_t arrayId, const char *sn)
{
    if (sn == nullptr) {
        LogText(KLS_LOG_WARN, "The input ArraySn is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    const size_t len = strlen(sn);
    // The terminator counts towards the limit, so the longest serial accepted has UIL_ARRAY_SN_LEN
    // - 1 characters. An empty one passes too and leaves the request's serial field zeroed.
    if (len + 1 > UIL_ARRAY_SN_LEN) {
        UIL_LOG(KLS_LOG_ERROR, "The arraysn buf lenth{%u} is invalid.", static_cast<uint32_t>(len));
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_ARRAY_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    rec.uiArrayId = arrayId;
    /* Its NUL is the zeroed byte behind the 20-byte field. */
    if (len > 0 && memcpy_s(rec.szArraySn, sizeof(rec.szArraySn), sn, len) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    // The request's own result is not passed on: the caller sees MPI_RET_FAIL whatever the reason.
    if (INTF_UIA_Ioctl(VXIOC_CMD_SYNC_ARRAY_INFO, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Sync Array Info for ID{%u} failed.", arrayId);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

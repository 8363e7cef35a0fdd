// The vluns of an array as a caller-owned list: one node per vlun from the basic records of its
// member disks, in ascending vlun id.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uil_disk_query.h"
#include "uil_id_list.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// The size comes from the type of the target array, so it cannot disagree with the buffer. A
// source longer than N - 1 characters is cut, not refused.
template <size_t N>
bool CopyText(char (&to)[N], const char *from)
{
    if (strncpy_s(to, N, from, N - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return true;
}

// Works only while the list links are the first member of the node; INTF_UIL_EnumerateVLunEnd
// relies on the same layout when it frees nodes.
uint32_t VlunIdKey(const UIL_LIST_HEAD_T *node)
{
    return reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(node)->uiVlunId;
}

/* The basic record of one member disk copied into the node; false when it cannot be read. */
bool CopyMember(UIL_VLUN_PRIMARY_INFO_T *node, uint32_t diskId, uint32_t index)
{
    UIL_DISK_INFO_T disk;
    if (UIL_GetDiskBasicInfoStart(diskId, &disk) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get disk detail info fail, disk id {%u}.", diskId);
        return false;
    }
    // index is the node's slot for this disk. Everything needed is copied before the disk record
    // is ended.
    UIL_TransVLunPrimaryInfo(node, &disk, index);
    INTF_UIL_GetDiskDetailInfoEnd(&disk);
    return true;
}

}  // namespace

// Copies one disk into slot 0 or 1 of the node. The vlun id, WWN and device name have no slot, so
// each call replaces them and the last disk copied decides them.
void UIL_TransVLunPrimaryInfo(UIL_VLUN_PRIMARY_INFO_T *node, const UIL_DISK_INFO_T *disk,
                              uint32_t index)
{
    // The per-disk arrays are used with two slots; a higher index is ignored without a message.
    if (node == nullptr || disk == nullptr || index > 1) {
        return;
    }
    node->uiVlunId = disk->uiVlunId;
    // There is no return value: when a text copy fails, the remaining fields keep what they held,
    // which is zero in a node cleared beforehand.
    if (!CopyText(node->szWwn, disk->szWwn) || !CopyText(node->szDeviceName, disk->szDeviceName) ||
        !CopyText(node->szDiskAlias[index], disk->szDiskAlias)) {
        return;
    }
    node->pcState[index] = disk->pcState;
    node->ullCapacity[index] = disk->ullCapacity;
    node->uiDiskId[index] = disk->uiDiskId;
    node->uiOwnerController[index] = disk->uiOwnerController;
    node->uiWorkController[index] = disk->uiWorkController;
    node->uiArrayId[index] = disk->uiArrayId;
    node->uiSpecialLun[index] = disk->uiSpecialLun;
    if (!CopyText(node->szArrayName[index], disk->szArrayName) ||
        !CopyText(node->szVendorDriverName[index], disk->szVendorDriverName)) {
        return;
    }
    node->uiArrayCapability[index] = disk->uiArrayCapability;
    node->uiDevLunId[index] = disk->uiDevLunId;
    node->bDevLunIdValid[index] = disk->bDevLunIdValid;
    node->uiUsablePathCount[index] = disk->uiUsablePathCount;
    node->uiPathCount[index] = disk->uiPathCount;
}

// Goes from the disk to its vlun id, from there to the vlun summary, and for two members back to
// both disks. The node may be partly filled on failure, so only the return code tells whether it
// is usable.
int32_t INTF_UIL_GetVLunPrimaryInfo(uint32_t diskId, UIL_VLUN_PRIMARY_INFO_T *node)
{
    if (node == nullptr || memset_s(node, sizeof(*node), 0, sizeof(*node)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        // Success is MPI_RET_OK, which is 1024, so this 0 is a failure to callers; the same holds
        // for the missing vlun below.
        return 0;
    }
    UIL_DISK_INFO_T disk;
    const int32_t ret = UIL_GetDiskBasicInfoStart(diskId, &disk);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get disk detail info fail, disk id {%u}.", diskId);
        return ret;
    }
    // This first copy is needed for the vlun id in the next request, and it is the final content
    // of slot 0 unless the vlun has two members.
    UIL_TransVLunPrimaryInfo(node, &disk, 0);
    INTF_UIL_GetDiskDetailInfoEnd(&disk);

    UIL_VLUN_INFO_T vlun;
    if (INTF_UIL_GetVLunInfoStart(node->uiVlunId, &vlun) != MPI_RET_OK) {
        (void)printf("The VLUN whose ID is %u does not exist.\n", node->uiVlunId);
        (void)fflush(stdout);
        return 0;
    }
    node->ucVlunType = vlun.ucVlunType;
    node->uiDiskCount = vlun.uiDiskCount;
    node->bIsPeLun = vlun.bIsPeLun;
    // Both slots are rewritten in the order of the summary. If disk 7 was asked for and the
    // members are 5 and 7, slot 0 changes from 7 to 5 and slot 1 gets 7. A member that cannot be
    // read leaves its slot as it was, and the call still succeeds.
    if (vlun.uiDiskCount == 2) {
        for (uint32_t i = 0; i < 2; ++i) {
            (void)CopyMember(node, vlun.uiDiskId[i], i);
        }
    }
    INTF_UIL_GetVLunInfoEnd(&vlun);
    return MPI_RET_OK;
}

// On success the caller owns the nodes and releases them with INTF_UIL_EnumerateVLunEnd. The head
// belongs to the caller throughout.
int32_t INTF_UIL_EnumerateVLunStart(uint32_t arrayId, UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input vlun list head is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_DISK_IDS_ST *ids = nullptr;
    const int32_t ret = INTF_UIL_EnumerateArrayDiskIdsStart(arrayId, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "enumerate vlun ids fail");
        return ret;
    }
    // The head is set up only after the ids were read; when that read fails it is still as the
    // caller passed it, and there is nothing to release.
    UIL_ListInit(head);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        auto *node = static_cast<UIL_VLUN_PRIMARY_INFO_T *>(UIL_ZMalloc(sizeof(UIL_VLUN_PRIMARY_INFO_T)));
        if (node == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for ioctl disk info fail");
            // Frees the nodes linked so far, so a caller that gets the memory error has an empty
            // list and no clean-up to do.
            INTF_UIL_EnumerateVLunEnd(head);
            INTF_UIL_EnumerateDiskIdsEnd(ids);
            return MPI_RET_NO_MEMORY;
        }
        // One unreadable disk does not spoil the list: its node is not linked yet, so it is simply
        // freed and the loop goes on.
        if (INTF_UIL_GetVLunPrimaryInfo(ids->auiIds[i], node) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get vlun primary info fail, disk id {%u}.", ids->auiIds[i]);
            free(node);
            continue;
        }
        UIL_ListAddTail(&node->stList, head);
    }
    INTF_UIL_EnumerateDiskIdsEnd(ids);
    UIL_SortVlunList(head);
    // Reached when there were no ids or every one was skipped. The separate code lets callers tell
    // an empty result from a failed request.
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get no vlun info fail");
        return UIL_VLUN_LIST_EMPTY;
    }
    return MPI_RET_OK;
}

// Frees the nodes but not the head, which ends up empty, so a second call does nothing.
void INTF_UIL_EnumerateVLunEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of vlun list is NULL");
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        // The node is unlinked before it is freed, because the loop reads the next one through the
        // head.
        UIL_ListDel(node);
        free(reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(node));
    }
}

void UIL_SortVlunList(UIL_LIST_HEAD_T *head)
{
    /* Ids the driver never gives (16384 and above) must not keep the sort from ending. */
    UIL_SortListByKey(head, VXIOC_NO_VLUN_ID, VlunIdKey);
}

// The health check's frame: arrays in order, each array's physical paths, disks and controllers,
// then the driver's over-limit state; the findings list and its release. The disk steps are in
// uil_check_disk.cpp.
#include "uil_check_status.h"

#include <cstdlib>
#include <cstring>

#include "uil_drv_ctrl.h"
#include "uil_id_list.h"
#include "uil_phypath_query.h"
#include "util_bounded.h"
#include "util_host_check.h"

namespace {

/* Physical path texts that count as unstable (finding 102). */
constexpr const char *kPhyUnstableTexts[] = {
    UIL_PATH_TEXT_DISCRETE, UIL_PATH_TEXT_INTERMITTENT, UIL_PATH_TEXT_TIMEOUT,
    UIL_PATH_TEXT_HIGH_LATENCY, UIL_PATH_TEXT_POTENTIAL,
};

/* The over-limit kinds in the order their findings are made: flag byte of the record, code, limit. */
struct SpecKind {
    // An offset in bytes from the start of VXIOC_DATA_PATH_SPEC_ST, not a member name. A change to
    // that record's layout must be followed in the table below, since the compiler will not notice
    // a moved flag.
    uint32_t flagByte;
    uint32_t type;
    uint32_t limit;
};
constexpr SpecKind kSpecKinds[] = {
    {9, UIL_CHECK_SPEC_LUNS, UIL_CHECK_SPEC_LUN_LIMIT},
    {10, UIL_CHECK_SPEC_ARRAYS, UIL_CHECK_SPEC_ARRAY_LIMIT},
    {11, UIL_CHECK_SPEC_DISK_PATHS, UIL_CHECK_SPEC_PATH_LIMIT},
    {13, UIL_CHECK_SPEC_CONTROLLER_PATHS, UIL_CHECK_SPEC_PATH_LIMIT},
};

// Over-limit findings belong to no single array, so this text takes the place of both serial and
// name.
constexpr char kNoSpecText[] = "--";

bool TextIs(const char *text, const char *expected)
{
    return text != nullptr && strcmp(text, expected) == 0;
}

// Narrower than the set for logical paths in the disk steps: busy, sensitive and degraded count
// there but not here.
bool IsPhyUnstable(const char *text)
{
    for (const char *t : kPhyUnstableTexts) {
        if (TextIs(text, t)) {
            return true;
        }
    }
    return false;
}

/* The finding a physical path's state text gives, or 0 for none. */
uint32_t PhyPathFindingType(const char *text)
{
    // Disabled and faulty are tested first and have codes of their own. 0 can mean no finding
    // because the codes start at 101.
    if (TextIs(text, UIL_PATH_TEXT_DISABLE)) {
        return UIL_CHECK_PHYPATH_DISABLED;
    }
    if (TextIs(text, UIL_PATH_TEXT_FAULT)) {
        return UIL_CHECK_PHYPATH_FAULT;
    }
    return IsPhyUnstable(text) ? UIL_CHECK_PHYPATH_UNSTABLE : 0u;
}

// Gives a zeroed finding that is not yet in any list. The caller must test for null, and must free
// it if filling fails before it is linked.
UIL_CHECK_STATUS_T *NewFinding(uint32_t severity, uint32_t type)
{
    auto *finding = static_cast<UIL_CHECK_STATUS_T *>(UIL_ZMalloc(sizeof(UIL_CHECK_STATUS_T)));
    if (finding != nullptr) {
        finding->uiSeverity = severity;
        finding->uiType = type;
    }
    return finding;
}

// For a failure while an array is being checked: it drops the findings of earlier arrays too, so
// the caller is left with an empty list and not a partial report. A null phyPaths is passed over.
void ReleaseAll(UIL_LIST_HEAD_T *findings, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *arrays)
{
    INTF_UIL_CheckStatusEnd(findings);
    if (phyPaths != nullptr) {
        INTF_UIL_EnumeratePhyPathEnd(phyPaths);
    }
    INTF_UIL_EnumerateArrayEnd(arrays);
}

/* Steps 2 to 5 of one array whose physical-path list was built; the list stays the caller's. */
int32_t CheckOneArray(const UIL_ARRAY_INFO_T *array, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head)
{
    // The order matters: UIL_CheckController must come last, because it removes the
    // single-controller findings that the disk step has added for this array.
    int32_t ret = UIL_CheckPathProcess(array, phyPaths, head);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    VXIOC_DATA_DISK_IDS_ST *ids = nullptr;
    ret = INTF_UIL_EnumerateArrayDiskIdsStart(array->uiArrayId, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "enumerate the disk id for array id %u fail", array->uiArrayId);
        return ret;
    }
    ret = UIL_CheckDiskProcess(array, ids, phyPaths, head);
    // The id buffer is released before the result is tested, so a failed disk step does not keep
    // it.
    INTF_UIL_EnumerateDiskIdsEnd(ids);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    return UIL_CheckController(array, phyPaths, head);
}

}  // namespace

// Runs the steps for one array at a time and passes the same list through all of them, so findings
// stand in array order with the over-limit ones last. The caller must have initialised the head
// and later releases the list with INTF_UIL_CheckStatusEnd.
int32_t INTF_UIL_CheckArrayPathDiskStatus(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of check status list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_LIST_HEAD_T arrays;
    UIL_ListInit(&arrays);
    int32_t ret = INTF_UIL_EnumerateArrayStart(&arrays);
    if (ret != MPI_RET_OK) {
        if (ret == UIL_ARRAY_INFO_NO_DISK) {
            INTF_UIL_EnumerateArrayEnd(&arrays);
        }
        return ret;
    }
    // The array records live in this list and the steps work on pointers into it, so it is
    // released only after the last array.
    for (UIL_LIST_HEAD_T *n = arrays.next; n != &arrays; n = n->next) {
        const auto *array = reinterpret_cast<const UIL_ARRAY_INFO_T *>(n);
        UIL_LIST_HEAD_T phyPaths;
        UIL_ListInit(&phyPaths);
        ret = INTF_UIL_EnumeratePhyPathStart(array->uiArrayId, &phyPaths);
        // An array without physical paths is only logged: it gets no finding, its disks and
        // controllers are not checked, and the loop goes on with the next array.
        if (ret == UIL_PHYPATH_LIST_EMPTY) {
            UIL_LOG(KLS_LOG_ERROR, "There is no physical path for array id %u. ret {%d}.", array->uiArrayId,
                    ret);
            INTF_UIL_EnumeratePhyPathEnd(&phyPaths);
            continue;
        }
        if (ret != MPI_RET_OK) {
            /* The findings of the arrays already checked stay the caller's. */
            INTF_UIL_EnumerateArrayEnd(&arrays);
            return ret;
        }
        ret = CheckOneArray(array, &phyPaths, head);
        if (ret != MPI_RET_OK) {
            ReleaseAll(head, &phyPaths, &arrays);
            return ret;
        }
        INTF_UIL_EnumeratePhyPathEnd(&phyPaths);
    }
    INTF_UIL_EnumerateArrayEnd(&arrays);
    // The limits concern the driver as a whole, so they are checked once, after the arrays, and
    // also when each array was skipped for want of paths.
    ret = UIL_CheckPathSpecificationInfo(head);
    if (ret != MPI_RET_OK) {
        // A failure this late still empties the list, including the findings of arrays that were
        // checked without error.
        INTF_UIL_CheckStatusEnd(head);
        return ret;
    }
    return MPI_RET_OK;
}

void INTF_UIL_CheckStatusEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of check status list is NULL");
        return;
    }
    // Each node is unlinked before it is freed, so the head never points at released memory. The
    // link is the finding's first member, which is why freeing the node frees the whole finding. A
    // second call finds the list empty and does nothing.
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        free(node);
    }
    UIL_ListInit(head);
}

bool INTF_UIL_CheckConfig(void)
{
    return INTF_UIA_CheckConfig();
}

void INTF_UIL_CheckHbaInfo(void)
{
    INTF_UIA_PrintSysConfigCheck();
}

// Shared by the physical and the logical path findings. Path id, array id and array texts are left
// out, since the two kinds take or skip them differently.
int UIL_CheckCopyPathFields(UIL_CHECK_STATUS_T *finding, const UIL_PATH_INFO_T *path)
{
    finding->uiTpgId = path->uiTpgId;
    finding->uiCapability = path->uiCapability;
    finding->uiSharedCard = path->uiSharedCard;
    const int iErrno = memcpy_s(finding->szInitiatorWwn, sizeof(finding->szInitiatorWwn), path->szInitiatorWwn,
                                sizeof(path->szInitiatorWwn));
    if (iErrno != EOK) {
        return iErrno;
    }
    return memcpy_s(finding->szTargetWwn, sizeof(finding->szTargetWwn), path->szTargetWwn,
                    sizeof(path->szTargetWwn));
}

int32_t UIL_TransferPhypathInfoToCheckStatus(const UIL_PATH_INFO_T *path, const UIL_ARRAY_INFO_T *array,
                                             UIL_CHECK_STATUS_T *finding)
{
    // Array id, serial and name all come from the array record here, while the logical path
    // variant takes them from the path and the disk.
    finding->uiArrayId = array->uiArrayId;
    int iErrno = memcpy_s(finding->szArraySn, sizeof(finding->szArraySn), array->szArraySn,
                          sizeof(array->szArraySn));
    if (iErrno == EOK) {
        iErrno = memcpy_s(finding->szArrayName, sizeof(finding->szArrayName), array->szArrayName,
                          sizeof(array->szArrayName));
    }
    if (iErrno == EOK) {
        iErrno = UIL_CheckCopyPathFields(finding, path);
    }
    if (iErrno != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Makes at most one finding per physical path. A failed allocation or copy ends the step at once;
// findings already linked stay for the caller to release.
int32_t UIL_CheckPathProcess(const UIL_ARRAY_INFO_T *array, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head)
{
    for (UIL_LIST_HEAD_T *n = phyPaths->next; n != phyPaths; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        const uint32_t type = PhyPathFindingType(path->pcStateText);
        if (type == 0) {
            continue;
        }
        if (type == UIL_CHECK_PHYPATH_DISABLED) {
            UIL_LOG(KLS_LOG_ERROR, "Physical path %u for array id %u is disable.", path->uiPathId,
                    array->uiArrayId);
        } else if (type == UIL_CHECK_PHYPATH_FAULT) {
            UIL_LOG(KLS_LOG_ERROR, "Physical path %u for array id %u is fault.", path->uiPathId,
                    array->uiArrayId);
        } else {
            UIL_LOG(KLS_LOG_ERROR, "Physical path %u for array id %u is not steady.", path->uiPathId,
                    array->uiArrayId);
        }
        // A disabled path is a warning, 25; a faulty or an unstable one is major, 24.
        const uint32_t severity =
            type == UIL_CHECK_PHYPATH_DISABLED ? UIL_CHECK_SEVERITY_WARNING : UIL_CHECK_SEVERITY_MAJOR;
        UIL_CHECK_STATUS_T *finding = NewFinding(severity, type);
        if (finding == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for check status fail");
            return MPI_RET_NO_MEMORY;
        }
        const int32_t ret = UIL_TransferPhypathInfoToCheckStatus(path, array, finding);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Transfer info to check status fail.");
            free(finding);
            return ret;
        }
        UIL_ListAddTail(&finding->stList, head);
    }
    return MPI_RET_OK;
}

int32_t UIL_CheckController(const UIL_ARRAY_INFO_T *array, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head)
{
    // A separate flag is needed because 0 can be a controller id: without it, a first path on
    // controller 0 would look the same as no path at all.
    bool counted = false;
    uint32_t controller = 0;
    for (UIL_LIST_HEAD_T *n = phyPaths->next; n != phyPaths; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        /* A disabled path counts: it can be enabled again without the array's help. */
        const bool faulty = path->pcStateText != nullptr &&
                            strncmp(path->pcStateText, UIL_PATH_TEXT_FAULT, strlen(UIL_PATH_TEXT_FAULT)) == 0;
        // A path that shows no LUN does not count as a connection. With LUNs only on controller 0
        // and an empty path on controller 1, the array still counts as having one controller. The
        // fault test above compares only the leading characters, so any text that begins with the
        // fault text is faulty here.
        if (faulty || path->uiLunNum == 0) {
            continue;
        }
        // One path through a shared module is enough to rule the finding out, as in the disk step,
        // where it sets the several-controllers marker.
        if (path->uiSharedCard == 1) {
            return MPI_RET_OK;
        }
        if (!counted) {
            counted = true;
            controller = path->uiTpgId;
        } else if (path->uiTpgId != controller) {
            // A second controller settles the question, so the remaining paths need not be read.
            return MPI_RET_OK;
        }
    }
    // No path counted means there is no controller to speak of, which is different from exactly
    // one.
    if (!counted) {
        return MPI_RET_OK;
    }
    UIL_CHECK_STATUS_T *finding = NewFinding(UIL_CHECK_SEVERITY_MAJOR, UIL_CHECK_ARRAY_SINGLE_CONTROLLER);
    if (finding == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for check status fail");
        return MPI_RET_NO_MEMORY;
    }
    int iErrno = memcpy_s(finding->szArraySn, sizeof(finding->szArraySn), array->szArraySn,
                          sizeof(array->szArraySn));
    if (iErrno == EOK) {
        iErrno = memcpy_s(finding->szArrayName, sizeof(finding->szArrayName), array->szArrayName,
                          sizeof(array->szArrayName));
    }
    if (iErrno != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        free(finding);
        return MPI_RET_FAIL;
    }
    UIL_LOG(KLS_LOG_ERROR, "%s", "The storage device has only one controller connected to the host.");
    // The finding is linked before the sweep below. The sweep cannot remove it, since it has type
    // 106 and only type 108 is taken out.
    UIL_ListAddTail(&finding->stList, head);
    /* The array-wide finding stands for the per-disk ones of this array. */
    for (UIL_LIST_HEAD_T *n = head->next; n != head;) {
        // The successor is read first because the current node may be freed in this round.
        UIL_LIST_HEAD_T *next = n->next;
        auto *other = reinterpret_cast<UIL_CHECK_STATUS_T *>(n);
        // Comparing the whole field, bytes after the terminator included, works because both
        // serials were copied in full from the same array record. Findings 108 of other arrays
        // have another serial and stay.
        if (other->uiType == UIL_CHECK_DISK_SINGLE_CONTROLLER &&
            memcmp(other->szArraySn, finding->szArraySn, sizeof(finding->szArraySn)) == 0) {
            UIL_ListDel(n);
            free(other);
        }
        n = next;
    }
    return MPI_RET_OK;
}

// Sets *inserted only once the finding is linked and never clears it, so the caller can use one
// variable over several calls.
int32_t UIL_InsertExceedSpecificationList(uint32_t type, uint32_t limit, uint32_t *inserted, UIL_LIST_HEAD_T *head)
{
    UIL_CHECK_STATUS_T *finding = NewFinding(UIL_CHECK_SEVERITY_WARNING, type);
    if (finding == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for check status fail");
        return MPI_RET_NO_MEMORY;
    }
    finding->uiLimit = limit;
    // The size includes the terminator, so three bytes are copied and the rest of the zeroed field
    // stays empty.
    int iErrno = memcpy_s(finding->szArraySn, sizeof(finding->szArraySn), kNoSpecText, sizeof(kNoSpecText));
    if (iErrno == EOK) {
        iErrno = memcpy_s(finding->szArrayName, sizeof(finding->szArrayName), kNoSpecText, sizeof(kNoSpecText));
    }
    if (iErrno != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        free(finding);
        return MPI_RET_FAIL;
    }
    UIL_LOG(KLS_LOG_INFO, "%s", "Varnex has exceeded specification.");
    UIL_ListAddTail(&finding->stList, head);
    *inserted = 1;
    return MPI_RET_OK;
}

int32_t UIL_CheckPathSpecificationInfo(UIL_LIST_HEAD_T *head)
{
    VXIOC_DATA_PATH_SPEC_ST overLimits;
    if (memset_s(&overLimits, sizeof(overLimits), 0, sizeof(overLimits)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    /* A refused request leaves the record zero: nothing is over the limits then. */
    UIL_GetPathSpecificationInfo(&overLimits);
    // This value decides first: while it is 0 the flag bytes are not looked at and no finding is
    // made.
    if (overLimits.ullOverSpecPaths == 0) {
        return MPI_RET_OK;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(&overLimits);
    uint32_t inserted = 0;
    int32_t ret = MPI_RET_OK;
    for (const SpecKind &kind : kSpecKinds) {
        // Flags at bytes 9 and 11 give finding 109 with limit 16384, then 111 with limit 128;
        // inserted is then 1 and no finding 113 follows.
        if (bytes[kind.flagByte] != 1) {
            continue;
        }
        ret = UIL_InsertExceedSpecificationList(kind.type, kind.limit, &inserted, head);
        // Only a failed allocation leaves the loop at once; after a failed copy the remaining
        // kinds are still tried.
        if (ret == MPI_RET_NO_MEMORY) {
            return ret;
        }
    }
    // The record says something is over a limit, yet no kind led to a finding. One finding 113
    // with limit 0 is added, so the state does not go unreported.
    if (inserted == 0) {
        ret = UIL_InsertExceedSpecificationList(UIL_CHECK_SPEC_UPDATING, 0, &inserted, head);
    }
    return ret;
}

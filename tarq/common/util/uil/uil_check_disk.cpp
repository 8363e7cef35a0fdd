// The health check's disk steps: each disk of an array with its logical paths, giving the
// all-paths-down, single-controller, unstable-path and LUN-fault findings.
#include <cstdlib>
#include <cstring>

#include "uil_check_status.h"
#include "uil_id_list.h"
#include "uil_logic_path.h"
#include "uil_phypath_query.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

/* A controller count of the single-disk step: no usable path yet, or more than one controller. */
constexpr uint32_t kNoController = 255;
constexpr uint32_t kSeveralControllers = 254;
// Both markers above lie beyond this highest id, so the single test controller <= 31 also rules
// them out: 0 to 31 names one real controller, 254 and 255 never do.
constexpr uint32_t kMaxControllerId = 31;

/* Logical path texts that count as unstable (finding 107). */
constexpr const char *kUnstableTexts[] = {
    UIL_PATH_TEXT_BUSY,         UIL_PATH_TEXT_DISCRETE,  UIL_PATH_TEXT_INTERMITTENT,
    UIL_PATH_TEXT_TIMEOUT,      UIL_PATH_TEXT_HIGH_LATENCY, UIL_PATH_TEXT_SENSITIVE,
    UIL_PATH_TEXT_POTENTIAL,    UIL_PATH_TEXT_DEGRADED,
};

// A path record may carry no state text. Null matches nothing, so such a path is neither faulty,
// unstable nor normal to the callers.
bool TextIs(const char *text, const char *expected)
{
    return text != nullptr && strcmp(text, expected) == 0;
}

bool IsUnstable(const char *text)
{
    for (const char *t : kUnstableTexts) {
        if (TextIs(text, t)) {
            return true;
        }
    }
    return false;
}

/* The disk record does not promise terminated texts: the LUN WWN and the array SN are taken
 * within their fields and terminated in the finding. */
int CopyDiskWwn(UIL_CHECK_STATUS_T *finding, const VXIOC_DATA_DISK_INFO_ST *disk)
{
    // The length is measured within the source field, so a serial that fills it without a
    // terminator is not read past its end. The copy's result goes back to the caller, which drops
    // the finding when it is not EOK.
    return strncpy_s(finding->szLunWwn, sizeof(finding->szLunWwn), disk->szSn, strnlen(disk->szSn, sizeof(disk->szSn)));
}

int CopyDiskArraySn(UIL_CHECK_STATUS_T *finding, const VXIOC_DATA_DISK_INFO_ST *disk)
{
    return strncpy_s(finding->szArraySn, sizeof(finding->szArraySn), disk->szArraySn,
                     strnlen(disk->szArraySn, sizeof(disk->szArraySn)));
}

/* A disk finding (103, 104 or 108) made, filled and appended. */
int32_t AddDiskFinding(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk, uint32_t severity,
                       uint32_t type, UIL_LIST_HEAD_T *head)
{
    // The finding starts zeroed, so what a disk finding does not set, such as the path id and the
    // port texts, stays 0 or empty.
    auto *finding = static_cast<UIL_CHECK_STATUS_T *>(UIL_ZMalloc(sizeof(UIL_CHECK_STATUS_T)));
    if (finding == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for check status fail");
        return MPI_RET_NO_MEMORY;
    }
    finding->uiSeverity = severity;
    finding->uiType = type;
    const int32_t ret = UIL_TransferDiskInfoToCheckStatus(array, disk, finding);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Transfer disk info to check status fail.");
        // The finding is not linked yet, so it is freed here; the list never holds a half-filled
        // one.
        free(finding);
        return ret;
    }
    // From here the list owns the finding, and INTF_UIL_CheckStatusEnd frees it through its link,
    // which is the first member.
    UIL_ListAddTail(&finding->stList, head);
    return MPI_RET_OK;
}

/* Whether the array's physical path of this id reads "Fault". */
bool PhyPathIsFault(UIL_LIST_HEAD_T *phyPaths, uint32_t pathId)
{
    // The list is circular with the head as its end mark, so an empty list gives no round and the
    // answer false. The cast needs the link to be the first member of the path record.
    for (UIL_LIST_HEAD_T *n = phyPaths->next; n != phyPaths; n = n->next) {
        const auto *phy = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        if (phy->uiPathId == pathId && TextIs(phy->pcStateText, UIL_PATH_TEXT_FAULT)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Serial and name of the array come from the array record, only the LUN WWN from the disk.
// UIL_CheckController later compares this serial byte for byte with its own copy, so both must
// keep copying the whole field from the same record.
int32_t UIL_TransferDiskInfoToCheckStatus(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                          UIL_CHECK_STATUS_T *finding)
{
    int errorNum = memcpy_s(finding->szArraySn, sizeof(finding->szArraySn), array->szArraySn,
                            sizeof(array->szArraySn));
    if (errorNum == EOK) {
        errorNum = memcpy_s(finding->szArrayName, sizeof(finding->szArrayName), array->szArrayName,
                            sizeof(array->szArrayName));
    }
    if (errorNum == EOK) {
        errorNum = CopyDiskWwn(finding, disk);
    }
    if (errorNum != EOK) {
        UIL_LOG_CONDITION("errorNum != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// A disk without a single logical path gets the same finding 103 as a disk whose paths are all
// faulty.
int32_t UIL_TransferNoLogicPathToCheckStatus(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                             UIL_LIST_HEAD_T *head)
{
    return AddDiskFinding(array, disk, UIL_CHECK_SEVERITY_CRITICAL, UIL_CHECK_DISK_ALL_PATH_DOWN, head);
}

int32_t UIL_TransferPathInfoToCheckStatus(const UIL_PATH_INFO_T *path, const VXIOC_DATA_DISK_INFO_ST *disk,
                                          UIL_CHECK_STATUS_T *finding)
{
    // The path id is set here and not in UIL_CheckCopyPathFields, because the physical path
    // findings share that helper and leave the id 0.
    finding->uiPathId = path->uiPathId;
    finding->uiArrayId = path->uiArrayId;
    int iErrno = memcpy_s(finding->szArrayName, sizeof(finding->szArrayName), path->szArrayName,
                          sizeof(path->szArrayName));
    if (iErrno == EOK) {
        iErrno = UIL_CheckCopyPathFields(finding, path);
    }
    if (iErrno == EOK) {
        // The array's name was taken from the path, but its serial comes from the disk record,
        // whose text may lack a terminator and so needs the bounded copy.
        iErrno = CopyDiskArraySn(finding, disk);
    }
    if (iErrno == EOK) {
        iErrno = CopyDiskWwn(finding, disk);
    }
    if (iErrno != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Asks for the physical path's current record instead of using the list built for the array. A
// failed query counts as not normal, so the caller then adds no finding 107 for that path.
bool UIL_CheckPhyPathIfNormal(uint32_t pathId)
{
    UIL_PATH_INFO_T phy;
    if (INTF_UIL_GetPhyPathInfo(pathId, &phy) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Failed to query physical path information, physical path id {%u}.", pathId);
        return false;
    }
    return TextIs(phy.pcStateText, UIL_PATH_TEXT_NORMAL);
}

// Nothing is returned: when memory or a copy fails, this one warning is logged and dropped and the
// check goes on, unlike findings 103, 104 and 108, whose failure ends it.
void UIL_LogicPathNotSteadyPro(const UIL_PATH_INFO_T *path, const VXIOC_DATA_DISK_INFO_ST *disk,
                               UIL_LIST_HEAD_T *head)
{
    /* A degraded path over a physical path that is itself not normal is reported by that path. */
    if (!IsUnstable(path->pcStateText) || !UIL_CheckPhyPathIfNormal(path->uiPathId)) {
        return;
    }
    auto *finding = static_cast<UIL_CHECK_STATUS_T *>(UIL_ZMalloc(sizeof(UIL_CHECK_STATUS_T)));
    if (finding == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for check status fail");
        return;
    }
    finding->uiSeverity = UIL_CHECK_SEVERITY_WARNING;
    finding->uiType = UIL_CHECK_PATH_UNSTABLE;
    if (UIL_TransferPathInfoToCheckStatus(path, disk, finding) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Transfer path info to check status fail.");
        free(finding);
        return;
    }
    UIL_ListAddTail(&finding->stList, head);
}

void UIL_CheckAllLogicPathNotSteady(UIL_LIST_HEAD_T *paths, const VXIOC_DATA_DISK_INFO_ST *disk,
                                    UIL_LIST_HEAD_T *head)
{
    for (UIL_LIST_HEAD_T *n = paths->next; n != paths; n = n->next) {
        UIL_LogicPathNotSteadyPro(reinterpret_cast<const UIL_PATH_INFO_T *>(n), disk, head);
    }
}

// Adds to the caller's counters without resetting them, so they must start at 0, 0 and 255. Usable
// paths on controllers 2, 2 and 5 take controller from 255 to 2, keep it, then make it 254; a
// later path on 2 differs from 254 and leaves it there.
void UIL_CheckDiskFaultPath(const VXIOC_DATA_DISK_INFO_ST *disk, UIL_LIST_HEAD_T *paths, uint32_t *total,
                            uint32_t *faulty, uint32_t *controller)
{
    for (UIL_LIST_HEAD_T *n = paths->next; n != paths; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        ++*total;
        // The flag belongs to the disk, so once it is set each path counts as faulty whatever its
        // text says. The totals then match and the disk is reported as all paths down.
        if (disk->bWwnChanged == 1) {
            ++*faulty;
            UIL_LOG(KLS_LOG_WARN, "The wwn of vlun id {%u} has changed, the path id {%u} is invaid.",
                    disk->uiDiskId, path->uiPathId);
            continue;
        }
        if (TextIs(path->pcStateText, UIL_PATH_TEXT_FAULT)) {
            ++*faulty;
            UIL_LOG(KLS_LOG_WARN, "The vlun id {%u} in the path id {%u} is invaid.", disk->uiDiskId,
                    path->uiPathId);
            // A faulty path skips the controller part below, so a controller reached only through
            // faulty paths does not count as a second one.
            continue;
        }
        /* A usable path; a disabled one counts, it can be enabled again at once. */
        if (path->uiSharedCard == 1) {
            *controller = kSeveralControllers;
        } else if (*controller == kNoController) {
            *controller = path->uiTpgId;
        } else if (*controller != path->uiTpgId) {
            *controller = kSeveralControllers;
        }
    }
}

// The order decides which findings can occur together: all paths down ends the step alone, while
// 108, 107 and 104 may all follow for one disk. On failure, findings already appended stay for the
// caller to release.
int32_t UIL_CheckSigDiskProcess(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_INFO_ST *disk,
                                UIL_LIST_HEAD_T *paths, UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head)
{
    uint32_t total = 0;
    uint32_t faulty = 0;
    uint32_t controller = kNoController;
    UIL_CheckDiskFaultPath(disk, paths, &total, &faulty, &controller);
    // With four paths, four faulty ones give finding 103; three leave one usable path and the
    // steps below run.
    if (faulty == total) {
        return AddDiskFinding(array, disk, UIL_CHECK_SEVERITY_CRITICAL, UIL_CHECK_DISK_ALL_PATH_DOWN, head);
    }
    // Usable paths on controller 3 only, with faulty ones on 5, leave 3 here and give finding 108.
    // UIL_CheckController may remove it again when the whole array has one controller.
    if (controller <= kMaxControllerId) {
        const int32_t ret =
            AddDiskFinding(array, disk, UIL_CHECK_SEVERITY_MAJOR, UIL_CHECK_DISK_SINGLE_CONTROLLER, head);
        if (ret != MPI_RET_OK) {
            return ret;
        }
        // Only for the log line. The finding just added took the same text into a field of this
        // same size, so this copy's result is not tested.
        char wwn[UIL_CHECK_WWN_LEN] = {};
        (void)strncpy_s(wwn, sizeof(wwn), disk->szSn, strnlen(disk->szSn, sizeof(disk->szSn)));
        UIL_LOG(KLS_LOG_WARN, "vlun{%s} is sigle tpg.", VX_ESC(wwn));
    }
    UIL_CheckAllLogicPathNotSteady(paths, disk, head);
    for (UIL_LIST_HEAD_T *n = paths->next; n != paths; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        // The LUN is blamed only when the path reads faulty with LUN state 12 and its physical
        // path is not itself at fault; otherwise finding 101 already covers the cause.
        if (path->uiLunState != UIL_PATH_LUN_STATE_FAULT || !TextIs(path->pcStateText, UIL_PATH_TEXT_FAULT) ||
            PhyPathIsFault(phyPaths, path->uiPathId)) {
            continue;
        }
        /* One LUN fault finding stands for the disk. */
        return AddDiskFinding(array, disk, UIL_CHECK_SEVERITY_CRITICAL, UIL_CHECK_DISK_LUN_FAULT, head);
    }
    return MPI_RET_OK;
}

int32_t UIL_CheckDiskProcess(const UIL_ARRAY_INFO_T *array, const VXIOC_DATA_DISK_IDS_ST *ids,
                             UIL_LIST_HEAD_T *phyPaths, UIL_LIST_HEAD_T *head)
{
    /* The count comes from the driver; never walk past the buffer made for the most ids. */
    uint32_t count = ids->uiCount;
    if (count > UIL_DISK_IDS_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "Disk id's num {%u} is over max {%d} supported by Varnex.", count,
                static_cast<int32_t>(UIL_DISK_IDS_MAX));
        count = UIL_DISK_IDS_MAX;
    }
    VXIOC_DATA_DISK_INFO_ST disk;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t diskId = ids->auiIds[i];
        // The record is reused for each disk, so it is wiped first; no value of the previous disk
        // can then be taken for this one's.
        if (memset_s(&disk, sizeof(disk), 0, sizeof(disk)) != EOK) {
            UIL_LOG_CONDITION("iErrno != EOK");
            return MPI_RET_FAIL;
        }
        disk.uiDiskId = diskId;
        if (INTF_UIA_Ioctl(VXIOC_CMD_GET_DISK_INFO, &disk, sizeof(disk)) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Failed to get disk information for vlun id {%u}.", diskId);
            // A disk whose record cannot be read is skipped without a finding, and the remaining
            // disks are still checked.
            continue;
        }
        UIL_LIST_HEAD_T paths;
        UIL_ListInit(&paths);
        int32_t ret = UIL_EnumeratePathStart(diskId, &paths);
        // An empty list is a result of its own and not an error: the disk is reported as all paths
        // down and the loop goes on.
        if (ret == UIL_PATH_LIST_EMPTY) {
            UIL_LOG(KLS_LOG_WARN, "There is no logic path for vlun id {%u}.", diskId);
            INTF_UIL_EnumeratePathEnd(&paths);
            ret = UIL_TransferNoLogicPathToCheckStatus(array, &disk, head);
            if (ret != MPI_RET_OK) {
                return ret;
            }
            continue;
        }
        if (ret != MPI_RET_OK) {
            return ret;
        }
        ret = UIL_CheckSigDiskProcess(array, &disk, &paths, phyPaths, head);
        // The path list is released before the result is looked at, so success and failure both
        // give it back; the findings hold copies and do not need it.
        INTF_UIL_EnumeratePathEnd(&paths);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Process vlun id {%u} fail.", diskId);
            return ret;
        }
    }
    return MPI_RET_OK;
}

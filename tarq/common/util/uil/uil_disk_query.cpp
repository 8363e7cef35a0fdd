// The record of one disk: read from the driver, converted, with its state text and, for the
// detail record, its logical paths grouped by TPG.
#include "uil_disk_query.h"

#include <cstdlib>
#include <cstring>

#include "uil_logic_path.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

// The WWN field need not end in a terminator, so its check is bounded by this width instead of by
// a string length.
constexpr uint32_t kWwnWidth = 32;
constexpr uint32_t kDeviceNameWidth = 40;

// A path text that is neither normal nor in this table counts for neither flag, so a disk with
// only such paths is shown as faulty. A new degraded text has to be added here.
const char *const g_uilDegradedTexts[] = {
    UIL_PATH_TEXT_BUSY,      UIL_PATH_TEXT_DISCRETE,     UIL_PATH_TEXT_INTERMITTENT,
    UIL_PATH_TEXT_TIMEOUT,   UIL_PATH_TEXT_HIGH_LATENCY, UIL_PATH_TEXT_SENSITIVE,
    UIL_PATH_TEXT_POTENTIAL, UIL_PATH_TEXT_DEGRADED,
};

// A null text matches nothing, which keeps a path without a state text away from strcmp.
bool IsText(const char *text, const char *expected)
{
    return text != nullptr && strcmp(text, expected) == 0;
}

bool IsDegradedText(const char *text)
{
    for (const char *t : g_uilDegradedTexts) {
        if (IsText(text, t)) {
            return true;
        }
    }
    return false;
}

// Normal wins over degraded: one normal path beside three degraded ones gives a normal disk. Fault
// is left for a disk with neither.
const char *StateText(bool normal, bool degraded)
{
    return normal ? UIL_DISK_TEXT_NORMAL : degraded ? UIL_DISK_TEXT_DEGRADED : UIL_DISK_TEXT_FAULT;
}

/* width bytes of a driver field into a record field one byte wider, terminated. */
bool CopyField(char *to, size_t toSize, const char *from, size_t width)
{
    // The target must be larger than width, because the terminator is written at to[width]: a
    // field of 32 bytes needs 33.
    if (toSize <= width || memcpy_s(to, toSize, from, width) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    to[width] = '\0';
    return true;
}

/* The fields both records share; false when a copy failed and the conversion ends. */
bool TransCommon(UIL_DISK_INFO_T *info, const VXIOC_DATA_DISK_INFO_ST *rec)
{
    info->uiDiskId = rec->uiDiskId;
    info->uiVlunId = rec->uiVlunId;
    /* The alias is taken whole but always ends inside the field. */
    if (!CopyField(info->szDiskAlias, sizeof(info->szDiskAlias), rec->szDiskAlias,
                   sizeof(info->szDiskAlias) - 1) ||
        !CopyField(info->szVendorId, sizeof(info->szVendorId), rec->szVendorId,
                   sizeof(rec->szVendorId)) ||
        !CopyField(info->szProductId, sizeof(info->szProductId), rec->szProductId,
                   sizeof(rec->szProductId)) ||
        !CopyField(info->szRevisionId, sizeof(info->szRevisionId), rec->szRevisionId,
                   sizeof(rec->szRevisionId)) ||
        !CopyField(info->szWwn, sizeof(info->szWwn), rec->szSn, sizeof(rec->szSn))) {
        return false;
    }
    info->ullCapacity = rec->ullCapacity;
    info->uiIoCount = rec->uiVlunCmdCount;
    info->uiWorkController = rec->uiWorkTpgId;
    info->uiOwnerController = rec->uiOwnerTpgId;
    info->uiSpecialLun = rec->uiSpecialLun;
    info->uiSpecialLunAttr = rec->uiSpecialLunAttr;
    // The driver's field may fill its width without a terminator, so it goes through a buffer one
    // byte longer before it is used as a string.
    char driver[sizeof(rec->szVenDriverName) + 1] = {0};
    if (!CopyField(driver, sizeof(driver), rec->szVenDriverName, sizeof(rec->szVenDriverName))) {
        return false;
    }
    UIL_TransVendorDriverNamePrint(driver, info->szVendorDriverName,
                                   sizeof(info->szVendorDriverName) - 1);
    info->uiArrayCapability = rec->uiCapability;
    info->uiArrayId = rec->uiArrayId;
    if (!CopyField(info->szArrayName, sizeof(info->szArrayName), rec->szArrayName,
                   sizeof(rec->szArrayName))) {
        return false;
    }
    UIL_StrEraseZero(info->szArrayName, sizeof(info->szArrayName));
    /* The device name up to its terminator, never past the driver's 40-byte field. */
    if (!CopyField(info->szArraySn, sizeof(info->szArraySn), rec->szArraySn,
                   sizeof(rec->szArraySn)) ||
        !CopyField(info->szDeviceName, sizeof(info->szDeviceName), rec->szDeviceName,
                   strnlen(rec->szDeviceName, kDeviceNameWidth))) {
        return false;
    }
    // A negative id becomes a large unsigned one, -1 for example 4294967295, so bDevLunIdValid has
    // to be looked at before the number is used.
    info->uiDevLunId = static_cast<uint32_t>(rec->iDevLunId);
    info->bDevLunIdValid = rec->bDevLunIdValid;
    info->bInCluster = rec->bPrRegistered;
    info->ullLockKey = rec->ullLockKey;
    info->uiLockState = rec->uiLockState;
    info->uiLockType = rec->uiLockType;
    info->ucAptpl = rec->ucAPTPL;
    return true;
}

/* Clears the caller's record and leaves it an empty group list. */
bool ClearRecord(UIL_DISK_INFO_T *info)
{
    // This wipes the list links too. Groups still hanging on the record would be lost, so an
    // earlier detail record must be ended first, and new groups may be linked only afterwards.
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return false;
    }
    UIL_ListInit(&info->stTpgGroupList);
    return true;
}

/* 1024 with the driver's record of the disk, its WWN checked. */
int32_t ReadDisk(uint32_t diskId, UIL_DISK_INFO_T *info, VXIOC_DATA_DISK_INFO_ST *rec)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of vlun detail info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    // The disk id is the one input the request carries; it is set after the clearing, which would
    // otherwise erase it.
    rec->uiDiskId = diskId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_DISK_INFO, rec, sizeof(*rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry disk info by ioctl fail, disk id {%u}.", diskId);
        // This value is not one of the MPI codes, so callers compare with 1024 and pass on
        // whatever else they get. The caller's record is untouched on each failure of this
        // function.
        return 1;
    }
    /* Checked within the WWN's own field: the text is handed to commands and file names. */
    if (!UIL_IsSafeString(rec->szSn, kWwnWidth)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query disk sn contains invalid characters");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Null means that no path of this TPG has been seen yet, and GroupPaths then creates the group.
UIL_DISK_TPG_T *FindGroup(UIL_LIST_HEAD_T *groups, uint32_t tpgId)
{
    for (UIL_LIST_HEAD_T *n = groups->next; n != groups; n = n->next) {
        auto *group = reinterpret_cast<UIL_DISK_TPG_T *>(n);
        if (group->uiTpgId == tpgId) {
            return group;
        }
    }
    return nullptr;
}

/* Moves the paths of the local list into the record's groups: 1024, or 1037 with everything
 * released. */
int32_t GroupPaths(UIL_DISK_INFO_T *info, UIL_LIST_HEAD_T *paths)
{
    while (!UIL_ListEmpty(paths)) {
        UIL_LIST_HEAD_T *node = paths->next;
        // The node must leave the local list before it joins a group, since it has only one pair
        // of links. Taking from the front and adding at the tail keeps the paths of a group in the
        // order they were enumerated.
        UIL_ListDel(node);
        const auto *path = reinterpret_cast<UIL_PATH_INFO_T *>(node);
        UIL_DISK_TPG_T *group = FindGroup(&info->stTpgGroupList, path->uiTpgId);
        if (group == nullptr) {
            group = static_cast<UIL_DISK_TPG_T *>(malloc(sizeof(UIL_DISK_TPG_T)));
            if (group == nullptr) {
                UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory of tpg info fail");
                // At this moment the node is on neither list, so it needs its own free; the two
                // calls below release the groups built so far and the paths still waiting.
                free(node);
                INTF_UIL_GetDiskDetailInfoEnd(info);
                INTF_UIL_EnumeratePathEnd(paths);
                return MPI_RET_NO_MEMORY;
            }
            (void)memset_s(group, sizeof(*group), 0, sizeof(*group));
            group->uiTpgId = path->uiTpgId;
            UIL_ListInit(&group->stPathList);
            UIL_ListAddTail(&group->stList, &info->stTpgGroupList);
        }
        UIL_ListAddTail(node, &group->stPathList);
    }
    // Until here the groups stand in the order in which their first path turned up.
    UIL_SortDiskTpgList(&info->stTpgGroupList);
    return MPI_RET_OK;
}

}  // namespace

// Counts and state flags come straight from the driver's record, without enumerating paths.
void UIL_TransDiskBasicInfo(UIL_DISK_INFO_T *info, const VXIOC_DATA_DISK_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr || !TransCommon(info, rec)) {
        return;
    }
    info->uiPathCount = rec->uiPathCount;
    info->uiUsablePathCount = rec->uiUsablePathCount;
    info->pcState = StateText(rec->bHasNormalPath != 0, rec->bHasDegradedPath != 0);
    // A changed WWN overrides the state set above: a disk with four usable paths is shown as
    // unavailable with none usable, while its path count stays four.
    if (rec->bWwnChanged != 0) {
        info->pcState = UIL_DISK_TEXT_UNAVAILABLE;
        info->uiUsablePathCount = 0;
    }
}

// The groups must already hang on the record, since the path count and the state are worked out
// from them and not from the driver's counters.
void UIL_TransDiskDetailInfo(UIL_DISK_INFO_T *info, const VXIOC_DATA_DISK_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr || !TransCommon(info, rec)) {
        return;
    }
    bool normal = false;
    bool degraded = false;
    info->uiPathCount = 0;
    for (UIL_LIST_HEAD_T *g = info->stTpgGroupList.next; g != &info->stTpgGroupList; g = g->next) {
        UIL_LIST_HEAD_T *paths = &reinterpret_cast<UIL_DISK_TPG_T *>(g)->stPathList;
        for (UIL_LIST_HEAD_T *n = paths->next; n != paths; n = n->next) {
            auto *path = reinterpret_cast<UIL_PATH_INFO_T *>(n);
            ++info->uiPathCount;
            // The path's own text is read before the lines below may replace it with fault;
            // disabled paths keep theirs.
            normal = normal || IsText(path->pcStateText, UIL_PATH_TEXT_NORMAL);
            degraded = degraded || IsDegradedText(path->pcStateText);
            if (rec->bWwnChanged != 0 && !IsText(path->pcStateText, UIL_PATH_TEXT_DISABLE)) {
                path->pcStateText = UIL_PATH_TEXT_FAULT;
                path->stReliability.pcStateText = UIL_PATH_TEXT_FAULT;
            }
        }
    }
    info->pcState = rec->bWwnChanged != 0 ? UIL_DISK_TEXT_UNAVAILABLE : StateText(normal, degraded);
}

int32_t UIL_GetDiskBasicInfoStart(uint32_t diskId, UIL_DISK_INFO_T *info)
{
    VXIOC_DATA_DISK_INFO_ST rec;
    const int32_t ret = ReadDisk(diskId, info, &rec);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // Clearing waits until the read has succeeded, so a failed query leaves the caller's old
    // record as it was.
    if (!ClearRecord(info)) {
        return MPI_RET_FAIL;
    }
    UIL_TransDiskBasicInfo(info, &rec);
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetDiskDetailInfoStart(uint32_t diskId, UIL_DISK_INFO_T *info)
{
    VXIOC_DATA_DISK_INFO_ST rec;
    int32_t ret = ReadDisk(diskId, info, &rec);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // The paths are gathered in a local list because clearing the record would wipe links stored
    // there.
    UIL_LIST_HEAD_T paths;
    UIL_ListInit(&paths);
    ret = UIL_EnumeratePathStart(diskId, &paths);
    // A failed enumeration does not end the query. The paths gathered so far are released and the
    // record is built without groups: a path count of 0, and the state fault, or unavailable when
    // the WWN changed.
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Enumerate disk path fail, disk id {%u}.", diskId);
        INTF_UIL_EnumeratePathEnd(&paths);
    }
    if (!ClearRecord(info)) {
        // No group owns the paths yet, so they have to be released here.
        INTF_UIL_EnumeratePathEnd(&paths);
        return MPI_RET_FAIL;
    }
    ret = GroupPaths(info, &paths);
    // GroupPaths has already released both the record's groups and the local list, so nothing is
    // left to free.
    if (ret != MPI_RET_OK) {
        return ret;
    }
    UIL_TransDiskDetailInfo(info, &rec);
    return MPI_RET_OK;
}

// A record that was only zeroed has a null next and is skipped; one that has been emptied can be
// passed again.
void INTF_UIL_GetDiskDetailInfoEnd(UIL_DISK_INFO_T *info)
{
    if (info == nullptr || info->stTpgGroupList.next == nullptr) {
        return;
    }
    while (!UIL_ListEmpty(&info->stTpgGroupList)) {
        UIL_LIST_HEAD_T *node = info->stTpgGroupList.next;
        UIL_ListDel(node);
        auto *group = reinterpret_cast<UIL_DISK_TPG_T *>(node);
        // The paths go before their group, because the head of their list lies inside the group's
        // memory.
        INTF_UIL_EnumeratePathEnd(&group->stPathList);
        free(group);
    }
}

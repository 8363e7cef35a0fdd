// The logical paths of one disk: one record, the list of all of them, and the io-state names.
#include "uil_logic_path.h"

#include <cstdlib>
#include <cstring>

#include "uil_id_list.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

// Queries paths by ioctl and hands them out as heap records on a list the caller owns. The list
// builder fetches the disk's path ids, runs the single-path query for each id and links the
// records it could fill. The end call unlinks and frees them, and both need a head that is already
// initialised. The io-state lookup stands apart from the list.
int32_t INTF_UIL_GetPathInfo(uint32_t diskId, uint32_t pathId, uint32_t reserved,
                             UIL_PATH_INFO_T *info)
{
    (void)reserved;
    if (info == nullptr) {
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_PATH_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    // The same buffer carries the two ids in and the answer out; info is written only after the
    // request succeeded, so a failed query leaves it as it was.
    rec.uiDiskId = diskId;
    rec.uiPathId = pathId;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_PATH_INFO, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR,
                "querry path info by ioctl fail, disk id {%u}, path id {%u}, iRet is %d.", diskId,
                pathId, ret);
        return ret;
    }
    UIL_TransPathInfo(info, &rec);
    return MPI_RET_OK;
}

int32_t UIL_EnumeratePathStart(uint32_t diskId, UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of path list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_PATH_IDS_ST *ids = nullptr;
    const int32_t ret = UIL_EnumeratePathIdsStart(diskId, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate path ids fail");
        return ret;
    }
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        auto *path = static_cast<UIL_PATH_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PATH_INFO_T)));
        if (path == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for ioctl path ids fail");
            // Whatever the head held before the call is released too; the ids are a separate
            // allocation and need their own release.
            INTF_UIL_EnumeratePathEnd(head);
            UIL_EnumeratePathIdsEnd(ids);
            return MPI_RET_NO_MEMORY;
        }
        // An unreadable path costs only its own record: with ids 3, 5 and 8 and a failure on 5,
        // records 3 and 8 are linked and the call still succeeds.
        if (INTF_UIL_GetPathInfo(diskId, ids->auiIds[i], 0, path) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get path info fail, disk id {%u}, path id {%u}.", diskId,
                    ids->auiIds[i]);
            free(path);
            continue;
        }
        UIL_ListAddTail(&path->stList, head);
    }
    UIL_EnumeratePathIdsEnd(ids);
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get any pathes info fail");
        return UIL_PATH_LIST_EMPTY;
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumeratePathEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of path list is NULL");
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        // The node's address is taken as the record's, which holds only while stList is the first
        // member of UIL_PATH_INFO_T.
        free(reinterpret_cast<UIL_PATH_INFO_T *>(node));
    }
}

MPI_RESULT_E UIL_PathSzIostateToUInt(const char *name, uint32_t *state)
{
    if (name == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input path io state string is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (state == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The output path io state is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    *state = 0;
    // The whole name must match, case included; a prefix of a state's name is unknown.
    for (uint32_t s = UIL_PATH_IO_STATE_FIRST; s <= UIL_PATH_IO_STATE_LAST; ++s) {
        if (strcmp(UIL_PathIoStateName(s), name) == 0) {
            *state = s;
            return MPI_RET_OK;
        }
    }
    UIL_LOG(KLS_LOG_ERROR, "%s.", "The input path io state string is unknown state");
    return MPI_RET_INVALID_PARAM;
}

// Target port groups (controllers): the TPG list of an array record with the physical paths of
// each TPG and its LUN count, the enable state, the name of a controller and the lookup by name,
// the state change and the printed controller name.
#include "uil_tpg_query.h"

#include <cstdlib>
#include <cstring>

#include "../../inc/vxioc_common.h"
#include "../../inc/vxioc_topology.h"
#include "uil_id_list.h"
#include "uil_logic_path.h"
#include "uil_path_info.h"
#include "uil_phypath_query.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// Turns the driver's answers about target port groups into lists and records for the callers. For
// an array it fetches the group ids, then each group's state and physical paths, and links them as
// array, group and path lists; the matching End call frees them again. Names are asked from the
// driver one group at a time, and the lookup by name and the state change both build on that
// query. Buffers obtained from an enumerate Start call are handed back to the matching End call
// once they have been read.
void LogText(const char *text)
{
    UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(text));
}

// A path without a state text counts as not faulty.
bool IsFault(const UIL_PATH_INFO_T *path)
{
    return path->pcStateText != nullptr && strcmp(path->pcStateText, UIL_PATH_TEXT_FAULT) == 0;
}

}  // namespace

// The node must arrive zeroed, because uiLunNum serves as a running maximum. There is no result to
// check: a path whose details cannot be read is left out, and when memory runs out the list simply
// ends with the paths linked so far.
void UIL_EnumeratePhyPathForTpg(UIL_TPG_INFO_T *node, const VXIOC_DATA_TPG_INFO_ST *tpg)
{
    if (node == nullptr || tpg == nullptr) {
        LogText("Invalid parameter");
        return;
    }
    UIL_ListInit(&node->stPhyPathList);
    uint32_t nonFaulty = 0;
    const uint32_t n = tpg->unOut.stInfo.uiCount;
    for (uint32_t j = 0; j < n; ++j) {
        auto *path = static_cast<UIL_PATH_INFO_T *>(malloc(sizeof(UIL_PATH_INFO_T)));
        if (path == nullptr) {
            LogText("malloc for path info fail");
            return;
        }
        if (memset_s(path, sizeof(*path), 0, sizeof(*path)) != EOK) {
            LogText("memset_s failed");
            free(path);
            continue;
        }
        if (INTF_UIL_GetPhyPathInfo(tpg->auiPhyPathIds[j], path) != MPI_RET_OK) {
            free(path);
            continue;
        }
        // The TPG takes the largest LUN count among its paths that are not faulty. Counts of 8 and
        // 12 with a faulty path of 20 give 12, whatever their order; two faulty paths of 8 and 5
        // give 5, the count of the last.
        if (!IsFault(path)) {
            if (path->uiLunNum > node->uiLunNum) {
                node->uiLunNum = path->uiLunNum;
            }
            ++nonFaulty;
        } else if (n == 1 || (j + 1 == n && nonFaulty == 0)) {
            /* Only faulty paths: the last one still tells how many LUNs the TPG had. */
            node->uiLunNum = path->uiLunNum;
        }
        // Faulty paths are linked too; the fault state affects only the LUN count.
        UIL_ListAddTail(&path->stList, &node->stPhyPathList);
    }
}

// The two maxima are only ever raised, not reset, so the caller sets their starting values and can
// pass the same pair for several TPGs to get the maximum over all of them. Faulty paths count here
// as well.
void INTF_UIL_GetLunNumForTpg(const UIL_TPG_INFO_T *node, uint32_t *sharedMax, uint32_t *otherMax)
{
    if (node == nullptr || sharedMax == nullptr || otherMax == nullptr) {
        LogText("Invalid parameter");
        return;
    }
    const UIL_LIST_HEAD_T *head = &node->stPhyPathList;
    for (const UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        uint32_t *max = path->uiSharedCard == 1 ? sharedMax : otherMax;
        if (path->uiLunNum > *max) {
            *max = path->uiLunNum;
        }
    }
}

// Builds the TPG list that INTF_UIL_GetPhyTpgInfoEnd releases. If the ids cannot be read, the
// array's list head is left untouched, so a caller that runs the End function regardless needs a
// zeroed or initialized record.
int32_t INTF_UIL_GetPhyTpgInfoStart(UIL_ARRAY_INFO_T *array)
{
    if (array == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_TPG_IDS_ST *ids = nullptr;
    const int32_t ret = UIL_EnumerateTpgIdsStart(array->uiArrayId, &ids);
    if (ret != MPI_RET_OK) {
        LogText("Enumerate Tpg's Ids fail");
        return ret;
    }
    UIL_ListInit(&array->stTpgList);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        const uint32_t tpgId = ids->auiIds[i];
        auto *node = static_cast<UIL_TPG_INFO_T *>(malloc(sizeof(UIL_TPG_INFO_T)));
        if (node == nullptr) {
            LogText("malloc for tpg info fail");
            // The nodes linked so far are freed here, so the caller gets either a usable list or
            // an empty one.
            INTF_UIL_GetPhyTpgInfoEnd(array);
            UIL_EnumerateTpgIdsEnd(ids);
            return MPI_RET_NO_MEMORY;
        }
        // Zeroing gives uiLunNum the starting value that UIL_EnumeratePhyPathForTpg relies on.
        if (memset_s(node, sizeof(*node), 0, sizeof(*node)) != EOK) {
            LogText("memset_s failed");
            free(node);
            continue;
        }
        VXIOC_DATA_TPG_INFO_ST *tpg = nullptr;
        // A TPG that cannot be read is skipped and the rest are still listed, so the list can be
        // shorter than the id count; only when nothing is left does the function report an empty
        // list.
        if (UIL_EnumerateTpgStart(array->uiArrayId, tpgId, &tpg) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get Tpg info fail, tpg id {%u}.", tpgId);
            free(node);
            continue;
        }
        node->uiTpgState = tpg->unOut.stInfo.uiEnable;
        node->uiTpgId = tpgId;
        node->bIsRemote = tpg->unOut.stInfo.bIsRemote;
        // The path ids are read out of tpg, so this has to happen before UIL_EnumerateTpgEnd gives
        // the record back.
        UIL_EnumeratePhyPathForTpg(node, tpg);
        UIL_ListAddTail(&node->stList, &array->stTpgList);
        UIL_EnumerateTpgEnd(tpg);
    }
    UIL_EnumerateTpgIdsEnd(ids);
    if (UIL_ListEmpty(&array->stTpgList)) {
        LogText("Get no tpg info");
        return UIL_TPG_LIST_EMPTY;
    }
    return MPI_RET_OK;
}

void INTF_UIL_GetPhyTpgInfoEnd(UIL_ARRAY_INFO_T *array)
{
    // A null next pointer marks a zeroed record whose list was never set up, and walking it would
    // follow that null.
    if (array == nullptr || array->stTpgList.next == nullptr) {
        return;
    }
    // The first node is taken each time, since a freed node cannot lead to its successor.
    // Afterwards the list is empty, so a second call does nothing.
    while (!UIL_ListEmpty(&array->stTpgList)) {
        UIL_LIST_HEAD_T *n = array->stTpgList.next;
        UIL_ListDel(n);
        auto *node = reinterpret_cast<UIL_TPG_INFO_T *>(n);
        INTF_UIL_EnumeratePathEnd(&node->stPhyPathList);
        free(node);
    }
}

int32_t INTF_UIL_GetTpgInfo(uint32_t arrayId, uint32_t tpgId, UIL_CTRL_INFO_T *ctrl)
{
    if (ctrl == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_TPG_INFO_ST *tpg = nullptr;
    const int32_t ret = UIL_EnumerateTpgStart(arrayId, tpgId, &tpg);
    // Only the state is filled in, and on failure ctrl keeps what it held.
    if (ret == MPI_RET_OK) {
        ctrl->uiTpgState = tpg->unOut.stInfo.uiEnable;
        UIL_EnumerateTpgEnd(tpg);
    }
    return ret;
}

// When the driver returns an empty name this still succeeds and leaves szTpgName as it was, so
// callers clear the record first, as both callers below do. A failed query gives its own code in
// place of the driver's.
int32_t INTF_UIL_GetTpgName(uint32_t arrayId, uint32_t tpgId, UIL_TPG_NAME_T *name)
{
    VXIOC_DATA_TPG_INFO_ST stRecord;
    if (name == nullptr || memset_s(&stRecord, sizeof(stRecord), 0, sizeof(stRecord)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    stRecord.uiArrayId = arrayId;
    stRecord.uiTpgId = tpgId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_TPG_NAME, &stRecord, sizeof(stRecord)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry tpg name info by ioctl fail, array id {%u}, tpg id {%u}.",
                arrayId, tpgId);
        return UIL_TPG_NAME_QUERY_FAIL;
    }
    name->uiArrayId = arrayId;
    name->uiTpgId = tpgId;
    /* The driver's name field has no room for a terminator of its own. */
    if (stRecord.unOut.szName[0] != '\0' &&
        strncpy_s(name->szTpgName, sizeof(name->szTpgName), stRecord.unOut.szName,
                  sizeof(stRecord.unOut.szName)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Success does not mean that the name exists: without a match found and tpgId are not written, so
// the caller has to set found to 0 beforehand. The comparison is case-sensitive, and an empty name
// matches the first TPG that has none.
int32_t INTF_UIL_CheckTpgNameIfExist(uint32_t arrayId, const char *name, uint8_t *found,
                                     uint32_t *tpgId)
{
    if (name == nullptr || found == nullptr || tpgId == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_TPG_IDS_ST *ids = nullptr;
    int32_t ret = UIL_EnumerateTpgIdsStart(arrayId, &ids);
    if (ret != MPI_RET_OK) {
        LogText("Enumerate Tpg's Ids fail");
        return ret;
    }
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        UIL_TPG_NAME_T tpgName;
        if (memset_s(&tpgName, sizeof(tpgName), 0, sizeof(tpgName)) != EOK) {
            LogText("memset_s failed");
            UIL_EnumerateTpgIdsEnd(ids);
            return MPI_RET_FAIL;
        }
        ret = INTF_UIL_GetTpgName(arrayId, ids->auiIds[i], &tpgName);
        // One failed name query ends the whole search, because the name might belong to the TPG
        // that could not be read.
        if (ret != MPI_RET_OK) {
            UIL_EnumerateTpgIdsEnd(ids);
            return ret;
        }
        if (strcmp(name, tpgName.szTpgName) == 0) {
            *tpgId = ids->auiIds[i];
            *found = 1;
            break;
        }
    }
    UIL_EnumerateTpgIdsEnd(ids);
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetTpgState(const char *origin, uint32_t arrayId, uint32_t tpgId, uint8_t state,
                             UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    // The operation record is built in a local and copied only when complete, so an early return
    // leaves the caller's record unchanged.
    UIL_OPER_LOG_PARA_T own;
    UIL_TPG_NAME_T tpgName;
    VXIOC_DATA_COMMON_ST req;
    if (memset_s(&own, sizeof(own), 0, sizeof(own)) != EOK ||
        memset_s(&tpgName, sizeof(tpgName), 0, sizeof(tpgName)) != EOK ||
        memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_SET_TPG_ENABLE_STATE;
    req.unData.stTpgState.uiArrayId = arrayId;
    req.unData.stTpgState.uiTpgId = tpgId;
    req.unData.stTpgState.ucEnable = state;
    /* Without a name the record names the controller by its id. */
    (void)INTF_UIL_GetTpgName(arrayId, tpgId, &tpgName);
    // The type tells how szValue is to be read: as the controller's name, or as its id in decimal,
    // so TPG 5 without a name is recorded as "5".
    if (tpgName.szTpgName[0] != '\0') {
        own.uiObjType = UIL_TPG_OPER_BY_NAME;
        if (strncpy_s(own.szValue, sizeof(own.szValue), tpgName.szTpgName,
                      sizeof(own.szValue) - 1) != EOK) {
            UIL_LOG_CONDITION("(EOK != iErrno)");
            return MPI_RET_FAIL;
        }
    } else {
        own.uiObjType = UIL_TPG_OPER_BY_ID;
        if (snprintf_s(own.szValue, sizeof(own.szValue), sizeof(own.szValue) - 1, "%u", tpgId) ==
            -1) {
            UIL_LOG_CONDITION("(-1 == iErrno)");
            return MPI_RET_FAIL;
        }
    }
    // The object id is the array's; the controller itself appears only in szValue.
    own.uiObjId = arrayId;
    own.uiParam = state;
    /* The command line logs the operation from this record whatever the driver answers. */
    if (para != nullptr) {
        *para = own;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR,
                "IOCTL set controller {%u} of array {%u} to state {%u} fail. ret {%d}.", tpgId,
                arrayId, state, ret);
        return ret;
    }
    // The call itself can succeed while the driver refuses the change; the refusal comes back in
    // iResult of the same request record and is passed on as the return value.
    if (req.iResult == MPI_RET_NOT_ALLOWED || req.iResult == MPI_RET_WRONG_STATE) {
        UIL_LOG(KLS_LOG_ERROR,
                "IOCTL set controller {%u} of array {%u} to state {%u} fail. ret {%d}.", tpgId,
                arrayId, state, req.iResult);
        return req.iResult;
    }
    UIL_LOG(KLS_LOG_INFO,
            "IOCTL set controller {%u} of array {%u} to state {%u} succeed. ret {%d}.", tpgId,
            arrayId, state, ret);
    return MPI_RET_OK;
}

// Id 0 prints as "A" and any other id as "B". The buffer needs at least 2 bytes, one for the
// letter and one for the terminator.
bool UIL_ConvertControllerIdToPrintName(uint32_t ctrlId, char *buf, uint32_t size)
{
    if (buf == nullptr || size < 2) {
        LogText("The input parameter is invalid");
        return false;
    }
    if (memset_s(buf, size, 0, size) != EOK ||
        strncpy_s(buf, size, ctrlId == 0 ? "A" : "B", 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    return true;
}

// Array alarm records: one per array serial number, created on first sight and refreshed by id
// in every cycle (name, capability, version, LUN-path flag, command-LUN flag, debounce counter);
// path records of an older array version are dropped once every usable path agrees.
#include <cstdlib>
#include <cstring>

#include "uil_alarm.h"
#include "uil_disk_query.h"
#include "uil_object_query.h"
#include "uil_path_info.h"
#include "uil_tpg_query.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Borrowed, not copied: UIL_Alarm_SetCycleArrayIds stores the caller's pointer, so the id array
// must stay valid through all the updates that follow, until another list or null replaces it.
const uint32_t *g_cycleIds = nullptr;
uint32_t g_cycleIdCount = 0;

// Compares serial numbers within UIL_ALARM_SN_LEN, the same bound UIL_Alarm_UpdateArrayInfo hands
// to UIL_Alarm_ArrayIsExist, so both searches agree on which arrays are known. The list node is
// cast straight to the record, so stList has to stay the first member of UIL_ALARM_ARRAY_T.
UIL_ALARM_ARRAY_T *LookupBySn(const char *sn)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetArrayList();
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        auto *array = reinterpret_cast<UIL_ALARM_ARRAY_T *>(node);
        if (strncmp(array->aucArraySn, sn, UIL_ALARM_SN_LEN) == 0) {
            return array;
        }
    }
    return nullptr;
}

// While no list is set the answer is false for every id, and FollowNewId then takes a record's old
// id as gone.
bool ListedThisCycle(uint32_t arrayId)
{
    for (uint32_t i = 0; g_cycleIds != nullptr && i < g_cycleIdCount; ++i) {
        if (g_cycleIds[i] == arrayId) {
            return true;
        }
    }
    return false;
}

/* An array that came back under a new id keeps its record: when the record's old id is no
 * longer reported, the record follows the array to its new id with its states. */
void FollowNewId(uint32_t arrayId, const char *sn)
{
    // A record that already answers for this id ends the search here; going on could leave two
    // records with one id.
    if (UIL_Alarm_LookupArrayById(arrayId) != nullptr) {
        return;
    }
    UIL_ALARM_ARRAY_T *array = LookupBySn(sn);
    // Example: the record of serial number X holds id 3 and X is now read under id 5. If 3 is
    // missing from the cycle's list, the record moves to 5. If 3 is still listed, the record stays
    // at 3, and the refresh that follows for 5 finds no record and only logs.
    if (array == nullptr || ListedThisCycle(array->uiArrayId)) {
        return;
    }
    UIL_LOG(KLS_LOG_INFO, "Alarm array{%s} id changes from {%u} to {%u}.", VX_ESC(array->aucArraySn),
            array->uiArrayId, arrayId);
    array->uiArrayId = arrayId;
}

// Only the length of the prefix is compared, so a longer text that begins with "Fault" matches
// too. A null status matches nothing.
bool StatusIs(const char *status, const char *prefix)
{
    return status != nullptr && strncmp(status, prefix, strlen(prefix)) == 0;
}

}  // namespace

void UIL_Alarm_SetCycleArrayIds(const uint32_t *ids, uint32_t count)
{
    g_cycleIds = ids;
    g_cycleIdCount = ids != nullptr ? count : 0;
}

// Whether an array is known is decided by its serial number, but the refresh finds the record by
// id; FollowNewId bridges the two.
void UIL_Alarm_UpdateArrayInfo(uint32_t arrayId)
{
    char sn[UIL_ALARM_SN_LEN] = {0};
    if (UIL_Alarm_GetArraySN(arrayId, sn, sizeof(sn)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get array sn failed");
        return;
    }
    if (UIL_Alarm_ArrayIsExist(sn, sizeof(sn))) {
        // Has to run before the refresh, which would not find a record still filed under the old
        // id.
        FollowNewId(arrayId, sn);
        UIL_Alarm_UpdateInfoForExistArray(arrayId);
        return;
    }
    if (UIL_Alarm_CreateNewArray(arrayId) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Create array{%u} for alarm fail.", arrayId);
    }
}

// Copies UIL_ALARM_SN_CHARS bytes and leaves the rest of the buffer as it was, so the caller
// clears the buffer first to have the text end properly.
int32_t UIL_Alarm_GetArraySN(uint32_t arrayId, char *buf, uint32_t size)
{
    if (buf == nullptr) {
        return MPI_RET_FAIL;
    }
    UIL_ARRAY_INFO_T info;
    if (memset_s(&info, sizeof(info), 0, sizeof(info)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIL_GetArrayInfoStart(arrayId, &info);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // The result of the copy is held back so that INTF_UIL_GetArrayInfoEnd runs on both outcomes;
    // each successful start is paired with one end.
    const bool copied = memcpy_s(buf, size, info.szArraySn, UIL_ALARM_SN_CHARS) == EOK;
    INTF_UIL_GetArrayInfoEnd(&info);
    if (!copied) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// An empty list is what the first array meets: the false answer makes the caller create the
// record.
bool UIL_Alarm_ArrayIsExist(const char *sn, uint32_t len)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetArrayList();
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "alarm array list is empty");
        return false;
    }
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        if (strncmp(reinterpret_cast<UIL_ALARM_ARRAY_T *>(node)->aucArraySn, sn, len) == 0) {
            return true;
        }
    }
    return false;
}

int32_t UIL_Alarm_CreateNewArray(uint32_t arrayId)
{
    auto *info = static_cast<UIL_ARRAY_INFO_T *>(malloc(sizeof(UIL_ARRAY_INFO_T)));
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "allocate memory for array fail");
        return MPI_RET_NO_MEMORY;
    }
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
        free(info);
        return MPI_RET_FAIL;
    }
    const int32_t got = INTF_UIL_GetArrayInfoStart(arrayId, info);
    if (got != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Get Array info fail, array id {%u}.", arrayId);
        free(info);
        return got;
    }
    // NewArrayInit copies what it keeps by value, so the driver's info can be ended and freed
    // right after it, whether or not the record was made.
    const int32_t ret = UIL_Alarm_NewArrayInit(info);
    INTF_UIL_GetArrayInfoEnd(info);
    free(info);
    return ret;
}

// Builds the record completely before linking it. Until UIL_Alarm_AddArrayToList runs, a plain
// free is enough to undo the work; afterwards the list holds the record.
int32_t UIL_Alarm_NewArrayInit(const UIL_ARRAY_INFO_T *info)
{
    auto *array = static_cast<UIL_ALARM_ARRAY_T *>(malloc(sizeof(UIL_ALARM_ARRAY_T)));
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "mallocate memory for array info fail");
        return MPI_RET_NO_MEMORY;
    }
    (void)memset_s(array, sizeof(*array), 0, sizeof(*array));
    char name[UIL_ALARM_NAME_LEN];
    (void)memcpy_s(name, sizeof(name), info->szArrayName, sizeof(name));
    // The name is normalized in a local copy because info is const here. The refresh does the same
    // to its own info, so a name looks alike after creation and after each update.
    UIL_NormalizeAlarmArraySN(name, sizeof(name));
    array->bIsQgwDevice = info->bIsQgwDevice;
    const bool qgw = array->bIsQgwDevice == 1;
    // The sizeof of each text includes its NUL. CtrlCode later compares the QGW text together with
    // that NUL, so copying fewer bytes here could break the match.
    if (memcpy_s(array->szArrayName, sizeof(array->szArrayName), name, UIL_ALARM_NAME_CHARS) != EOK ||
        memcpy_s(array->aucArraySn, sizeof(array->aucArraySn), info->szArraySn,
                 UIL_ALARM_SN_CHARS) != EOK ||
        memcpy_s(array->szVendorText, sizeof(array->szVendorText),
                 qgw ? UIL_ALARM_QGW_TEXT : UIL_ALARM_DEFAULT_TEXT,
                 qgw ? sizeof(UIL_ALARM_QGW_TEXT) : sizeof(UIL_ALARM_DEFAULT_TEXT)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memcpy_s failed");
        free(array);
        return MPI_RET_FAIL;
    }
    UIL_Alarm_FillNewArray(array, info);
    UIL_ListInit(&array->stList);
    UIL_ListInit(&array->stPathList);
    UIL_Alarm_AddArrayToList(array);
    return MPI_RET_OK;
}

// Sets the starting point of the alarm states: nothing raised and no waiting time running. The
// single-TPG flag is taken here and is not renewed by UIL_Alarm_UpdateInfoForExistArray.
void UIL_Alarm_FillNewArray(UIL_ALARM_ARRAY_T *array, const UIL_ARRAY_INFO_T *info)
{
    array->uiCapability = info->uiCapability;
    array->aucArrayVersion[0] = info->ucIntfVersionMajor;
    array->aucArrayVersion[1] = info->ucIntfVersionMinor;
    array->bIsSingleTpgMode = info->bSingleTpgMode;
    array->uiArrayId = info->uiArrayId;
    array->lunPathNotRedundantFlag = info->bLunPathNotRedundant;
    array->iStableTimeLeft = 0;
    array->uiAlarmState = UIL_ALARM_STATE_NONE;
    array->bOnlyCommandLun = 0;
    array->bInitRecoverSent = 0;
    array->uiTakeoverState = UIL_ALARM_STATE_TAKEOVER_INITIAL;
    array->bTakeoverInitRecoverSent = 0;
}

void UIL_Alarm_AddArrayToList(UIL_ALARM_ARRAY_T *array)
{
    UIL_ListAddTail(&array->stList, UIL_Alarm_GetArrayList());
}

// Returns the list's own record, not a copy, or null for an unknown id. The caller may change it
// in place but must not free it while it is linked.
UIL_ALARM_ARRAY_T *UIL_Alarm_LookupArrayById(uint32_t arrayId)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetArrayList();
    for (UIL_LIST_HEAD_T *node = head->next; node != nullptr && node != head; node = node->next) {
        auto *array = reinterpret_cast<UIL_ALARM_ARRAY_T *>(node);
        if (array->uiArrayId == arrayId) {
            return array;
        }
    }
    return nullptr;
}

void UIL_Alarm_UpdateInfoForExistArray(uint32_t arrayId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Lookup alarm array{%u} fail.", arrayId);
        return;
    }
    auto *info = static_cast<UIL_ARRAY_INFO_T *>(malloc(sizeof(UIL_ARRAY_INFO_T)));
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "mallocate memory for array info fail");
        return;
    }
    (void)memset_s(info, sizeof(*info), 0, sizeof(*info));
    // When the driver can't deliver the info, the record keeps its values of the last good cycle,
    // and the waiting time below still runs on.
    if (INTF_UIL_GetArrayInfoStart(arrayId, info) == MPI_RET_OK) {
        UIL_NormalizeAlarmArraySN(info->szArrayName, sizeof(info->szArrayName));
        (void)memset_s(array->szArrayName, sizeof(array->szArrayName), 0, sizeof(array->szArrayName));
        (void)memcpy_s(array->szArrayName, sizeof(array->szArrayName), info->szArrayName,
                       UIL_ALARM_NAME_CHARS);
        array->uiCapability = info->uiCapability;
        array->aucArrayVersion[0] = info->ucIntfVersionMajor;
        array->aucArrayVersion[1] = info->ucIntfVersionMinor;
        // The new version must already be in the record, because UIL_Alarm_ClearAlarmInfo compares
        // each path record with it. While usable paths still disagree, as during a rolling
        // upgrade, old path records stay.
        if (UIL_Alarm_IsPhyPathVersionSame(info)) {
            UIL_Alarm_ClearAlarmInfo(array);
        }
        array->lunPathNotRedundantFlag = info->bLunPathNotRedundant;
        INTF_UIL_GetArrayInfoEnd(info);
    }
    free(info);
    // Counts the time since the last cycle off the wait that the LUN path states test. With 60
    // left and 25 elapsed per cycle, three refreshes give 35, 10 and -15; anything not above zero
    // means the wait is over.
    if (array->iStableTimeLeft > 0) {
        array->iStableTimeLeft -= UIL_Alarm_GetElapsedTime();
    }
}

// Asks whether each usable path in all target port groups reports the array's version. One
// mismatch settles it as false; an array without usable paths gives true. The null tests let a
// list head that is still zeroed from memset_s pass as empty.
bool UIL_Alarm_IsPhyPathVersionSame(const UIL_ARRAY_INFO_T *info)
{
    const uint8_t arrayVersion[2] = {info->ucIntfVersionMajor, info->ucIntfVersionMinor};
    const UIL_LIST_HEAD_T *tpgs = &info->stTpgList;
    for (const UIL_LIST_HEAD_T *t = tpgs->next; t != nullptr && t != tpgs; t = t->next) {
        const UIL_LIST_HEAD_T *paths = &reinterpret_cast<const UIL_TPG_INFO_T *>(t)->stPhyPathList;
        for (const UIL_LIST_HEAD_T *p = paths->next; p != nullptr && p != paths; p = p->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(p);
            // Paths in these states are left out of the vote, so one of them with an old version
            // does not hold up the cleanup.
            if (StatusIs(path->pcStateText, "Fault") || StatusIs(path->pcStateText, "Disable")) {
                continue;
            }
            const uint8_t pathVersion[2] = {path->ucIntfVersionMajor, path->ucIntfVersionMinor};
            if (UIL_Alarm_CompareVersion(pathVersion, arrayVersion) != 0) {
                return false;
            }
        }
    }
    return true;
}

void UIL_Alarm_ClearAlarmInfo(UIL_ALARM_ARRAY_T *array)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    // The successor is read before the body runs, since free(path) takes the node's link with it.
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        auto *path = reinterpret_cast<UIL_ALARM_PATH_T *>(node);
        if (UIL_Alarm_CompareVersion(path->aucIntfVersion, array->aucArrayVersion) == 0) {
            continue;
        }
        // Needs the path record as its argument, so it comes before the record is unlinked and
        // freed.
        UIL_Alarm_DeleteAlarmCmd(path, 1);
        UIL_LOG(KLS_LOG_INFO, "Delete alarm path{%u} for array updrade or degrade", path->uiPathId);
        UIL_ListDel(node);
        free(path);
    }
}

// Orders major before minor and compares numbers, not text: {4, 2} against {4, 10} gives -1, {5,
// 0} against {4, 10} gives 1, equal pairs give 0.
int32_t UIL_Alarm_CompareVersion(const uint8_t *a, const uint8_t *b)
{
    if (a[0] < b[0]) {
        return -1;
    }
    if (a[0] != b[0]) {
        return 1;
    }
    if (a[1] < b[1]) {
        return -1;
    }
    return a[1] == b[1] ? 0 : 1;
}

// Assumes command LUNs only and looks for a counterexample: the first LUN without the
// UIL_ALARM_COMMAND_LUN bit ends the walk with 0. A successful query that lists no LUN leaves 1.
void UIL_Alarm_JudgeArrayOnlyHaveCommandLun(uint32_t arrayId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alarm array{%u} does not exist", arrayId);
        return;
    }
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    if (INTF_UIL_EnumerateVLunStart(arrayId, &head) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query array{%u} vlun info fail", arrayId);
        // An unanswered query counts as an array with ordinary LUNs, so AddPath does not hold back
        // the initial clears on the strength of an old answer.
        array->bOnlyCommandLun = 0;
        return;
    }
    uint8_t only = 1;
    for (UIL_LIST_HEAD_T *node = head.next; node != &head; node = node->next) {
        if ((reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(node)->uiSpecialLun[0] &
             UIL_ALARM_COMMAND_LUN) == 0) {
            only = 0;
            break;
        }
    }
    INTF_UIL_EnumerateVLunEnd(&head);
    array->bOnlyCommandLun = only;
}

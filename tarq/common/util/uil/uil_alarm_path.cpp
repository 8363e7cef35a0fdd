// Path alarm records: one per physical path of an array, in the order first seen, built and
// refreshed from the driver's physical paths in every cycle; iSCSI records no longer reported
// are dropped, and an array without a readable physical path loses all of them.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "uil_alarm.h"
#include "uil_path_info.h"
#include "uil_phypath_query.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t kWwnKeyPart = UIL_ALARM_PATH_WWN_LEN - 1; /* 281 bytes of each WWN field */
constexpr uint32_t kStatusChars = UIL_ALARM_STATUS_LEN - 1;
constexpr uint32_t kDescChars = UIL_ALARM_DESC_LEN - 1;
// With 281 bytes per WWN the key has 566 bytes: 0 to 280 initiator, 281 to 561 target, 562 to 565
// controller.
constexpr size_t kKeyLen = 2 * kWwnKeyPart + sizeof(uint32_t); /* WWN key and controller */

// Takes the raw bytes of both fields, including whatever follows a NUL, so two nodes share a key
// only if their fields agree to the last copied byte. The fixed length keeps initiator and target
// from running into each other.
void FillKey(char *key, const UIL_PATH_INFO_T *node)
{
    memset(key, 0, 2 * kWwnKeyPart);
    memcpy(key, node->szInitiatorWwn, kWwnKeyPart);
    memcpy(key + kWwnKeyPart, node->szTargetWwn, kWwnKeyPart);
}

/* The index of one refresh: records by WWN key and controller, and which record answers for
 * each path id. Built once per array and cycle, so a refresh stays linear in the paths. */
class PathIndex {
 public:
    // Holds bare pointers to the array's records. The index must not be used once a record has
    // been freed, which is why the refresh drops old records only after its last lookup.
    explicit PathIndex(UIL_ALARM_ARRAY_T *array)
    {
        UIL_LIST_HEAD_T *head = &array->stPathList;
        for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
            Add(reinterpret_cast<UIL_ALARM_PATH_T *>(node));
        }
    }
    void Add(UIL_ALARM_PATH_T *path)
    {
        // emplace leaves an existing entry alone, so of two records with the same key the one
        // earlier in the list is found by Find.
        byKey_.emplace(Key(path->acWwnKey, path->uiCtrlId), path); /* the first record stays */
        if (path->bIdReleased == 0) {
            TakeId(path, path->uiPathId);
        }
    }
    // Builds the same byte order as Key does for stored records. The node's uiTpgId stands where
    // Key puts uiCtrlId, since Build copies one into the other.
    UIL_ALARM_PATH_T *Find(const UIL_PATH_INFO_T *node) const
    {
        char key[kKeyLen];
        FillKey(key, node);
        memcpy(key + 2 * kWwnKeyPart, &node->uiTpgId, sizeof(node->uiTpgId));
        const auto it = byKey_.find(std::string_view(key, sizeof(key)));
        return it != byKey_.end() ? it->second : nullptr;
    }
    /* The record answers for the id from now on; one that did before no longer does. */
    void TakeId(UIL_ALARM_PATH_T *path, uint32_t id)
    {
        UIL_ALARM_PATH_T *&owner = byId_[id];
        if (owner != nullptr && owner != path) {
            owner->bIdReleased = 1;
        }
        owner = path;
        path->uiPathId = id;
        path->bIdReleased = 0;
    }

 private:
    // The length is given explicitly because the key holds NUL bytes; a constructor that stops at
    // the first one would cut it short.
    static std::string Key(const char *wwnKey, uint32_t ctrl)
    {
        std::string key(wwnKey, 2 * kWwnKeyPart);
        key.append(reinterpret_cast<const char *>(&ctrl), sizeof(ctrl));
        return key;
    }
    /* Looked up by a view of a key on the stack, without building a string. */
    struct KeyHash {
        using is_transparent = void;
        // A stored string is turned into a view and hashed the same way, so both forms of a key
        // give one hash. The lookup by view also needs std::equal_to<> in the map's type.
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, UIL_ALARM_PATH_T *, KeyHash, std::equal_to<>> byKey_;
    std::unordered_map<uint32_t, UIL_ALARM_PATH_T *> byId_;
};

/* The node's status text, read within the record's field even without a NUL. */
void CopyStatus(char *dst, const UIL_PATH_INFO_T *node)
{
    const char *text = node->pcStateText != nullptr ? node->pcStateText : "";
    // A null text becomes an empty one and a long text is cut to kStatusChars, which leaves room
    // for the NUL.
    const size_t len = strnlen(text, kStatusChars);
    memcpy(dst, text, len);
    dst[len] = '\0';
}

// Copies a fixed kDescChars bytes and not up to a NUL, so the source must be a field of at least
// that size, not a short string.
void CopyDesc(char *dst, const char *src)
{
    memcpy(dst, src, kDescChars);
    dst[kDescChars] = '\0';
}

// Shared by Build and UIL_Alarm_UpdatePathState, so new and known records take the same fields. It
// leaves the alarm state, the stable time and the saved serial alone, and with them the progress
// of a running alarm.
void TakeNumbers(UIL_ALARM_PATH_T *path, const UIL_PATH_INFO_T *node)
{
    CopyStatus(path->szStatus, node);
    path->uiLunNum = node->uiLunNum;
    CopyStatus(path->szHealthStatus, node);
    path->bIsPathEnable = node->bPhyPathEnable;
    path->uiBoardType = node->uiBoardType;
    path->uiBoardId = node->uiBoardId;
    path->uiPortId = node->uiPortId;
    path->uiPortType = node->uiPortType;
    path->uiFrameType = node->uiFrameType;
    path->uiFrameId = node->uiFrameId;
    CopyDesc(path->szBoardDesc, node->szBoardDesc);
    CopyDesc(path->szPortDesc, node->szPortDesc);
    path->aucIntfVersion[0] = node->ucIntfVersionMajor;
    path->aucIntfVersion[1] = node->ucIntfVersionMinor;
    // Marks the record as reported in this cycle; the sweep at the end of the refresh reads the
    // mark and takes it back.
    path->bUpdated = 1;
}

// Unlinks before freeing, or the neighbours would point to released memory. A caller walking the
// list must have read the next node already.
void FreePath(UIL_ALARM_PATH_T *path)
{
    UIL_ListDel(&path->stList);
    free(path);
}

// Returns a filled record that is not yet in any list, or null when memory runs out. AddPath links
// it.
UIL_ALARM_PATH_T *Build(UIL_ALARM_ARRAY_T *array, const UIL_PATH_INFO_T *node)
{
    auto *path = static_cast<UIL_ALARM_PATH_T *>(malloc(sizeof(UIL_ALARM_PATH_T)));
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Allocate memory for phyfical path {%u} fail.", node->uiPathId);
        return nullptr;
    }
    // Also supplies the end of both WWN texts: 281 bytes are copied into each field and the byte
    // after them stays zero.
    memset(path, 0, sizeof(*path));
    memcpy(path->szTargetWwn, node->szTargetWwn, kWwnKeyPart);
    memcpy(path->szInitiatorWwn, node->szInitiatorWwn, kWwnKeyPart);
    path->uiPathId = node->uiPathId;
    FillKey(path->acWwnKey, node);
    char ini[UIL_ALARM_PATH_WWN_LEN], tgt[UIL_ALARM_PATH_WWN_LEN];
    const auto mode = static_cast<int32_t>(node->uiPortType);
    // The log gets copies passed through UIL_CopyStrWithMask, with the port type as mode; the
    // record keeps the full names, which the key and the alarm commands need.
    UIL_CopyStrWithMask(ini, sizeof(ini), path->szInitiatorWwn, mode);
    UIL_CopyStrWithMask(tgt, sizeof(tgt), path->szTargetWwn, mode);
    UIL_LOG(KLS_LOG_INFO, "AddPath: PathId{%u}'s wwn is {i:%s-t:%s}.", path->uiPathId, VX_ESC(ini),
            VX_ESC(tgt));
    // The zero left by memset is not used to say that no serial is saved; a constant of its own
    // marks that.
    path->uiSavedDegradeSn = UIL_ALARM_NO_SAVED_SN;
    path->pstArray = array;
    path->uiState = UIL_ALARM_STATE_NONE;
    path->uiCtrlId = node->uiTpgId;
    TakeNumbers(path, node);
    UIL_ListInit(&path->stList);
    return path;
}

UIL_ALARM_PATH_T *AddPath(UIL_ALARM_ARRAY_T *array, const UIL_PATH_INFO_T *node)
{
    UIL_ALARM_PATH_T *path = Build(array, node);
    if (path == nullptr) {
        return nullptr;
    }
    // A new path puts this flag of the array back to the value a fresh array record starts with.
    array->bInitRecoverSent = 0;
    UIL_Alarm_AddPathToList(array, path);
    // Command LUNs are tested first, so such an array sends no initial clears even if it has the
    // alarm capability. In both cases without clears the path's bInitRecoverSent stays 0.
    if (array->bOnlyCommandLun != 0) {
        UIL_LOG(KLS_LOG_INFO, "Array{%u} only have command lun, no init recover alarm will create",
                array->uiArrayId);
    } else if ((array->uiCapability & UIL_ALARM_CAP_ALARM) != 0) {
        UIL_Alarm_SendPathInitRecoverAlarm(path);
        // Says that this step was passed, not that a command went out: for an iSCSI path the call
        // above returns without sending.
        path->bInitRecoverSent = 1;
    } else {
        UIL_LOG(KLS_LOG_INFO, "Array{%u} does not support alarm, no alarm will create now or later",
                array->uiArrayId);
    }
    return path;
}

}  // namespace

void UIL_Alarm_UpdatePathInfo(uint32_t arrayId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Can not find array by id {%u}.", arrayId);
        return;
    }
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    const int32_t ret = INTF_UIL_EnumeratePhyPathStart(arrayId, &head);
    // The nodes belong to the enumeration, so the refresh copies what it needs before
    // INTF_UIL_EnumeratePhyPathEnd, which runs on success and failure alike.
    if (ret == MPI_RET_OK) {
        UIL_Alarm_RefreshPathRecords(array, &head);
    } else {
        UIL_LOG(KLS_LOG_ERROR, "Enumerate ArrayId {%u} physical path info fail. return {%d}.",
                arrayId, ret);
        // Only the driver's plain statement that the list is empty removes the records. After any
        // other error they stay as they were, so a failed query does not wipe alarm states.
        if (ret == UIL_PHYPATH_LIST_EMPTY) {
            UIL_Alarm_DeleteAlarmPath(array);
        }
    }
    INTF_UIL_EnumeratePhyPathEnd(&head);
}

// Matches each node to a record through the index, updates or adds it, then sweeps. Each record
// met gets bUpdated set on the way, and the sweep relies on that.
void UIL_Alarm_RefreshPathRecords(UIL_ALARM_ARRAY_T *array, const UIL_LIST_HEAD_T *nodes)
{
    if (UIL_ListEmpty(&array->stPathList)) {
        UIL_LOG(KLS_LOG_WARN, "%s", "alarm path list is empty");
    }
    PathIndex index(array);
    for (const UIL_LIST_HEAD_T *n = nodes->next; n != nodes; n = n->next) {
        const auto *node = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        /* A path is known by its WWN pair and controller; under a new id it takes the id. */
        if (UIL_ALARM_PATH_T *path = index.Find(node); path != nullptr) {
            // The flag is tested beside the number because a record that lost its id still holds
            // the old value. Reported again under that same id, it has to claim it back.
            if (path->uiPathId != node->uiPathId || path->bIdReleased != 0) {
                index.TakeId(path, node->uiPathId);
            }
            UIL_Alarm_UpdatePathState(path, node);
        } else if (UIL_ALARM_PATH_T *added = UIL_Alarm_AddPathToArray(array, node);
                   added != nullptr) {
            // Puts the new record into the index at once, so a second node with the same key in
            // this enumeration updates it and does not add another.
            index.Add(added);
            index.TakeId(added, added->uiPathId);
        }
    }
    UIL_Alarm_DeleteNonUpdateIscsiAlarmPath(array);
}

// Applies the rule of PathIndex::Find to one record without an index: the same WWN pair behind
// another controller is a different path.
bool UIL_Alarm_PathIsSame(const UIL_ALARM_PATH_T *path, const UIL_PATH_INFO_T *node)
{
    char key[2 * kWwnKeyPart];
    FillKey(key, node);
    return memcmp(key, path->acWwnKey, sizeof(key)) == 0 && path->uiCtrlId == node->uiTpgId;
}

void UIL_Alarm_UpdatePathState(UIL_ALARM_PATH_T *path, const UIL_PATH_INFO_T *node)
{
    TakeNumbers(path, node);
    // Runs only for records that were found. A path added in this cycle already has its numbers
    // from Build and skips the countdown.
    if (path->iStableTime > 0) {
        path->iStableTime -= UIL_Alarm_GetElapsedTime();
    }
}

UIL_ALARM_PATH_T *UIL_Alarm_AddPathToArray(UIL_ALARM_ARRAY_T *array, const UIL_PATH_INFO_T *node)
{
    return AddPath(array, node);
}

void UIL_Alarm_AddPathToList(UIL_ALARM_ARRAY_T *array, UIL_ALARM_PATH_T *path)
{
    UIL_ListAddTail(&path->stList, &array->stPathList);
}

// Closes the cycle for the whole list: a record either goes or has its mark reset for the next
// refresh. Paths of other port types stay when unreported, with the status they had last.
void UIL_Alarm_DeleteNonUpdateIscsiAlarmPath(UIL_ALARM_ARRAY_T *array)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    // Reads the next node ahead of the body, which may free the current one. On an empty list both
    // pointers rest on the head and the loop ends at once.
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        auto *path = reinterpret_cast<UIL_ALARM_PATH_T *>(node);
        if (path->bUpdated == 0 && path->uiPortType == UIL_ALARM_PORT_ISCSI) {
            UIL_LOG(KLS_LOG_INFO, "Delete one path Initiator WWN{%s} Target WWN {%s} in array{%u}.",
                    VX_ESC(path->szInitiatorWwn), VX_ESC(path->szTargetWwn), array->uiArrayId);
            FreePath(path);
        } else {
            path->bUpdated = 0;
        }
    }
}

void UIL_Alarm_DeleteAlarmPath(UIL_ALARM_ARRAY_T *array)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        auto *path = reinterpret_cast<UIL_ALARM_PATH_T *>(node);
        if (UIL_Alarm_PathHasRaisedAlarm(path)) {
            UIL_LOG(KLS_LOG_INFO, "Array{%u} has no phypath in kernel, delete its path and pathalarm{%u}.",
                    array->uiArrayId, path->uiAlarmSn);
        }
        // Called while the path record still exists, with 1 for a path; the call for the array
        // further down passes 0.
        UIL_Alarm_DeleteAlarmCmd(path, 1);
        FreePath(path);
    }
    if (UIL_Alarm_IsSingleCtrlAlarmRaised(array)) {
        UIL_LOG(KLS_LOG_INFO, "Array{%u} has no phypath in kernel, delete single controller alarm{%u}.",
                array->uiArrayId, array->uiAlarmSerial);
    }
    UIL_Alarm_DeleteAlarmCmd(array, 0);
    // Puts the array back to no alarm, so the state machine starts over with a full wait once
    // paths return.
    array->uiAlarmState = UIL_ALARM_STATE_NONE;
}

// Gives a newly seen path a known starting point by clearing alarms that may be left from before.
// Both status fields are filled from the same text: "Normal" passes both tests and sends two
// clears, "Fault" passes neither.
void UIL_Alarm_SendPathInitRecoverAlarm(UIL_ALARM_PATH_T *path)
{
    if (path->uiPortType == UIL_ALARM_PORT_ISCSI) {
        return;
    }
    if (strncmp(path->szStatus, "Fault", 5) != 0) {
        UIL_LOG(KLS_LOG_INFO,
                "service detect one path{%u}: status is {%s}, create path disconnect recover alarm",
                path->uiPathId, VX_ESC(path->szStatus));
        (void)UIL_Alarm_CreatePathAlarmCmd(path, UIL_ALARM_TYPE_PATH_DISCONNECT,
                                           UIL_ALARM_OPCODE_CLEAR);
    }
    if (strncmp(path->szHealthStatus, "Normal", 6) == 0) {
        UIL_LOG(KLS_LOG_INFO,
                "service detect one path{%u}: healthy status is {%s}, create path degrade recover "
                "alarm",
                path->uiPathId, VX_ESC(path->szHealthStatus));
        (void)UIL_Alarm_CreatePathAlarmCmd(path, UIL_ALARM_TYPE_PATH_DEGRADE, UIL_ALARM_OPCODE_CLEAR);
    }
}

UIL_ALARM_PATH_T *UIL_Alarm_LookupPathById(uint32_t arrayId, uint32_t pathId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Lookup array by arrayId fail");
        return nullptr;
    }
    UIL_LIST_HEAD_T *head = &array->stPathList;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        auto *path = reinterpret_cast<UIL_ALARM_PATH_T *>(node);
        // The number alone is not enough: a record whose id went to another one keeps the old
        // number and is told apart by bIdReleased.
        if (path->uiPathId == pathId && path->bIdReleased == 0) {
            return path;
        }
    }
    return nullptr;
}

// True lets a create for a path disconnect be dropped because the path has come back. Other types,
// clears and paths without a record give false, so those commands stay.
bool UIL_Alarm_IsDeletePathDisconnectAlarm(const UIL_ALARM_CMD_T *cmd)
{
    if (cmd->uiAlarmType != UIL_ALARM_TYPE_PATH_DISCONNECT || cmd->uiOpcode != UIL_ALARM_OPCODE_CREATE) {
        return false;
    }
    const UIL_ALARM_PATH_T *path = UIL_Alarm_LookupPathById(cmd->uiArrayId, cmd->uiPhyPathId);
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "array{%u} path{%u} lookup fail", cmd->uiArrayId, cmd->uiPhyPathId);
        return false;
    }
    // Compares beginnings only. A path in either state still has its reason for the alarm, so the
    // create is kept.
    if (strncmp(path->szStatus, "Fault", 5) == 0 || strncmp(path->szStatus, "Disable", 7) == 0) {
        return false;
    }
    UIL_LOG(KLS_LOG_INFO, "alarmpath{%u} status{%s}, will delete path disconnect alarm",
            path->uiPathId, VX_ESC(path->szStatus));
    return true;
}

// Fills a zeroed command from the path and its array and passes it on. After
// UIL_Alarm_DeliverOrQueueAlarmCmd the command may already be freed, so nothing here reads it
// afterwards.
int32_t UIL_Alarm_CreatePathAlarmCmd(UIL_ALARM_PATH_T *path, uint32_t type, uint32_t opcode)
{
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    if (cmd == nullptr) {
        return MPI_RET_FAIL;
    }
    const UIL_ALARM_ARRAY_T *array = path->pstArray;
    // Takes the current serial number without advancing it; a caller that wants a fresh one for
    // the next alarm must advance the counter itself.
    cmd->uiSerial = UIL_Alarm_GetSerialNumber();
    cmd->uiOpcode = opcode;
    cmd->uiCtrlId = path->uiCtrlId;
    cmd->uiArrayId = array->uiArrayId;
    cmd->uiBoardType = path->uiBoardType;
    cmd->uiBoardId = path->uiBoardId;
    cmd->uiPortId = path->uiPortId;
    cmd->uiFrameType = path->uiFrameType;
    cmd->uiFrameId = path->uiFrameId;
    cmd->uiPortType = path->uiPortType;
    cmd->uiPhyPathId = path->uiPathId;
    CopyDesc(cmd->szBoardDesc, path->szBoardDesc);
    CopyDesc(cmd->szPortDesc, path->szPortDesc);
    memcpy(cmd->szArraySn, array->aucArraySn, UIL_ALARM_SN_CHARS);
    // These two types concern the array as a whole and carry its vendor text, from which the
    // controller code is derived. The others name the path by its WWN pair. The unused fields stay
    // zero.
    if (type == UIL_ALARM_TYPE_SINGLE_CTRL || type == UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT) {
        memcpy(cmd->szVendorText, array->szVendorText, UIL_ALARM_VENDOR_LEN - 1);
    } else {
        memcpy(cmd->szInitiatorWwn, path->szInitiatorWwn, UIL_ALARM_WWN_SENT);
        memcpy(cmd->szTargetWwn, path->szTargetWwn, UIL_ALARM_WWN_SENT);
    }
    cmd->uiAlarmType = type;
    return UIL_Alarm_DeliverOrQueueAlarmCmd(cmd);
}

// User configuration items: the common, array and LUN lists, lookups from the most specific
// scope, set and delete requests, and the change routines called once the lock is released.
#include <cstring>

#include "kcf_internal.h"
#include "kcf_user_cfg.h"
#include "vx_escape.h"

// Keeps user settings as key and value texts in three lists: common items directly, and array and
// LUN nodes that each own a list of items. A get tries LUN, then array, then common. Set and
// delete requests are cut into bounded texts, sent by type through g_kcfUserCfgHandler and applied
// under g_kcfCfgRWLock. KCF_NotifyLogic then calls the routine for the key after the lock is
// released, so that the routine can read the new value. KCF_InitUserCfg has to succeed before the
// get, set and delete functions do any work.
USI_LIST_T g_kcfCommonCfgHead = {&g_kcfCommonCfgHead, &g_kcfCommonCfgHead};
// The array and LUN lists link KCF_USER_CFG_NODE_T, while the common list links
// KCF_USER_CFG_ITEM_T. A search made for one kind must not be run on the other.
USI_LIST_T g_kcfArrayCfgHead = {&g_kcfArrayCfgHead, &g_kcfArrayCfgHead};
USI_LIST_T g_kcfLunCfgHead = {&g_kcfLunCfgHead, &g_kcfLunCfgHead};
// One spin lock for readers and writers alike. It covers the three lists, their nodes and items,
// so nothing done while holding it may sleep.
MPI_SPINLOCK_T g_kcfCfgRWLock;

namespace {

constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_USRCFG;

// The lists and their lock exist only between the store's start and stop.
bool g_bKCFUserCfgReady;

// A text taken from a fixed-width field of a request record, never read beyond the field.
struct KCF_FIELD_TEXT_T {
    // KCF_FieldText does not check against this size: no field wider than KCF_USER_CFG_VALUE_LEN
    // may be passed to it.
    char acText[KCF_USER_CFG_VALUE_LEN + 1];
    // When this equals the width of the field, the field had no terminator. The set routines use
    // that to refuse a text instead of storing it cut short.
    uint32_t uiLen;
};

// The result is terminated even if the field is not. A field of width 4 holding "abcd" gives uiLen
// 4 with the terminator in acText[4]; one holding "ab" and a zero byte gives uiLen 2.
void KCF_FieldText(KCF_FIELD_TEXT_T *pstOut, const char *pcField, uint32_t uiWidth)
{
    pstOut->uiLen = static_cast<uint32_t>(strnlen(pcField, uiWidth));
    std::memcpy(pstOut->acText, pcField, pstOut->uiLen);
    pstOut->acText[pstOut->uiLen] = '\0';
}

// For the shared lists the caller holds g_kcfCfgRWLock, and the pointer returned is good just as
// long as the lock is kept. Null means that the key is not there.
KCF_USER_CFG_ITEM_T *KCF_FindItem(USI_LIST_T *pstItems, const char *pcKey)
{
    for (USI_LIST_T *pstNode = pstItems->pstNext; pstNode != pstItems; pstNode = pstNode->pstNext) {
        KCF_USER_CFG_ITEM_T *pstItem = USI_LIST_ENTRY(pstNode, KCF_USER_CFG_ITEM_T, stList);
        if (std::strcmp(pstItem->acKey, pcKey) == 0) {
            return pstItem;
        }
    }
    return nullptr;
}

// Works under the same lock rule as KCF_FindItem. After the lock has been dropped, the node must
// be searched for again, since a delete may have freed it.
KCF_USER_CFG_NODE_T *KCF_FindNode(USI_LIST_T *pstNodes, const char *pcName)
{
    for (USI_LIST_T *pstNode = pstNodes->pstNext; pstNode != pstNodes; pstNode = pstNode->pstNext) {
        KCF_USER_CFG_NODE_T *pstObj = USI_LIST_ENTRY(pstNode, KCF_USER_CFG_NODE_T, stList);
        if (std::strcmp(pstObj->acName, pcName) == 0) {
            return pstObj;
        }
    }
    return nullptr;
}

// Takes the first item again on each turn and unlinks it before freeing, so no link is read from
// freed memory. It takes no lock: the caller must be the only user of the list.
void KCF_FreeItems(USI_LIST_T *pstItems)
{
    while (!USI_ListIsEmpty(pstItems)) {
        KCF_USER_CFG_ITEM_T *pstItem =
            USI_LIST_ENTRY(pstItems->pstNext, KCF_USER_CFG_ITEM_T, stList);
        USI_ListDelInit(&pstItem->stList);
        (void)MPI_MemFree(pstItem, sizeof(KCF_USER_CFG_ITEM_T));
    }
}

void KCF_FreeNodes(USI_LIST_T *pstNodes)
{
    while (!USI_ListIsEmpty(pstNodes)) {
        KCF_USER_CFG_NODE_T *pstObj =
            USI_LIST_ENTRY(pstNodes->pstNext, KCF_USER_CFG_NODE_T, stList);
        USI_ListDelInit(&pstObj->stList);
        // The items go first, because the head of their list lies inside the node freed next.
        KCF_FreeItems(&pstObj->stItems);
        (void)MPI_MemFree(pstObj, sizeof(KCF_USER_CFG_NODE_T));
    }
}

// Under the lock: 1024 with the value copied, 1038 for a small buffer, 1056 without the key.
MPI_RESULT_E KCF_GetFromItems(USI_LIST_T *pstItems, const char *pcKey, char *pcValue,
                              uint32_t uiValueSize)
{
    KCF_USER_CFG_ITEM_T *pstItem = KCF_FindItem(pstItems, pcKey);
    if (pstItem == nullptr) {
        return MPI_RET_NOT_FOUND;
    }
    // The size includes the terminator. The value "on" needs 3 bytes, so a buffer of 2 is refused
    // and left unwritten.
    uint32_t uiNeed = static_cast<uint32_t>(std::strlen(pstItem->acValue)) + 1;
    if (uiValueSize < uiNeed) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Need %u size for value of cfg %s.", uiNeed,
                VX_ESC(pcKey));
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    std::memcpy(pcValue, pstItem->acValue, uiNeed);
    return MPI_RET_OK;
}

struct KCF_SCOPE_LOOKUP_T {
    USI_LIST_T *pstNodes;
    const char *pcScope;  // "lun" or "array"
};

// One object scope of a lookup: 1024 or 1038 end the lookup, anything else goes on.
MPI_RESULT_E KCF_GetFromScope(const KCF_SCOPE_LOOKUP_T &stScope, const char *pcName,
                              const char *pcKey, char *pcValue, uint32_t uiValueSize)
{
    // A null name means that the caller has no object of this scope, and the lookup moves on
    // without logging.
    if (pcName == nullptr) {
        return MPI_RET_NOT_FOUND;
    }
    KCF_USER_CFG_NODE_T *pstObj = KCF_FindNode(stScope.pstNodes, pcName);
    if (pstObj == nullptr) {
        // The word in the message is picked by the first letter of pcScope, so a new scope name
        // starting with "l" would be logged as "Lun".
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s cfg %s not exist.",
                stScope.pcScope[0] == 'l' ? "Lun" : "Array", VX_ESC(pcName));
        return MPI_RET_NOT_FOUND;
    }
    MPI_RESULT_E enRet = KCF_GetFromItems(&pstObj->stItems, pcKey, pcValue, uiValueSize);
    if (enRet == MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "Query %s cfg <%s,%s> succ.", stScope.pcScope,
                VX_ESC(pcName), VX_ESC(pcKey));
        return enRet;
    }
    if (enRet == MPI_RET_NOT_FOUND) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Key %s not exist in cfg.", VX_ESC(pcKey));
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Get value of cfg %s from %s %s failed.", VX_ESC(pcKey),
            stScope.pcScope, VX_ESC(pcName));
    // A small buffer gets one more message and is returned as it is. The value that applies was
    // found, so the wider scopes must not be asked for another.
    if (enRet == MPI_RET_BUFFER_TOO_SMALL) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Not found %s cfg <%s,%s>.", stScope.pcScope,
                VX_ESC(pcName), VX_ESC(pcKey));
    }
    return enRet;
}

// Must be called without g_kcfCfgRWLock, since a routine may read settings back through
// INTF_KCF_GetUserCfg, which takes it. pcName is null for a common setting.
MPI_RESULT_E KCF_NotifyLogic(uint32_t uiType, const char *pcKey, const char *pcName)
{
    for (const KCF_USER_CFG_CALLBACK_T &stRow : g_kcfCfgItemCallback) {
        if (std::strcmp(stRow.pcKey, pcKey) == 0) {
            // A key that has a row but no routine registered still counts as notified, and what a
            // routine returns is dropped. Failure means that the key has no row at all.
            if (stRow.pfnCallback != nullptr) {
                (void)stRow.pfnCallback(uiType, pcKey, pcName);
            }
            return MPI_RET_OK;
        }
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Key(%s) has no logic callback.", VX_ESC(pcKey));
    return MPI_RET_FAIL;
}

// Under the lock: sets one item in a list.
MPI_RESULT_E KCF_SetItem(USI_LIST_T *pstItems, const KCF_FIELD_TEXT_T &stKey,
                         const KCF_FIELD_TEXT_T &stValue)
{
    KCF_USER_CFG_ITEM_T *pstItem = nullptr;
    // A key that fills its whole field is too long to have been stored, so it is not searched for
    // and is refused further down.
    if (stKey.uiLen < KCF_USER_CFG_KEY_LEN) {
        pstItem = KCF_FindItem(pstItems, stKey.acText);
    }
    // An unchanged value is a success without a write. The callers do not tell it apart, so the
    // routine for the key runs again.
    if (pstItem != nullptr && std::strcmp(pstItem->acValue, stValue.acText) == 0) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "<%s,%s> is the same.", VX_ESC(stKey.acText),
                VX_ESC(stValue.acText));
        return MPI_RET_OK;
    }
    if (pstItem == nullptr && stKey.uiLen >= KCF_USER_CFG_KEY_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Key buffer size(%u) too long.", stKey.uiLen + 1);
        return MPI_RET_FAIL;
    }
    // All length tests come before the allocation and the write, so a refused set leaves the old
    // value and the list as they were.
    if (stValue.uiLen >= KCF_USER_CFG_VALUE_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Value buffer size(%u) too long.", stValue.uiLen + 1);
        return MPI_RET_FAIL;
    }
    if (pstItem == nullptr) {
        // The caller holds a spin lock here, so the allocation must be one that does not sleep.
        pstItem = static_cast<KCF_USER_CFG_ITEM_T *>(
            MPI_ZMemAlloc(sizeof(KCF_USER_CFG_ITEM_T), kh::GFP_ATOMIC));
        if (pstItem == nullptr) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s", "Alloc user cfg item failed.");
            return MPI_RET_FAIL;
        }
        // The key is copied with its terminator, and the length test above has made sure that it
        // fits.
        std::memcpy(pstItem->acKey, stKey.acText, stKey.uiLen + 1);
        USI_ListAddTail(&pstItem->stList, pstItems);
    }
    // The old value is cleared first, or a longer one would show through: "on" copied over "off"
    // would read "onf".
    std::memset(pstItem->acValue, 0, sizeof(pstItem->acValue));
    std::memcpy(pstItem->acValue, stValue.acText, stValue.uiLen);
    return MPI_RET_OK;
}

// The name is not used; it is taken so that the function fits the common signature in
// g_kcfUserCfgHandler.
MPI_RESULT_E KCF_SetCommonCfg(const KCF_FIELD_TEXT_T &stName, const KCF_FIELD_TEXT_T &stKey,
                              const KCF_FIELD_TEXT_T &stValue)
{
    (void)stName;
    MPI_SpinLockEnter(&g_kcfCfgRWLock);
    MPI_RESULT_E enRet = KCF_SetItem(&g_kcfCommonCfgHead, stKey, stValue);
    MPI_SpinLockLeave(&g_kcfCfgRWLock);
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Set common cfg <%s,%s> failed.", VX_ESC(stKey.acText),
                VX_ESC(stValue.acText));
        return enRet;
    }
    // The item is already stored by now. When the key has no callback row, the caller gets
    // MPI_RET_FAIL although the new value stays in place.
    if (KCF_NotifyLogic(KCF_USER_CFG_COMMON, stKey.acText, nullptr) != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Notify common cfg <%s,%s> to logic failed.",
                VX_ESC(stKey.acText), VX_ESC(stValue.acText));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// What differs between array and LUN settings, so that one set and one delete routine can serve
// both.
struct KCF_OBJECT_SCOPE_T {
    uint32_t uiType;
    USI_LIST_T *pstNodes;
    const char *pcEmpty;
    const char *pcWhat;  // "lun" or "array"
};

const KCF_OBJECT_SCOPE_T g_astKCFArrayScope = {KCF_USER_CFG_ARRAY, &g_kcfArrayCfgHead,
                                               "Array SN is empty.", "array"};
const KCF_OBJECT_SCOPE_T g_astKCFLunScope = {KCF_USER_CFG_LUN, &g_kcfLunCfgHead,
                                             "Lun wwn is empty.", "lun"};

// Takes the lock twice: once to see whether a new node is needed, and once to search again and
// store. The allocation lies between the two, outside the lock.
MPI_RESULT_E KCF_SetObjectCfg(const KCF_OBJECT_SCOPE_T &stScope, const KCF_FIELD_TEXT_T &stName,
                              const KCF_FIELD_TEXT_T &stKey, const KCF_FIELD_TEXT_T &stValue)
{
    if (stName.uiLen == 0) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s", stScope.pcEmpty);
        return MPI_RET_INVALID_PARAM;
    }
    // The field is KCF_USER_CFG_NAME_LEN wide, so a length that reaches this had no terminator and
    // would not fit acName.
    if (stName.uiLen >= KCF_USER_CFG_NAME_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Object name of %s cfg is not terminated.",
                stScope.pcWhat);
        return MPI_RET_INVALID_PARAM;
    }
    MPI_SpinLockEnter(&g_kcfCfgRWLock);
    // Just a hint for whether to allocate. The answer may be out of date as soon as the lock is
    // released, and so the pointer is not kept.
    bool bExists = KCF_FindNode(stScope.pstNodes, stName.acText) != nullptr;
    MPI_SpinLockLeave(&g_kcfCfgRWLock);
    KCF_USER_CFG_NODE_T *pstSpare = nullptr;
    if (!bExists) {
        // Allocated before the lock, which must not be held by a sleeping allocation.
        pstSpare = static_cast<KCF_USER_CFG_NODE_T *>(
            MPI_ZMemAlloc(sizeof(KCF_USER_CFG_NODE_T), kh::GFP_KERNEL));
        if (pstSpare == nullptr) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s", "Alloc user cfg list node failed.");
            return MPI_RET_NO_MEMORY;
        }
        USI_ListInit(&pstSpare->stList);
        USI_ListInit(&pstSpare->stItems);
        std::memcpy(pstSpare->acName, stName.acText, stName.uiLen + 1);
    }
    MPI_SpinLockEnter(&g_kcfCfgRWLock);
    // Another caller may have worked on the list in between. If it added the node, that one is
    // used and the spare is freed. If it removed a node seen earlier, there is neither node nor
    // spare, and the result is MPI_RET_FAIL.
    KCF_USER_CFG_NODE_T *pstObj = KCF_FindNode(stScope.pstNodes, stName.acText);
    bool bUseSpare = pstObj == nullptr;
    if (bUseSpare) {
        pstObj = pstSpare;
    }
    MPI_RESULT_E enRet = pstObj != nullptr ? KCF_SetItem(&pstObj->stItems, stKey, stValue)
                                           : MPI_RET_FAIL;
    // The spare is linked only after its first item is in, so a refused key or value leaves no
    // empty node behind.
    if (enRet == MPI_RET_OK && bUseSpare) {
        USI_ListAddTail(&pstObj->stList, stScope.pstNodes);
        // From here the list owns the node; clearing the pointer keeps the free below away from
        // it.
        pstSpare = nullptr;
    }
    MPI_SpinLockLeave(&g_kcfCfgRWLock);
    // A spare that gets here holds no items, since KCF_SetItem adds one just when it succeeds, so
    // freeing the node alone is enough.
    if (pstSpare != nullptr) {
        (void)MPI_MemFree(pstSpare, sizeof(KCF_USER_CFG_NODE_T));
    }
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Set %s cfg <%s,%s=%s> failed.", stScope.pcWhat,
                VX_ESC(stName.acText), VX_ESC(stKey.acText), VX_ESC(stValue.acText));
        return enRet;
    }
    if (KCF_NotifyLogic(stScope.uiType, stKey.acText, stName.acText) != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Notify %s(%s) cfg <%s,%s> to logic failed.",
                stScope.pcWhat, VX_ESC(stName.acText), VX_ESC(stKey.acText),
                VX_ESC(stValue.acText));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E KCF_SetArrayCfg(const KCF_FIELD_TEXT_T &stName, const KCF_FIELD_TEXT_T &stKey,
                             const KCF_FIELD_TEXT_T &stValue)
{
    return KCF_SetObjectCfg(g_astKCFArrayScope, stName, stKey, stValue);
}

MPI_RESULT_E KCF_SetLunCfg(const KCF_FIELD_TEXT_T &stName, const KCF_FIELD_TEXT_T &stKey,
                           const KCF_FIELD_TEXT_T &stValue)
{
    return KCF_SetObjectCfg(g_astKCFLunScope, stName, stKey, stValue);
}

// With a key it removes that one item; with an empty key it removes the object and all its items.
// What is removed moves to a local list, so that the change routines can run without the lock and
// still have the keys.
MPI_RESULT_E KCF_DelObjectCfg(const KCF_OBJECT_SCOPE_T &stScope, const KCF_FIELD_TEXT_T &stName,
                              const KCF_FIELD_TEXT_T &stKey)
{
    USI_LIST_T stRemoved;
    USI_ListInit(&stRemoved);
    MPI_SpinLockEnter(&g_kcfCfgRWLock);
    KCF_USER_CFG_NODE_T *pstObj = KCF_FindNode(stScope.pstNodes, stName.acText);
    if (pstObj == nullptr) {
        MPI_SpinLockLeave(&g_kcfCfgRWLock);
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s not exist", VX_ESC(stName.acText));
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s cfg(%s) not exist",
                stScope.uiType == KCF_USER_CFG_LUN ? "Lun" : "Array", VX_ESC(stName.acText));
        return MPI_RET_NOT_FOUND;
    }
    if (stKey.uiLen != 0) {
        KCF_USER_CFG_ITEM_T *pstItem = KCF_FindItem(&pstObj->stItems, stKey.acText);
        // A key that the object does not have is no error: nothing is moved, no routine runs and
        // the result is MPI_RET_OK.
        if (pstItem != nullptr) {
            USI_ListDelInit(&pstItem->stList);
            USI_ListAddTail(&pstItem->stList, &stRemoved);
        }
        pstObj = nullptr;  // the node stays, even when it becomes empty
    } else {
        USI_ListDelInit(&pstObj->stList);
        // Moves all items over in one step and leaves the node's list empty, so the node can be
        // freed without them.
        USI_ListSpliceTailInit(&pstObj->stItems, &stRemoved);
    }
    MPI_SpinLockLeave(&g_kcfCfgRWLock);
    if (pstObj != nullptr) {
        (void)MPI_MemFree(pstObj, sizeof(KCF_USER_CFG_NODE_T));
    }
    // The routines run without the lock and read back the value that now applies.
    for (USI_LIST_T *pstNode = stRemoved.pstNext; pstNode != &stRemoved;
         pstNode = pstNode->pstNext) {
        KCF_USER_CFG_ITEM_T *pstItem = USI_LIST_ENTRY(pstNode, KCF_USER_CFG_ITEM_T, stList);
        // A failed notification is just logged. The items have left the shared list already, so
        // the delete still succeeds.
        if (KCF_NotifyLogic(stScope.uiType, pstItem->acKey, stName.acText) != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN,
                    "Notify cfg change <%u,%s,%s> to logic failed while deleting.",
                    stScope.uiType, VX_ESC(stName.acText), VX_ESC(pstItem->acKey));
        }
    }
    // Freed after the loop because the notifications read acKey from these items.
    KCF_FreeItems(&stRemoved);
    return MPI_RET_OK;
}

MPI_RESULT_E KCF_DelArrayCfg(const KCF_FIELD_TEXT_T &stName, const KCF_FIELD_TEXT_T &stKey)
{
    return KCF_DelObjectCfg(g_astKCFArrayScope, stName, stKey);
}

MPI_RESULT_E KCF_DelLunCfg(const KCF_FIELD_TEXT_T &stName, const KCF_FIELD_TEXT_T &stKey)
{
    return KCF_DelObjectCfg(g_astKCFLunScope, stName, stKey);
}

typedef MPI_RESULT_E (*KCF_SET_HANDLER_PF)(const KCF_FIELD_TEXT_T &, const KCF_FIELD_TEXT_T &,
                                           const KCF_FIELD_TEXT_T &);
typedef MPI_RESULT_E (*KCF_DEL_HANDLER_PF)(const KCF_FIELD_TEXT_T &, const KCF_FIELD_TEXT_T &);

// One row ties a request type to its routines. Set and delete look it up by uiType, so the order
// of the rows does not matter.
struct KCF_USER_CFG_HANDLER_T {
    uint32_t uiType;
    KCF_SET_HANDLER_PF pfnSet;
    // Null for a type whose settings cannot be deleted; INTF_KCF_DelUserCfg tests this before
    // calling.
    KCF_DEL_HANDLER_PF pfnDel;
};

constexpr KCF_USER_CFG_HANDLER_T g_kcfUserCfgHandler[] = {
    {KCF_USER_CFG_COMMON, KCF_SetCommonCfg, nullptr},
    {KCF_USER_CFG_ARRAY, KCF_SetArrayCfg, KCF_DelArrayCfg},
    {KCF_USER_CFG_LUN, KCF_SetLunCfg, KCF_DelLunCfg},
};

const KCF_USER_CFG_HANDLER_T *KCF_FindHandler(uint32_t uiType)
{
    for (const KCF_USER_CFG_HANDLER_T &stRow : g_kcfUserCfgHandler) {
        if (stRow.uiType == uiType) {
            return &stRow;
        }
    }
    return nullptr;
}

}  // namespace

// Prepares the lock and the lists, then fills the common list from g_kcfDefaultUserCfg. The ready
// flag is set last, so a call arriving during the filling returns early and does not touch a
// half-built list.
MPI_RESULT_E KCF_InitUserCfg()
{
    (void)MPI_SpinLockInitialize(&g_kcfCfgRWLock);
    USI_ListInit(&g_kcfCommonCfgHead);
    USI_ListInit(&g_kcfArrayCfgHead);
    USI_ListInit(&g_kcfLunCfgHead);
    for (const KCF_USER_CFG_DEFAULT_T &stRow : g_kcfDefaultUserCfg) {
        auto *pstItem = static_cast<KCF_USER_CFG_ITEM_T *>(
            MPI_ZMemAlloc(sizeof(KCF_USER_CFG_ITEM_T), kh::GFP_ATOMIC));
        // Undoes the work so far, items before lock, and leaves the ready flag unset, so the
        // interface keeps refusing work.
        if (pstItem == nullptr) {
            KCF_FreeItems(&g_kcfCommonCfgHead);
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Init common user cfg failed");
            MPI_SpinLockDestroy(&g_kcfCfgRWLock);
            return MPI_RET_FAIL;
        }
        // The memory is zeroed and one byte is held back, so the text stays terminated even when a
        // default is too long and gets cut.
        std::strncpy(pstItem->acKey, stRow.pcKey, sizeof(pstItem->acKey) - 1);
        std::strncpy(pstItem->acValue, stRow.pcValue, sizeof(pstItem->acValue) - 1);
        USI_ListAddTail(&pstItem->stList, &g_kcfCommonCfgHead);
    }
    g_bKCFUserCfgReady = true;
    return MPI_RET_OK;
}

// The flag is cleared first to turn new calls away. The lists are then emptied without a lock, so
// no get, set or delete may still be running when this is called.
void KCF_FiniUserCfg()
{
    g_bKCFUserCfgReady = false;
    MPI_SpinLockDestroy(&g_kcfCfgRWLock);
    KCF_FreeNodes(&g_kcfLunCfgHead);
    KCF_FreeNodes(&g_kcfArrayCfgHead);
    KCF_FreeItems(&g_kcfCommonCfgHead);
}

// The most specific value wins. If a key is "3" in the common list and "5" for the array, a LUN
// without its own item gets "5". Either object name may be null to leave its scope out.
MPI_RESULT_E INTF_KCF_GetUserCfg(const char *pcLunWwn, const char *pcArraySn, const char *pcKey,
                                 char *pcValue, uint32_t uiValueSize)
{
    if (pcKey == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Key is NULL when get user cfg");
        return MPI_RET_INVALID_PARAM;
    }
    if (pcValue == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (!g_bKCFUserCfgReady) {
        return MPI_RET_NOT_FOUND;
    }
    // Held over all three scopes and the copy, so the answer comes from one consistent state of
    // the lists.
    MPI_SpinLockEnter(&g_kcfCfgRWLock);
    MPI_RESULT_E enRet = KCF_GetFromScope({&g_kcfLunCfgHead, "lun"}, pcLunWwn, pcKey, pcValue,
                                          uiValueSize);
    // MPI_RET_BUFFER_TOO_SMALL stops the search as success does. Going on would hand out a wider
    // scope's value in place of the one that applies.
    if (enRet != MPI_RET_OK && enRet != MPI_RET_BUFFER_TOO_SMALL) {
        enRet = KCF_GetFromScope({&g_kcfArrayCfgHead, "array"}, pcArraySn, pcKey, pcValue,
                                 uiValueSize);
    }
    if (enRet != MPI_RET_OK && enRet != MPI_RET_BUFFER_TOO_SMALL) {
        enRet = KCF_GetFromItems(&g_kcfCommonCfgHead, pcKey, pcValue, uiValueSize);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Get value of common cfg %s failed.",
                    VX_ESC(pcKey));
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "Not found common cfg <%s>.", VX_ESC(pcKey));
        }
    }
    MPI_SpinLockLeave(&g_kcfCfgRWLock);
    return enRet;
}

// Items are applied one at a time, in record order, and the first failure ends the request. Those
// set before it stay set and their routines have run. A count of 0 changes nothing and succeeds.
MPI_RESULT_E INTF_KCF_SetUserCfg(const VXIOC_DATA_USER_CFG_ST *pstRecord, uint32_t uiRecordSize)
{
    // The size must cover the fixed head before uiCount, uiType or the name is read from it.
    if (pstRecord == nullptr || uiRecordSize < VXIOC_USER_CFG_HEAD_LEN) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Para pointer is NULL when set user cfg");
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiCount = pstRecord->uiCount;
    // The count is believed only as far as the record that was copied in holds items.
    uint32_t uiHeld = (uiRecordSize - VXIOC_USER_CFG_HEAD_LEN) / sizeof(USER_CFG_ITEM_ST);
    if (uiCount > KCF_USER_CFG_MAX_ITEMS || uiCount > uiHeld) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "User MAX cfg is invalid{%u}", uiCount);
        return MPI_RET_INVALID_PARAM;
    }
    const KCF_USER_CFG_HANDLER_T *pstHandler = KCF_FindHandler(pstRecord->uiType);
    if (pstHandler == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "User cfg type(%u) invalid", pstRecord->uiType);
        return MPI_RET_INVALID_PARAM;
    }
    if (!g_bKCFUserCfgReady) {
        return MPI_RET_FAIL;
    }
    KCF_FIELD_TEXT_T stName;
    KCF_FieldText(&stName, pstRecord->acObjectName, KCF_USER_CFG_NAME_LEN);
    // The items follow directly after the head, at the same offset that was used to work out
    // uiHeld.
    const auto *pstItems = reinterpret_cast<const USER_CFG_ITEM_ST *>(
        reinterpret_cast<const uint8_t *>(pstRecord) + VXIOC_USER_CFG_HEAD_LEN);
    for (uint32_t i = 0; i < uiCount; ++i) {
        KCF_FIELD_TEXT_T stKey;
        KCF_FIELD_TEXT_T stValue;
        KCF_FieldText(&stKey, pstItems[i].acKey, KCF_USER_CFG_KEY_LEN);
        KCF_FieldText(&stValue, pstItems[i].acValue, KCF_USER_CFG_VALUE_LEN);
        // The handler takes and releases the lock for each item, so another caller may see some
        // items of a request before the rest are stored.
        MPI_RESULT_E enRet = pstHandler->pfnSet(stName, stKey, stValue);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Set cfg <%u,%s> failed", pstRecord->uiType,
                    VX_ESC(stName.acText));
            return enRet;
        }
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "Set %u cfg <%u,%s> succ", uiCount, pstRecord->uiType,
            VX_ESC(stName.acText));
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_KCF_DelUserCfg(const VXIOC_DATA_DEL_USER_CFG_ST *pstRecord,
                                 uint32_t uiRecordSize)
{
    // This record has a fixed layout with no items after it, so the full size of the structure is
    // asked for.
    if (pstRecord == nullptr || uiRecordSize < sizeof(VXIOC_DATA_DEL_USER_CFG_ST)) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Para pointer is NULL when delete user cfg");
        return MPI_RET_INVALID_PARAM;
    }
    // Common settings can be changed but not deleted, as they are the last scope a lookup falls
    // back on. The null pfnDel in their row says the same.
    if (pstRecord->uiType == KCF_USER_CFG_COMMON) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "To delete wrong cfg type(%u)", pstRecord->uiType);
        return MPI_RET_INVALID_PARAM;
    }
    const KCF_USER_CFG_HANDLER_T *pstHandler = KCF_FindHandler(pstRecord->uiType);
    if (pstHandler == nullptr || pstHandler->pfnDel == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "User cfg type(%u) invalid", pstRecord->uiType);
        return MPI_RET_INVALID_PARAM;
    }
    if (!g_bKCFUserCfgReady) {
        return MPI_RET_NOT_FOUND;
    }
    KCF_FIELD_TEXT_T stName;
    KCF_FIELD_TEXT_T stKey;
    KCF_FieldText(&stName, pstRecord->acObjectName, KCF_USER_CFG_NAME_LEN);
    // The key has a field width of its own in this record. An empty key is valid and asks for the
    // whole object to be removed.
    KCF_FieldText(&stKey, pstRecord->acKey, KCF_USER_CFG_DEL_KEY_LEN);
    MPI_RESULT_E enRet = pstHandler->pfnDel(stName, stKey);
    if (enRet == MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "Delete cfg <%u,%s,%s> succ", pstRecord->uiType,
                VX_ESC(stName.acText), VX_ESC(stKey.acText));
    } else {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Delete cfg <%u,%s,%s> failed", pstRecord->uiType,
                VX_ESC(stName.acText), VX_ESC(stKey.acText));
    }
    return enRet;
}

// Sets the routine of a key that already has a row in g_kcfCfgItemCallback; it adds no rows, and
// an unknown key gives -1. A null routine switches notification off for the key, since
// KCF_NotifyLogic skips it. The ready flag is not consulted, so registering also works before
// KCF_InitUserCfg.
int32_t INTF_KCF_RegisterCallback(const char *pcKey, KCF_CFG_CALLBACK_PF pfnCallback)
{
    if (pcKey == nullptr) {
        return -1;
    }
    for (KCF_USER_CFG_CALLBACK_T &stRow : g_kcfCfgItemCallback) {
        if (std::strcmp(stRow.pcKey, pcKey) == 0) {
            stRow.pfnCallback = pfnCallback;
            return 0;
        }
    }
    return -1;
}

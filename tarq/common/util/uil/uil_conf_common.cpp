// Public operations on the common keys of the main configuration file and the enumeration of
// the file into memory.
#include "uil_conf_common.h"

#include "uil_conf_file.h"
#include "uil_conf_io.h"
#include "uil_conf_line.h"
#include "uil_conf_rule.h"
#include "util_bounded.h"
#include "vx_escape.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// prev and next must be neighbours, with nothing between them that should be kept. In an empty
// list both are the head itself, and the four assignments then form a ring of two.
void LIST_AddBetween(UIL_CFG_LIST_T *node, UIL_CFG_LIST_T *prev, UIL_CFG_LIST_T *next)
{
    node->next = next;
    node->prev = prev;
    prev->next = node;
    next->prev = node;
}

// Closes the gap by making the two neighbours point at each other; the removed node's own links
// are left for the caller to reset.
void LIST_DelBetween(UIL_CFG_LIST_T *prev, UIL_CFG_LIST_T *next)
{
    prev->next = next;
    next->prev = prev;
}

// The text starts out empty and the reported capacity counts the terminator, so it can be passed
// on as a buffer size as it stands.
char *AllocText(uint16_t *capacity)
{
    char *text = static_cast<char *>(malloc(UIL_PARAM_TEXT_LEN));
    if (text != nullptr && memset_s(text, UIL_PARAM_TEXT_LEN, 0, UIL_PARAM_TEXT_LEN) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        free(text);
        return nullptr;
    }
    *capacity = UIL_PARAM_TEXT_LEN;
    return text;
}

/* Frees every entry of one half of a context. */
void EmptyEntryList(UIL_CFG_LIST_T *head, int32_t *count)
{
    while (!UIL_CfgListEmpty(head)) {
        // The cast needs link to be the first member of the entry.
        UIL_PARAM_ENTRY_T *entry = reinterpret_cast<UIL_PARAM_ENTRY_T *>(head->next);
        entry->owner = nullptr;
        // Unlinking has to come before the free: it moves head->next on for the loop, and
        // UIL_ParamEntryFree does not take the entry out of its list.
        UIL_CfgListDel(&entry->link);
        --*count;
        UIL_ParamEntryFree(entry);
    }
}

}  // namespace

void UIL_CfgListInit(UIL_CFG_LIST_T *head)
{
    head->next = head;
    head->prev = head;
}

// Valid only for a head that UIL_CfgListInit has set up. A zeroed head has a null next, which
// differs from the head and so would pass for a filled list.
bool UIL_CfgListEmpty(const UIL_CFG_LIST_T *head)
{
    return head->next == head;
}

void UIL_CfgListAddTail(UIL_CFG_LIST_T *node, UIL_CFG_LIST_T *head)
{
    LIST_AddBetween(node, head->prev, head);
}

void UIL_CfgListAddHead(UIL_CFG_LIST_T *node, UIL_CFG_LIST_T *head)
{
    LIST_AddBetween(node, head, head->next);
}

// The node is left linked to itself, so removing it a second time changes only the node and not
// the list it came from.
void UIL_CfgListDel(UIL_CFG_LIST_T *node)
{
    LIST_DelBetween(node->prev, node->next);
    node->next = node;
    node->prev = node;
}

bool INTF_UIL_SetCommonCfg(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        return false;
    }
    // The word is taken before the key's own rules are looked at, so "default" asks for the
    // table's default and cannot be stored as a literal value through this function.
    if (strcmp(value, "default") == 0) {
        if (INTF_UIL_SetConfigCommonKeyDefault(key) == MPI_RET_OK) {
            printf("Configuration changed, to take this change effective, please run \"reload "
                   "cfg\" first, then reboot your system.\n");
            return true;
        }
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Set configuration failed");
        return false;
    }
    const UIL_CFG_PARAM_T *row = UIL_GetParamByKey(key, UIL_CFG_TABLE_COMMON);
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Can't find the key");
        return false;
    }
    char stored[UIL_CONF_LINE_LEN] = {0};
    // The check is made on the normalised text, in the form the parameter takes when stored. The
    // normalised copy serves this check only: the value as given is passed on below.
    if (UIL_NormaliseParamValue(row, value, stored, sizeof(stored)) != MPI_RET_OK ||
        !INTF_UIL_IsParamValueValid(row, stored)) {
        printf("the value=%s is invalid\n", value);
        return false;
    }
    if (INTF_UIL_SetConfigCommonKey(key, value) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Set configuration failed");
        return false;
    }
    return true;
}

// Passes MPI_RET_INVALID_PARAM through, so a caller can tell that code from other failures; the
// remaining error codes are folded into MPI_RET_FAIL.
MPI_RESULT_E INTF_UIL_SetConfigCommonKey(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s entering...|pszKey=%p pszValue=%p", __func__,
                static_cast<const void *>(key), static_cast<const void *>(value));
        return MPI_RET_FAIL;
    }
    const UIL_CFG_PARAM_T *row = UIL_GetParamByKey(key, UIL_CFG_TABLE_COMMON);
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: can't find the key=%s", __func__, VX_ESC(key));
        return MPI_RET_FAIL;
    }
    const MPI_RESULT_E ret = UIL_SetCommonParamValueToCfg(row, value);
    if (ret == MPI_RET_OK || ret == MPI_RET_INVALID_PARAM) {
        return ret;
    }
    return MPI_RET_FAIL;
}

MPI_RESULT_E INTF_UIL_SetConfigCommonKeyDefault(const char *key)
{
    if (key == nullptr) {
        return MPI_RET_FAIL;
    }
    const UIL_CFG_PARAM_T *row = UIL_GetParamByKey(key, UIL_CFG_TABLE_COMMON);
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: can't find the key=%s", __func__, VX_ESC(key));
        return MPI_RET_FAIL;
    }
    char def[UIL_CONF_VALUE_LEN];
    if (UIL_GetParamDefaultValue(row, def, sizeof(def)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: can't find the default value of the key=%s\n ", __func__,
                VX_ESC(key));
        return MPI_RET_FAIL;
    }
    // The caller supplied no value here, so even MPI_RET_INVALID_PARAM is reported as a plain
    // failure, unlike in INTF_UIL_SetConfigCommonKey.
    return UIL_SetCommonParamValueToCfg(row, def) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E INTF_UIL_GetConfigCommonKey(const char *key, char *buf, uint32_t len)
{
    if (key == nullptr || buf == nullptr || len == 0) {
        return MPI_RET_FAIL;
    }
    const UIL_CFG_PARAM_T *row = UIL_GetParamByKey(key, UIL_CFG_TABLE_COMMON);
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: can't find the key=%s", __func__, VX_ESC(key));
        return MPI_RET_FAIL;
    }
    if (UIL_GetCommonParamValueFromCfg(row, buf, len) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: can't find the key=%s\n in cfg", __func__, VX_ESC(key));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_UIL_GetPRKeyFromCfg(char *buf, uint32_t len)
{
    if (buf == nullptr) {
        return MPI_RET_FAIL;
    }
    if (len == 0) {
        UIL_CONF_LOG_CONDITION("valueLen == 0");
        return MPI_RET_FAIL;
    }
    // Opened only to learn whether the file can be read, and closed at once. An unreadable file
    // thus ends the call before the key is looked up.
    FILE *f = UIL_ConfOpenRead(UIL_GetConfFilePath());
    if (f == nullptr) {
        return MPI_RET_FAIL;
    }
    (void)fclose(f);
    const UIL_CFG_PARAM_T *row =
        UIL_LookupParamInTable(g_uilCommonParamTable, UIL_CFG_COMMON_KEY_COUNT, "pr_key");
    // The value is read into a local line buffer first, so the caller's buffer is not written
    // before the value has passed the checks below.
    char value[UIL_CONF_LINE_LEN] = {0};
    if (UIL_GetCommonParamValueFromCfg(row, value, sizeof(value)) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // The terminator needs room as well: a value of "1234" requires len of at least 5. A buffer
    // that is too short is refused, never filled with a shortened key.
    if (!UIL_IsDigitalString(value) || strlen(value) >= len ||
        strcpy_s(buf, len, value) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get pr_key value failed.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

UIL_PARAM_ENTRY_T *UIL_ParamEntryAlloc(void)
{
    UIL_PARAM_ENTRY_T *entry = static_cast<UIL_PARAM_ENTRY_T *>(malloc(sizeof(UIL_PARAM_ENTRY_T)));
    if (entry == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "pstParamEntry of %s failed malloc", __func__);
        return nullptr;
    }
    if (memset_s(entry, sizeof(*entry), 0, sizeof(*entry)) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        free(entry);
        return nullptr;
    }
    // With both lists linked to themselves and the other members zeroed, an entry that was never
    // filled can already be handed to UIL_ParamEntryFree.
    UIL_CfgListInit(&entry->link);
    UIL_CfgListInit(&entry->keys);
    return entry;
}

// Returns a key with both text buffers in place or nothing at all: each failure frees what was
// allocated before it. The key is not yet in any list.
UIL_PARAM_KEY_T *UIL_ParamKeyAlloc(void)
{
    UIL_PARAM_KEY_T *key = static_cast<UIL_PARAM_KEY_T *>(malloc(sizeof(UIL_PARAM_KEY_T)));
    if (key == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: mallocpstParamKey failed ", __func__);
        return nullptr;
    }
    if (memset_s(key, sizeof(*key), 0, sizeof(*key)) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        free(key);
        return nullptr;
    }
    UIL_CfgListInit(&key->link);
    key->key = AllocText(&key->keyLen);
    if (key->key == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: malloc pstParamKey'key failed", __func__);
        free(key);
        return nullptr;
    }
    key->value = AllocText(&key->valueLen);
    if (key->value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s:malloc pstParamKey'value failed", __func__);
        free(key->key);
        free(key);
        return nullptr;
    }
    return key;
}

// Does not unlink the key, so one that sits in an entry's list must be removed with UIL_CfgListDel
// first.
void UIL_ParamKeyFree(UIL_PARAM_KEY_T *key)
{
    if (key == nullptr) {
        return;
    }
    free(key->key);
    free(key->value);
    free(key);
}

// Releases the keys along with the entry but neither unlinks the entry nor corrects the count of
// its context; EmptyEntryList does both before calling here.
void UIL_ParamEntryFree(UIL_PARAM_ENTRY_T *entry)
{
    if (entry == nullptr) {
        return;
    }
    while (!UIL_CfgListEmpty(&entry->keys)) {
        UIL_PARAM_KEY_T *key = reinterpret_cast<UIL_PARAM_KEY_T *>(entry->keys.next);
        UIL_CfgListDel(&key->link);
        UIL_ParamKeyFree(key);
    }
    free(entry->source);
    free(entry);
}

// Builds one entry with one key for each row of the common table, in table order. Running out of
// memory ends the fill with a failure, and the entries already linked stay in the context until
// INTF_UIL_EnumerateConfigEnd.
MPI_RESULT_E UIL_CommonParamFill(UIL_CFG_ENUM_T *ctx)
{
    if (ctx == nullptr) {
        return MPI_RET_FAIL;
    }
    for (const UIL_CFG_PARAM_T &row : g_uilCommonParamTable) {
        UIL_PARAM_ENTRY_T *entry = UIL_ParamEntryAlloc();
        if (entry == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s: malloc paramentry faild", __func__);
            return MPI_RET_FAIL;
        }
        entry->owner = ctx;
        UIL_PARAM_KEY_T *key = UIL_ParamKeyAlloc();
        if (key == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s: malloc paramkey failed", __func__);
            UIL_ParamEntryFree(entry);
            return MPI_RET_FAIL;
        }
        if (strncpy_s(key->key, key->keyLen, row.key, key->keyLen - 1U) != EOK) {
            UIL_CONF_LOG_CONDITION("iErrno != EOK");
            UIL_ParamKeyFree(key);
            UIL_ParamEntryFree(entry);
            return MPI_RET_FAIL;
        }
        // A key that cannot be read is left out of the result instead of failing the enumeration,
        // so commonCount can be smaller than the table.
        if (UIL_GetCommonParamValueFromCfg(&row, key->value, key->valueLen) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "%s: read cfg common param:\"%s\" failed", __func__,
                    VX_ESC(row.key));
            UIL_LOG(KLS_LOG_WARN, "%s: \"%s\" ", VX_ESC(key->key), VX_ESC(key->value));
            UIL_ParamKeyFree(key);
            UIL_ParamEntryFree(entry);
            continue;
        }
        // Linking and counting come last, when nothing can fail any more, so the error paths above
        // free the key and the entry without repairing a list or the count.
        UIL_CfgListAddTail(&key->link, &entry->keys);
        UIL_CfgListAddTail(&entry->link, &ctx->common);
        ++ctx->commonCount;
    }
    return MPI_RET_OK;
}

// The context is cleared without looking at its old content, so one filled before must go through
// INTF_UIL_EnumerateConfigEnd first. After a failed fill the entries gathered so far are still
// linked, and the caller has to call that function then too. A null context gives -1, other
// failures give MPI_RET_FAIL.
int32_t INTF_UIL_EnumerateConfigStart(UIL_CFG_ENUM_T *ctx)
{
    if (ctx == nullptr) {
        return -1;
    }
    if (memset_s(ctx, sizeof(*ctx), 0, sizeof(*ctx)) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    ctx->started = 1;
    // Both heads must be ready before the first fill: appending follows head->prev, and the end
    // function can then release the vendor half even when the common fill failed.
    UIL_CfgListInit(&ctx->common);
    UIL_CfgListInit(&ctx->vendor);
    if (UIL_CommonParamFill(ctx) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: common param fill failed", __func__);
        return MPI_RET_FAIL;
    }
    if (UIL_VendorParamFill(ctx) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: vendor param fill failed", __func__);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumerateConfigEnd(UIL_CFG_ENUM_T *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    // A null next marks a context that was zeroed but never started; UIL_CfgListEmpty would take
    // it for a filled list, and the loop would follow the null pointer. After the release the
    // heads are empty, so a second call does nothing.
    if (ctx->common.next != nullptr) {
        EmptyEntryList(&ctx->common, &ctx->commonCount);
    }
    if (ctx->vendor.next != nullptr) {
        EmptyEntryList(&ctx->vendor, &ctx->vendorCount);
    }
}

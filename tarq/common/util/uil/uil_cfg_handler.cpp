// The object handlers: an item set on the common scope, on one array (first taken off every vlun
// of the array, so that none keeps a value of its own) or on one vlun, and the operation-log
// record of the setters.
#include "uil_cfg_handler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mpi_usr.h"
#include "uil_cfg_delete.h"
#include "uil_disk_query.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_file.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t kSnBufLen = 21;
constexpr uint32_t kWwnBufLen = 33;
constexpr const char *kArrayHandler = "INTF_UIL_SetArrayHandler";

/* An array or vlun id: false for a reading below 0 or above the signed 32-bit range, which would
 * otherwise wrap onto another object. */
bool ReadObjectId(const char *idText, uint32_t *id)
{
    const int64_t value = UIL_ReadDecimal(idText);
    if (value < 0 || value > INT32_MAX) {
        return false;
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

const UIL_VLUN_PRIMARY_INFO_T *VlunOf(const UIL_LIST_HEAD_T *node)
{
    return reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(node);
}

// The vluns of the list in list order (ascending id), while the walk meets no broken link.
template <typename Fn>
void ForEachVlun(const UIL_LIST_HEAD_T *head, Fn fn)
{
    uint32_t i = 0;
    for (const UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        fn(i++, VlunOf(n));
    }
}

void WarnKept(const char *key, const UIL_VLUN_PRIMARY_INFO_T *vlun)
{
    UIL_TraceLog(KLS_LOG_WARN, KLS_MOD_UIL, kArrayHandler, __LINE__,
                 "Del %s of vlun(%s) failed while setting array cfg.", VX_ESC(key),
                 VX_ESC(vlun->szWwn));
}

// Takes the item off every vlun of the list, in the file and in the driver, and then stores it on
// the array, all in one locked edit: an array of thousands of vluns costs one lock, one backup,
// one load and one save, and no other process sees the file half changed. Each vlun is still
// its own request to the driver, made while the edit is held; a vlun whose removal fails keeps
// its value (warned) and the walk goes on; a failed array store keeps the removals.
int SetArrayOverVluns(const char *sn, const char *key, const char *value,
                      const UIL_LIST_HEAD_T *vluns)
{
    if (UIL_CfgOpenFile(true) != MPI_RET_OK) {
        // No vlun could lose its value; the array store makes its own attempt, which may find
        // the lock free again.
        ForEachVlun(vluns, [&](uint32_t, const UIL_VLUN_PRIMARY_INFO_T *vlun) { WarnKept(key, vlun); });
        return UIL_SetArrayConfig(sn, key, value);
    }
    uint32_t count = 0;
    ForEachVlun(vluns, [&](uint32_t, const UIL_VLUN_PRIMARY_INFO_T *) { ++count; });
    // Which removals only the save makes lasting, to be warned when it fails.
    auto *removed = static_cast<uint8_t *>(calloc(count == 0 ? 1 : count, 1));
    bool changed = false;
    ForEachVlun(vluns, [&](uint32_t i, const UIL_VLUN_PRIMARY_INFO_T *vlun) {
        const int del = UIL_CfgDelLunItemInEdit(vlun->szWwn, key);
        if (del == MPI_RET_OK) {
            changed = true;
            if (removed != nullptr) {
                removed[i] = 1;
            }
        } else if (del != MPI_RET_NOT_FOUND) {
            WarnKept(key, vlun);
        }
    });
    int ret = UIL_SetArrayConfigInEdit(sn, key, value);
    if (ret != MPI_RET_OK && !changed) {
        (void)UIL_CfgCloseFile(false);
        (void)UIL_CfgUnlockFile();
        free(removed);
        return ret;
    }
    if (UIL_CfgCloseFile(true) != MPI_RET_OK) {
        UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, "UIL_SetArrayConfig", __LINE__,
                     "Save xml file failed");
        ForEachVlun(vluns, [&](uint32_t i, const UIL_VLUN_PRIMARY_INFO_T *vlun) {
            if (removed != nullptr && removed[i] != 0) {
                WarnKept(key, vlun);
            }
        });
        ret = MPI_RET_FAIL;
    }
    free(removed);
    return ret;
}

}  // namespace

const UIL_OBJECT_HANDLER_T *UIL_GetObjectHandler(const char *objKey)
{
    if (objKey == nullptr) {
        return nullptr;
    }
    for (const UIL_OBJECT_HANDLER_T &row : g_UIL_objectHandlerTable) {
        if (strcmp(row.pcObjKey, objKey) == 0) {
            return &row;
        }
    }
    return nullptr;
}

int INTF_UIL_SetCommonHandler(const char *key, const char *value, const char * /* idText */)
{
    if (key == nullptr || value == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    const int ret = UIL_SetCommonConfig(key, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of common failed.", VX_ESC(key));
    }
    return ret;
}

int INTF_UIL_SetArrayHandler(const char *key, const char *value, const char *idText)
{
    if (key == nullptr || value == nullptr || idText == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char sn[kSnBufLen] = {0};
    uint32_t arrayId = 0;
    if (!ReadObjectId(idText, &arrayId)) {
        return MPI_RET_FAIL;
    }
    int ret = UIL_GetArraySN(arrayId, sn, sizeof(sn));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get array SN of ID(%s) failed.", VX_ESC(idText));
        return ret;
    }
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    ret = INTF_UIL_EnumerateVLunStart(arrayId, &head);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Enumerate vlun ids of array(%u) failed.", arrayId);
        INTF_UIL_EnumerateVLunEnd(&head);
        return MPI_RET_FAIL;
    }
    ret = SetArrayOverVluns(sn, key, value, &head);
    INTF_UIL_EnumerateVLunEnd(&head);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of array(%s) failed.", VX_ESC(key), VX_ESC(sn));
    }
    return ret;
}

int INTF_UIL_SetLunHandler(const char *key, const char *value, const char *idText)
{
    if (key == nullptr || value == nullptr || idText == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char wwn[kWwnBufLen] = {0};
    uint32_t vlunId = 0;
    if (!ReadObjectId(idText, &vlunId)) {
        return MPI_RET_FAIL;
    }
    int ret = UIL_GetVLunWWN(vlunId, wwn, sizeof(wwn));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get lun SN of ID(%s) failed.", VX_ESC(idText));
        return ret;
    }
    ret = UIL_SetLunConfig(wwn, key, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of lun(%s) failed.", VX_ESC(key), VX_ESC(wwn));
    }
    return ret;
}

void INTF_UIL_TransOperLogPara(const char *objKey, const char *idText, const char *value,
                               UIL_OPER_LOG_PARA_T *para)
{
    uint32_t id = 0;
    if (objKey == nullptr || idText == nullptr || value == nullptr || para == nullptr ||
        !ReadObjectId(idText, &id)) {
        return;
    }
    if (strncmp(objKey, UIL_OBJ_KEY_ARRAY, strlen(UIL_OBJ_KEY_ARRAY)) == 0) {
        para->uiObjType = UIL_OPER_OBJ_ARRAY;
    } else if (strncmp(objKey, UIL_OBJ_KEY_VLUN, strlen(UIL_OBJ_KEY_VLUN)) == 0) {
        para->uiObjType = UIL_OPER_OBJ_VLUN;
    } else {
        para->uiObjType = UIL_OPER_OBJ_COMMON;
    }
    para->uiObjId = id;
    // A value that does not fit leaves the field empty rather than cut.
    if (memcpy_s(para->szValue, sizeof(para->szValue), value, strlen(value) + 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
}

const UIL_OBJECT_HANDLER_T g_UIL_objectHandlerTable[UIL_OBJECT_HANDLER_NUM] = {
    {UIL_OBJ_KEY_COMMON, INTF_UIL_SetCommonHandler},
    {UIL_OBJ_KEY_ARRAY, INTF_UIL_SetArrayHandler},
    {UIL_OBJ_KEY_VLUN, INTF_UIL_SetLunHandler},
};

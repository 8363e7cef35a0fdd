// The object handlers: an item set on the common scope, on one array (first taken off every vlun
// of the array, so that none keeps a value of its own) or on one vlun, and the operation-log
// record of the setters.
#include "uil_cfg_handler.h"

#include <cstdint>
#include <cstring>

#include "mpi_usr.h"
#include "uil_cfg_delete.h"
#include "uil_disk_query.h"
#include "uil_usercfg_access.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

constexpr uint32_t kSnBufLen = 21;
constexpr uint32_t kWwnBufLen = 33;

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
        UIL_LOG(KLS_LOG_ERROR, "Set %s of common failed.", key);
    }
    return ret;
}

int INTF_UIL_SetArrayHandler(const char *key, const char *value, const char *idText)
{
    if (key == nullptr || value == nullptr || idText == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char sn[kSnBufLen] = {0};
    UIL_OPER_LOG_PARA_T scratch;
    if (memset_s(&scratch, sizeof(scratch), 0, sizeof(scratch)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    uint32_t arrayId = 0;
    if (!ReadObjectId(idText, &arrayId)) {
        return MPI_RET_FAIL;
    }
    int ret = UIL_GetArraySN(arrayId, sn, sizeof(sn));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get array SN of ID(%s) failed.", idText);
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
    // Each removal is its own locked edit; one that fails leaves that vlun's value in force.
    for (UIL_LIST_HEAD_T *n = head.next; n != nullptr && n != &head; n = n->next) {
        const auto *vlun = reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(n);
        if (INTF_UIL_DelLunConfig("CLI", vlun->uiVlunId, vlun->szWwn, key, &scratch, 0) !=
            MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Del %s of vlun(%s) failed while setting array cfg.", key,
                    vlun->szWwn);
        }
    }
    INTF_UIL_EnumerateVLunEnd(&head);
    ret = UIL_SetArrayConfig(sn, key, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of array(%s) failed.", key, sn);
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
        UIL_LOG(KLS_LOG_ERROR, "Get lun SN of ID(%s) failed.", idText);
        return ret;
    }
    ret = UIL_SetLunConfig(wwn, key, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of lun(%s) failed.", key, wwn);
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

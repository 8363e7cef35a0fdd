// Deleting array and LUN configuration: the driver's delete request, the two locked edits that
// remove a block or an item from the XML and from the driver, saving only what the driver has
// taken, and the removal of one LUN item inside an edit that the caller holds open.
#include "uil_cfg_delete.h"

#include "mpi_usr.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "uil_usercfg_parse.h"
#include "uil_usercfg_section.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "../../base/kcf/kcf_user_cfg_rec.h"
#include "../../inc/vxioc_common.h"
#include "vx_escape.h"

#include <cstdlib>

namespace {

// What tells the array and the LUN deletion apart.
struct CfgDelKind {
    uint32_t type;
    const char *word;        /* "array" / "lun" */
    int notFoundLevel;       /* the LUN deletion reports a missing block as an error */
};

const CfgDelKind kArrayDel = {UIL_CFG_OBJ_TYPE_ARRAY, "array", KLS_LOG_INFO};
const CfgDelKind kLunDel = {UIL_CFG_OBJ_TYPE_LUN, "lun", KLS_LOG_ERROR};

#define UIL_DEL_LOG(func, level, fmt, ...)                                            \
    do {                                                                              \
        if (logOn) {                                                                  \
            UIL_TraceLog((level), KLS_MOD_UIL, (func), __LINE__, fmt, ##__VA_ARGS__); \
        }                                                                             \
    } while (0)

// The edit under the lock, from the open to the close; every path closes and unlocks.
int DeleteLocked(const char *func, const CfgDelKind &kind, const char *name, const char *key,
                 bool logOn)
{
    int ret = UIL_CfgOpenFile(true);
    if (ret != MPI_RET_OK) {
        UIL_DEL_LOG(func, KLS_LOG_ERROR, "Init XML cfg file failed");
        return ret;
    }
    bool ask = true;
    if (key == nullptr) {
        // A block whose items the parse removed was never sent: the driver would answer that it
        // holds no such block for ever, so the file alone is cleaned.
        xmlNodePtr block = nullptr;
        if (UIL_CfgGetBlockNode(kind.type, name, false, &block) == MPI_RET_OK &&
            xmlFirstElementChild(block) == nullptr) {
            UIL_DEL_LOG(func, KLS_LOG_INFO, "%s cfg (%s) holds no item, removed from file only",
                        VX_ESC(kind.word), VX_ESC(name));
            ask = false;
        }
    }
    ret = UIL_CfgDeleteXmlNode(kind.type, name, key);
    if (ret == MPI_RET_NOT_FOUND) {
        UIL_DEL_LOG(func, kind.notFoundLevel, "%s cfg (%s) is not found", VX_ESC(kind.word),
                    VX_ESC(name));
        (void)UIL_CfgCloseFile(false);
        (void)UIL_CfgUnlockFile();
        return MPI_RET_OK;
    }
    if (ret != MPI_RET_OK) {
        UIL_DEL_LOG(func, KLS_LOG_ERROR, "Delete %s cfg (%s) failed", VX_ESC(kind.word),
                    VX_ESC(name));
        (void)UIL_CfgCloseFile(false);
        (void)UIL_CfgUnlockFile();
        return MPI_RET_FAIL;
    }
    if (ask && UIL_CfgDelFromDriver(kind.type, name, key) != MPI_RET_OK) {
        UIL_DEL_LOG(func, KLS_LOG_ERROR, "Notify driver to delete %s cfg (%s) failed",
                    VX_ESC(kind.word), VX_ESC(name));
        (void)UIL_CfgCloseFile(false);
        (void)UIL_CfgUnlockFile();
        return MPI_RET_FAIL;
    }
    if (UIL_CfgCloseFile(true) != MPI_RET_OK) {
        UIL_DEL_LOG(func, KLS_LOG_ERROR, "Save xml file failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int DeleteConfig(const char *func, const CfgDelKind &kind, uint32_t id, const char *name,
                 const char *key, UIL_OPER_LOG_PARA_T *para, bool logOn)
{
    if (name == nullptr) {
        UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, func, __LINE__, "%s.", "Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    if (para == nullptr) {
        UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, func, __LINE__, "%s.", "Para pointer can't be null");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_OPER_LOG_PARA_T own;
    if (memset_s(&own, sizeof(own), 0, sizeof(own)) != EOK) {
        UIL_TraceLog(KLS_LOG_ERROR, KLS_MOD_UIL, func, __LINE__, "Condition \"%s\" take place.",
                     "iErrno != EOK");
        return MPI_RET_FAIL;
    }
    own.uiObjType = kind.type;
    own.uiObjId = id;
    *para = own;
    // The name becomes part of an element name and of the driver's record.
    if (!UIL_CfgIsValidObjName(name)) {
        UIL_DEL_LOG(func, KLS_LOG_ERROR, "Got invalid %s when delete %s config",
                    kind.type == UIL_CFG_OBJ_TYPE_ARRAY ? "SN" : "WWN", VX_ESC(kind.word));
        return MPI_RET_INVALID_PARAM;
    }
    return DeleteLocked(func, kind, name, key, logOn);
}

}  // namespace

int UIL_CfgDelFromDriver(uint32_t type, const char *objName, const char *key)
{
    // A name longer than the record holds would be cut onto another array or LUN.
    if (objName != nullptr && !UIL_CfgIsValidObjName(objName)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid object name for cfg type(%u)", type);
        return MPI_RET_INVALID_PARAM;
    }
    const char *shown = objName != nullptr ? objName : "";
    auto *rec = static_cast<VXIOC_DATA_DEL_USER_CFG_ST *>(
        UIL_ZMalloc(sizeof(VXIOC_DATA_DEL_USER_CFG_ST)));
    if (rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc ioctl failed, didn't notify driver to delete <%u,%s>", type,
                VX_ESC(shown));
        return MPI_RET_NO_MEMORY;
    }
    int ret = MPI_RET_OK;
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK ||
        strncpy_s(rec->acObjectName, sizeof(rec->acObjectName), objName,
                  sizeof(rec->acObjectName) - 1) != EOK ||
        (key != nullptr && strncpy_s(rec->acKey, KCF_USER_CFG_KEY_LEN, key,
                                     KCF_USER_CFG_KEY_LEN - 1) != EOK)) {
        UIL_LOG_CONDITION("iErrno != EOK");
        ret = MPI_RET_FAIL;
    }
    if (ret == MPI_RET_OK) {
        rec->uiType = type;
        rec->acObjectName[sizeof(rec->acObjectName) - 1] = '\0';
        rec->acKey[KCF_USER_CFG_KEY_LEN - 1] = '\0';
        ret = INTF_UIA_Ioctl(VXIOC_CMD_DEL_USER_CFG, rec, sizeof(*rec));
        if (ret == MPI_RET_OK) {
            UIL_LOG(KLS_LOG_INFO, "Notify driver to delete <%u,%s> succ", type, VX_ESC(shown));
        } else {
            UIL_LOG(KLS_LOG_ERROR, "Notify driver to delete <%u,%s> failed", type, VX_ESC(shown));
        }
    }
    free(rec);
    return ret;
}

int UIL_CfgDelLunItemInEdit(const char *wwn, const char *key)
{
    if (key == nullptr || !UIL_CfgIsValidObjName(wwn)) {
        return MPI_RET_INVALID_PARAM;
    }
    char xpath[UIL_CFG_XPATH_LEN];
    xmlNodePtr node = nullptr;
    const int ret = UIL_CfgFindXmlNode(UIL_CFG_OBJ_TYPE_LUN, wwn, key, &node, xpath, sizeof(xpath));
    if (ret == MPI_RET_NOT_FOUND) {
        return ret;
    }
    if (ret != MPI_RET_OK || UIL_CfgDelFromDriver(UIL_CFG_OBJ_TYPE_LUN, wwn, key) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    (void)UIL_CfgDeleteXmlNode(UIL_CFG_OBJ_TYPE_LUN, wwn, key);
    return MPI_RET_OK;
}

int INTF_UIL_DelArrayConfig(const char *origin, uint32_t arrayId, const char *sn, const char *key,
                            UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    return DeleteConfig(__func__, kArrayDel, arrayId, sn, key, para, true);
}

int INTF_UIL_DelLunConfig(const char *origin, uint32_t vlunId, const char *wwn, const char *key,
                          UIL_OPER_LOG_PARA_T *para, uint8_t logFlag)
{
    (void)origin;
    return DeleteConfig(__func__, kLunDel, vlunId, wwn, key, para, logFlag == 1);
}

// Setting one item of the user configuration: the change in the open document, the one-item
// request to the driver, the setters that do both in one locked pass, and the array setter that
// does both inside an edit the caller holds open.
#include "uil_usercfg_access.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "uil_usercfg_section.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "../../base/kcf/kcf_user_cfg_rec.h"
#include "../../inc/vxioc_common.h"
#include "vx_escape.h"

#include <cstdlib>
#include <cstring>

// Changes one configuration item in the open XML document and passes the same item to the driver.
// The public setters go through SetItem, which checks the arguments, opens the file, stores and
// notifies through StoreItem, and closes the file. UIL_SetArrayConfigInEdit skips the opening and
// closing and works on the document its caller already holds, restoring the array section if the
// change fails. All of them meet in UIL_SetConfig, which needs g_uilCfgXmlRoot to be the root of
// an open document and does not save anything itself.
#define UIL_SET_LOG(func, level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIL, (func), __LINE__, fmt, ##__VA_ARGS__)

namespace {

// Replaces the element's children by one text node holding the value as it stands: the
// library's own content setter would read "&" as the start of an entity and store another text.
bool SetLiteralContent(xmlNodePtr node, const char *value)
{
    // The old children go first, so a failure further down leaves the element empty, not with its
    // former value. An empty value needs no text node and is finished here.
    xmlNodeSetContent(node, nullptr);
    if (value[0] == '\0') {
        return true;
    }
    // The text node takes "a&b" literally; escaping is left to the moment the document is written
    // out.
    xmlNodePtr text = xmlNewDocText(node->doc, BAD_CAST value);
    if (text == nullptr) {
        return false;
    }
    // Until it is linked, the text node belongs to nobody in the tree, so a failed link has to
    // free it here.
    if (xmlAddChild(node, text) == nullptr) {
        xmlFreeNode(text);
        return false;
    }
    return true;
}

// True for the types whose items sit in a block named by an SN or WWN. An unknown type gives false
// and so skips the name check; UIL_SetConfig refuses it later, when no section row is found.
bool IsBlockScope(uint32_t type)
{
    return type == UIL_CFG_OBJ_TYPE_ARRAY || type == UIL_CFG_OBJ_TYPE_LUN;
}

void LogSetFailed(const char *func, uint32_t type, const char *objName, const char *item,
                  const char *value)
{
    // Common items have no object name to print, so they get a line of their own. Any type other
    // than common and array is printed as "lun".
    if (type == UIL_CFG_OBJ_TYPE_COMMON) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Set common cfg <%s=%s> failed", VX_ESC(item),
                    VX_ESC(value));
    } else {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Set %s (%s) cfg <%s=%s> failed",
                    type == UIL_CFG_OBJ_TYPE_ARRAY ? "array" : "lun", VX_ESC(objName), VX_ESC(item),
                    VX_ESC(value));
    }
}

void LogNotifyFailed(const char *func, uint32_t type, const char *objName, const char *item,
                     const char *value)
{
    if (type == UIL_CFG_OBJ_TYPE_COMMON) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Notify common cfg <%s=%s> to driver failed", VX_ESC(item),
                    VX_ESC(value));
    } else {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Notify %s (%s) cfg <%s=%s> to driver failed",
                    type == UIL_CFG_OBJ_TYPE_ARRAY ? "array" : "lun", VX_ESC(objName), VX_ESC(item),
                    VX_ESC(value));
    }
}

// The tests of the four setters that come before the file is locked: a bad name becomes part of
// an element name and of the driver's record, so it is refused before the file or the driver is
// touched.
int CheckItemArgs(const char *func, uint32_t type, const char *objName, const char *item,
                  const char *value)
{
    if (item == nullptr || value == nullptr) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Got NULL item or value when set cfg");
        return MPI_RET_INVALID_PARAM;
    }
    // The common setter passes no object name at all, so the name is tested for array and lun
    // only.
    if (IsBlockScope(type) && !UIL_CfgIsValidObjName(objName)) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Got invalid %s when set %s config",
                    type == UIL_CFG_OBJ_TYPE_ARRAY ? "SN" : "WWN",
                    type == UIL_CFG_OBJ_TYPE_ARRAY ? "array" : "lun");
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_RET_OK;
}

// The change in the open document and, when asked, the driver's copy: 1024, or 1030 with the
// failure logged under the setter's name (the document may then hold part of the change).
int StoreItem(const char *func, uint32_t type, const char *objName, const char *item,
              const char *value, bool notify)
{
    // The document comes first because UIL_SetConfig also checks the item and its value: what it
    // refuses never reaches the driver.
    if (UIL_SetConfig(type, objName, item, value) != MPI_RET_OK) {
        LogSetFailed(func, type, objName, item, value);
        return MPI_RET_FAIL;
    }
    if (notify && UIL_CfgNotifyItemToDriver(type, objName, item, value) != MPI_RET_OK) {
        LogNotifyFailed(func, type, objName, item, value);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The frame of the four setters; the lines are written under the setter's own name.
int SetItem(const char *func, uint32_t type, const char *objName, const char *item,
            const char *value, bool notify)
{
    int ret = CheckItemArgs(func, type, objName, item, value);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    ret = UIL_CfgOpenFile(true);
    if (ret != MPI_RET_OK) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Init XML cfg file failed");
        return ret;
    }
    // The driver is told before the document is saved. A value that either step refuses therefore
    // ends in this branch, which closes with false and returns before the closing call with true.
    if (StoreItem(func, type, objName, item, value, notify) != MPI_RET_OK) {
        (void)UIL_CfgCloseFile(false);
        (void)UIL_CfgUnlockFile();
        return MPI_RET_FAIL;
    }
    if (UIL_CfgCloseFile(true) != MPI_RET_OK) {
        UIL_SET_LOG(func, KLS_LOG_ERROR, "Save xml file failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// A section of the open document as it was before a change, put back when the change fails: the
// other edits the caller made in the same document must survive it.
class SectionKeeper {
 public:
    // Must run while the document is open and before the first change, since it copies the section
    // as it finds it. A section that does not exist yet is remembered as absent, so that undoing
    // can remove it again.
    explicit SectionKeeper(uint32_t type)
    {
        const UIL_USER_CFG_SECTION_T *section = UIL_CfgGetSectionByType(type);
        // The element name is the last part of the section's path: "/vxcfg/array" gives "array".
        // It points into the constant table, so it is not freed.
        const char *slash = section == nullptr ? nullptr : strrchr(section->pcXPath, '/');
        name_ = slash == nullptr ? nullptr : slash + 1;
        xmlNodePtr now = UIL_CfgFindChildElement(g_uilCfgXmlRoot, name_);
        existed_ = now != nullptr;
        // The 1 asks for a deep copy, with the blocks and items below the section.
        copy_ = existed_ ? xmlDocCopyNode(now, g_uilCfgXmlDoc, 1) : nullptr;
    }
    ~SectionKeeper() { xmlFreeNode(copy_); }
    SectionKeeper(const SectionKeeper &) = delete;
    SectionKeeper &operator=(const SectionKeeper &) = delete;

    // Tells a section that was absent, which needs no copy, from one whose copy failed. Only in
    // the second case, or for an unknown type, is undoing impossible, and the caller must then not
    // start the change.
    bool Kept() const { return name_ != nullptr && (!existed_ || copy_ != nullptr); }

    // Swaps the changed section for the copy, or unlinks it when there was none before. Pointers
    // into the old section are invalid afterwards, because it is freed.
    void PutBack()
    {
        xmlNodePtr now = UIL_CfgFindChildElement(g_uilCfgXmlRoot, name_);
        // Nothing was there before and the change created nothing, so there is nothing to undo.
        if (now == nullptr) {
            return;
        }
        if (copy_ != nullptr) {
            (void)xmlReplaceNode(now, copy_);
            // The copy now belongs to the document; without this the destructor would free a node
            // still in the tree.
            copy_ = nullptr;
        } else {
            xmlUnlinkNode(now);
        }
        xmlFreeNode(now);
    }

 private:
    const char *name_ = nullptr;
    bool existed_ = false;
    // Owned by the keeper until PutBack hands it to the document. After a successful change the
    // destructor frees it.
    xmlNodePtr copy_ = nullptr;
};

}  // namespace

// Walks down from the parent one name at a time in a loop, reusing an element that exists and
// creating one that does not, so repeated calls make no duplicates. For {"array", "arrayS1", key}
// a second key of the same array adds only the last element. Elements created before a failure
// stay in the document.
int UIL_CfgNewXmlNodeRecursive(xmlNodePtr parent, const char *const *names, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (parent == nullptr || names == nullptr || names[i] == nullptr) {
            return MPI_RET_FAIL;
        }
        xmlNodePtr child = UIL_CfgFindChildElement(parent, names[i]);
        if (child == nullptr) {
            child = xmlNewChild(parent, nullptr, BAD_CAST names[i], nullptr);
            if (child == nullptr) {
                UIL_LOG(KLS_LOG_ERROR, "New child node %s under %s failed", VX_ESC(names[i]),
                        VX_ESC(reinterpret_cast<const char *>(parent->name)));
                return MPI_RET_FAIL;
            }
        }
        parent = child;
    }
    return MPI_RET_OK;
}

// Writes an element that must already exist; UIL_SetConfig creates it beforehand. Expects the
// document to be open.
int UIL_CfgSetXmlItem(uint32_t type, const char *objName, const char *item, const char *value)
{
    if (value == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char xpath[UIL_CFG_XPATH_LEN];
    xmlNodePtr node = nullptr;
    int ret = UIL_CfgFindXmlNode(type, objName, item, &node, xpath, sizeof(xpath));
    // Without an item there is no item element to write. The call is refused even if the lookup
    // found a node, since SetLiteralContent would replace all children of that node.
    if (ret != MPI_RET_OK || item == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Query node of %s from XML failed", VX_ESC(xpath));
        return MPI_RET_FAIL;
    }
    // The content comes back as a separate copy that must be released with xmlFree, which is done
    // before the result of the comparison is used.
    xmlChar *content = xmlNodeGetContent(node);
    if (content == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Get content of node %s failed", VX_ESC(xpath));
        return MPI_RET_FAIL;
    }
    const bool same = strcmp(reinterpret_cast<const char *>(content), value) == 0;
    xmlFree(content);
    // Setting the value that is already there counts as success and leaves the tree alone.
    if (same) {
        UIL_LOG(KLS_LOG_WARN, "Try to set the same cfg value %s to node %s", VX_ESC(value),
                VX_ESC(xpath));
        return MPI_RET_OK;
    }
    return SetLiteralContent(node, value) ? MPI_RET_OK : MPI_RET_FAIL;
}

// Checks the item, its value and the object name before touching the tree, so a refused call
// leaves no empty elements behind. It then makes sure the elements exist and writes the value, as
// two steps. If the second one fails, elements created by the first remain, which is why
// UIL_SetArrayConfigInEdit keeps a copy of the section.
int UIL_SetConfig(uint32_t type, const char *objName, const char *item, const char *value)
{
    if (item == nullptr || value == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The lookup takes the type as well as the name, so an item is accepted only for a type it
    // belongs to.
    const UIL_CFG_ITEM_T *row = UIL_CfgGetItemByName(item, type);
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Cfg node %s isn't the valid item, or not belong to common region",
                VX_ESC(item));
        return MPI_RET_FAIL;
    }
    if (!UIL_CfgCheckItemValue(value, row)) {
        UIL_LOG(KLS_LOG_ERROR, "%s isn't valid for item %s", VX_ESC(value), VX_ESC(item));
        return MPI_RET_FAIL;
    }
    if (IsBlockScope(type) && !UIL_CfgIsValidObjName(objName)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid object name for cfg type(%u)", type);
        return MPI_RET_INVALID_PARAM;
    }
    const UIL_USER_CFG_SECTION_T *section = UIL_CfgGetSectionByType(type);
    UIL_CFG_NODE_PATH_T path = {};
    if (section == nullptr || section->pfnBuildNodePath(&path, objName, item) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Build XML node path for type(%u) failed", type);
        return MPI_RET_FAIL;
    }
    int ret = UIL_CfgNewXmlNodeRecursive(g_uilCfgXmlRoot, path.apcNames, path.uiDepth);
    // Released before the result is tested, so success and failure both free the block name. The
    // new elements hold their own copies of the names.
    section->pfnFreeNodePath(&path);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Cfg node <%u,%s> not exist", type, VX_ESC(item));
        return MPI_RET_FAIL;
    }
    if (UIL_CfgSetXmlItem(type, objName, item, value) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set <%u,%s> value to %s failed", type, VX_ESC(item), VX_ESC(value));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Sends a record holding this one item. It does not look at the document or check the value
// against the item table, so StoreItem calls it only after UIL_SetConfig has accepted both.
int UIL_CfgNotifyItemToDriver(uint32_t type, const char *objName, const char *item,
                              const char *value)
{
    if (item == nullptr || value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Got NULL item or value to notify driver");
        return MPI_RET_INVALID_PARAM;
    }
    // A longer name would be cut onto another array or LUN.
    if (IsBlockScope(type) && !UIL_CfgIsValidObjName(objName)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid object name for cfg type(%u)", type);
        return MPI_RET_INVALID_PARAM;
    }
    auto *rec = static_cast<VXIOC_DATA_USER_CFG_ST *>(UIL_ZMalloc(sizeof(VXIOC_DATA_USER_CFG_ST)));
    if (rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc ioctl failed, <%s, %s> not notified to driver", VX_ESC(item),
                VX_ESC(value));
        return MPI_RET_NO_MEMORY;
    }
    int ret = MPI_RET_OK;
    // Each copy is limited to the field size less one, which leaves room for the NUL. Without an
    // object name, as for common items, that field stays all zero.
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK ||
        (objName != nullptr &&
         strncpy_s(rec->acObjectName, sizeof(rec->acObjectName), objName,
                   sizeof(rec->acObjectName) - 1) != EOK) ||
        strncpy_s(rec->astItems[0].acKey, sizeof(rec->astItems[0].acKey), item,
                  sizeof(rec->astItems[0].acKey) - 1) != EOK ||
        strncpy_s(rec->astItems[0].acValue, sizeof(rec->astItems[0].acValue), value,
                  sizeof(rec->astItems[0].acValue) - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        ret = MPI_RET_FAIL;
    }
    if (ret == MPI_RET_OK) {
        rec->uiType = type;
        rec->uiCount = 1;
        // The result of the request is returned as it came, so a caller can see codes other than
        // the general failure.
        ret = INTF_UIA_Ioctl(VXIOC_CMD_SET_USER_CFG, rec, sizeof(*rec));
        if (ret == MPI_RET_OK) {
            UIL_LOG(KLS_LOG_INFO, "Send set cfg <%s = %s> to driver succ", VX_ESC(item),
                    VX_ESC(value));
        } else {
            UIL_LOG(KLS_LOG_ERROR, "Send set cfg <%s = %s> to driver failed", VX_ESC(item),
                    VX_ESC(value));
        }
    }
    free(rec);
    return ret;
}

// The name passed down is NULL because common items belong to no array or LUN.
int UIL_SetCommonConfig(const char *item, const char *value)
{
    return SetItem(__func__, UIL_CFG_OBJ_TYPE_COMMON, nullptr, item, value, true);
}

int UIL_SetArrayConfig(const char *sn, const char *item, const char *value)
{
    return SetItem(__func__, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, value, true);
}

// For a caller that makes several changes in one open document. It neither opens, saves nor
// unlocks the file; that remains with the caller, whose other edits stay in place when this one
// fails.
int UIL_SetArrayConfigInEdit(const char *sn, const char *item, const char *value)
{
    // Failures are logged under the name of the plain array setter, not this function's own.
    static constexpr const char *kFunc = "UIL_SetArrayConfig";
    int ret = CheckItemArgs(kFunc, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, value);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    SectionKeeper keeper(UIL_CFG_OBJ_TYPE_ARRAY);
    // Without a usable copy a failed change could not be undone, so it is not started.
    if (!keeper.Kept()) {
        LogSetFailed(kFunc, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, value);
        return MPI_RET_FAIL;
    }
    ret = StoreItem(kFunc, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, value, true);
    // The failure may come after the value was stored, when the driver refuses it, so the whole
    // section is put back, including any block created on the way.
    if (ret != MPI_RET_OK) {
        keeper.PutBack();
    }
    return ret;
}

// Passes false for the driver step: only the file changes, and the driver is not told.
int UIL_SetArrayConfigFile(const char *sn, const char *item, const char *value)
{
    return SetItem(__func__, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, value, false);
}

int UIL_SetLunConfig(const char *wwn, const char *item, const char *value)
{
    return SetItem(__func__, UIL_CFG_OBJ_TYPE_LUN, wwn, item, value, true);
}

// Section table of the user configuration XML, the element-name paths down to an item and the
// XPath texts of items and blocks.
#include "uil_usercfg_section.h"

#include "mpi_usr.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_parse.h"
#include "uil_util.h"
#include "util_bounded.h"

#include <cstdlib>
#include <cstring>

// Ties each configuration type to the routines that parse its section, build the element names
// leading to an item and write the item's XPath text. A caller finds the row by type and calls
// through its pointers, so the naming differences stay here. Array and lun share one path builder,
// which allocates the block name, so a path that was built must go back through the release
// routine of the same row. Common items have no block and need no allocation.
const UIL_USER_CFG_SECTION_T g_uilUserCfgSectionTable[UIL_CFG_SECTION_NUM] = {
    {UIL_CFG_OBJ_TYPE_COMMON, "/vxcfg/common", UIL_CfgParseCommon, UIL_CfgBuildCommonNodePath,
     UIL_CfgFreeCommonNodePath, UIL_CfgBuildCommonXPath},
    {UIL_CFG_OBJ_TYPE_ARRAY, "/vxcfg/array", UIL_CfgParseArray, UIL_CfgBuildArrayNodePath,
     UIL_CfgFreeArrayNodePath, UIL_CfgBuildArrayXPath},
    {UIL_CFG_OBJ_TYPE_LUN, "/vxcfg/lun", UIL_CfgParseLun, UIL_CfgBuildLunNodePath,
     UIL_CfgFreeLunNodePath, UIL_CfgBuildLunXPath},
};

// Searches by value instead of indexing, as the types do not start at 0 (common is 100). An
// unknown type gives NULL; a found row belongs to the constant table and must not be freed.
const UIL_USER_CFG_SECTION_T *UIL_CfgGetSectionByType(uint32_t type)
{
    for (const UIL_USER_CFG_SECTION_T &row : g_uilUserCfgSectionTable) {
        if (row.uiType == type) {
            return &row;
        }
    }
    return nullptr;
}

namespace {

// {section, prefix + object name, key}: the block name is a new text owned by the path.
int BuildBlockNodePath(UIL_CFG_NODE_PATH_T *path, const char *section, const char *objName,
                       const char *key)
{
    if (path == nullptr || objName == nullptr) {
        return MPI_RET_FAIL;
    }
    const size_t prefixLen = strlen(section);
    // For section "array" and object "S1" this is 2 + 5 + 1 = 8 bytes, and the append below may
    // then take 8 - 5 - 1 = 2 characters, exactly the name.
    const size_t size = strlen(objName) + prefixLen + 1;
    auto *name = static_cast<char *>(UIL_ZMalloc(static_cast<int32_t>(size)));
    if (name == nullptr) {
        return MPI_RET_FAIL;
    }
    if (strncpy_s(name, size, section, prefixLen) != EOK ||
        strncat_s(name, size, objName, size - prefixLen - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        free(name);
        return MPI_RET_FAIL;
    }
    // The path is filled only once the name is complete, so a failed build leaves it untouched.
    path->apcNames[0] = section;
    path->apcNames[1] = name;
    path->apcNames[2] = key;
    path->uiDepth = 3;
    return MPI_RET_OK;
}

void FreeBlockNodePath(UIL_CFG_NODE_PATH_T *path)
{
    if (path != nullptr) {
        free(const_cast<char *>(path->apcNames[1]));
        // With the pointer cleared, a second release only frees NULL.
        path->apcNames[1] = nullptr;
    }
}

// Ends a formatted XPath text: a text that did not fit leaves the buffer empty.
void FinishXPath(char *buf, uint32_t len, int written)
{
    // snprintf_s gives -1 when the text is cut at len - 1 characters. A cut path could name
    // another item, so it is dropped whole. Both writes here rely on the callers having refused a
    // NULL buffer and a zero length.
    if (written == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        buf[0] = '\0';
        return;
    }
    buf[len - 1] = '\0';
}

}  // namespace

int UIL_CfgBuildCommonNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key)
{
    (void)objName;
    if (path == nullptr) {
        return MPI_RET_FAIL;
    }
    path->apcNames[0] = "common";
    path->apcNames[1] = key;
    path->apcNames[2] = nullptr;
    path->uiDepth = 2;
    return MPI_RET_OK;
}

int UIL_CfgBuildArrayNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key)
{
    return BuildBlockNodePath(path, "array", objName, key);
}

int UIL_CfgBuildLunNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key)
{
    return BuildBlockNodePath(path, "lun", objName, key);
}

void UIL_CfgFreeCommonNodePath(UIL_CFG_NODE_PATH_T *path)
{
    (void)path;
}

void UIL_CfgFreeArrayNodePath(UIL_CFG_NODE_PATH_T *path)
{
    FreeBlockNodePath(path);
}

void UIL_CfgFreeLunNodePath(UIL_CFG_NODE_PATH_T *path)
{
    FreeBlockNodePath(path);
}

void UIL_CfgBuildCommonXPath(char *buf, uint32_t len, const char *objName, const char *key)
{
    (void)objName;
    if (buf == nullptr || len == 0) {
        return;
    }
    if (key == nullptr) {
        buf[0] = '\0';  // the common section is always addressed with an item
        return;
    }
    FinishXPath(buf, len, snprintf_s(buf, len, len - 1, "/vxcfg/common/%s", key));
}

void UIL_CfgBuildArrayXPath(char *buf, uint32_t len, const char *objName, const char *key)
{
    const char *sn = objName != nullptr ? objName : "";
    if (buf == nullptr || len == 0) {
        return;
    }
    // Name "S1" with key "k" gives /vxcfg/array/arrayS1/k; without a key the text stops at the
    // block, /vxcfg/array/arrayS1.
    const int written = key != nullptr
                            ? snprintf_s(buf, len, len - 1, "/vxcfg/array/array%s/%s", sn, key)
                            : snprintf_s(buf, len, len - 1, "/vxcfg/array/array%s", sn);
    FinishXPath(buf, len, written);
}

void UIL_CfgBuildLunXPath(char *buf, uint32_t len, const char *objName, const char *key)
{
    // %s must not be given NULL, so a missing WWN becomes an empty text.
    const char *wwn = objName != nullptr ? objName : "";
    if (buf == nullptr || len == 0) {
        return;
    }
    const int written = key != nullptr
                            ? snprintf_s(buf, len, len - 1, "/vxcfg/lun/lun%s/%s", wwn, key)
                            : snprintf_s(buf, len, len - 1, "/vxcfg/lun/lun%s", wwn);
    FinishXPath(buf, len, written);
}

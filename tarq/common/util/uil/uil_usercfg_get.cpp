// Reading one item of the user configuration, finding and removing item and block elements of
// the open document, and the existence tests of a node and of the file.
#include "uil_usercfg_access.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "uil_usercfg_parse.h"
#include "uil_usercfg_section.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Reads single items of the user configuration and finds, tests or removes elements of the open
// document. The three getters share GetConfig, which checks the object name, opens the document
// when asked to and passes on to UIL_QueryConfig. That function gets its element from
// UIL_CfgFindXmlNode, the lookup that deletion uses too, and copies the text into the caller's
// buffer. Results travel as MPI_RET codes, so a missing element can be told from a bad parameter.
#define UIL_GET_LOG(func, level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIL, (func), __LINE__, fmt, ##__VA_ARGS__)

namespace {

// The body of the three getters; an invalid name is refused before the file is read.
int GetConfig(const char *func, uint32_t type, const char *objName, const char *item, char *buf,
              uint32_t size, bool open)
{
    // Common items belong to no object, so their null name skips the check. Array and LUN names
    // must be present and well-formed.
    if (type != UIL_CFG_OBJ_TYPE_COMMON) {
        const char *what = type == UIL_CFG_OBJ_TYPE_ARRAY ? "SN" : "WWN";
        const char *scope = type == UIL_CFG_OBJ_TYPE_ARRAY ? "array" : "lun";
        if (objName == nullptr || objName[0] == '\0') {
            UIL_GET_LOG(func, KLS_LOG_ERROR, "Got empty %s when query %s config", VX_ESC(what),
                        VX_ESC(scope));
            return MPI_RET_INVALID_PARAM;
        }
        if (!UIL_CfgIsValidObjName(objName)) {
            UIL_GET_LOG(func, KLS_LOG_ERROR, "Got invalid %s when query %s config", VX_ESC(what),
                        VX_ESC(scope));
            return MPI_RET_INVALID_PARAM;
        }
    }
    // With open false the caller must already hold the document open, and it stays open
    // afterwards. A read opens it without the lock and the backup refresh, which only edits need.
    if (open) {
        int ret = UIL_CfgOpenFile(false);
        if (ret != MPI_RET_OK) {
            UIL_GET_LOG(func, KLS_LOG_ERROR, "Init XML cfg file failed");
            return ret;
        }
    }
    // The result is kept until after the close, so a failed query also closes the document that
    // was opened here.
    int ret = UIL_QueryConfig(type, objName, item, buf, size);
    if (open) {
        (void)UIL_CfgCloseFile(false);
    }
    return ret;
}

}  // namespace

// A null item asks for the whole block of an array or LUN; the common scope refuses it. The xpath
// text is filled in for a found or a missing element and stays empty after other failures.
int UIL_CfgFindXmlNode(uint32_t type, const char *objName, const char *item, xmlNodePtr *node,
                       char *xpath, uint32_t xpathLen)
{
    if (node == nullptr || xpath == nullptr || xpathLen == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    *node = nullptr;
    xpath[0] = '\0';
    const UIL_USER_CFG_SECTION_T *section = UIL_CfgGetSectionByType(type);
    if (section == nullptr || (item == nullptr && type == UIL_CFG_OBJ_TYPE_COMMON)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid cfg type(%u)", type);
        return MPI_RET_INVALID_PARAM;
    }
    // The XPath text is only for the trace log, and only of a name that passed the check: the
    // lookup itself walks element names.
    int ret = item != nullptr ? UIL_CfgGetItemNode(type, objName, item, node)
                              : UIL_CfgGetBlockNode(type, objName, false, node);
    if (ret == MPI_RET_OK || ret == MPI_RET_NOT_FOUND) {
        section->pfnBuildXPath(xpath, xpathLen, objName, item);
    }
    if (ret == MPI_RET_NOT_FOUND) {
        UIL_LOG(KLS_LOG_ERROR, "%s not exist in XML", VX_ESC(xpath));
    }
    return ret;
}

// Copies the item's text with its NUL, whole or not at all. A null item is refused here because
// the lookup would take it as a request for the block.
int UIL_QueryConfig(uint32_t type, const char *objName, const char *item, char *buf,
                    uint32_t size)
{
    if (item == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    char xpath[UIL_CFG_XPATH_LEN];
    xmlNodePtr node = nullptr;
    int ret = UIL_CfgFindXmlNode(type, objName, item, &node, xpath, sizeof(xpath));
    if (ret == MPI_RET_NOT_FOUND) {
        UIL_LOG(KLS_LOG_ERROR, "Query XML node of %s failed", VX_ESC(xpath));
        return ret;
    }
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // libxml2 hands out an allocated copy, so each exit from here on must release it with xmlFree.
    xmlChar *content = xmlNodeGetContent(node);
    if (content == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Get content of node %s failed", VX_ESC(xpath));
        return MPI_RET_FAIL;
    }
    const char *value = reinterpret_cast<const char *>(content);
    const size_t len = strlen(value);
    // The NUL counts too: "round-robin" has 11 characters and needs a size of 12. A size of 0
    // fails even for an empty value.
    if (size < len + 1) {
        UIL_LOG(KLS_LOG_ERROR, "Buffer size %u insufficient, need %d", size,
                static_cast<int>(len + 1));
        xmlFree(content);
        return MPI_RET_FAIL;
    }
    UIL_LOG(KLS_LOG_INFO, "Query config <%u,%s> succ, value %s", type, VX_ESC(item), VX_ESC(value));
    ret = MPI_RET_OK;
    if (memcpy_s(buf, size, value, len + 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        ret = MPI_RET_FAIL;
    }
    xmlFree(content);
    return ret;
}

int UIL_GetCommonConfig(const char *item, char *buf, uint32_t size, bool open)
{
    return GetConfig(__func__, UIL_CFG_OBJ_TYPE_COMMON, nullptr, item, buf, size, open);
}

int UIL_GetArrayConfig(const char *sn, const char *item, char *buf, uint32_t size, bool open)
{
    return GetConfig(__func__, UIL_CFG_OBJ_TYPE_ARRAY, sn, item, buf, size, open);
}

int UIL_GetLunConfig(const char *wwn, const char *item, char *buf, uint32_t size, bool open)
{
    return GetConfig(__func__, UIL_CFG_OBJ_TYPE_LUN, wwn, item, buf, size, open);
}

// MPI_RET_OK means that at least one node matches, MPI_RET_NOT_FOUND that the set is empty, and
// MPI_RET_FAIL that the query itself gave no result.
int UIL_CfgQueryXmlNodeIsEmpty(const char *xpath)
{
    xmlXPathObjectPtr obj = UIL_CfgQueryXmlNodeSet(xpath);
    if (obj == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Query node set of %s from XML failed", VX_ESC(xpath ? xpath : ""));
        return MPI_RET_FAIL;
    }
    // An XPath result can come without a node set, so the pointer is tested before the count.
    const bool found = obj->nodesetval != nullptr && obj->nodesetval->nodeNr > 0;
    xmlXPathFreeObject(obj);
    if (!found) {
        UIL_LOG(KLS_LOG_ERROR, "%s not exist in XML", VX_ESC(xpath));
        return MPI_RET_NOT_FOUND;
    }
    return MPI_RET_OK;
}

// With a null item the whole block goes, otherwise each element of that name in the block. Only
// the document in memory changes; the file follows when the document is closed with saving.
int UIL_CfgDeleteXmlNode(uint32_t type, const char *objName, const char *item)
{
    char xpath[UIL_CFG_XPATH_LEN];
    xmlNodePtr node = nullptr;
    int ret = UIL_CfgFindXmlNode(type, objName, item, &node, xpath, sizeof(xpath));
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // Taken before the unlink, after which the node can no longer be relied on to lead to its
    // parent.
    xmlNodePtr block = node->parent;
    (void)UIL_CfgUnlinkXmlNode(node);
    // A block written by hand may hold the item more than once: a later element left behind
    // would come into force in place of the deleted one.
    while (item != nullptr && (node = UIL_CfgFindChildElement(block, item)) != nullptr) {
        (void)UIL_CfgUnlinkXmlNode(node);
    }
    return MPI_RET_OK;
}

// Tests by opening for reading, so a file that is present but cannot be opened also counts as 0. A
// result of 1 does not say that the content loads as XML.
int UIL_CfgXmlFileExists(void)
{
    std::string path = vxroot::path(UIL_CFG_FILE_PATH);
    int fd = path.empty() ? -1 : UTIL_FixedOpen(path.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    return 1;
}

// Node lookup in the open user configuration document by walking children and comparing names;
// no outside text is ever formatted into an XPath expression.
#include "uil_usercfg_node.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "vx_escape.h"

#include <cstring>
#include <string>

namespace {

// Ties a scope type to its section element and to the prefix of the block names below it. A null
// blockPrefix marks a scope whose items stand directly in the section.
struct CfgScopeNames {
    uint32_t scopeType;
    const char *section;
    const char *blockPrefix; /* none for the common section, which has no blocks */
};

const CfgScopeNames kScopeNames[] = {
    {UIL_CFG_OBJ_TYPE_COMMON, "common", nullptr},
    {UIL_CFG_OBJ_TYPE_ARRAY, "array", "array"},
    {UIL_CFG_OBJ_TYPE_LUN, "lun", "lun"},
};

// Callers must handle null, the answer for a type the table lacks.
const CfgScopeNames *FindScope(uint32_t scopeType)
{
    for (const CfgScopeNames &s : kScopeNames) {
        if (s.scopeType == scopeType) {
            return &s;
        }
    }
    return nullptr;
}

// An existing child is returned as it is, so create never adds a second element of the same name.
// Without create an absent child gives MPI_RET_NOT_FOUND, *child is null and the document stays
// untouched.
int FindOrCreateChild(xmlNodePtr parent, const char *name, bool create, xmlNodePtr *child)
{
    *child = UIL_CfgFindChildElement(parent, name);
    if (*child != nullptr) {
        return MPI_RET_OK;
    }
    if (!create) {
        return MPI_RET_NOT_FOUND;
    }
    *child = xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
    if (*child == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "New child node %s under %s failed", VX_ESC(name),
                VX_ESC(reinterpret_cast<const char *>(parent->name)));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

bool UIL_CfgIsValidObjName(const char *name)
{
    if (name == nullptr) {
        return false;
    }
    // Looking one character past the limit tells a full name from one too long: 32 characters give
    // 32 and pass, 33 or more give 33 and fail, and nothing beyond the 33rd is read.
    size_t len = strnlen(name, UIL_CFG_OBJ_NAME_MAX_LEN + 1);
    if (len == 0 || len > UIL_CFG_OBJ_NAME_MAX_LEN) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        // Explicit ASCII ranges keep the test independent of the locale; the bytes of a multibyte
        // UTF-8 character fall in none of them.
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// The result points into blockName and lives only as long as that string. In the array scope
// "array21AB" gives "21AB", while "array" leaves an empty rest and "lun21AB" has another prefix,
// so both give null.
const char *UIL_CfgGetBlockObjName(uint32_t scopeType, const char *blockName)
{
    const CfgScopeNames *scope = FindScope(scopeType);
    if (scope == nullptr || scope->blockPrefix == nullptr || blockName == nullptr) {
        return nullptr;
    }
    size_t prefixLen = strlen(scope->blockPrefix);
    if (strncmp(blockName, scope->blockPrefix, prefixLen) != 0) {
        return nullptr;
    }
    const char *objName = blockName + prefixLen;
    return UIL_CfgIsValidObjName(objName) ? objName : nullptr;
}

xmlNodePtr UIL_CfgFindChildElement(xmlNodePtr parent, const char *name)
{
    if (parent == nullptr || name == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST name)) {
            return child;
        }
    }
    return nullptr;
}

int UIL_CfgGetBlockNode(uint32_t scopeType, const char *objName, bool create, xmlNodePtr *node)
{
    if (node == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    *node = nullptr;
    const CfgScopeNames *scope = FindScope(scopeType);
    if (scope == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid cfg type(%u)", scopeType);
        return MPI_RET_INVALID_PARAM;
    }
    // The name is not logged: it may carry anything, line breaks included.
    if (scope->blockPrefix != nullptr && !UIL_CfgIsValidObjName(objName)) {
        UIL_LOG(KLS_LOG_ERROR, "Invalid object name for cfg type(%u)", scopeType);
        return MPI_RET_INVALID_PARAM;
    }
    if (g_uilCfgXmlRoot == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "No xml cfg file is open");
        return MPI_RET_FAIL;
    }

    xmlNodePtr section = nullptr;
    // With create set this may add the section before its block is made; should the block then
    // fail, the new section remains.
    int ret = FindOrCreateChild(g_uilCfgXmlRoot, scope->section, create, &section);
    // For the common scope the section itself is the result and objName is ignored. On failure
    // section is null, and so is *node.
    if (ret != MPI_RET_OK || scope->blockPrefix == nullptr) {
        *node = section;
        return ret;
    }
    std::string blockName = std::string(scope->blockPrefix) + objName;
    return FindOrCreateChild(section, blockName.c_str(), create, node);
}

int UIL_CfgGetItemNode(uint32_t scopeType, const char *objName, const char *key, xmlNodePtr *node)
{
    if (node == nullptr || key == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    xmlNodePtr block = nullptr;
    // Passing false keeps this a pure lookup: an absent section or block ends here with
    // MPI_RET_NOT_FOUND.
    int ret = UIL_CfgGetBlockNode(scopeType, objName, false, &block);
    if (ret != MPI_RET_OK) {
        *node = nullptr;
        return ret;
    }
    *node = UIL_CfgFindChildElement(block, key);
    return *node != nullptr ? MPI_RET_OK : MPI_RET_NOT_FOUND;
}

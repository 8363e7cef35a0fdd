// Merge after an upgrade: items of the table that the common section lacks are appended there
// with their default texts; present items and the array and LUN blocks stay as they are. Also
// the merge of one document's array or LUN blocks into another's, one block per name, and the
// fold of the repeated sections and blocks of one document.
#include "uil_usercfg_merge.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "uil_usercfg_parse.h"
#include "vx_escape.h"

#include <libxml/globals.h>

#include <string>
#include <unordered_map>

xmlNodePtr UIL_CfgGetNode(xmlDocPtr doc, const char *name)
{
    xmlNodePtr root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    xmlNodePtr node = nullptr;
    if (root != nullptr && xmlStrEqual(root->name, BAD_CAST UIL_CFG_ROOT_NAME)) {
        node = UIL_CfgFindChildElement(root, name);
    }
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "There is no /" UIL_CFG_ROOT_NAME "/%s in XML",
                VX_ESC(name ? name : ""));
    }
    return node;
}

xmlNodePtr UIL_CfgNewTextNode(xmlNsPtr ns, const char *name, const char *text)
{
    xmlNodePtr node = xmlNewNode(ns, BAD_CAST name);
    if (node == nullptr) {
        xmlGenericError(xmlGenericErrorContext, "New Node fail.\n");
        return nullptr;
    }
    xmlNodePtr textNode = xmlNewText(BAD_CAST text);
    if (textNode == nullptr) {
        xmlGenericError(xmlGenericErrorContext, "New text fail.\n");
        xmlFreeNode(node);
        return nullptr;
    }
    if (xmlAddChild(node, textNode) == nullptr) {
        xmlGenericError(xmlGenericErrorContext, "Add child text fail.\n");
        xmlFreeNode(node);
        xmlFreeNode(textNode);
        return nullptr;
    }
    return node;
}

static bool UIL_CfgHasChildNamed(xmlNodePtr parent, const char *name)
{
    // Every child counts, not only elements: a node of another kind with the name hides the item.
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlStrEqual(child->name, BAD_CAST name)) {
            return true;
        }
    }
    return false;
}

namespace {

// A deep copy of the node for the document of parent, added as its last child; false when either
// step fails.
bool AppendCopy(xmlNodePtr parent, xmlNodePtr node)
{
    xmlNodePtr copy = xmlDocCopyNode(node, parent->doc, 1);
    if (copy == nullptr) {
        return false;
    }
    if (xmlAddChild(parent, copy) == nullptr) {
        xmlFreeNode(copy);
        return false;
    }
    return true;
}

// Copies into the block, in their order, the item elements of from that it lacks; the name of
// the first item that could not be copied, or none.
const char *AddMissingItems(xmlNodePtr into, xmlNodePtr from)
{
    for (xmlNodePtr item = from->children; item != nullptr; item = item->next) {
        const char *name = reinterpret_cast<const char *>(item->name);
        if (item->type != XML_ELEMENT_NODE || UIL_CfgFindChildElement(into, name) != nullptr) {
            continue;
        }
        if (!AppendCopy(into, item)) {
            return name;
        }
    }
    return nullptr;
}

// Removes every later element of the first section's name from below the root.
void DropRepeatedSections(xmlNodePtr root, const char *name)
{
    xmlNodePtr first = UIL_CfgFindChildElement(root, name);
    xmlNodePtr node = first != nullptr ? first->next : nullptr;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name)) {
            node = UIL_CfgUnlinkXmlNode(node);
        } else {
            node = node->next;
        }
    }
}

// Gives the first block of a name the items of a later one that it lacks, then removes the later
// block with what is left in it; the block after it.
xmlNodePtr FoldInto(xmlNodePtr first, xmlNodePtr later)
{
    if (const char *failed = AddMissingItems(first, later)) {
        UIL_LOG(KLS_LOG_ERROR, "Copy item %s of block %s failed", VX_ESC(failed),
                VX_ESC(reinterpret_cast<const char *>(later->name)));
    }
    return UIL_CfgUnlinkXmlNode(later);
}

// Each well-named block of the section once; a badly named one is nobody's and stays as written.
void FoldBlocks(xmlNodePtr section, uint32_t scope)
{
    if (section == nullptr) {
        return;
    }
    std::unordered_map<std::string, xmlNodePtr> firstOfName;
    xmlNodePtr block = section->children;
    while (block != nullptr) {
        const char *name = reinterpret_cast<const char *>(block->name);
        if (block->type != XML_ELEMENT_NODE || UIL_CfgGetBlockObjName(scope, name) == nullptr) {
            block = block->next;
            continue;
        }
        const auto seen = firstOfName.emplace(name, block);
        if (seen.second) {
            block = block->next;
            continue;
        }
        UIL_LOG(KLS_LOG_INFO, "Block %s repeated, merged into the first", VX_ESC(name));
        block = FoldInto(seen.first->second, block);
    }
}

}  // namespace

void UIL_CfgFoldDocument(xmlNodePtr root)
{
    if (root == nullptr) {
        return;
    }
    for (const char *name : {"common", "array", "lun"}) {
        DropRepeatedSections(root, name);
    }
    FoldBlocks(UIL_CfgFindChildElement(root, "array"), UIL_CFG_OBJ_TYPE_ARRAY);
    FoldBlocks(UIL_CfgFindChildElement(root, "lun"), UIL_CFG_OBJ_TYPE_LUN);
}

int UIL_CfgMergeSectionBlocks(xmlNodePtr dst, xmlNodePtr src)
{
    if (dst == nullptr || src == nullptr) {
        return MPI_RET_FAIL;
    }
    for (xmlNodePtr block = src->children; block != nullptr; block = block->next) {
        if (block->type != XML_ELEMENT_NODE) {
            continue;
        }
        const char *name = reinterpret_cast<const char *>(block->name);
        xmlNodePtr into = UIL_CfgFindChildElement(dst, name);
        if (into == nullptr) {
            if (!AppendCopy(dst, block)) {
                UIL_LOG(KLS_LOG_ERROR, "Copy block %s failed", VX_ESC(name));
                return MPI_RET_FAIL;
            }
            continue;
        }
        if (const char *failed = AddMissingItems(into, block)) {
            UIL_LOG(KLS_LOG_ERROR, "Copy item %s of block %s failed", VX_ESC(failed), VX_ESC(name));
            return MPI_RET_FAIL;
        }
    }
    return MPI_RET_OK;
}

int UIL_MergeCfg(void)
{
    xmlNodePtr common = UIL_CfgGetNode(UIL_CfgGetXmlDoc(), "common");
    if (common == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Get R8 old xml common node failed.");
        return MPI_RET_FAIL;
    }
    for (const UIL_CFG_ITEM_T &item : g_uilUserCfgItemTable) {
        if (UIL_CfgHasChildNamed(common, item.pcName)) {
            continue;
        }
        UIL_LOG(KLS_LOG_ERROR, "The new configuration %s is not exsit in the older version.",
                VX_ESC(item.pcName));
        xmlNodePtr node = UIL_CfgNewTextNode(nullptr, item.pcName, item.pcDefault);
        if (node == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "Old user xml initialization fail.");
            continue;
        }
        if (xmlAddChild(common, node) == nullptr) {
            xmlFreeNode(node);
            UIL_LOG(KLS_LOG_ERROR, "Add user xml new child node fail.");
        }
    }
    return MPI_RET_OK;
}

int INTF_UIL_MergeUserCfgXml(void)
{
    if (UIL_CfgOpenFile(true) != MPI_RET_OK) {
        const char *path = UIL_CfgGetXmlFilePath();
        UIL_LOG(KLS_LOG_ERROR, "Open xml file (%s) failed.", VX_ESC(path ? path : ""));
        return MPI_RET_FAIL;
    }
    int mergeRet = UIL_MergeCfg();
    int closeRet = UIL_CfgCloseFile(true);
    if (mergeRet != MPI_RET_OK || closeRet != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Merge new cfg to old xml failed.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

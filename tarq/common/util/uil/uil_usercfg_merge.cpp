// Merge after an upgrade: items of the table that the common section lacks are appended there
// with their default texts; present items and the array and LUN blocks stay as they are.
#include "uil_usercfg_merge.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"

#include <libxml/globals.h>

xmlNodePtr UIL_CfgGetNode(xmlDocPtr doc, const char *name)
{
    xmlNodePtr root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    xmlNodePtr node = nullptr;
    if (root != nullptr && xmlStrEqual(root->name, BAD_CAST UIL_CFG_ROOT_NAME)) {
        node = UIL_CfgFindChildElement(root, name);
    }
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "There is no /" UIL_CFG_ROOT_NAME "/%s in XML", name ? name : "");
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
                item.pcName);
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
        UIL_LOG(KLS_LOG_ERROR, "Open xml file (%s) failed.", path ? path : "");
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

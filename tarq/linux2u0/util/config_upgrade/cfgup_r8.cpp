// "-r8": the backup copies of the current release merged into the current files: common items of
// the XML take the old values and the old common items it lacks are added, the old array and LUN
// blocks are merged in (one block per serial number or WWN), then the main file is rewritten from
// its backup as for "-r5".
#include "cfgup.h"

#include <string.h>

#include "uil_conf_keys.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_merge.h"
#include "uil_usercfg_node.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

enum CarryResult { CARRIED, NOT_IN_OLD, COPY_FAILED };

// Carries the old document's sections of that name (the first and any repeated one) into the new
// document: without such a section the new root gets a copy of the first at its end; each block
// then stands once in the new section, the old block's items that the new one lacks merged into
// it. Running the merge again, or with a backup equal to the current file, changes nothing.
CarryResult CarryOldNode(const char *name)
{
    xmlNodePtr old = GetXmlNode(g_upgrade.oldDoc, name);
    if (old == nullptr) {
        return NOT_IN_OLD;
    }
    xmlNodePtr into = UIL_CfgFindChildElement(g_upgrade.newRoot, name);
    if (into == nullptr) {
        into = xmlDocCopyNode(old, g_upgrade.newDoc, 1);
        if (into == nullptr) {
            return COPY_FAILED;
        }
        if (xmlAddChild(g_upgrade.newRoot, into) == nullptr) {
            xmlFreeNode(into);
            return COPY_FAILED;
        }
        old = old->next;
    }
    for (; old != nullptr; old = old->next) {
        if (old->type == XML_ELEMENT_NODE && xmlStrEqual(old->name, BAD_CAST name) &&
            UIL_CfgMergeSectionBlocks(into, old) != MPI_RET_OK) {
            return COPY_FAILED;
        }
    }
    return CARRIED;
}

// Carries the common items of the backup that the current XML lacks (a fresh installation's holds
// none): each that this release knows as a common item, the first of its name, with a value
// checked as a setting of it is. 1024, or 1030 when an item cannot be added.
MPI_RESULT_E CarryMissingCommonItems(xmlNodePtr *common)
{
    xmlNodePtr old = UIL_CfgFindChildElement(g_upgrade.oldRoot, "common");
    for (xmlNodePtr child = old != nullptr ? old->children : nullptr; child != nullptr; child = child->next) {
        const char *name = reinterpret_cast<const char *>(child->name);
        if (child->type != XML_ELEMENT_NODE || UIL_CfgFindChildElement(old, name) != child ||
            !UpgradeIsCommonItem(name) || UIL_CfgFindChildElement(*common, name) != nullptr) {
            continue;
        }
        xmlChar *content = xmlNodeGetContent(child);
        if (content == nullptr) {
            UPGRADE_LOG(KLS_LOG_ERROR, "Get content of Node (%s) failed", VX_ESC(name));
            continue;
        }
        const char *value = reinterpret_cast<const char *>(content);
        char why[UPGRADE_WHY_LEN];
        MPI_RESULT_E ret = MPI_RET_OK;
        if (UpgradeCommonValueRefused(name, value, why, sizeof(why))) {
            UpgradeNameRefusedValue(g_upgrade.oldXmlPath, name, name, value, why);
        } else {
            ret = UpgradeAddCommonItem(common, name, value);
        }
        xmlFree(content);
        if (ret != MPI_RET_OK) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E UpgradeFromR8ToR8(int argc, char *[])
{
    if (argc != 2) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Arg number (%d) invalid, Usage: [-r5|-r8].\n", argc);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = InheritR8Xml();
    if (ret != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R8 xml cfg failed");
        return ret;
    }
    ret = InheritR8VxCfg();
    if (ret != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R8 vx cfg failed");
        return ret;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E InheritR8Xml(void)
{
    if (GetCfgFilePath(g_upgrade.oldXmlPath, sizeof(g_upgrade.oldXmlPath), UIL_CFG_BAK_FILE_PATH) !=
            MPI_RET_OK ||
        OpenXmlFile(g_upgrade.oldXmlPath, &g_upgrade.oldDoc, &g_upgrade.oldRoot) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get old xml file path failed when inheriting R8 xml");
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = UpgradeLockNewXml();
    if (ret == MPI_RET_OK) {
        ret = MergeXmlCfg();
        if (ret != MPI_RET_OK) {
            UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Merge old xml cfg to new xml failed");
        }
        UpgradeUnlockNewXml();
    }
    xmlFreeDoc(g_upgrade.oldDoc);
    g_upgrade.oldDoc = nullptr;
    g_upgrade.oldRoot = nullptr;
    return ret == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E MergeXmlCfg(void)
{
    // Without a common section there is nothing to walk; one is made for the first item carried.
    xmlNodePtr common = GetXmlNode(g_upgrade.newDoc, "common");
    char value[UPGRADE_VALUE_LEN];
    (void)memset_s(value, sizeof(value), 0, sizeof(value));
    for (xmlNodePtr child = common != nullptr ? common->children : nullptr; child != nullptr; child = child->next) {
        const char *name = reinterpret_cast<const char *>(child->name);
        if (GetOldXmlValue(name, value, sizeof(value)) == MPI_RET_OK) {
            UpgradeSetNodeText(child, value);
        } else {
            UPGRADE_LOG(KLS_LOG_WARN, "Xml cfg key (%s) not inherit from old xml cfg", VX_ESC(name));
        }
    }
    if (CarryMissingCommonItems(&common) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    CarryResult carried = CarryOldNode("array");
    if (carried == COPY_FAILED) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Copy array node from old R8 xml failed");
        return MPI_RET_FAIL;
    }
    if (carried == NOT_IN_OLD) {
        UPGRADE_LOG(KLS_LOG_WARN, "%s.", "Get old xml array node failed, didn't inherit array cfg");
    }
    carried = CarryOldNode("lun");
    if (carried == COPY_FAILED) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Copy lun node from old R8 xml failed");
        return MPI_RET_FAIL;
    }
    if (carried == NOT_IN_OLD) {
        UPGRADE_LOG(KLS_LOG_WARN, "%s.", "Get old xml lun node failed, didn't inherit lun cfg");
    }
    return UpgradeSaveNewXml();
}

MPI_RESULT_E GetOldXmlValue(const char *name, char *value, uint32_t size)
{
    xmlNodePtr common = GetXmlNode(g_upgrade.oldDoc, "common");
    if (common == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get R8 old xml common node failed");
        return MPI_RET_FAIL;
    }
    xmlNodePtr child = common->children;
    while (child != nullptr && !xmlStrEqual(child->name, BAD_CAST name)) {
        child = child->next;
    }
    if (child == nullptr) {
        UPGRADE_LOG(KLS_LOG_WARN, "Node (%s) not exsit in old xml file", VX_ESC(name));
        return MPI_RET_NOT_FOUND;
    }
    xmlChar *content = xmlNodeGetContent(child);
    if (content == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Get content of Node (%s) failed", VX_ESC(name));
        return MPI_RET_FAIL;
    }
    const size_t len = strlen(reinterpret_cast<const char *>(content));
    if (len + 1 > size) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Buffer size too small to hold the value of node (%s)", VX_ESC(name));
        xmlFree(content);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    const int copied = memcpy_s(value, size, content, len + 1);
    xmlFree(content);
    if (copied != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E InheritR8VxCfg(void)
{
    if (GetCfgFilePath(g_upgrade.oldCfgPath, sizeof(g_upgrade.oldCfgPath), VX_CONF_BAK_FILE_PATH) !=
        MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get vx.conf old file path failed");
        return MPI_RET_FAIL;
    }
    if (const char *passed = UpgradeOldCfgPassedOver(g_upgrade.oldCfgPath, "not carried into " VX_CONF_FILE_PATH);
        passed != nullptr) {
        UPGRADE_LOG(KLS_LOG_WARN, "vx.conf old file (%s) %s, didn't inherit vx cfg", VX_ESC(g_upgrade.oldCfgPath),
                    VX_ESC(passed));
        return MPI_RET_OK;
    }
    if (INTF_UIL_SetConfFileNamePath(g_upgrade.oldCfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Set vx cfg file path failed");
        return MPI_RET_FAIL;
    }
    const int32_t read = INTF_UIL_EnumerateConfigStart(&g_upgrade.oldCtx);
    if (read != MPI_RET_OK || UpgradeReadOldKeys() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Analyze r5 cfg file failed");
        INTF_UIL_EnumerateConfigEnd(&g_upgrade.oldCtx);
        return read != MPI_RET_OK ? static_cast<MPI_RESULT_E>(read) : MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    if (InheritVxCfg() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R8 cfg failed");
        ret = MPI_RET_FAIL;
    }
    INTF_UIL_EnumerateConfigEnd(&g_upgrade.oldCtx);
    return ret;
}

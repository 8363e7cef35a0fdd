// "-r5": the nine [common] keys of the release-5 configuration file carried into the common items
// of the current user configuration XML (those it lacks added), each value checked as a setting of
// its item is, then the current main file rewritten from the old one.
#include "cfgup.h"

#include <string.h>

#include "uil_conf_keys.h"
#include "uil_usercfg_node.h"
#include "util_bounded.h"
#include "vx_escape.h"

// Carries old values forward in two stages, XML first and main file second, with g_upgrade holding
// the old context and the new document between the calls. Each row pairs an old key with its XML
// item and, where the two spell values differently, a converter. The command handler loads the old
// context, and the XML stage then walks the items already present before going through this table
// for those still absent. Each value is fetched through GetR5Cfg, which finds the row, copies the
// old text and converts it, and is checked before it reaches the document.
const UPGRADE_KEY_MAP_T g_upgradeKeyMapTable[UPGRADE_KEY_MAP_COUNT] = {
    {"lb_controller", "workingmode", nullptr},
    {"default_loadbalance", "loadbalancemode", nullptr},
    {"lun_trespass", "luntrespass", TransLunTrespass},
    {"lb_min_io", "lb_io_threshold", nullptr},
    {"path_failback_time", "failbackdelaytime", nullptr},
    {"max_cmd_retries", "ioretry", nullptr},
    {"cmd_retry_delay", "ioretrydelay", nullptr},
    {"holdon_timeout", "iosuspensiontime", nullptr},
    {"cmd_array_timeout", "io_timeout", nullptr},
};

namespace {

// The old file's item of the key, or none.
const UIL_PARAM_KEY_T *FindR5Item(const char *key)
{
    const UIL_PARAM_KEY_T *item = nullptr;
    const UIL_CFG_LIST_T *head = &g_upgrade.oldCtx.common;
    // The list is circular, so reaching the head again means the end. The cast from link to entry
    // relies on the link being the first member of UIL_PARAM_ENTRY_T.
    for (const UIL_CFG_LIST_T *at = head->next; at != head && item == nullptr; at = at->next) {
        item = GetCfgItem(&reinterpret_cast<const UIL_PARAM_ENTRY_T *>(at)->keys, key);
    }
    return item;
}

// The old file's key that the XML item is carried from.
const char *R5KeyOf(const char *r8Key)
{
    // A name without a row comes back unchanged. The XML walk asks only after GetR5Cfg has
    // succeeded, so there a row exists.
    for (const UPGRADE_KEY_MAP_T &row : g_upgradeKeyMapTable) {
        if (strcmp(row.r8Key, r8Key) == 0) {
            return row.r5Key;
        }
    }
    return r8Key;
}

}  // namespace

MPI_RESULT_E UpgradeFromR5ToR8(int argc, char *[])
{
    if (argc != 2) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Arg number (%d) invalid, Usage: [-r5|-r8].\n", argc);
        return MPI_RET_FAIL;
    }
    if (GetCfgFilePath(g_upgrade.oldCfgPath, sizeof(g_upgrade.oldCfgPath), VX_CONF_BAK_FILE_PATH) !=
        MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get vx.conf bak file path failed");
        return MPI_RET_FAIL;
    }
    // An old file that is passed over counts as success: a warning is logged and neither the XML
    // nor the main file is changed.
    if (const char *passed = UpgradeOldCfgPassedOver(g_upgrade.oldCfgPath, "nothing carried"); passed != nullptr) {
        UPGRADE_LOG(KLS_LOG_WARN, "vx.conf old file (%s) %s, didn't inherit r5 cfg to r8",
                    VX_ESC(g_upgrade.oldCfgPath), VX_ESC(passed));
        return MPI_RET_OK;
    }
    if (INTF_UIL_SetConfFileNamePath(g_upgrade.oldCfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Set vx cfg file path failed");
        return MPI_RET_FAIL;
    }
    const int32_t read = INTF_UIL_EnumerateConfigStart(&g_upgrade.oldCtx);
    // UpgradeReadOldKeys runs only after a successful enumeration, because it replaces the common
    // entries of that context with one per key that can be carried. The context is ended on
    // failure of either step as well as after the work.
    if (read != MPI_RET_OK || UpgradeReadOldKeys() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Analyze r5 cfg file failed");
        INTF_UIL_EnumerateConfigEnd(&g_upgrade.oldCtx);
        return read != MPI_RET_OK ? static_cast<MPI_RESULT_E>(read) : MPI_RET_FAIL;
    }
    const MPI_RESULT_E ret = InheritR5ToR8();
    if (ret != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R5 cfg to R8 failed");
    }
    INTF_UIL_EnumerateConfigEnd(&g_upgrade.oldCtx);
    return ret;
}

MPI_RESULT_E InheritR5ToR8(void)
{
    // The main file is rewritten only once the XML stage has succeeded.
    if (InheritR5CfgToR8Xml() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R5 cfg to R8 xml failed");
        return MPI_RET_FAIL;
    }
    if (InheritVxCfg() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Inherit R5 cfg to R8 cfg failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E InheritR5CfgToR8Xml(void)
{
    // From here on each return must first release the lock.
    if (UpgradeLockNewXml() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // Without a common section there is nothing to walk; one is made for the first item carried.
    xmlNodePtr common = GetXmlNode(g_upgrade.newDoc, "common");
    char why[UPGRADE_WHY_LEN];
    // Text nodes between the elements are walked too. libxml2 names them "text", which matches no
    // row, so they are logged and left alone.
    for (xmlNodePtr child = common != nullptr ? common->children : nullptr; child != nullptr; child = child->next) {
        char value[UPGRADE_VALUE_LEN];
        if (memset_s(value, sizeof(value), 0, sizeof(value)) != EOK) {
            UPGRADE_LOG(KLS_LOG_ERROR, "%s", "running memset_s fail.");
            UpgradeUnlockNewXml();
            return MPI_RET_FAIL;
        }
        const char *name = reinterpret_cast<const char *>(child->name);
        if (GetR5Cfg(name, value, sizeof(value)) != MPI_RET_OK) {
            UPGRADE_LOG(KLS_LOG_WARN, "Xml cfg key (%s) not inherit from R5 cfg.", VX_ESC(name));
        } else if (UpgradeCommonValueRefused(name, value, why, sizeof(why))) {
            // The element keeps its current text when the old value is refused. Marking the key as
            // named stops UpgradeNameOldKeysLeft from reporting it a second time.
            UpgradeNameRefusedValue(g_upgrade.oldCfgPath, R5KeyOf(name), name, value, why);
            UpgradeOldKeyNamed(R5KeyOf(name));
        } else {
            UpgradeSetNodeText(child, value);
            UpgradeOldKeyCarried(R5KeyOf(name));
        }
    }
    // The items the current XML lacks (a fresh installation's holds none) take the keys the old
    // file holds; an item neither holds stays unset, so its built-in default still applies.
    for (const UPGRADE_KEY_MAP_T &row : g_upgradeKeyMapTable) {
        char value[UPGRADE_VALUE_LEN] = {0};
        // Items already present were settled by the walk above, so a value refused there is not
        // tried again. FindR5Item is asked before GetR5Cfg so that a key the old file lacks does
        // not log an error.
        if (UIL_CfgFindChildElement(common, row.r8Key) != nullptr || FindR5Item(row.r5Key) == nullptr ||
            GetR5Cfg(row.r8Key, value, sizeof(value)) != MPI_RET_OK) {
            continue;
        }
        if (UpgradeCommonValueRefused(row.r8Key, value, why, sizeof(why))) {
            UpgradeNameRefusedValue(g_upgrade.oldCfgPath, row.r5Key, row.r8Key, value, why);
            // The section pointer goes in by address, so a section created for the first added
            // item also serves the later ones.
            UpgradeOldKeyNamed(row.r5Key);
        } else if (UpgradeAddCommonItem(&common, row.r8Key, value) != MPI_RET_OK) {
            UpgradeUnlockNewXml();
            return MPI_RET_FAIL;
        } else {
            UpgradeOldKeyCarried(row.r5Key);
        }
    }
    // Saving waits until both passes are done; an earlier failure returns without saving a partly
    // changed document.
    const MPI_RESULT_E ret = UpgradeSaveNewXml();
    UpgradeUnlockNewXml();
    return ret;
}

MPI_RESULT_E GetR5Cfg(const char *r8Key, char *value, uint32_t size)
{
    for (const UPGRADE_KEY_MAP_T &row : g_upgradeKeyMapTable) {
        if (strcmp(row.r8Key, r8Key) != 0) {
            continue;
        }
        const MPI_RESULT_E ret = GetR5CommonCfgValue(row.r5Key, value, size);
        if (ret != MPI_RET_OK) {
            UPGRADE_LOG(KLS_LOG_WARN, "R5 cfg key (%s) failed", VX_ESC(row.r5Key));
            return ret;
        }
        // Conversion works on the caller's copy, so the old context keeps its original text while
        // the check and any refusal message see the converted value.
        if (row.convert != nullptr) {
            row.convert(value);
        }
        return MPI_RET_OK;
    }
    return MPI_RET_FAIL;
}

MPI_RESULT_E GetR5CommonCfgValue(const char *key, char *value, uint32_t size)
{
    const UIL_PARAM_KEY_T *item = FindR5Item(key);
    if (item == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Not found key(%s)", VX_ESC(key));
        return MPI_RET_NOT_FOUND;
    }
    const size_t len = strlen(item->value);
    // The terminator needs room too: a value of 5 characters needs a size of at least 6. A longer
    // value is refused, not cut short.
    if (len >= size) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Value buffer size for key(%s) too small", VX_ESC(key));
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (memcpy_s(value, size, item->value, len + 1) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void TransLunTrespass(char *value)
{
    // The comparison must come before the write, since the result replaces the input in the same
    // buffer. Exactly "on" becomes "1" and any other text, "off" or "ON" alike, becomes "0". The
    // buffer must hold at least two bytes, the digit and its terminator.
    const unsigned on = strcmp(value, "on") == 0 ? 1U : 0U;
    if (snprintf_s(value, 2, 1, "%u", on) == -1) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Running snprintf_s fail");
    }
}

// The main file's rewrite from an older file: keys both files hold take the old value, old
// support-array rules the current file lacks are added, whole where this release takes their
// line, else rebuilt with the default driver, else left behind.
#include "cfgup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "uil_conf_check.h"
#include "uil_conf_io.h"
#include "util_bounded.h"
#include "util_conf_verdict.h"

const char *const g_upgradeVendorKeyTable[UPGRADE_VENDOR_KEY_COUNT] = {
    "ruler_name", "vendor_id", "product_id", "driver"};

namespace {

UIL_PARAM_ENTRY_T *EntryOf(UIL_CFG_LIST_T *link)
{
    return reinterpret_cast<UIL_PARAM_ENTRY_T *>(link);
}

const UIL_PARAM_KEY_T *FirstItem(const UIL_PARAM_ENTRY_T *entry)
{
    return entry->keys.next == &entry->keys ? nullptr
                                            : reinterpret_cast<const UIL_PARAM_KEY_T *>(entry->keys.next);
}

/* The pairs of a rule line that a rebuild does not keep as they stand: all but its first vendor
 * and product, as written (a second rule on the line is left behind whole). */
std::string PairsLeftBehind(const UIL_PARAM_ENTRY_T *rule)
{
    const std::vector<std::string> texts =
        rule->source != nullptr ? UIL_ConfSectionRuleTexts(rule->source) : std::vector<std::string>();
    std::string left;
    bool vendorKept = false;
    bool productKept = false;
    std::string_view body = texts.empty() ? std::string_view() : std::string_view(texts.front());
    while (!body.empty()) {
        const size_t cut = body.find_first_of(",;");
        std::string_view pair = body.substr(0, cut);
        body = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
        const size_t first = pair.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) {
            continue;
        }
        pair = pair.substr(first, pair.find_last_not_of(" \t\r") - first + 1);
        const std::string_view key = pair.substr(0, pair.find_first_of(" \t\r="));
        bool *kept = key == "vendor_id" ? &vendorKept : key == "product_id" ? &productKept : nullptr;
        if (kept != nullptr && !*kept) {
            *kept = true;
        } else {
            left.append(left.empty() ? "" : ", ").append(pair);
        }
    }
    return left;
}

/* An old rule that is not carried as its line stands is named in the log and on standard error
 * with the backup's path, its line and why: rebuilt, with the pairs the rebuild does not keep. */
void NameRebuilt(const UIL_PARAM_ENTRY_T *rule, const char *why)
{
    const std::string pairs = PairsLeftBehind(rule);
    const char *left = pairs.empty() ? "nothing" : pairs.c_str();
    UPGRADE_LOG(KLS_LOG_WARN,
                "Vendor cfg at line %u of %s not taken whole (%s): rebuilt from its vendor and product with "
                "driver %s, left behind: %s",
                rule->sourceLine, g_upgrade.oldCfgPath, why, UPGRADE_DEFAULT_DRIVER, left);
    (void)fprintf(stderr, "%s: the rule on line %u is not taken as it stands (%s): rebuilt from its vendor and "
                  "product with driver %s, left behind: %s\n",
                  g_upgrade.oldCfgPath, rule->sourceLine, why, UPGRADE_DEFAULT_DRIVER, left);
    (void)fflush(stderr);
}

/* ... or left behind, when not even its rebuild would be a rule this release takes. */
void NameLeftBehind(const UIL_PARAM_ENTRY_T *rule, const char *why, const char *fault)
{
    UPGRADE_LOG(KLS_LOG_WARN, "Vendor cfg at line %u of %s not taken whole (%s) and can't be rebuilt (%s), "
                "didn't inherit", rule->sourceLine, g_upgrade.oldCfgPath, why, fault);
    (void)fprintf(stderr, "%s: the rule on line %u is left behind: not taken as it stands (%s) nor rebuilt (%s)\n",
                  g_upgrade.oldCfgPath, rule->sourceLine, why, fault);
    (void)fflush(stderr);
}

/* The rule line rebuilt from the rule's vendor and product with the default driver (the rule must
 * name a driver of its own), ended by its line feed; false with why filled when the rule names no
 * vendor or no driver, or the rebuilt line would not be one this release takes. */
bool ComposeRebuiltRule(const UIL_PARAM_ENTRY_T *rule, std::string *line, char *why, size_t len)
{
    const UIL_PARAM_KEY_T *vendor = GetCfgItem(&rule->keys, "vendor_id");
    const UIL_PARAM_KEY_T *product = GetCfgItem(&rule->keys, "product_id");
    if (vendor == nullptr || GetCfgItem(&rule->keys, "driver") == nullptr) {
        (void)snprintf(why, len, "%s", vendor == nullptr ? "no usable vendor_id" : "no driver");
        return false;
    }
    char text[UPGRADE_LINE_LEN];
    const int n =
        product != nullptr
            ? snprintf(text, sizeof(text), "ruler_name = \"Ruler_%s_%s\", %s = \"%s\", %s = \"%s\", %s = \"%s\";\n",
                       vendor->value, product->value, "vendor_id", vendor->value, "product_id", product->value,
                       "driver", UPGRADE_DEFAULT_DRIVER)
            : snprintf(text, sizeof(text), "ruler_name = \"Ruler_%s_stub\", %s = \"%s\", %s = \"%s\";\n",
                       vendor->value, "vendor_id", vendor->value, "driver", UPGRADE_DEFAULT_DRIVER);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
        (void)snprintf(why, len, "%s", "longer than a line");
        return false;
    }
    if (UTIL_ConfRuleSourceFault(text, why, len)) {
        return false;
    }
    line->assign(text);
    return true;
}

}  // namespace

bool IsRuleCarriedWhole(const UIL_PARAM_ENTRY_T *rule, char *why, size_t len)
{
    if (rule->source == nullptr) {
        (void)snprintf(why, len, "%s", "not read from a file");
        return false;
    }
    return !UTIL_ConfRuleSourceFault(rule->source, why, len);
}

MPI_RESULT_E InheritVxCfg(void)
{
    if (INTF_UIL_SetConfFileNamePath(g_upgrade.cfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Set vx cfg file path failed");
        return MPI_RET_FAIL;
    }
    // Read and rewritten under the writers' lock, so no other writer's change is lost between.
    const int lock = UpgradeLockCfgFile();
    if (lock < 0) {
        return MPI_RET_FAIL;
    }
    // A file that cannot be parsed would be read as holding no settings and rewritten so.
    if (UIL_ConfCheckBeforeRewrite(g_upgrade.cfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Cfg file (%s) can't be parsed, didn't upgrade vx cfg",
                    g_upgrade.cfgPath);
        UIL_ConfLockRelease(lock);
        return MPI_RET_FAIL;
    }
    const int32_t read = INTF_UIL_EnumerateConfigStart(&g_upgrade.newCtx);
    if (read != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Analyze r5 cfg file failed");
        INTF_UIL_EnumerateConfigEnd(&g_upgrade.newCtx);
        UIL_ConfLockRelease(lock);
        return static_cast<MPI_RESULT_E>(read);
    }
    InheritOldCfg(&g_upgrade.oldCtx, &g_upgrade.newCtx);
    MPI_RESULT_E ret = MPI_RET_OK;
    if (WriteR8Cfg() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Write R8 cfg file failed");
        ret = MPI_RET_FAIL;
    }
    INTF_UIL_EnumerateConfigEnd(&g_upgrade.newCtx);
    UIL_ConfLockRelease(lock);
    return ret;
}

void InheritOldCfg(UIL_CFG_ENUM_T *oldCtx, UIL_CFG_ENUM_T *newCtx)
{
    // The next entry is taken first: the step may move the entry into the new context.
    for (UIL_CFG_LIST_T *at = oldCtx->common.next, *next = at->next; at != &oldCtx->common;
         at = next, next = at->next) {
        InheritCommonCfg(EntryOf(at), &newCtx->common);
    }
    for (UIL_CFG_LIST_T *at = oldCtx->vendor.next, *next = at->next; at != &oldCtx->vendor;
         at = next, next = at->next) {
        InheritVendorCfg(EntryOf(at), &newCtx->vendor);
    }
    for (UIL_CFG_LIST_T *at = newCtx->common.next; at != &newCtx->common; at = at->next) {
        EntryOf(at)->owner = newCtx;
    }
    for (UIL_CFG_LIST_T *at = newCtx->vendor.next; at != &newCtx->vendor; at = at->next) {
        EntryOf(at)->owner = newCtx;
    }
}

void InheritCommonCfg(UIL_PARAM_ENTRY_T *oldEntry, UIL_CFG_LIST_T *newList)
{
    for (UIL_CFG_LIST_T *at = newList->next; at != newList; at = at->next) {
        UIL_PARAM_ENTRY_T *found = EntryOf(at);
        if (!IsSameCommonKey(oldEntry, found)) {
            continue;
        }
        UIL_CfgListDel(&oldEntry->link);
        UIL_CfgListDel(&found->link);
        FreeCfgSection(found);
        UIL_CfgListAddTail(&oldEntry->link, newList);
        return;
    }
}

void InheritVendorCfg(UIL_PARAM_ENTRY_T *oldEntry, UIL_CFG_LIST_T *newList)
{
    for (UIL_CFG_LIST_T *at = newList->next; at != newList; at = at->next) {
        if (IsSameVendor(oldEntry, EntryOf(at))) {
            return;
        }
    }
    UIL_CfgListDel(&oldEntry->link);
    char why[UTIL_CONF_WHY_LEN];
    if (!IsRuleCarriedWhole(oldEntry, why, sizeof(why))) {
        // What this release would not take is left behind and never stops the other rules.
        std::string rebuilt;
        char fault[UTIL_CONF_WHY_LEN];
        if (!ComposeRebuiltRule(oldEntry, &rebuilt, fault, sizeof(fault))) {
            NameLeftBehind(oldEntry, why, fault);
            UIL_ParamEntryFree(oldEntry);
            return;
        }
        char *source = strdup(rebuilt.c_str());
        if (source == nullptr) {
            UPGRADE_LOG_CONDITION("(NULL == source)");
            UIL_ParamEntryFree(oldEntry);
            return;
        }
        NameRebuilt(oldEntry, why);
        FilterUnusedVendorKey(oldEntry);
        // From here on the rule is its rebuilt line, carried as it stands.
        free(oldEntry->source);
        oldEntry->source = source;
    }
    UIL_CfgListAddTail(&oldEntry->link, newList);
}

bool IsSameCommonKey(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    const UIL_PARAM_KEY_T *x = FirstItem(a);
    const UIL_PARAM_KEY_T *y = FirstItem(b);
    return x != nullptr && y != nullptr && strcmp(x->key, y->key) == 0;
}

bool IsSameKeyValue(const char *key, const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    const UIL_PARAM_KEY_T *x = GetCfgItem(&a->keys, key);
    const UIL_PARAM_KEY_T *y = GetCfgItem(&b->keys, key);
    if (x == nullptr || y == nullptr) {
        return x == y;
    }
    return strcmp(x->value, y->value) == 0;
}

bool IsSameVendor(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    return IsSameKeyValue("product_id", a, b) && IsSameKeyValue("vendor_id", a, b);
}

bool IsUsedVendorKey(const char *key)
{
    for (const char *used : g_upgradeVendorKeyTable) {
        if (strcmp(used, key) == 0) {
            return true;
        }
    }
    return false;
}

void FilterUnusedVendorKey(UIL_PARAM_ENTRY_T *rule)
{
    for (UIL_CFG_LIST_T *at = rule->keys.next, *next = at->next; at != &rule->keys;
         at = next, next = at->next) {
        UIL_PARAM_KEY_T *item = reinterpret_cast<UIL_PARAM_KEY_T *>(at);
        if (!IsUsedVendorKey(item->key)) {
            UIL_CfgListDel(&item->link);
            UIL_ParamKeyFree(item);
        }
    }
    UIL_PARAM_KEY_T *driver = GetCfgItem(&rule->keys, "driver");
    if (driver == nullptr) {
        return;
    }
    if (strncpy_s(driver->value, driver->valueLen, UPGRADE_DEFAULT_DRIVER,
                  strlen(UPGRADE_DEFAULT_DRIVER) + 1) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
    }
}

UIL_PARAM_KEY_T *GetCfgItem(const UIL_CFG_LIST_T *items, const char *key)
{
    for (UIL_CFG_LIST_T *at = items->next; at != items; at = at->next) {
        UIL_PARAM_KEY_T *item = reinterpret_cast<UIL_PARAM_KEY_T *>(at);
        if (strcmp(item->key, key) == 0) {
            return item;
        }
    }
    return nullptr;
}

void FreeCfgSection(UIL_PARAM_ENTRY_T *entry)
{
    UIL_ParamEntryFree(entry);
}

// The main file's rewrite from an older file: keys both files hold take the old value, old
// support-array rules the current file lacks (none there choosing the same LUNs) are added, whole
// where this release takes their line, else rebuilt with the default driver unless that would
// widen them, else left behind.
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
#include "vx_escape.h"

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

/* The "key = value" pairs of a rule's line as written, in order, each without its outer blanks:
 * those of its first rule and of any text after its first ';'. */
std::vector<std::string_view> RulePairs(std::string_view text)
{
    std::vector<std::string_view> pairs;
    while (!text.empty()) {
        const size_t cut = text.find_first_of(",;");
        std::string_view pair = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        const size_t first = pair.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) {
            pairs.push_back(pair.substr(first, pair.find_last_not_of(" \t\r") - first + 1));
        }
    }
    return pairs;
}

/* The meaning of a rule's source as the readers join it; empty without a source. */
std::string RuleText(const char *source)
{
    std::vector<std::string> texts = source != nullptr ? UIL_ConfSectionRuleTexts(source) : std::vector<std::string>();
    return texts.empty() ? std::string() : std::move(texts.front());
}

std::string_view PairKey(std::string_view pair)
{
    return pair.substr(0, pair.find_first_of(" \t\r="));
}

/* The pairs of a rule line that a rebuild does not keep as they stand: all but its first vendor
 * and product, as written (a second rule on the line is left behind whole). */
std::string PairsLeftBehind(const char *source)
{
    const std::string text = RuleText(source);
    std::string left;
    bool vendorKept = false;
    bool productKept = false;
    for (const std::string_view pair : RulePairs(text)) {
        const std::string_view key = PairKey(pair);
        bool *kept = key == "vendor_id" ? &vendorKept : key == "product_id" ? &productKept : nullptr;
        if (kept != nullptr && !*kept) {
            *kept = true;
        } else {
            left.append(left.empty() ? "" : ", ").append(pair);
        }
    }
    return left;
}

/* The keys that choose the LUNs a rule takes over. */
constexpr const char *kChoosingKeys[] = {"vendor_id", "product_id", "revision_id", "sn"};
constexpr size_t kChoosingKeyCount = sizeof(kChoosingKeys) / sizeof(kChoosingKeys[0]);

/* The key that narrows the first rule of a line to some LUNs of its vendor and product (sn or
 * revision_id, as written), or none. */
const char *NarrowingKey(const char *source)
{
    const std::string text = RuleText(source);
    for (const std::string_view pair : RulePairs(std::string_view(text).substr(0, text.find(';')))) {
        for (const char *key : {"sn", "revision_id"}) {
            if (PairKey(pair) == key) {
                return key;
            }
        }
    }
    return nullptr;
}

/* The values of the choosing keys as the rule's line writes them (without the quotes around a
 * value), the first of each key; a key the line does not hold stays absent. */
struct ChoosingValues {
    std::string value[kChoosingKeyCount];
    bool held[kChoosingKeyCount] = {};
};

ChoosingValues ChoosingValuesOf(const UIL_PARAM_ENTRY_T *rule)
{
    ChoosingValues out;
    const std::string text = RuleText(rule->source);
    for (const std::string_view pair : RulePairs(text)) {
        const std::string_view key = PairKey(pair);
        for (size_t i = 0; i < kChoosingKeyCount; ++i) {
            if (key != kChoosingKeys[i] || out.held[i]) {
                continue;
            }
            const size_t eq = pair.find('=');
            std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            const size_t first = value.find_first_not_of(" \t\r");
            value = first == std::string_view::npos ? std::string_view() : value.substr(first);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            out.value[i] = std::string(value);
            out.held[i] = true;
        }
    }
    return out;
}

/* An old rule that is not carried as its line stands is named in the log and on standard error
 * with the backup's path, its line and why: rebuilt, with the pairs of its line as it stood in the
 * backup that the rebuild does not keep. */
void NameRebuilt(const UIL_PARAM_ENTRY_T *rule, const char *oldSource, const char *why)
{
    const std::string pairs = PairsLeftBehind(oldSource);
    const char *left = pairs.empty() ? "nothing" : pairs.c_str();
    UPGRADE_LOG(KLS_LOG_WARN,
                "Vendor cfg at line %u of %s not taken whole (%s): rebuilt from its vendor and product with "
                "driver %s, left behind: %s",
                rule->sourceLine, VX_ESC(g_upgrade.oldCfgPath), VX_ESC(why), UPGRADE_DEFAULT_DRIVER, VX_ESC(left));
    (void)fprintf(stderr, "%s: the rule on line %u is not taken as it stands (%s): rebuilt from its vendor and "
                  "product with driver %s, left behind: %s\n",
                  g_upgrade.oldCfgPath, rule->sourceLine, why, UPGRADE_DEFAULT_DRIVER, left);
    (void)fflush(stderr);
}

/* ... or left behind, when not even its rebuild would be a rule this release takes. */
void NameLeftBehind(const UIL_PARAM_ENTRY_T *rule, const char *why, const char *fault)
{
    UPGRADE_LOG(KLS_LOG_WARN, "Vendor cfg at line %u of %s not taken whole (%s) and can't be rebuilt (%s), "
                "didn't inherit", rule->sourceLine, VX_ESC(g_upgrade.oldCfgPath), VX_ESC(why), VX_ESC(fault));
    (void)fprintf(stderr, "%s: the rule on line %u is left behind: not taken as it stands (%s) nor rebuilt (%s)\n",
                  g_upgrade.oldCfgPath, rule->sourceLine, why, fault);
    (void)fflush(stderr);
}

/* An old rule that is not carried since a rule already there chooses the same LUNs is named in the
 * log and on standard error with the backup's path, its line and the file and line of that rule;
 * one to be rebuilt also with why it is not taken as it stands. */
void NameHeld(const UIL_PARAM_ENTRY_T *rule, const char *why, const UIL_PARAM_ENTRY_T *held)
{
    // Only the old rules carried before this one share its context; the others are the current file's.
    const char *heldIn = held->owner == rule->owner ? g_upgrade.oldCfgPath : g_upgrade.cfgPath;
    char rebuilt[UTIL_CONF_WHY_LEN + 64] = "";
    if (why != nullptr) {
        (void)snprintf(rebuilt, sizeof(rebuilt), "not taken as it stands (%s), and ", why);
    }
    const char *as = why != nullptr ? " as its rebuild from its vendor and product" : "";
    UPGRADE_LOG(KLS_LOG_WARN, "Vendor cfg at line %u of %s not carried: %s%s line %u holds a rule of the same "
                "vendor_id, product_id, revision_id and sn%s",
                rule->sourceLine, VX_ESC(g_upgrade.oldCfgPath), VX_ESC(rebuilt), VX_ESC(heldIn), held->sourceLine,
                VX_ESC(as));
    (void)fflush(stdout);
    (void)fprintf(stderr, "%s: the rule on line %u is not carried: %s%s line %u holds a rule of the same vendor_id, "
                  "product_id, revision_id and sn%s\n", g_upgrade.oldCfgPath, rule->sourceLine, rebuilt, heldIn,
                  held->sourceLine, as);
    (void)fflush(stderr);
}

/* Whether two rules stand as the same line, whatever ends it: nothing of the old one is lost. */
bool IsSameRuleLine(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    const auto body = [](const char *source) {
        std::string_view text = source != nullptr ? std::string_view(source) : std::string_view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        return text;
    };
    return a->source != nullptr && b->source != nullptr && body(a->source) == body(b->source);
}

/* The rule line rebuilt from the rule's vendor and product with the default driver (the rule must
 * name a driver of its own), ended by its line feed; false with why filled when the rule is
 * narrowed by sn or revision_id (its rebuild would take over every LUN of its vendor and product,
 * which it never did on its own), names no vendor or no driver, or the rebuilt line would not be
 * one this release takes. */
bool ComposeRebuiltRule(const UIL_PARAM_ENTRY_T *rule, std::string *line, char *why, size_t len)
{
    if (const char *narrowing = NarrowingKey(rule->source); narrowing != nullptr) {
        (void)snprintf(why, len, "narrowed by %s, which a rebuild from its vendor and product would drop", narrowing);
        return false;
    }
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
                    VX_ESC(g_upgrade.cfgPath));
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
    UpgradeNameOldKeysLeft();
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
        UpgradeOldKeyCarried(FirstItem(oldEntry)->key);
        return;
    }
}

void InheritVendorCfg(UIL_PARAM_ENTRY_T *oldEntry, UIL_CFG_LIST_T *newList)
{
    // What this release would not take is rebuilt or left behind, and never stops the other rules.
    char why[UTIL_CONF_WHY_LEN];
    const bool whole = IsRuleCarriedWhole(oldEntry, why, sizeof(why));
    char *oldSource = nullptr;
    if (!whole) {
        std::string rebuilt;
        char fault[UTIL_CONF_WHY_LEN];
        if (!ComposeRebuiltRule(oldEntry, &rebuilt, fault, sizeof(fault))) {
            NameLeftBehind(oldEntry, why, fault);
            UIL_CfgListDel(&oldEntry->link);
            UIL_ParamEntryFree(oldEntry);
            return;
        }
        char *source = strdup(rebuilt.c_str());
        if (source == nullptr) {
            UPGRADE_LOG_CONDITION("(NULL == source)");
            UIL_CfgListDel(&oldEntry->link);
            UIL_ParamEntryFree(oldEntry);
            return;
        }
        // From here on the rule is its rebuilt line: matched, and carried, as that stands.
        oldSource = oldEntry->source;
        oldEntry->source = source;
    }
    // A rule that chooses the same LUNs as one already there is not added beside it; it stays with
    // the old context, which frees it.
    for (UIL_CFG_LIST_T *at = newList->next; at != newList; at = at->next) {
        const UIL_PARAM_ENTRY_T *held = EntryOf(at);
        if (IsSameVendor(oldEntry, held)) {
            if (!whole || !IsSameRuleLine(oldEntry, held)) {
                NameHeld(oldEntry, whole ? nullptr : why, held);
            }
            free(oldSource);
            return;
        }
    }
    UIL_CfgListDel(&oldEntry->link);
    if (!whole) {
        NameRebuilt(oldEntry, oldSource, why);
        free(oldSource);
    }
    UIL_CfgListAddTail(&oldEntry->link, newList);
}

bool IsSameCommonKey(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    const UIL_PARAM_KEY_T *x = FirstItem(a);
    const UIL_PARAM_KEY_T *y = FirstItem(b);
    return x != nullptr && y != nullptr && strcmp(x->key, y->key) == 0;
}

bool IsSameVendor(const UIL_PARAM_ENTRY_T *a, const UIL_PARAM_ENTRY_T *b)
{
    const ChoosingValues x = ChoosingValuesOf(a);
    const ChoosingValues y = ChoosingValuesOf(b);
    for (size_t i = 0; i < kChoosingKeyCount; ++i) {
        if (x.held[i] != y.held[i] || (x.held[i] && x.value[i] != y.value[i])) {
            return false;
        }
    }
    return true;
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

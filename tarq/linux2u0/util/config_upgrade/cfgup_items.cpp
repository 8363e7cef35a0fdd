// The values carried into the common items, checked by the user configuration's item table.
#include "cfgup_items.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "uil_usercfg_items.h"

// Both functions look the name up among the common-type rows alone, so an item the table holds
// only under another object type counts as unknown here.
bool UpgradeIsCommonItem(const char *name)
{
    return UIL_CfgGetItemByName(name, UIL_CFG_OBJ_TYPE_COMMON) != nullptr;
}

bool UpgradeCommonValueRefused(const char *item, const char *value, char *why, size_t len)
{
    const UIL_CFG_ITEM_T *row = UIL_CfgGetItemByName(item, UIL_CFG_OBJ_TYPE_COMMON);
    if (row == nullptr) {
        (void)snprintf(why, len, "%s", "no host-wide item");
        return true;
    }
    // UIL_CfgCheckItemValue alone decides. The branches below only word the reason, and length
    // comes first, so an overlong value is reported as such whatever its item's kind.
    if (UIL_CfgCheckItemValue(value, row)) {
        return false;
    }
    if (strlen(value) > UIL_CFG_VALUE_MAX_LEN) {
        (void)snprintf(why, len, "longer than %d characters", UIL_CFG_VALUE_MAX_LEN);
    } else if (row->enKind == UIL_PARAM_KIND_DIGITAL) {
        (void)snprintf(why, len, "not a number from %u to %u", row->uiMin, row->uiMax);
    } else {
        std::string words;
        // The word list ends at its first null entry.
        for (const char *word : row->apcWords) {
            if (word == nullptr) {
                break;
            }
            words.append(words.empty() ? "" : ", ").append(word);
        }
        (void)snprintf(why, len, "not one of %s", words.c_str());
    }
    return true;
}

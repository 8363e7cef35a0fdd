// The "[common]" keys of the backup main file as every reader takes them (by logical lines, each
// key from the line the driver runs with), the old context's common entries made from them, and
// every key that the upgrade does not carry named with its value, its line and why.
#include "cfgup.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "uil_conf_io.h"
#include "util_bounded.h"
#include "util_conf_lines.h"
#include "vx_escape.h"

namespace {

const UIL_CFG_PARAM_T *LibraryRow(const std::string &key)
{
    for (const UIL_CFG_PARAM_T &row : g_uilCommonParamTable) {
        if (key == row.key) {
            return &row;
        }
    }
    return nullptr;
}

const KCF_PROPERTY_T *DriverRow(const std::string &key)
{
    for (const KCF_PROPERTY_T &row : g_stKCFCommonProperty) {
        if (key == row.key) {
            return &row;
        }
    }
    return nullptr;
}

// Why the driver keeps no line of a key it checks.
std::string ReaderRefusal(const KCF_PROPERTY_T *row)
{
    if (row->kind == KCF_PROPERTY_NUMBER) {
        return "not a number from " + std::to_string(row->min) + " to " + std::to_string(row->max);
    }
    std::string words;
    for (const char *word : row->words) {
        if (word != nullptr) {
            words.append(words.empty() ? "" : ", ").append(word);
        }
    }
    return "not one of " + words;
}

UPGRADE_OLD_KEY_T *FindOldKey(const char *key)
{
    for (UPGRADE_OLD_KEY_T &old : g_upgrade.oldKeys) {
        if (old.key == key) {
            return &old;
        }
    }
    return nullptr;
}

// The key's record as the old file's key lines give it: taken from the line the driver keeps, or
// with why no line of it is carried.
UPGRADE_OLD_KEY_T ReadOldKey(const std::vector<UTIL_CONF_KEY_LINE_T> &keys, const UTIL_CONF_KEY_LINE_T &first)
{
    UPGRADE_OLD_KEY_T old = {first.key, first.value, first.first, "", false, false};
    const KCF_PROPERTY_T *driver = DriverRow(first.key);
    if (driver == nullptr) {
        old.why = "not a known key";
    } else if (LibraryRow(first.key) == nullptr) {
        old.why = "not a key the rewrite of " VX_CONF_FILE_PATH " carries";
    } else if (const UTIL_CONF_KEY_LINE_T *taken = UTIL_ConfDriverKeyLine(keys, first.key); taken != nullptr) {
        old.value = taken->value;
        old.line = taken->first;
    } else {
        old.why = "a value its reader would not take (" + ReaderRefusal(driver) + ")";
    }
    return old;
}

// The old context's common entries, in key table order: one per key the old file holds with a
// value its reader takes, with that value.
MPI_RESULT_E FillOldCommon(UIL_CFG_ENUM_T *ctx)
{
    while (!UIL_CfgListEmpty(&ctx->common)) {
        UIL_PARAM_ENTRY_T *entry = reinterpret_cast<UIL_PARAM_ENTRY_T *>(ctx->common.next);
        UIL_CfgListDel(&entry->link);
        UIL_ParamEntryFree(entry);
    }
    for (const UIL_CFG_PARAM_T &row : g_uilCommonParamTable) {
        const UPGRADE_OLD_KEY_T *old = FindOldKey(row.key);
        if (old == nullptr || !old->why.empty()) {
            continue;
        }
        UIL_PARAM_ENTRY_T *entry = UIL_ParamEntryAlloc();
        UIL_PARAM_KEY_T *item = entry != nullptr ? UIL_ParamKeyAlloc() : nullptr;
        if (item == nullptr || strcpy_s(item->key, item->keyLen, row.key) != EOK ||
            strcpy_s(item->value, item->valueLen, old->value.c_str()) != EOK) {
            UPGRADE_LOG_CONDITION("(EOK != iErrno)");
            UIL_ParamKeyFree(item);
            UIL_ParamEntryFree(entry);
            return MPI_RET_FAIL;
        }
        entry->owner = ctx;
        UIL_CfgListAddTail(&item->link, &entry->keys);
        UIL_CfgListAddTail(&entry->link, &ctx->common);
    }
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E UpgradeReadOldKeys(void)
{
    g_upgrade.oldKeys.clear();
    std::string content;
    if (!UIL_ConfReadAll(g_upgrade.oldCfgPath, content)) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Read old cfg file (%s) failed", VX_ESC(g_upgrade.oldCfgPath));
        return MPI_RET_FAIL;
    }
    const std::vector<UTIL_CONF_KEY_LINE_T> keys = UTIL_ConfCommonKeyLines(content);
    for (const UTIL_CONF_KEY_LINE_T &line : keys) {
        if (FindOldKey(line.key.c_str()) == nullptr) {
            g_upgrade.oldKeys.push_back(ReadOldKey(keys, line));
        }
    }
    // A line of a known key that a backslash joins to another line, or that never ends, is read by
    // no reader; it is named, unless the key is read from another line.
    for (const UTIL_CONF_KEY_MISSED_T &missed : UTIL_ConfCommonKeyLinesMissed(content)) {
        if (DriverRow(missed.key.key) == nullptr || FindOldKey(missed.key.key.c_str()) != nullptr) {
            continue;
        }
        UPGRADE_OLD_KEY_T old = {missed.key.key, missed.key.value, missed.key.first, "", false, false};
        old.why = missed.joinedTo != 0 ? "joined to line " + std::to_string(missed.joinedTo) + " by a backslash"
                                       : std::string("a line that never ends");
        g_upgrade.oldKeys.push_back(std::move(old));
    }
    std::stable_sort(g_upgrade.oldKeys.begin(), g_upgrade.oldKeys.end(),
                     [](const UPGRADE_OLD_KEY_T &a, const UPGRADE_OLD_KEY_T &b) { return a.line < b.line; });
    return FillOldCommon(&g_upgrade.oldCtx);
}

void UpgradeOldKeyCarried(const char *key)
{
    UPGRADE_OLD_KEY_T *old = FindOldKey(key);
    if (old != nullptr) {
        old->carried = true;
    }
}

void UpgradeOldKeyNamed(const char *key)
{
    UPGRADE_OLD_KEY_T *old = FindOldKey(key);
    if (old != nullptr) {
        old->named = true;
    }
}

void UpgradeNameOldKeysLeft(void)
{
    for (UPGRADE_OLD_KEY_T &old : g_upgrade.oldKeys) {
        if (old.carried || old.named) {
            continue;
        }
        // A key read as it stands is carried only where the current main file holds it.
        const std::string why = !old.why.empty() ? old.why : VX_CONF_FILE_PATH " holds no value of it to replace";
        UPGRADE_LOG(KLS_LOG_WARN, "Cfg key (%s) value (%s) at line %u of %s not carried: %s",
                    VX_ESC(old.key.c_str()), VX_ESC(old.value.c_str()), old.line, VX_ESC(g_upgrade.oldCfgPath),
                    VX_ESC(why.c_str()));
        (void)fflush(stdout);
        (void)fprintf(stderr, "%s: the key %s = \"%s\" on line %u is not carried: %s\n", g_upgrade.oldCfgPath,
                      old.key.c_str(), old.value.c_str(), old.line, why.c_str());
        (void)fflush(stderr);
        old.named = true;
    }
}

// The rewritten main file: "[common]", one line per common entry, "[vendors]", one line per rule
// that names a vendor and a driver; no comments, no blank lines. It is written into a new file
// that replaces the current one only when complete.
#include "cfgup.h"

#include <errno.h>
#include <string.h>

#include "util_bounded.h"

namespace {

// The section line in the line buffer; false when it cannot be formatted.
bool FormatSectionLine(const char *section)
{
    return memset_s(g_upgrade.line, sizeof(g_upgrade.line), 0, sizeof(g_upgrade.line)) == EOK &&
           snprintf_s(g_upgrade.line, sizeof(g_upgrade.line), sizeof(g_upgrade.line) - 1, "%s\n",
                      section) != -1;
}

}  // namespace

MPI_RESULT_E WriteR8Cfg(void)
{
    UIL_FILE_REPLACE_T file;
    if (UIL_FileReplaceOpen(&file, g_upgrade.cfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Open vx.conf file (%s) for write failed", g_upgrade.cfgPath);
        return MPI_RET_FAIL;
    }
    bool ok = FormatSectionLine(VX_CONF_SECTION_COMMON);
    if (ok && WriteOneLine(g_upgrade.line, &file) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Write %s failed", VX_CONF_SECTION_COMMON);
        ok = false;
    }
    const UIL_CFG_LIST_T *common = &g_upgrade.newCtx.common;
    for (const UIL_CFG_LIST_T *at = common->next; ok && at != common; at = at->next) {
        ok = WriteR8CommonCfg(reinterpret_cast<const UIL_PARAM_ENTRY_T *>(at), &file) == MPI_RET_OK;
    }
    ok = ok && FormatSectionLine(VX_CONF_SECTION_VENDORS);
    if (ok && WriteOneLine(g_upgrade.line, &file) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Write %s failed", VX_CONF_SECTION_VENDORS);
        ok = false;
    }
    const UIL_CFG_LIST_T *vendor = &g_upgrade.newCtx.vendor;
    for (const UIL_CFG_LIST_T *at = vendor->next; ok && at != vendor; at = at->next) {
        ok = WriteR8VendorCfg(reinterpret_cast<const UIL_PARAM_ENTRY_T *>(at), &file) == MPI_RET_OK;
    }
    if (!ok) {
        UIL_FileReplaceAbort(&file);
        return MPI_RET_FAIL;
    }
    if (UIL_FileReplaceCommit(&file) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Replace vx.conf file (%s) failed: %s", g_upgrade.cfgPath,
                    strerror(errno));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E WriteR8CommonCfg(const UIL_PARAM_ENTRY_T *entry, UIL_FILE_REPLACE_T *file)
{
    if (entry->keys.next == &entry->keys) {
        return MPI_RET_OK;
    }
    const UIL_PARAM_KEY_T *item = reinterpret_cast<const UIL_PARAM_KEY_T *>(entry->keys.next);
    if (memset_s(g_upgrade.line, sizeof(g_upgrade.line), 0, sizeof(g_upgrade.line)) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    if (snprintf_s(g_upgrade.line, sizeof(g_upgrade.line), sizeof(g_upgrade.line) - 1, "%s = %s;\n",
                   item->key, item->value) == -1) {
        UPGRADE_LOG_CONDITION("(-1 == iErrno)");
        return MPI_RET_FAIL;
    }
    return WriteOneLine(g_upgrade.line, file);
}

MPI_RESULT_E WriteR8VendorCfg(const UIL_PARAM_ENTRY_T *entry, UIL_FILE_REPLACE_T *file)
{
    const UIL_PARAM_KEY_T *vendor = GetCfgItem(&entry->keys, "vendor_id");
    const UIL_PARAM_KEY_T *product = GetCfgItem(&entry->keys, "product_id");
    const UIL_PARAM_KEY_T *driver = GetCfgItem(&entry->keys, "driver");
    if (vendor == nullptr || driver == nullptr) {
        UPGRADE_LOG(KLS_LOG_WARN, "%s.", "Vendor or driver of one vendor cfg invalid, didn't inherit");
        return MPI_RET_OK;
    }
    if (memset_s(g_upgrade.line, sizeof(g_upgrade.line), 0, sizeof(g_upgrade.line)) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    int len;
    if (product != nullptr) {
        len = snprintf_s(g_upgrade.line, sizeof(g_upgrade.line), sizeof(g_upgrade.line) - 1,
                         "ruler_name = \"Ruler_%s_%s\", %s = \"%s\", %s = \"%s\", %s = \"%s\";\n",
                         vendor->value, product->value, "vendor_id", vendor->value, "product_id",
                         product->value, "driver", driver->value);
    } else {
        len = snprintf_s(g_upgrade.line, sizeof(g_upgrade.line), sizeof(g_upgrade.line) - 1,
                         "ruler_name = \"Ruler_%s_stub\", %s = \"%s\", %s = \"%s\";\n", vendor->value,
                         "vendor_id", vendor->value, "driver", driver->value);
    }
    if (len == -1) {
        UPGRADE_LOG_CONDITION("(-1 == iErrno)");
        return MPI_RET_FAIL;
    }
    return WriteOneLine(g_upgrade.line, file);
}

MPI_RESULT_E WriteOneLine(const char *line, UIL_FILE_REPLACE_T *file)
{
    if (UIL_FileReplaceWrite(file, line, strlen(line)) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Write (%s) to vx.conf file failed", line);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

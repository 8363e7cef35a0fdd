// The rewritten main file: "[common]", one line per common entry, "[vendors]", one line per rule
// as its line stands; no comments, no blank lines. The whole content is checked before it is
// written into a new file that replaces the current one only when complete.
#include "cfgup.h"

#include <errno.h>
#include <string.h>

#include "uil_conf_check.h"
#include "util_bounded.h"
#include "util_conf_verdict.h"
#include "vx_escape.h"

namespace {

// The section line in the line buffer; false when it cannot be formatted.
bool FormatSectionLine(const char *section)
{
    return memset_s(g_upgrade.line, sizeof(g_upgrade.line), 0, sizeof(g_upgrade.line)) == EOK &&
           snprintf_s(g_upgrade.line, sizeof(g_upgrade.line), sizeof(g_upgrade.line) - 1, "%s\n",
                      section) != -1;
}

// The rules as one would read them back: each carried line read alone, each rebuilt line as made.
void AddRuleTexts(std::string_view lines, UPGRADE_CFG_OUT_T *out)
{
    for (std::string &rule : UIL_ConfSectionRuleTexts(lines)) {
        out->rules.push_back(std::move(rule));
    }
}

// The composed lines through a new file that replaces the main file when all are in.
MPI_RESULT_E WriteOut(const UPGRADE_CFG_OUT_T &out)
{
    UIL_FILE_REPLACE_T file;
    if (UIL_FileReplaceOpen(&file, g_upgrade.cfgPath) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Open vx.conf file (%s) for write failed", VX_ESC(g_upgrade.cfgPath));
        return MPI_RET_FAIL;
    }
    for (const std::string &line : out.lines) {
        if (UIL_FileReplaceWrite(&file, line.data(), line.size()) != MPI_RET_OK) {
            UPGRADE_LOG(KLS_LOG_ERROR, "Write (%s) to vx.conf file failed", VX_ESC(line.c_str()));
            UIL_FileReplaceAbort(&file);
            return MPI_RET_FAIL;
        }
    }
    if (UIL_FileReplaceCommit(&file) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Replace vx.conf file (%s) failed: %s", VX_ESC(g_upgrade.cfgPath),
                    strerror(errno));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E WriteR8Cfg(void)
{
    UPGRADE_CFG_OUT_T out;
    bool ok = FormatSectionLine(VX_CONF_SECTION_COMMON) && WriteOneLine(g_upgrade.line, &out) == MPI_RET_OK;
    const UIL_CFG_LIST_T *common = &g_upgrade.newCtx.common;
    for (const UIL_CFG_LIST_T *at = common->next; ok && at != common; at = at->next) {
        ok = WriteR8CommonCfg(reinterpret_cast<const UIL_PARAM_ENTRY_T *>(at), &out) == MPI_RET_OK;
    }
    ok = ok && FormatSectionLine(VX_CONF_SECTION_VENDORS) && WriteOneLine(g_upgrade.line, &out) == MPI_RET_OK;
    const UIL_CFG_LIST_T *vendor = &g_upgrade.newCtx.vendor;
    for (const UIL_CFG_LIST_T *at = vendor->next; ok && at != vendor; at = at->next) {
        ok = WriteR8VendorCfg(reinterpret_cast<const UIL_PARAM_ENTRY_T *>(at), &out) == MPI_RET_OK;
    }
    if (!ok) {
        return MPI_RET_FAIL;
    }
    std::string content;
    for (const std::string &line : out.lines) {
        content += line;
    }
    // What every reader would take from the new file must be what was composed, before any of it
    // is written.
    if (UIL_ConfCheckBeforeWrite(g_upgrade.cfgPath, content, out.rules) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "vx.conf file (%s) would not read back as composed, not written",
                    VX_ESC(g_upgrade.cfgPath));
        return MPI_RET_FAIL;
    }
    return WriteOut(out);
}

MPI_RESULT_E WriteR8CommonCfg(const UIL_PARAM_ENTRY_T *entry, UPGRADE_CFG_OUT_T *out)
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
    return WriteOneLine(g_upgrade.line, out);
}

MPI_RESULT_E WriteR8VendorCfg(const UIL_PARAM_ENTRY_T *entry, UPGRADE_CFG_OUT_T *out)
{
    // Every rule here is carried as its line stands: the current file passed the verdict, and an
    // old rule was rebuilt or left behind when it was inherited.
    char why[UTIL_CONF_WHY_LEN];
    if (!IsRuleCarriedWhole(entry, why, sizeof(why))) {
        UPGRADE_LOG(KLS_LOG_WARN, "Vendor cfg not taken whole (%s), didn't inherit.", VX_ESC(why));
        return MPI_RET_OK;
    }
    std::string line(entry->source);
    if (line.back() != '\n') {
        line += '\n';
    }
    AddRuleTexts(line, out);
    out->lines.push_back(std::move(line));
    return MPI_RET_OK;
}

MPI_RESULT_E WriteOneLine(const char *line, UPGRADE_CFG_OUT_T *out)
{
    out->lines.emplace_back(line);
    return MPI_RET_OK;
}

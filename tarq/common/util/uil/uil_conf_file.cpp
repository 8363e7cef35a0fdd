// Common keys in the main configuration file: the reader, the line rewriter and the write of one
// key through the backup copy.
#include "uil_conf_file.h"

#include "uil_conf_check.h"
#include "uil_conf_common.h"
#include "uil_conf_io.h"
#include "uil_conf_line.h"
#include "util_bounded.h"
#include "vx_escape.h"

#include <string.h>

#include <algorithm>

namespace {

/* Physical lines are interpreted on their first 510 characters, by the reader and the rewriter
 * alike. */
constexpr uint32_t kReadPiece = UIL_CONF_LINE_LEN - 1;

/* Cleans the first 510 characters of a line (its line feed excluded) into buf. */
bool CleanLine(std::string_view line, char *buf, uint32_t len, int32_t mode)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    const size_t n = line.size() < kReadPiece - 1 ? line.size() : kReadPiece - 1;
    if (memset_s(buf, len, 0, len) != EOK || (n > 0 && memcpy_s(buf, len, line.data(), n) != EOK)) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    return UIL_CfgLineFilter(buf, mode) == MPI_RET_OK;
}

/* The key of a cleaned line: the text before its first "=", or the whole line. */
std::string_view KeyToken(const char *cleaned)
{
    const char *eq = strchr(cleaned, '=');
    return eq == nullptr ? std::string_view(cleaned) : std::string_view(cleaned, eq - cleaned);
}

bool IsSection(std::string_view line, const char *header)
{
    char buf[UIL_CONF_LINE_LEN];
    return CleanLine(line, buf, sizeof(buf), UIL_CFG_FILTER_KEY) && strcmp(buf, header) == 0;
}

/* Content with a new key line at the end of the [common] section: before the "[vendors]" line
 * that follows "[common]", else at the end. A file without "[common]" is refused by the check
 * before any rewrite; it gets no line here either. */
bool AddCommonParam(const std::string &in, const UIL_CFG_PARAM_T *row, const char *value,
                    std::string &out, uint32_t *written)
{
    char line[UIL_CONF_LINE_LEN];
    if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%s = \"%s\";\n", row->key, value) == -1) {
        UIL_CONF_LOG_CONDITION("iErrno == -1");
        return false;
    }
    size_t insertAt = std::string::npos;
    bool inCommon = false;
    for (size_t pos = 0; pos < in.size();) {
        const size_t nl = in.find('\n', pos);
        const size_t end = nl == std::string::npos ? in.size() : nl + 1;
        const std::string_view cur(in.data() + pos, end - pos);
        if (!inCommon && IsSection(cur, VX_CONF_SECTION_COMMON)) {
            inCommon = true;
            insertAt = in.size();
        } else if (inCommon && IsSection(cur, VX_CONF_SECTION_VENDORS)) {
            insertAt = pos;
            break;
        }
        pos = end;
    }
    if (insertAt == std::string::npos) {
        UIL_LOG(KLS_LOG_ERROR, "%s: no %s section.", __func__, VX_CONF_SECTION_COMMON);
        return false;
    }
    out = in.substr(0, insertAt);
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    *written = static_cast<uint32_t>(std::count(out.begin(), out.end(), '\n')) + 1;
    out += line;
    out += in.substr(insertAt);
    return true;
}

/* Whether the file already holds the value where every reader takes it: then nothing is written.
 * A value only the library reads (a line a backslash joins to a comment) is written again, and the
 * check of what is written names why that cannot be done. */
bool AlreadyHolds(const UIL_CFG_PARAM_T *row, const char *value)
{
    std::string content;
    return UIL_IsKeyValueSameInConfigFile(row, value) && UIL_ConfReadAll(UIL_GetConfFilePath(), content) &&
           UIL_ConfKeyReadsAs(content, row, value);
}

}  // namespace

bool UIL_IsCommonParamLine(const UIL_CFG_PARAM_T *row, std::string_view line)
{
    if (row == nullptr) {
        return false;
    }
    char buf[UIL_CONF_LINE_LEN];
    if (!CleanLine(line, buf, sizeof(buf), UIL_CFG_FILTER_KEY)) {
        return false;
    }
    const std::string_view key = KeyToken(buf);
    return !key.empty() && key == row->key;
}

MPI_RESULT_E UIL_GetCommonParamValueFromCfg(const UIL_CFG_PARAM_T *row, char *buf, uint32_t len)
{
    if (row == nullptr || buf == nullptr || len == 0) {
        return MPI_RET_FAIL;
    }
    FILE *f = UIL_ConfOpenRead(UIL_GetConfFilePath());
    if (f == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Fail to open file %s!", "UIL_GetCommonParamValueFromCfg",
                VX_ESC(UIL_GetConfFilePath()));
        return MPI_RET_FAIL;
    }
    char line[UIL_CONF_LINE_LEN];
    MPI_RESULT_E ret = MPI_RET_FAIL;
    while (ret != MPI_RET_OK && UIL_ReadPhysicalLine(line, kReadPiece, f)) {
        if (UIL_CfgLineFilter(line, UIL_CFG_FILTER_KEY) != MPI_RET_OK || line[0] == '\0') {
            continue;
        }
        const std::string_view key = KeyToken(line);
        if (key.empty() || key != row->key) {
            continue;
        }
        const char *value = line[key.size()] == '=' ? line + key.size() + 1 : "";
        if (!INTF_UIL_IsParamValueValid(row, value)) {
            continue;
        }
        if (memset_s(buf, len, 0, len) != EOK || strncpy_s(buf, len, value, len - 1) != EOK) {
            UIL_CONF_LOG_CONDITION("iErrno != EOK");
            break;
        }
        ret = MPI_RET_OK;
    }
    (void)fclose(f);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s: match failed", "UIL_GetCommonParamValueFromCfg");
    }
    return ret;
}

int32_t UIL_MatchAndModifyCommonParam(const UIL_CFG_PARAM_T *row, const char *value,
                                      std::string_view line, std::string &out)
{
    if (row == nullptr || value == nullptr) {
        return 0;
    }
    char cleaned[UIL_CONF_LINE_LEN];
    if (!CleanLine(line, cleaned, sizeof(cleaned), UIL_CFG_FILTER_KEY)) {
        return 0;
    }
    const std::string_view key = KeyToken(cleaned);
    if (key.empty() || key != row->key) {
        return 0;
    }
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    const size_t semi = line.find(';');
    const std::string_view before = semi == std::string_view::npos ? line : line.substr(0, semi);
    const std::string_view rest =
        semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    if (key.size() > before.size()) {
        return 0; /* a ';' inside the key: the line is left as it is */
    }
    char head[UIL_CONF_LINE_LEN];
    if (snprintf_s(head, sizeof(head), sizeof(head) - 1, "%s = \"%s\";", row->key, value) == -1) {
        UIL_CONF_LOG_CONDITION("iErrno == -1");
        return 0;
    }
    out += head;
    out += rest;
    out += '\n';
    return 1;
}

bool UIL_ModifyCommonParamToCfgFile(const UIL_CFG_PARAM_T *row, const char *value)
{
    if (row == nullptr || value == nullptr) {
        return false;
    }
    std::string in;
    if (!UIL_ConfReadAll(UIL_GetConfFilePath(), in)) {
        printf("Fail to open file %s!\n", UIL_GetConfFilePath());
        return false;
    }
    std::string out;
    uint32_t written = 0; /* the physical line the key is written on */
    uint32_t number = 0;
    for (size_t pos = 0; pos < in.size();) {
        const size_t nl = in.find('\n', pos);
        const size_t end = nl == std::string::npos ? in.size() : nl + 1;
        const std::string_view line(in.data() + pos, end - pos);
        ++number;
        if (written != 0 || UIL_MatchAndModifyCommonParam(row, value, line, out) != 1) {
            out += line;
        } else {
            written = number;
        }
        pos = end;
    }
    if (written == 0 && !AddCommonParam(in, row, value, out, &written)) {
        return false;
    }
    /* A key's line changes no rule, and the readers take the key from the line written. */
    if (UIL_ConfCheckBeforeWrite(UIL_GetConfFilePath(), out, UIL_ConfRuleTexts(in)) != MPI_RET_OK ||
        UIL_ConfCheckKeyWritten(UIL_GetConfFilePath(), out, row, value, written) != MPI_RET_OK) {
        return false;
    }
    if (!UIL_ConfWriteAtomic(UIL_GetConfBakFilePath(), out)) {
        printf("Fail to open file %s!\n", UIL_GetConfBakFilePath());
        return false;
    }
    return true;
}

bool UIL_IsKeyValueSameInConfigFile(const UIL_CFG_PARAM_T *row, const char *value)
{
    if (row == nullptr || value == nullptr) {
        return false;
    }
    char cur[UIL_CONF_LINE_LEN] = {0};
    const MPI_RESULT_E ret = INTF_UIL_GetConfigCommonKey(row->key, cur, sizeof(cur));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "get key {%s} from config file fail. ret {%d}.", VX_ESC(row->key), ret);
        return false;
    }
    return strcmp(cur, value) == 0;
}

MPI_RESULT_E UIL_SetCommonParamValueToCfg(const UIL_CFG_PARAM_T *row, const char *value)
{
    if (row == nullptr || value == nullptr) {
        return MPI_RET_FAIL;
    }
    char stored[UIL_CONF_LINE_LEN] = {0};
    const MPI_RESULT_E norm = UIL_NormaliseParamValue(row, value, stored, sizeof(stored));
    if (norm != MPI_RET_OK || !INTF_UIL_IsParamValueValid(row, stored)) {
        UIL_LOG(KLS_LOG_ERROR, "%s: the value \"%s\" is invalid", __func__, VX_ESC(value));
        return norm == MPI_RET_INVALID_PARAM ? MPI_RET_INVALID_PARAM : MPI_RET_FAIL;
    }
    char mainPath[UIL_CONF_PATH_LEN] = {0};
    char bakPath[UIL_CONF_PATH_LEN] = {0};
    if (strcpy_s(mainPath, sizeof(mainPath), UIL_GetConfFilePath()) != EOK ||
        strcpy_s(bakPath, sizeof(bakPath), UIL_GetConfBakFilePath()) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    const int lock = UIL_ConfLockAcquire();
    if (lock < 0) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    UIL_FILE_KEPT_T kept;
    if (UIL_PreProcessEmptyConfigFile(mainPath, bakPath) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, " Fail to process empty config file %s ", VX_ESC(mainPath));
        ret = MPI_RET_FAIL;
    } else if (UIL_ConfCheckBeforeRewrite(mainPath) != MPI_RET_OK) {
        ret = MPI_RET_FAIL;
    } else if (AlreadyHolds(row, stored)) {
        ret = MPI_RET_OK;
    } else if (UIL_ConfKeepBak(bakPath, &kept) != MPI_RET_OK) {
        ret = MPI_RET_FAIL;
    } else if (!UIL_ModifyCommonParamToCfgFile(row, stored)) {
        UIL_LOG(KLS_LOG_ERROR, " Fail to backup file %s and modify it!", VX_ESC(mainPath));
        ret = MPI_RET_FAIL;
    } else if (!UIL_CopyCfgFile(mainPath, bakPath)) {
        UIL_LOG(KLS_LOG_ERROR, " Fail to copy file from %s to %s!", VX_ESC(bakPath), VX_ESC(mainPath));
        printf(" Fail to copy file from %s to %s!\n", bakPath, mainPath);
        UIL_ConfPutBakBack(bakPath, &kept);
        ret = MPI_RET_FAIL;
    }
    UIL_ConfLockRelease(lock);
    return ret;
}

// The whole-file check of the main configuration file before a rewrite, and the check of what a
// rewrite is about to write.
#include "uil_conf_check.h"

#include "../../inc/vx_conf_keys.h"
#include "uil_cfg_cause.h"
#include "uil_conf_io.h"
#include "util_conf_lines.h"
#include "util_conf_verdict.h"
#include "util_fixed_open.h"

#include <errno.h>

#include <algorithm>
#include <string_view>

namespace {

uint32_t LineOf(const std::string &content, size_t offset)
{
    return static_cast<uint32_t>(std::count(content.begin(), content.begin() + static_cast<long>(offset), '\n')) + 1;
}

/* Why the rules read back differ from the ones meant, from the first rule where they part: a
 * rule written as a line of its own that a backslash before it joins to another line, or else
 * the line where the rules read back first differ. */
void RecordMismatch(const char *path, const std::string &content, const std::vector<UTIL_CONF_RULE_LINE_T> &got,
                    const std::vector<std::string> &rules)
{
    size_t i = 0;
    while (i < got.size() && i < rules.size() && got[i].text == rules[i]) {
        ++i;
    }
    const size_t from = i == 0 ? 0 : got[i - 1].end;
    const size_t at = i < rules.size() ? content.find(rules[i], from) : std::string::npos;
    if (at != std::string::npos) {
        const uint32_t written = LineOf(content, at);
        const uint32_t start = UTIL_ConfLineStart(content, written);
        if (start != 0 && start < written) {
            UIL_CfgCauseSet(path, "the rule written on line %u would be joined to line %u by a backslash", written,
                            start);
            return;
        }
    }
    const uint32_t line = i < got.size() ? got[i].first : LineOf(content, content.size());
    UIL_CfgCauseSet(path, "the rules read back from line %u would not be those written", line);
}

/* The line the driver takes a [common] key from, by the driver's own check of its value: a value
 * the library refuses ("x7") may still be the one the driver runs with (0). */
const UTIL_CONF_KEY_LINE_T *TakenKeyLine(const std::vector<UTIL_CONF_KEY_LINE_T> &keys, const UIL_CFG_PARAM_T *row)
{
    return row != nullptr ? UTIL_ConfDriverKeyLine(keys, row->key) : nullptr;
}

}  // namespace

MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path)
{
    std::string content;
    if (path == nullptr || !UIL_ConfReadAll(path, content)) {
        /* What is no regular file is never rewritten; its open recorded the cause. */
        return path != nullptr && errno == UTIL_FIXED_NOT_REGULAR ? MPI_RET_FAIL : MPI_RET_OK;
    }
    UTIL_CONF_VERDICT_T verdict = {};
    if (UTIL_ConfJudge(content.data(), content.size(), &verdict) == UTIL_CONF_SOUND) {
        return MPI_RET_OK;
    }
    char cause[UIL_CFG_CAUSE_LEN];
    UTIL_ConfVerdictCause(&verdict, cause, sizeof(cause));
    UIL_CfgCauseSet(path, "%s", cause);
    return MPI_RET_FAIL;
}

std::vector<std::string> UIL_ConfRuleTexts(const std::string &content)
{
    std::vector<std::string> texts;
    for (UTIL_CONF_RULE_LINE_T &rule : UTIL_ConfRuleLines(content)) {
        texts.push_back(std::move(rule.text));
    }
    return texts;
}

std::vector<std::string> UIL_ConfSectionRuleTexts(std::string_view lines)
{
    return UIL_ConfRuleTexts(std::string(VX_CONF_SECTION_VENDORS "\n").append(lines));
}

MPI_RESULT_E UIL_ConfCheckBeforeWrite(const char *path, const std::string &content,
                                      const std::vector<std::string> &rules)
{
    if (path == nullptr) {
        return MPI_RET_FAIL;
    }
    UTIL_CONF_VERDICT_T verdict = {};
    if (UTIL_ConfJudge(content.data(), content.size(), &verdict) != UTIL_CONF_SOUND) {
        char cause[UIL_CFG_CAUSE_LEN];
        UTIL_ConfVerdictCause(&verdict, cause, sizeof(cause));
        UIL_CfgCauseSet(path, "the new content would be refused: %s", cause);
        return MPI_RET_FAIL;
    }
    const std::vector<UTIL_CONF_RULE_LINE_T> got = UTIL_ConfRuleLines(content);
    const bool same = got.size() == rules.size() &&
                      std::equal(got.begin(), got.end(), rules.begin(),
                                 [](const UTIL_CONF_RULE_LINE_T &g, const std::string &r) { return g.text == r; });
    if (same) {
        return MPI_RET_OK;
    }
    RecordMismatch(path, content, got, rules);
    return MPI_RET_FAIL;
}

bool UIL_ConfKeyReadsAs(const std::string &content, const UIL_CFG_PARAM_T *row, const char *value)
{
    const std::vector<UTIL_CONF_KEY_LINE_T> keys = UTIL_ConfCommonKeyLines(content);
    const UTIL_CONF_KEY_LINE_T *taken = TakenKeyLine(keys, row);
    return value != nullptr && taken != nullptr && taken->value == value;
}

MPI_RESULT_E UIL_ConfCheckKeyWritten(const char *path, const std::string &content, const UIL_CFG_PARAM_T *row,
                                     const char *value, uint32_t line)
{
    if (path == nullptr || row == nullptr || value == nullptr) {
        return MPI_RET_FAIL;
    }
    const std::vector<UTIL_CONF_KEY_LINE_T> keys = UTIL_ConfCommonKeyLines(content);
    const UTIL_CONF_KEY_LINE_T *taken = TakenKeyLine(keys, row);
    if (taken != nullptr && taken->value == value) {
        return MPI_RET_OK;
    }
    if (taken != nullptr && taken->first != line) {
        UIL_CfgCauseSet(path, "the key \"%s\" would be read back from line %u, not from line %u where it is written",
                        row->key, taken->first, line);
        return MPI_RET_FAIL;
    }
    /* Not read at all: a backslash before it may join it to another line. */
    const uint32_t start = UTIL_ConfLineStart(content, line);
    if (start != 0 && start < line) {
        UIL_CfgCauseSet(path, "the key \"%s\" written on line %u would be joined to line %u by a backslash", row->key,
                        line, start);
    } else {
        UIL_CfgCauseSet(path, "the key \"%s\" written on line %u would not be read back", row->key, line);
    }
    return MPI_RET_FAIL;
}

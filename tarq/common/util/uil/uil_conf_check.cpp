// The whole-file check of the main configuration file before a rewrite.
#include "uil_conf_check.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string_view>

#include "../../inc/vx_conf_keys.h"
#include "uil_cfg_cause.h"
#include "uil_conf_io.h"
#include "util_rule_reader.h"

namespace {

enum class Section { kNone, kCommon, kVendors };

void Fail(UIL_CONF_FAULT_T *fault, uint32_t line, const char *what)
{
    if (fault != nullptr) {
        fault->line = line;
        (void)snprintf(fault->what, sizeof(fault->what), "%s", what);
    }
}

/* Length of the UTF-8 character that starts at text (at most left bytes), 0 when none does: a
 * lead byte and as many continuation bytes as it announces. */
size_t Utf8Length(const unsigned char *text, size_t left)
{
    const unsigned char c = text[0];
    const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || len > left) {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

/* The line of the first byte that is no text, 0 when every byte is. */
uint32_t FirstBinaryLine(const std::string &content, unsigned char *bad)
{
    uint32_t line = 1;
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
    for (size_t i = 0; i < content.size();) {
        const unsigned char c = bytes[i];
        if (c == '\n') {
            ++line;
        }
        size_t step = 1;
        if (c >= 0x80) {
            step = Utf8Length(bytes + i, content.size() - i);
        } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            step = 0;
        }
        if (step == 0) {
            *bad = c;
            return line;
        }
        i += step;
    }
    return 0;
}

/* The text of a line as the readers interpret it: without its comment and outer blanks. */
std::string_view Meaning(std::string_view line)
{
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
        line = line.substr(0, hash);
    }
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

/* One "key = value" of a line: an '=' with a key before it. */
const char *PairFault(std::string_view pair)
{
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
        return "no '='";
    }
    if (pair.substr(0, eq).find_first_not_of(" \t\"") == std::string_view::npos) {
        return "no key before '='";
    }
    return nullptr;
}

/* Why a key line or a rule line does not read, or none. */
const char *LineFault(std::string_view text, bool rule)
{
    /* A key line ends at its first ';' (what follows is left alone); a rule at its last. */
    const size_t end = rule ? (text.back() == ';' ? text.size() - 1 : std::string_view::npos)
                            : text.find(';');
    const std::string_view body = text.substr(0, end);
    if (std::count(body.begin(), body.end(), '"') % 2 != 0) {
        return "no closing quote";
    }
    if (end == std::string_view::npos) {
        return "no closing ';'";
    }
    if (!rule) {
        return PairFault(body);
    }
    for (size_t from = 0; from <= body.size();) {
        size_t to = body.find_first_of(",;", from);
        to = to == std::string_view::npos ? body.size() : to;
        if (const char *why = PairFault(body.substr(from, to - from))) {
            return why;
        }
        from = to + 1;
    }
    return nullptr;
}

/* Why a header line is out of place, or none. */
const char *HeaderFault(std::string_view text, Section *section, bool seen[2])
{
    if (text == VX_CONF_SECTION_COMMON) {
        if (seen[0]) {
            return "a second " VX_CONF_SECTION_COMMON " header";
        }
        if (*section == Section::kVendors) {
            return VX_CONF_SECTION_COMMON " after " VX_CONF_SECTION_VENDORS;
        }
        seen[0] = true;
        *section = Section::kCommon;
        return nullptr;
    }
    if (text == VX_CONF_SECTION_VENDORS) {
        if (seen[1]) {
            return "a second " VX_CONF_SECTION_VENDORS " header";
        }
        seen[1] = true;
        *section = Section::kVendors;
        return nullptr;
    }
    return "an unknown section header";
}

}  // namespace

bool UIL_ConfIsParsable(const std::string &content, UIL_CONF_FAULT_T *fault)
{
    unsigned char bad = 0;
    if (const uint32_t line = FirstBinaryLine(content, &bad)) {
        char what[UIL_CONF_FAULT_LEN];
        (void)snprintf(what, sizeof(what), "a byte that is no text (0x%02x)", bad);
        Fail(fault, line, what);
        return false;
    }
    Section section = Section::kNone;
    bool seen[2] = {false, false};
    uint32_t number = 0;
    for (size_t pos = 0; pos < content.size();) {
        const uint32_t first = ++number;
        size_t nl = content.find('\n', pos);
        std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        /* A line goes on over the next one wherever it holds a backslash, as the driver and the
         * rule readers join it. */
        while (line.find('\\') != std::string::npos) {
            line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
            if (pos >= content.size()) {
                break;
            }
            nl = content.find('\n', pos);
            line += content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? content.size() : nl + 1;
            ++number;
        }
        const std::string_view text = Meaning(line);
        if (text.empty()) {
            continue;
        }
        const char *why = text.front() == '['
                              ? HeaderFault(text, &section, seen)
                              : LineFault(text, section == Section::kVendors);
        if (why != nullptr) {
            Fail(fault, first, why);
            return false;
        }
    }
    return true;
}

MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path)
{
    std::string content;
    if (path == nullptr || !UIL_ConfReadAll(path, content)) {
        /* What is no regular file is never rewritten; its open recorded the cause. */
        return path != nullptr && errno == UTIL_FIXED_NOT_REGULAR ? MPI_RET_FAIL : MPI_RET_OK;
    }
    UIL_CONF_FAULT_T fault = {};
    if (!UIL_ConfIsParsable(content, &fault)) {
        UIL_CfgCauseSet(path, "not parsable (line %u: %s)", fault.line, fault.what);
        return MPI_RET_FAIL;
    }
    /* The device monitor's own verdict on the support-array rules: a file it would refuse to
     * start on is not rewritten into one it starts on with fewer rules. */
    switch (UDEV_CheckRuleContent(content.data(), content.size())) {
        case UDEV_RULE_FILE_READ:
            return MPI_RET_OK;
        case UDEV_RULE_FILE_NO_SECTION:
            UIL_CfgCauseSet(path, "%s", UIL_CONF_CAUSE_NO_SECTION);
            break;
        case UDEV_RULE_FILE_CUT_SHORT:
            UIL_CfgCauseSet(path, "%s", UIL_CONF_CAUSE_CUT_SHORT);
            break;
        default:
            UIL_CfgCauseSet(path, "%s", UIL_CONF_CAUSE_NOT_TEXT);
            break;
    }
    return MPI_RET_FAIL;
}

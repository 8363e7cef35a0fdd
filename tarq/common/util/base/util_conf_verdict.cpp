// The verdict on a content of the main configuration file: its text, its lines, its headings and
// its rule lines, as every reader of the file must find them.
#include "util_conf_verdict.h"

#include "../../inc/vx_conf_keys.h"
#include "util_conf_lines.h"
#include "util_conf_rule_check.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

enum class Section { kNone, kCommon, kVendors };

__attribute__((format(printf, 4, 5))) UTIL_CONF_VERDICT_E Judge(UTIL_CONF_VERDICT_T *out,
                                                                 UTIL_CONF_VERDICT_E verdict, uint32_t line,
                                                                 const char *fmt, ...)
{
    if (out != nullptr) {
        out->verdict = verdict;
        out->line = line;
        va_list ap;
        va_start(ap, fmt);
        (void)vsnprintf(out->why, sizeof(out->why), fmt, ap);
        va_end(ap);
    }
    return verdict;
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
uint32_t FirstBinaryLine(std::string_view content, unsigned char *bad)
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
    const size_t end = rule ? (text.back() == ';' ? text.size() - 1 : std::string_view::npos) : text.find(';');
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

/* Why a heading line is out of place, or none. The library finds "[vendors]" only at the start
 * of a line of its own, the driver and the device reader only with nothing but blanks beside it:
 * a heading stands alone at the start of its line. */
const char *HeaderFault(std::string_view raw, std::string_view text, bool joined, Section *section,
                        bool seen[2])
{
    const bool common = text == VX_CONF_SECTION_COMMON;
    const bool vendors = text == VX_CONF_SECTION_VENDORS;
    if (!common && !vendors) {
        return "an unknown section header";
    }
    if (joined || raw.substr(0, text.size()) != text ||
        raw.find_first_not_of(" \t\r", text.size()) != std::string_view::npos) {
        return "a section header not alone at the start of its line";
    }
    if (common) {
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
    if (seen[1]) {
        return "a second " VX_CONF_SECTION_VENDORS " header";
    }
    seen[1] = true;
    *section = Section::kVendors;
    return nullptr;
}

}  // namespace

UTIL_CONF_VERDICT_E UTIL_ConfJudge(const char *data, size_t len, UTIL_CONF_VERDICT_T *out)
{
    const std::string_view content(data == nullptr ? "" : data, data == nullptr ? 0 : len);
    unsigned char bad = 0;
    if (const uint32_t line = FirstBinaryLine(content, &bad)) {
        return Judge(out, UTIL_CONF_NOT_PARSABLE, line, "a byte that is no text (0x%02x)", bad);
    }
    Section section = Section::kNone;
    bool seen[2] = {false, false};
    bool commonBeforeVendors = false;
    uint32_t number = 0;
    size_t pos = 0;
    UTIL_CONF_LINE_T line{};
    while (UTIL_ConfNextLine(content, &pos, &number, &line)) {
        /* The driver's line reader cuts a longer line and reads its tail as a line of its own,
         * even a comment's: a key line, a rule or a heading the other readers never see. */
        if (line.text.size() > UTIL_CONF_LINE_MAX) {
            return Judge(out, UTIL_CONF_NOT_PARSABLE, line.first, "longer than %d characters", UTIL_CONF_LINE_MAX);
        }
        /* The library starts the rules at such a heading; the other readers at none. */
        if (section != Section::kVendors && line.vendorsJoined) {
            return Judge(out, UTIL_CONF_NOT_PARSABLE, line.first, "a section header joined to the line before it");
        }
        const std::string_view text = UTIL_ConfLineMeaning(line.text);
        if (text.empty()) {
            continue;
        }
        const bool wasVendors = section == Section::kVendors;
        const char *why = text.front() == '[' ? HeaderFault(line.text, text, line.joined, &section, seen)
                                              : LineFault(text, wasVendors);
        if (why != nullptr) {
            return Judge(out, UTIL_CONF_NOT_PARSABLE, line.first, "%s", why);
        }
        commonBeforeVendors = commonBeforeVendors || (!wasVendors && seen[0] && section == Section::kVendors);
        char ruleWhy[UTIL_CONF_WHY_LEN] = {0};
        if (wasVendors && UTIL_ConfRuleFault(line.text, ruleWhy, sizeof(ruleWhy))) {
            return Judge(out, UTIL_CONF_BAD_RULE, line.first, "%s", ruleWhy);
        }
        /* The driver drops a last line without its line feed, or whose backslash joins it to no
         * line; the other readers take it. */
        if (!line.ended && section == Section::kVendors) {
            return Judge(out, UTIL_CONF_CUT_SHORT, line.first, "no line feed at its end");
        }
    }
    if (!seen[1]) {
        return Judge(out, UTIL_CONF_NO_SECTION, 0, "no [vendors] section");
    }
    if (!commonBeforeVendors) {
        return Judge(out, UTIL_CONF_NO_COMMON, 0, "no [common] section before [vendors]");
    }
    return Judge(out, UTIL_CONF_SOUND, 0, "%s", "");
}

void UTIL_ConfVerdictCause(const UTIL_CONF_VERDICT_T *verdict, char *buf, size_t len)
{
    if (buf == nullptr || len == 0) {
        return;
    }
    buf[0] = '\0';
    if (verdict == nullptr) {
        return;
    }
    switch (verdict->verdict) {
        case UTIL_CONF_SOUND:
            break;
        case UTIL_CONF_NOT_PARSABLE:
            (void)snprintf(buf, len, "not parsable (line %u: %s)", verdict->line, verdict->why);
            break;
        case UTIL_CONF_BAD_RULE:
            (void)snprintf(buf, len, "bad rule (line %u: %s)", verdict->line, verdict->why);
            break;
        case UTIL_CONF_CUT_SHORT:
            (void)snprintf(buf, len, "ends inside line %u (cut short?)", verdict->line);
            break;
        default:
            (void)snprintf(buf, len, "%s", verdict->why);
            break;
    }
}

bool UTIL_ConfRuleSourceFault(std::string_view source, char *why, size_t len)
{
    /* Judged as the one line of a [vendors] section: the same text, line and rule checks. */
    std::string content = VX_CONF_SECTION_COMMON "\n" VX_CONF_SECTION_VENDORS "\n";
    content.append(source);
    if (content.back() != '\n') {
        content += '\n';
    }
    UTIL_CONF_VERDICT_T verdict = {};
    const char *fault = nullptr;
    if (UTIL_ConfJudge(content.data(), content.size(), &verdict) != UTIL_CONF_SOUND) {
        fault = verdict.verdict == UTIL_CONF_CUT_SHORT ? "a line that never ends" : verdict.why;
    } else if (UTIL_ConfRuleLines(content).size() != 1) {
        fault = "not one rule line";
    }
    if (fault != nullptr && why != nullptr && len > 0) {
        (void)snprintf(why, len, "%s", fault);
    }
    return fault != nullptr;
}

// Logical lines and rule lines of a content of the main configuration file.
#include "util_conf_lines.h"

#include "../../inc/vx_conf_keys.h"

#include <algorithm>
#include <iterator>

namespace {

/* Longest key or value the driver keeps. */
constexpr size_t kTextMax = 63;

/* A line as the driver's store cleans it: no blanks, no control characters, no double quotes. */
std::string DriverClean(std::string_view text)
{
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return c != '"' && static_cast<unsigned char>(c) > 0x20; });
    return out;
}

/* The key line a cleaned text gives, when it is one: a key before its first '=' (no '#' before it)
 * and a value up to the next ',' or ';' (no '#' before that), neither longer than the driver keeps. */
bool KeyLineOf(const std::string &text, uint32_t first, UTIL_CONF_KEY_LINE_T *out)
{
    const size_t eq = text.find_first_of("=#");
    if (eq == std::string::npos || text[eq] != '=') {
        return false;
    }
    const size_t stop = text.find_first_of(",;#", eq + 1);
    if (stop == std::string::npos || text[stop] == '#' || eq > kTextMax || stop - eq - 1 > kTextMax) {
        return false;
    }
    *out = {first, text.substr(0, eq), text.substr(eq + 1, stop - eq - 1)};
    return true;
}

/* Calls fn with each logical line of the content and its last physical line, in file order, while
 * it answers true. */
template <typename Fn>
void EachLine(std::string_view content, Fn fn)
{
    size_t pos = 0;
    uint32_t number = 0;
    UTIL_CONF_LINE_T line{};
    while (UTIL_ConfNextLine(content, &pos, &number, &line) && fn(line, number)) {
    }
}

/* Calls fn with each logical line of the "[common]" section and its text as the driver's store
 * cleans it, the headings found as the driver finds them; the last line too when it does not end. */
template <typename Fn>
void EachCommonLine(std::string_view content, Fn fn)
{
    bool common = false;
    EachLine(content, [&](const UTIL_CONF_LINE_T &line, uint32_t) {
        const std::string text = DriverClean(line.text);
        if (text == VX_CONF_SECTION_COMMON || text == VX_CONF_SECTION_VENDORS) {
            common = text == VX_CONF_SECTION_COMMON;
        } else if (common) {
            fn(line, text);
        }
        return true;
    });
}

}  // namespace

bool UTIL_ConfNextLine(std::string_view content, size_t *pos, uint32_t *number, UTIL_CONF_LINE_T *line)
{
    if (*pos >= content.size()) {
        return false;
    }
    constexpr std::string_view kVendors = VX_CONF_SECTION_VENDORS;
    line->begin = *pos;
    line->first = *number + 1;
    line->joined = false;
    line->vendorsJoined = false;
    line->text.clear();
    for (;;) {
        const size_t nl = content.find('\n', *pos);
        const size_t end = nl == std::string_view::npos ? content.size() : nl;
        const std::string_view physical = content.substr(*pos, end - *pos);
        line->vendorsJoined = line->vendorsJoined || (line->joined && physical.substr(0, kVendors.size()) == kVendors);
        *pos = nl == std::string_view::npos ? content.size() : nl + 1;
        line->end = *pos;
        ++*number;
        std::copy_if(physical.begin(), physical.end(), std::back_inserter(line->text),
                     [](char c) { return c != '\\'; });
        /* A backslash anywhere joins the next physical line; with none after it the driver's
         * reader waits for a line that never comes and drops what it holds. */
        const bool joins = physical.find('\\') != std::string_view::npos;
        if (!joins || *pos >= content.size()) {
            line->ended = nl != std::string_view::npos && !joins;
            return true;
        }
        line->joined = true;
    }
}

std::string_view UTIL_ConfLineMeaning(std::string_view text)
{
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        text = text.substr(0, hash);
    }
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<UTIL_CONF_RULE_LINE_T> UTIL_ConfRuleLines(std::string_view content)
{
    std::vector<UTIL_CONF_RULE_LINE_T> rules;
    bool vendors = false;
    EachLine(content, [&](const UTIL_CONF_LINE_T &line, uint32_t) {
        const std::string_view meaning = UTIL_ConfLineMeaning(line.text);
        if (!meaning.empty() && vendors) {
            rules.push_back({line.begin, line.end, line.first, std::string(meaning)});
        } else if (!meaning.empty()) {
            vendors = meaning == VX_CONF_SECTION_VENDORS;
        }
        return true;
    });
    return rules;
}

std::vector<UTIL_CONF_KEY_LINE_T> UTIL_ConfCommonKeyLines(std::string_view content)
{
    std::vector<UTIL_CONF_KEY_LINE_T> keys;
    /* The driver never reads a last line that does not end. */
    EachCommonLine(content, [&](const UTIL_CONF_LINE_T &line, const std::string &text) {
        UTIL_CONF_KEY_LINE_T key;
        if (line.ended && KeyLineOf(text, line.first, &key)) {
            keys.push_back(std::move(key));
        }
    });
    return keys;
}

std::vector<UTIL_CONF_KEY_MISSED_T> UTIL_ConfCommonKeyLinesMissed(std::string_view content)
{
    std::vector<UTIL_CONF_KEY_MISSED_T> keys;
    EachCommonLine(content, [&](const UTIL_CONF_LINE_T &line, const std::string &) {
        std::string_view rest = content.substr(line.begin, line.end - line.begin);
        for (uint32_t number = line.first; !rest.empty(); ++number) {
            const size_t nl = rest.find('\n');
            const std::string_view physical = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            /* A line that ends is read from its first physical line on. */
            if (number == line.first && line.ended) {
                continue;
            }
            std::string alone;
            std::copy_if(physical.begin(), physical.end(), std::back_inserter(alone), [](char c) { return c != '\\'; });
            UTIL_CONF_KEY_LINE_T key;
            if (KeyLineOf(DriverClean(alone), number, &key)) {
                keys.push_back({std::move(key), number == line.first ? 0 : line.first});
            }
        }
    });
    return keys;
}

const UTIL_CONF_KEY_LINE_T *UTIL_ConfDriverKeyLine(const std::vector<UTIL_CONF_KEY_LINE_T> &keys,
                                                   std::string_view key)
{
    for (const UTIL_CONF_KEY_LINE_T &line : keys) {
        if (line.key != key) {
            continue;
        }
        const KCF_PROPERTY_T *row = KCF_PropertyOf(g_stKCFCommonProperty, KCF_COMMON_KEY_COUNT, line.key.c_str());
        if (KCF_PropertyTakes(row, line.value.c_str())) {
            return &line;
        }
    }
    return nullptr;
}

uint32_t UTIL_ConfLineStart(std::string_view content, uint32_t physical)
{
    uint32_t start = 0;
    EachLine(content, [&](const UTIL_CONF_LINE_T &line, uint32_t last) {
        if (last < physical) {
            return true;
        }
        start = physical >= line.first ? line.first : 0;
        return false;
    });
    return start;
}

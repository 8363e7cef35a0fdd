// One support-array rule line as every reader must take it. The readers differ at the edges: the
// driver strips every blank and quote, reads a pair up to the first ',' or ';' and drops the rule
// for one pair it does not know; the library keeps blanks and quotes inside a value, holds each
// side of a pair in 63 characters and skips pairs of keys it does not store; the device reader
// drops ';' wherever it stands and keeps a key given twice at its last value. A rule line that
// stays clear of every such edge is read alike by all three.
#include "util_conf_rule_check.h"

#include "../../inc/vx_conf_keys.h"
#include "util_conf_verdict.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kFirstKey = "ruler_name";

std::string_view Trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

__attribute__((format(printf, 3, 4))) bool Fail(char *why, size_t len, const char *fmt, ...)
{
    if (why != nullptr && len > 0) {
        va_list ap;
        va_start(ap, fmt);
        (void)vsnprintf(why, len, fmt, ap);
        va_end(ap);
    }
    return true;
}

/* The driver's row of a key, compared whole (the driver would also take a key's beginning). */
int RuleKeyRow(std::string_view key)
{
    for (int i = 0; i < KCF_VENDOR_KEY_COUNT; ++i) {
        if (key == g_stKCFVendorProperty[i].key) {
            return i;
        }
    }
    return -1;
}

/* The longest value the library stores for a key it reads, -1 for a key it skips. */
int LibraryMaxLen(std::string_view key)
{
    for (const UIL_CFG_PARAM_T &row : g_uilVendorParamTable) {
        if (key == row.key) {
            return row.maxLen;
        }
    }
    return -1;
}

/* Length of a text as the library holds it: it drops tabs and carriage returns. */
size_t HeldLength(std::string_view s)
{
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c != '\t' && c != '\r'; }));
}

bool InRange(std::string_view digits, const KCF_PROPERTY_T &row)
{
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > row.max) {
            return false;
        }
    }
    return v >= row.min;
}

bool IsWord(std::string_view value, const KCF_PROPERTY_T &row)
{
    return std::any_of(std::begin(row.words), std::end(row.words),
                       [&](const char *w) { return w != nullptr && value == w; });
}

/* Why the value of one pair is not read alike, or false. */
bool ValueFault(std::string_view raw, const KCF_PROPERTY_T &row, char *why, size_t len)
{
    std::string_view value = Trim(raw);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    /* Every reader keeps a single quote, and a double one left inside, as part of the value. */
    if (value.find_first_of("\"'") != std::string_view::npos) {
        return Fail(why, len, "a quote inside the value of \"%s\"", row.key);
    }
    if (value.empty()) {
        return Fail(why, len, "no value for \"%s\"", row.key);
    }
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\r') {
            return Fail(why, len, "a blank inside the value of \"%s\"", row.key);
        }
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7F) {
            return Fail(why, len, "a character other than ASCII in the value of \"%s\"", row.key);
        }
    }
    if (row.check == KCF_PROPERTY_CHECKED && row.kind == KCF_PROPERTY_NUMBER && !InRange(value, row)) {
        return Fail(why, len, "the value of \"%s\" is not a number from %d to %d", row.key, row.min, row.max);
    }
    if (row.check == KCF_PROPERTY_CHECKED && row.kind == KCF_PROPERTY_STRING && !IsWord(value, row)) {
        return Fail(why, len, "the value of \"%s\" is none of its words", row.key);
    }
    const int maxLen = LibraryMaxLen(row.key);
    if (maxLen >= 0 && value.size() > static_cast<size_t>(maxLen)) {
        return Fail(why, len, "the value of \"%s\" is longer than %d characters", row.key, maxLen);
    }
    return false;
}

}  // namespace

bool UTIL_ConfRuleFault(std::string_view line, char *why, size_t len)
{
    if (line.find('#') != std::string_view::npos) {
        return Fail(why, len, "a '#' in a rule line");
    }
    /* The driver ends the rule at its first ';'; the device reader reads on past it. */
    const size_t semi = line.find(';');
    if (semi == std::string_view::npos || !Trim(line.substr(semi + 1)).empty()) {
        return Fail(why, len, "text after the first ';'");
    }
    const std::string_view body = line.substr(0, semi);
    bool seen[KCF_VENDOR_KEY_COUNT] = {};
    for (size_t from = 0, index = 0;; ++index) {
        const size_t to = body.find(',', from);
        const bool last = to == std::string_view::npos;
        const std::string_view pair = body.substr(from, last ? std::string_view::npos : to - from);
        const size_t eq = pair.find('=');
        const std::string_view keyRaw = pair.substr(0, eq);
        const std::string_view valueRaw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        const std::string key(Trim(keyRaw));
        const int row = RuleKeyRow(key);
        if (row < 0) {
            return Fail(why, len, "unknown key \"%.40s\"", key.c_str());
        }
        if (index == 0 && key != kFirstKey) {
            return Fail(why, len, "it does not begin with \"%s\"", kFirstKey.data());
        }
        if (seen[row]) {
            return Fail(why, len, "key \"%s\" given twice", key.c_str());
        }
        seen[row] = true;
        if (valueRaw.find('=') != std::string_view::npos) {
            return Fail(why, len, "a second '=' in the pair of \"%s\"", key.c_str());
        }
        /* The library keeps the blanks after the closing ';' with the last value. */
        const size_t valueHeld = HeldLength(valueRaw) + (last ? HeldLength(line.substr(semi + 1)) : 0);
        if (HeldLength(keyRaw) > UTIL_CONF_TEXT_MAX || valueHeld > UTIL_CONF_TEXT_MAX) {
            return Fail(why, len, "the pair of \"%s\" holds more than %d characters on a side of '='", key.c_str(),
                        UTIL_CONF_TEXT_MAX);
        }
        if (ValueFault(valueRaw, g_stKCFVendorProperty[row], why, len)) {
            return true;
        }
        if (last) {
            return false;
        }
        from = to + 1;
    }
}

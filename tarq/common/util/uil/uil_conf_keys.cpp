// Main configuration file: path replacement, key-table lookups, value checks and defaults.
#include "uil_conf_keys.h"

#include "util_bounded.h"
#include "vx_escape.h"

#include <string.h>

namespace {

/* Replacement of the main file's path; empty means VX_CONF_FILE_PATH. */
char g_uilConfFilePath[UIL_CONF_PATH_LEN] = {0};

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* Position of the first digit after the optional blanks and sign of a number text. */
const char *SkipNumberPrefix(const char *text)
{
    const char *p = text;
    // For "  -5" the blanks go first and then one sign, which leaves p at "5". Only one sign is
    // skipped, so "--5" leaves "-5" and the caller's digit loop rejects it.
    if (!IsDecimalDigit(*p)) {
        while (*p == ' ') {
            ++p;
        }
        if (*p == '+' || *p == '-') {
            ++p;
        }
    }
    return p;
}

// Compares the whole value, case included, with the row's list of words. A wordCount of 0 means
// the row has no such list, so any text passes.
bool IsWordValueValid(const UIL_CFG_PARAM_T *row, const char *value)
{
    if (row->wordCount == 0) {
        return true;
    }
    // The second bound holds the index below VX_CONF_MAX_WORDS whatever wordCount a row claims.
    // Null slots are passed over because strcmp needs a real string.
    for (int32_t i = 0; i < row->wordCount && i < VX_CONF_MAX_WORDS; ++i) {
        if (row->words[i] != nullptr && strcmp(row->words[i], value) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

MPI_RESULT_E INTF_UIL_SetConfFileNamePath(const char *path)
{
    // The terminator needs a byte too: 127 characters fit the 128-byte buffer, 128 do not.
    if (path == nullptr || strlen(path) >= UIL_CONF_PATH_LEN) {
        return MPI_RET_FAIL;
    }
    // The text is built in a zeroed local buffer first, so a failed copy leaves the current path
    // alone, and copying all 128 bytes wipes the tail of a longer earlier path. It also keeps the
    // call valid when path is the pointer UIL_GetConfFilePath returned.
    char tmp[UIL_CONF_PATH_LEN] = {0};
    if (strcpy_s(tmp, sizeof(tmp), path) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    if (memcpy_s(g_uilConfFilePath, sizeof(g_uilConfFilePath), tmp, sizeof(tmp)) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The result can point into the static buffer, so a later INTF_UIL_SetConfFileNamePath changes the
// text behind a pointer obtained earlier.
const char *UIL_GetConfFilePath(void)
{
    return g_uilConfFilePath[0] != '\0' ? g_uilConfFilePath : VX_CONF_FILE_PATH;
}

// The backup path is fixed: replacing the main path does not move it.
const char *UIL_GetConfBakFilePath(void)
{
    return VX_CONF_BAK_FILE_PATH;
}

const UIL_CFG_PARAM_T *UIL_LookupParamInTable(const UIL_CFG_PARAM_T *rows, int32_t count,
                                              const char *key)
{
    if (rows == nullptr || key == nullptr) {
        return nullptr;
    }
    // Only the length of the caller's key is compared, so the first row in table order wins and an
    // empty key matches row 0. Row order is therefore part of the result: a new row can change
    // which key a shortened text finds.
    const size_t len = strlen(key);
    for (int32_t i = 0; i < count; ++i) {
        if (strncmp(rows[i].key, key, len) == 0) {
            return &rows[i];
        }
    }
    return nullptr;
}

const UIL_CFG_PARAM_T *UIL_GetParamByKey(const char *key, int32_t tableId)
{
    if (key == nullptr) {
        return nullptr;
    }
    // An unknown table id gives null just as an unknown key does, so the caller cannot tell the
    // two apart.
    switch (tableId) {
    case UIL_CFG_TABLE_COMMON:
        return UIL_LookupParamInTable(g_uilCommonParamTable, UIL_CFG_COMMON_KEY_COUNT, key);
    case UIL_CFG_TABLE_VENDOR:
        return UIL_LookupParamInTable(g_uilVendorParamTable, UIL_CFG_VENDOR_KEY_COUNT, key);
    default:
        return nullptr;
    }
}

bool UIL_IsDigitalString(const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const char *p = SkipNumberPrefix(text);
    if (*p == '\0') {
        return false; /* blanks and a sign alone are no number */
    }
    // Everything after the prefix must be a digit: " +7" passes, while "7 " and "1.5" fail.
    for (; *p != '\0'; ++p) {
        if (!IsDecimalDigit(*p)) {
            return false;
        }
    }
    return true;
}

// Needs a non-null text and does not repeat the digits test. It stops at the first other
// character, so "12x" would give 12.
int32_t UIL_DigitalStringToInt(const char *text)
{
    const char *p = text;
    while (*p == ' ') {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    /* Saturate rather than wrap, so that a huge value fails every range. */
    int64_t v = 0;
    for (; IsDecimalDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // Clamping after each digit holds v at 2147483648 or less, so the next v * 10 + 9 stays
        // well inside 64 bits however many digits follow.
        if (v > INT64_C(0x80000000)) {
            v = INT64_C(0x80000000);
        }
    }
    v = negative ? -v : v;
    // The clamp lies one above INT32_MAX so that -2147483648 comes out exactly. Only the positive
    // side still needs cutting: "2147483648" gives 2147483647.
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

bool INTF_UIL_IsParamValueValid(const UIL_CFG_PARAM_T *row, const char *value)
{
    if (row == nullptr || value == nullptr) {
        return false;
    }
    UIL_PARAM_KIND_E kind = row->kind;
    // The value itself settles the mixed kind: "30" is checked against min and max, "auto" against
    // the length and the words. A text of digits thus never reaches the word list.
    if (kind == UIL_PARAM_KIND_NUMBER_OR_TEXT) {
        kind = UIL_IsDigitalString(value) ? UIL_PARAM_KIND_NUMBER : UIL_PARAM_KIND_TEXT;
    }
    if (kind == UIL_PARAM_KIND_NUMBER) {
        if (!UIL_IsDigitalString(value)) {
            UIL_LOG(KLS_LOG_ERROR, "The value %s isn't digital", VX_ESC(value));
            return false;
        }
        const int32_t v = UIL_DigitalStringToInt(value);
        if (v < row->min || v > row->max) {
            UIL_LOG(KLS_LOG_ERROR, "The checked value=%d ,The vaild value should in [%d , %d]", v,
                    row->min, row->max);
            return false;
        }
        return true;
    }
    if (kind == UIL_PARAM_KIND_TEXT) {
        // A negative maxLen switches the limit off. The terminator is not counted, so a maxLen of
        // 8 admits 8 characters.
        if (row->maxLen >= 0 && strlen(value) > static_cast<size_t>(row->maxLen)) {
            UIL_LOG(KLS_LOG_ERROR, "The len of the value is beyond the upper limit=%d",
                    row->maxLen);
            return false;
        }
        return IsWordValueValid(row, value);
    }
    return false;
}

MPI_RESULT_E UIL_GetParamDefaultValue(const UIL_CFG_PARAM_T *row, char *buf, uint32_t len)
{
    if (row == nullptr || buf == nullptr || len == 0) {
        return MPI_RET_FAIL;
    }
    if (memset_s(buf, len, 0, len) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    UIL_PARAM_KIND_E kind = row->kind;
    // With no value to judge by, the mixed kind follows the row: a textDefault takes precedence,
    // otherwise numDefault is printed.
    if (kind == UIL_PARAM_KIND_NUMBER_OR_TEXT) {
        kind = row->textDefault != nullptr ? UIL_PARAM_KIND_TEXT : UIL_PARAM_KIND_NUMBER;
    }
    if (kind == UIL_PARAM_KIND_NUMBER) {
        // A number that does not fit is a failure, not a shortened number: 12345 needs a len of at
        // least 6.
        if (snprintf_s(buf, len, len - 1, "%d", row->numDefault) == -1) {
            UIL_CONF_LOG_CONDITION("iErrno == -1");
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    if (kind == UIL_PARAM_KIND_TEXT) {
        // A text row without a default succeeds with the empty string, which the memset above has
        // already put in place.
        if (row->textDefault == nullptr) {
            return MPI_RET_OK;
        }
        if (strlen(row->textDefault) > len) {
            return MPI_RET_FAIL;
        }
        if (strncpy_s(buf, len, row->textDefault, len - 1) != EOK) {
            UIL_CONF_LOG_CONDITION("iErrno != EOK");
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    return MPI_RET_OK;
}

bool UIL_IsConfTextSafe(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    // Read as unsigned, bytes of 0x80 and above compare as large values even where char is signed.
    // The loop ends before the terminator, which strchr would otherwise find in its set.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p <= 0x20 || *p >= 0x7F || strchr("\";#\\=,", *p) != nullptr) {
            return false;
        }
    }
    return true;
}

// This only rewrites a value and does not judge it: an out-of-range number or an unknown word
// still returns MPI_RET_OK. INTF_UIL_IsParamValueValid is the check for that. A number row given
// other text takes the text path and stores it unchanged.
MPI_RESULT_E UIL_NormaliseParamValue(const UIL_CFG_PARAM_T *row, const char *value, char *out,
                                     uint32_t outLen)
{
    if (row == nullptr || value == nullptr || out == nullptr || outLen == 0) {
        return MPI_RET_FAIL;
    }
    const bool number = row->kind == UIL_PARAM_KIND_NUMBER ||
                        (row->kind == UIL_PARAM_KIND_NUMBER_OR_TEXT && UIL_IsDigitalString(value));
    if (number && UIL_IsDigitalString(value)) {
        /* "+7" and " 7" are stored as 7: blanks would be lost and signs are noise. */
        if (snprintf_s(out, outLen, outLen - 1, "%d", UIL_DigitalStringToInt(value)) == -1) {
            UIL_CONF_LOG_CONDITION("iErrno == -1");
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    if (!UIL_IsConfTextSafe(value)) {
        return MPI_RET_INVALID_PARAM;
    }
    const char *stored = value;
    // A value that is already an allowed word is left alone, so with the words "on" and "only",
    // "on" stays "on" and is not treated as ambiguous. The empty text is excluded because every
    // word begins with it.
    if (!number && row->wordCount > 0 && value[0] != '\0' && !IsWordValueValid(row, value)) {
        /* A beginning that names exactly one allowed word stands for that word. */
        const char *match = nullptr;
        int32_t matches = 0;
        const size_t len = strlen(value);
        for (int32_t i = 0; i < row->wordCount && i < VX_CONF_MAX_WORDS; ++i) {
            if (row->words[i] != nullptr && strncmp(row->words[i], value, len) == 0) {
                match = row->words[i];
                ++matches;
            }
        }
        // With no match or several, the value is stored as given, so no word is picked by its
        // place in the list.
        if (matches == 1) {
            stored = match;
        }
    }
    if (strlen(stored) >= outLen) {
        return MPI_RET_FAIL;
    }
    if (strcpy_s(out, outLen, stored) != EOK) {
        UIL_CONF_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Checks of the parameters of the support-array list commands. Every check prints one message
// and stops at the first problem.
#include "mpcli_arraylist_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_shell.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Takes the vendor=, product= and driver= words of a support-array command from raw text to tested
// values. Text given as one word is cut at its blanks and freed of quotes; the combined check then
// looks at the known keys, duplicates, presence and order, and stops at the first failure. After
// it passes, the caller looks up the key of a parameter, trims the blanks round its value and
// tests that value against its rule. Two constant tables drive these steps, and no state is kept
// between calls.
struct ArraylistKey {
    const char *key;
    const char *name;
};
// The row order is a rule of its own: parameter i must begin with key i, and the mandatory keys
// must stand before the optional driver row.
const ArraylistKey g_mpcliArraylistKeys[MPCLI_ARRAYLIST_PARAM_MAX] = {
    {MPCLI_ARRAYLIST_KEY_VENDOR, "vendor"},
    {MPCLI_ARRAYLIST_KEY_PRODUCT, "product"},
    {MPCLI_ARRAYLIST_KEY_DRIVER, "driver"},
};
// Counts the leading table rows that may be demanded, vendor and product; driver stays optional
// whatever number a caller requires.
constexpr uint32_t kRequiredKeys = 2;

// Limits for the value of one key; maxLen counts characters without the terminator.
struct ValueRule {
    const char *key;
    size_t maxLen;
    const char *name;
};
// Driver has no row, so its value passes the value test unchecked and the command that uses it
// must judge it.
const ValueRule g_mpcliArraylistValueRules[] = {
    {MPCLI_ARRAYLIST_KEY_VENDOR, 8, "vendor"},
    {MPCLI_ARRAYLIST_KEY_PRODUCT, 16, "product"},
};

bool BeginsWith(const char *text, const char *key)
{
    return strncmp(text, key, strlen(key)) == 0;
}

void PrintFlush(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// Accepts 0x20 to 0x7E. The blank passes here and is refused later with a message of its own.
bool IsIllegalChar(unsigned char c)
{
    return c <= 0x1F || c >= 0x7F;
}

}  // namespace

// Cuts nothing: it stores pointers into text, and the caller has to end each parameter itself. In
// vendor="A B" product=C the blank after A falls within an open quote, so the second start is the
// p of product.
bool MPCLI_ArraylistParseCliInput(char *text, char **params, uint32_t *count)
{
    if (text == nullptr || params == nullptr || count == nullptr || *count == 0) {
        return false;
    }
    const uint32_t capacity = *count;
    uint32_t found = 1;
    // The first parameter starts at text itself, even if that is empty or begins with a blank; the
    // key check refuses such a parameter later.
    params[0] = text;
    uint32_t quotes = 0;
    bool escaped = false;
    uint32_t blanks = 0;
    for (char *p = text; *p != '\0'; ++p) {
        // The flag lasts until the next character that is not a backslash, so a quote right after
        // a backslash does not open or close a quoted part.
        if (*p == '\\') {
            escaped = true;
        }
        if (*p == '"' && !escaped) {
            ++quotes;
        }
        if (*p != '\\') {
            escaped = false;
        }
        // An odd number of quotes means a quoted part is open, and its blanks do not count as a
        // gap.
        if (*p == ' ') {
            blanks = (quotes % 2 == 1) ? 0 : blanks + 1;
        } else if (blanks > 0) {
            // A parameter is opened by the first character after a gap, not by the gap, so a run
            // of blanks separates once and trailing blanks add no parameter.
            blanks = 0;
            ++found;
            // Tested before the store below, which would otherwise write past the end of params.
            if (found > capacity) {
                UIL_LOG(KLS_LOG_ERROR, "%s: Error parameter number.", "MPCLI_ArraylistParseCliInput");
                PrintFlush("Error: Invalid input, error param number.\n");
                return false;
            }
            params[found - 1] = p;
        }
    }
    *count = found;
    return true;
}

// Works in place and only shortens the text: bare quotes go, and an escaped quote loses its
// backslash but stays. For example, vendor="A\"B" becomes vendor=A"B.
void MPCLI_StripQuotes(char *text)
{
    if (text == nullptr) {
        return;
    }
    size_t i = 0;
    while (text[i] != '\0') {
        if (text[i] == '"') {
            // The length includes the terminator. The index stays put because the next character
            // has moved into this place and may be a quote too.
            memmove(text + i, text + i + 1, strlen(text + i + 1) + 1);
        } else if (text[i] == '\\' && text[i + 1] == '"') {
            // Drops the backslash, then steps over the quote that took its place so that the next
            // round does not remove it.
            memmove(text + i, text + i + 1, strlen(text + i + 1) + 1);
            ++i;
        } else if (text[i] == '\\') {
            // A backslash at the very end has no partner; stepping on by two would jump over the
            // terminator.
            if (text[i + 1] == '\0') {
                break;
            }
            i += 2;
        } else {
            ++i;
        }
    }
}

// The first table key found anywhere in param decides, and it must stand at the start. So
// vendor=product=x passes, while driver=vendor=x is refused because vendor= is met first and lies
// further in.
bool MPCLI_ArraylistIsValidParam(const char *param)
{
    for (const ArraylistKey &k : g_mpcliArraylistKeys) {
        if (strstr(param, k.key) != nullptr) {
            return BeginsWith(param, k.key);
        }
    }
    return false;
}

bool MPCLI_ArraylistIsValidAllParam(uint32_t count, char **params)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!MPCLI_ArraylistIsValidParam(params[i])) {
            UIL_LOG(KLS_LOG_ERROR, "%s: Error parameter.", "MPCLI_ArraylistIsValidAllParam");
            PrintFlush("Error: Invalid input.\n");
            return false;
        }
    }
    return true;
}

// Counts how often each key begins a parameter and refuses the second occurrence, for example
// vendor=A vendor=B.
bool MPCLI_ArraylistIsUnConflictAllParam(uint32_t count, char **params)
{
    uint32_t seen[MPCLI_ARRAYLIST_PARAM_MAX] = {0};
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t k = 0; k < MPCLI_ARRAYLIST_PARAM_MAX; ++k) {
            if (!BeginsWith(params[i], g_mpcliArraylistKeys[k].key)) {
                continue;
            }
            if (++seen[k] > 1) {
                const char *name = g_mpcliArraylistKeys[k].name;
                UIL_LOG(KLS_LOG_ERROR, "%s: Invalid input, Conflicting parameter \"%s\".",
                        "MPCLI_ArraylistIsUnConflictAllParam", VX_ESC(name));
                (void)printf("Error: Invalid input, Conflicting parameter: \"%s\".\n", name);
                (void)fflush(stdout);
                return false;
            }
            // No key is a prefix of another, so a parameter can match one row at most.
            break;
        }
    }
    return true;
}

// Records rather than refuses: it looks at the last parameter alone and returns true in every
// case. The flag is left as it was when driver= is not there, so the caller must set it to 0
// beforehand.
bool MPCLI_ArraylistCheckDriverParam(uint32_t count, char **params, int32_t *driverGiven)
{
    if (count > 0 && driverGiven != nullptr &&
        BeginsWith(params[count - 1], MPCLI_ARRAYLIST_KEY_DRIVER)) {
        *driverGiven = 1;
    }
    return true;
}

// Demands the first rows of the key table, at most two, in any position; the order is tested
// afterwards.
bool MPCLI_ArraylistIsExistAllParam(uint32_t count, char **params, uint32_t required)
{
    const uint32_t keys = required < kRequiredKeys ? required : kRequiredKeys;
    for (uint32_t k = 0; k < keys; ++k) {
        bool present = false;
        for (uint32_t i = 0; i < count && !present; ++i) {
            present = BeginsWith(params[i], g_mpcliArraylistKeys[k].key);
        }
        if (!present) {
            const char *name = g_mpcliArraylistKeys[k].name;
            UIL_LOG(KLS_LOG_ERROR, "%s: Invalid input, can't find parameter \"%s\".",
                    "MPCLI_ArraylistIsExistAllParam", VX_ESC(name));
            (void)printf("Error: Invalid input, can't find parameter: \"%s\".\n", name);
            (void)fflush(stdout);
            return false;
        }
    }
    return true;
}

bool MPCLI_ArraylistIsInOrderAllParam(uint32_t count, char **params, uint32_t required)
{
    (void)required;
    // Must come before the loop, which uses the parameter index as an index into the key table.
    if (count > MPCLI_ARRAYLIST_PARAM_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "%s: Invalid input, parameter number error.",
                "MPCLI_ArraylistIsInOrderAllParam");
        PrintFlush("Error: Invalid input, parameter number error.\n");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!BeginsWith(params[i], g_mpcliArraylistKeys[i].key)) {
            UIL_LOG(KLS_LOG_ERROR, "%s: Invalid input, please input in proper order.",
                    "MPCLI_ArraylistIsInOrderAllParam");
            PrintFlush("Error: Invalid input, please input in proper order.\n");
            return false;
        }
    }
    return true;
}

// The order matters for the message: a missing or doubled key is named as such before the order is
// judged. The driver flag may already be set when a later check fails.
bool MPCLI_ArraylistCheckAllParam(uint32_t *count, char **params, int32_t *driverGiven,
                                  uint32_t required)
{
    if (count == nullptr || params == nullptr) {
        return false;
    }
    return MPCLI_ArraylistIsValidAllParam(*count, params) &&
           MPCLI_ArraylistIsUnConflictAllParam(*count, params) &&
           MPCLI_ArraylistCheckDriverParam(*count, params, driverGiven) &&
           MPCLI_ArraylistIsExistAllParam(*count, params, required) &&
           MPCLI_ArraylistIsInOrderAllParam(*count, params, required);
}

// Returns the table's own key text, which the caller must not free; its length is also the offset
// of the value within param.
const char *MPCLI_ArraylistGetParamKey(const char *param)
{
    if (param == nullptr) {
        return nullptr;
    }
    for (const ArraylistKey &k : g_mpcliArraylistKeys) {
        if (BeginsWith(param, k.key)) {
            return k.key;
        }
    }
    return nullptr;
}

// Trims blanks only, not tabs, and writes the result back in place; it can only get shorter, so it
// fits. If memory runs out, text stays unchanged.
void MPCLI_FilterBeginEndSpace(char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    const size_t size = strlen(text) + 1;
    auto *work = static_cast<char *>(MPCLI_ZMalloc((int32_t)size));
    if (work == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pBuffer");
        return;
    }
    // Goes through a second buffer because the trimmed part overlaps its destination. With "  AB "
    // the copy starts at A, loses the last blank and "AB" is written back.
    const char *start = text + strspn(text, " ");
    if (strncpy_s(work, size, start, strlen(start)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "strncpy_s failed");
        free(work);
        return;
    }
    size_t len = strlen(work);
    while (len > 0 && work[len - 1] == ' ') {
        work[--len] = '\0';
    }
    if (strncpy_s(text, size, work, len) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "strncpy_s failed");
    }
    free(work);
}

// The terminator is excluded because strchr would find it at the end of any set and report a
// match.
bool MPCLI_IsCharInSet(char c, const char *set)
{
    return set != nullptr && c != '\0' && strchr(set, c) != nullptr;
}

// Expects key to be exactly a table key including its "=", and value to be trimmed already.
bool MPCLI_IsLegalParamEntryValue(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        return false;
    }
    for (const ValueRule &rule : g_mpcliArraylistValueRules) {
        if (strcmp(rule.key, key) != 0) {
            continue;
        }
        if (value[0] == '\0') {
            UIL_LOG(KLS_LOG_ERROR, "%s: The parameter of \"%s\" can't be null string.",
                    __func__, VX_ESC(rule.name));
            (void)printf("Error: The parameter of \"%s\" can't be null string.\n", rule.name);
            (void)fflush(stdout);
            return false;
        }
        // A vendor of 8 characters passes and one of 9 is refused.
        if (strlen(value) > rule.maxLen) {
            UIL_LOG(KLS_LOG_ERROR, "%s: The length of \"%s\" is bigger than %d.", __func__, VX_ESC(value),
                    (int)rule.maxLen);
            (void)printf("Error: The length of \"%s\" is bigger than %d.\n", rule.name,
                         (int)rule.maxLen);
            (void)fflush(stdout);
            return false;
        }
        for (const char *p = value; *p != '\0'; ++p) {
            if (IsIllegalChar((unsigned char)*p)) {
                UIL_LOG(KLS_LOG_ERROR, "%s: The parameter \"%s\" contains illegal char:%s(0x%x).",
                        __func__, VX_ESC(rule.name), VX_ESCL(p, 1), (unsigned char)*p);
                (void)printf("Error: The parameter \"%s\" contains illegal char.\n", rule.name);
                (void)fflush(stdout);
                return false;
            }
            /* A blank could not stand in a rule line: the readers of the file would drop it. */
            if (*p == ' ') {
                UIL_LOG(KLS_LOG_ERROR, "%s: The parameter \"%s\" contains a blank.", __func__,
                        VX_ESC(rule.name));
                (void)printf("Error: The parameter \"%s\" contains a blank.\n", rule.name);
                (void)fflush(stdout);
                return false;
            }
            // The set holds the double quote and the backslash, so a quote that was kept because
            // it was escaped is refused here.
            if (MPCLI_IsCharInSet(*p, MPCLI_ARRAYLIST_UNSUPPORTED_CHARS)) {
                UIL_LOG(KLS_LOG_ERROR,
                        "%s: The parameter \"%s\" contains unsupported char:%s(0x%x).", __func__,
                        VX_ESC(rule.name), VX_ESCL(p, 1), (unsigned char)*p);
                (void)printf("Error: The parameter \"%s\" contains unsupported char: "
                             "#^&=|\\;><,\".\n",
                             rule.name);
                (void)fflush(stdout);
                return false;
            }
        }
        return true;
    }
    // Reached by a key without a rule, such as driver=.
    return true;
}

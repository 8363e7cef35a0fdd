// Argument words of the command handlers: key=value splitting, number tests and splitting, id
// lists and the scope word of the configuration commands.
#include "mpcli_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_shell.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

void PrintFlush(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// Compares against the ASCII digits directly, so the locale has no influence and negative char
// values are simply not digits.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

// Copies the part before or after the "=" into out and leaves the word uncut. The key part needs
// just an "=" somewhere and a non-empty key. The value part is strict: in "id=5" the lengths 2 + 1
// + 1 give index 4, the terminator, so "5" is stored; in "id==5" or "id=5=" index 4 holds another
// character and the call returns false.
bool MPCLI_GetStringFromEqual(const char *word, char *out, int32_t part, uint32_t size)
{
    if (word == nullptr) {
        PrintFlush(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return false;
    }
    if (out == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcString");
        return false;
    }
    // strtok_s writes terminators into what it splits, so the work is done on a private copy.
    const size_t len = strlen(word);
    auto *copy = static_cast<char *>(MPCLI_ZMalloc((int32_t)(len + 1)));
    if (copy == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Allocate memory for \"%s\" fail.", "pcSource");
        return false;
    }
    // Only len bytes are copied, without the terminator; the copy ends properly because the extra
    // byte was allocated as zero.
    if (memcpy_s(copy, len + 1, word, len) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
    }
    bool stored = false;
    char *context = nullptr;
    const char *chosen = nullptr;
    if (strchr(copy, '=') == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Can't Find \"=\" in pcArgv");
    } else if (const char *key = strtok_s(copy, "=", &context); key == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Find \"=\" fail");
    } else if (part != MPCLI_PART_VALUE) {
        // Any part other than MPCLI_PART_VALUE selects the key, and what follows the "=" is not
        // examined: "id=" still yields "id".
        chosen = key;
    } else if (const char *value = strtok_s(nullptr, "=", &context); value == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Find \"=\" fail");
    } else if (word[strlen(key) + strlen(value) + 1] == '\0') {
        /* Exactly key, one "=", value: no leading "=" and nothing after the value. */
        chosen = value;
    }
    if (chosen != nullptr) {
        const size_t partLen = strlen(chosen);
        // The size includes the terminator, so a buffer of 4 takes at most 3 characters. Longer
        // text is refused rather than cut short.
        if (partLen >= size) {
            UIL_LOG(KLS_LOG_ERROR, "Token exceed %u.", size);
        } else if (strncpy_s(out, size, chosen, partLen + 1) != EOK) {
            UIL_LOG_CONDITION("(iErrno != EOK)");
        } else {
            stored = true;
        }
    }
    // The chosen part points into the copy, so it is freed only after the text has been stored.
    free(copy);
    return stored;
}

// Returns the value only if the word's key equals the given key exactly. A word with another key
// leaves out untouched, so one word can be tried against several keys in turn.
bool MPCLI_GetValueByKeyFromCmdline(const char *word, const char *key, char *out, uint32_t size)
{
    if (word == nullptr || key == nullptr || out == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.",
                word == nullptr ? "pcArgv" : key == nullptr ? "pcKey" : "pcValue");
        return false;
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey)) ||
        strcmp(acKey, key) != 0) {
        return false;
    }
    // Cleared only once the key matches; if the value is then missing or too long, out is left
    // empty instead of keeping an older value.
    if (memset_s(out, size, 0, size) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return MPCLI_GetStringFromEqual(word, out, MPCLI_PART_VALUE, size);
}

// Accepts ASCII letters and digits only. An empty string passes, so a caller that needs content
// has to test for it separately.
bool MPCLI_IsAlnumStr(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) {
            return false;
        }
    }
    return true;
}

// Accepts digits, optionally after blanks and a single "+": "12" and "  +12" pass, while "1 2",
// "12 " and "+" fail. The length limit covers the whole text, blanks and sign included.
bool MPCLI_IsNum(const char *text)
{
    if (text == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pszArg");
        return false;
    }
    const size_t len = strlen(text);
    if (len == 0 || len > MPCLI_NUM_MAX_LEN) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return false;
    }
    // A minus sign anywhere refuses the text, which keeps out negative numbers and ranges such as
    // "3-5".
    if (strchr(text, '-') != nullptr) {
        return false;
    }
    const char *p = text;
    if (!IsDigit(*p)) {
        // Only spaces are skipped, not tabs, and the sign must be directly followed by digits.
        p += strspn(p, " ");
        if (*p == '+') {
            ++p;
        }
    }
    /* A number needs a digit: blanks or a lone "+" would otherwise read as id 0. */
    if (*p == '\0') {
        return false;
    }
    for (; *p != '\0'; ++p) {
        if (!IsDigit(*p)) {
            return false;
        }
    }
    return true;
}

// Adjacent separators count as one, so "1,,2" split at "," gives two ids, and a text of separators
// alone succeeds with a count of 0. Duplicates are kept in order. On failure the count is not
// written, though ids may already hold the first numbers.
bool MPCLI_StringSplit(const char *text, const char *separators, uint32_t *ids, uint32_t capacity,
                       uint32_t *count)
{
    if (text == nullptr || separators == nullptr || ids == nullptr || count == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return false;
    }
    const size_t len = strlen(text);
    auto *copy = static_cast<char *>(MPCLI_ZMalloc((int32_t)(len + 1)));
    if (copy == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "alloc memory size{%d} failed.", (int32_t)(len + 1));
        return false;
    }
    /* The text's own length as the destination size: an empty text is refused here. */
    if (memcpy_s(copy, len, text, len) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        free(copy);
        return false;
    }
    uint32_t n = 0;
    char *context = nullptr;
    for (char *token = strtok_s(copy, separators, &context); token != nullptr;
         token = strtok_s(nullptr, separators, &context)) {
        // Tested before the store, so exactly capacity ids fit and the next token fails the whole
        // call.
        if (n == capacity) {
            UIL_LOG(KLS_LOG_ERROR, "exceed max num %u->%u}.", n, capacity);
            free(copy);
            return false;
        }
        if (!MPCLI_IsNum(token)) {
            UIL_LOG(KLS_LOG_ERROR, "%s contain non-numeric.", VX_ESC(text));
            free(copy);
            return false;
        }
        ids[n++] = (uint32_t)atoi(token);
    }
    free(copy);
    *count = n;
    return true;
}

// Cuts the caller's word apart in place, so pass a copy if the word is needed later. An empty list
// such as "id=" returns true with a count of 0, which the caller has to check. The count is
// written only on success.
bool MPCLI_ParseIdList(char *word, const char *key, uint32_t *ids, uint32_t capacity,
                       uint32_t *count, uint32_t kind)
{
    if (word == nullptr || key == nullptr || ids == nullptr || count == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return false;
    }
    char *context = nullptr;
    const char *token = strtok_s(word, "=", &context);
    if (token == nullptr) {
        PrintFlush("Error: Invalid input --- !\n");
        return false;
    }
    if (strcmp(token, key) != 0) {
        (void)printf("Error: Invalid input --- %s!\n", token);
        (void)fflush(stdout);
        return false;
    }
    // The smaller of the two bounds applies, so neither the caller's array nor the general list
    // limit is exceeded.
    const uint32_t limit = capacity < MPCLI_ID_LIST_MAX ? capacity : MPCLI_ID_LIST_MAX;
    uint32_t i = 0;
    // The context still points behind the "=", and from here on the commas separate. A second "="
    // stays inside its token and fails the number test.
    for (token = strtok_s(nullptr, ",", &context); token != nullptr;
         token = strtok_s(nullptr, ",", &context)) {
        if (i >= limit) {
            (void)printf("Error: You can't input more than %u ids\n", capacity);
            (void)fflush(stdout);
            return false;
        }
        if (!MPCLI_IsNum(token)) {
            (void)printf("Error: Invalid input --- %s\n", token);
            (void)fflush(stdout);
            return false;
        }
        // The range depends on the kind of id. It is checked after the number test, so atoi sees
        // nothing but accepted numbers.
        if (!MPCLI_ValueCheckByType(atoi(token), kind)) {
            (void)printf("Error: %s is out of range\n", token);
            (void)fflush(stdout);
            return false;
        }
        ids[i++] = (uint32_t)atoi(token);
    }
    *count = i;
    return true;
}

// The tests run in order: the key is extracted before it is compared, and the value is read only
// for one of the two known keys. The value stays text; it is checked to be a number but not for
// its range.
int32_t MPCLI_ParseArrayOrVlunId(const char *word, char *key, uint32_t keySize, char *value,
                                 uint32_t valueSize)
{
    if (!MPCLI_GetStringFromEqual(word, key, MPCLI_PART_KEY, keySize) ||
        (strcmp(key, MPCLI_KEY_ARRAY_ID) != 0 && strcmp(key, MPCLI_KEY_VLUN_ID) != 0) ||
        !MPCLI_GetStringFromEqual(word, value, MPCLI_PART_VALUE, valueSize) ||
        !MPCLI_IsNum(value)) {
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Takes "key=list" or "key=first-last" for arrays or vluns. rangeCapacity bounds only the range
// form; a vlun list may store up to MPCLI_ID_LIST_MAX ids, so the ids array must have room for
// that many as well.
int32_t MPCLI_ParseScopeIds(char *word, char *key, uint32_t keySize, uint32_t *ids,
                            uint32_t rangeCapacity, uint32_t *count)
{
    if (!MPCLI_GetStringFromEqual(word, key, MPCLI_PART_KEY, keySize)) {
        return MPI_RET_FAIL;
    }
    uint32_t kind = 0;
    uint32_t listCapacity = 0;
    if (strcmp(key, MPCLI_KEY_ARRAY_ID) == 0) {
        kind = MPCLI_ID_KIND_ARRAY;
        // As a list, an array scope names a single id; a second one is refused by the list parser.
        listCapacity = 1;
    } else if (strcmp(key, MPCLI_KEY_VLUN_ID) == 0) {
        kind = MPCLI_ID_KIND_VLUN;
        listCapacity = MPCLI_ID_LIST_MAX;
    } else {
        return MPI_RET_FAIL;
    }
    // A "-" anywhere in the word selects the range form, so a mix such as "1,3-5" goes to the
    // range parser as a whole.
    if (strchr(word, '-') == nullptr) {
        /* The list parser cuts its word apart; the scope word stays whole for the operation log. */
        char *copy = strdup(word);
        if (copy == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Malloc fail");
            return MPI_RET_FAIL;
        }
        const bool parsed = MPCLI_ParseIdList(copy, key, ids, listCapacity, count, kind);
        free(copy);
        // The list parser accepts an empty list, but a scope must name at least one id, so a count
        // of 0 is a failure here.
        return parsed && *count != 0 ? MPI_RET_OK : MPI_RET_FAIL;
    }
    char acRange[MPCLI_SCOPE_RANGE_LEN] = {0};
    // Range text that does not fit the buffer with its terminator is refused, not shortened to a
    // different range.
    if (!MPCLI_GetStringFromEqual(word, acRange, MPCLI_PART_VALUE, sizeof(acRange))) {
        return MPI_RET_FAIL;
    }
    return MPCLI_ParseIdRange(acRange, ids, rangeCapacity, count);
}

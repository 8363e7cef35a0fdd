// Bilingual text lookups, decimal values of texts, whole GBK characters at a cut, and the parsing
// of identifier lists typed by the administrator.
#include <cstdlib>
#include <cstring>

#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Scans from the first row, so the earlier of two matching rows wins. The result points into the
// table or at the shared unknown text, so the caller must not free it.
template <typename Row, typename Match>
const char *LookupText(const Row *table, uint32_t rows, uint8_t language, Match match)
{
    if (table == nullptr) {
        return UIL_UNKNOWN_STR;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        if (match(table[i])) {
            // Only 0 selects English; every other language value gives the Chinese text.
            return language == 0 ? table[i].english : table[i].chinese;
        }
    }
    return UIL_UNKNOWN_STR;
}

// Accepts neither a sign nor a blank nor an empty token. It says nothing about the size of the
// number, which the caller has to check.
bool IsAllDigits(const char *token)
{
    if (*token == '\0') {
        return false;
    }
    for (; *token != '\0'; ++token) {
        if (*token < '0' || *token > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads leading digits and ignores what follows: "12ab" gives 12. Both "abc" and a null text give
// 0, so a caller cannot tell them from a real zero.
int64_t UIL_ReadDecimal(const char *text)
{
    /* strtoll saturates where atoi would overflow. */
    return text == nullptr ? 0 : strtoll(text, nullptr, 10);
}

// Clamps to the 32-bit range, so "3000000000" gives 2147483647. UIL_DecimalValue wraps instead,
// and the two are not interchangeable for large numbers.
int32_t UIL_ReadDecimalInt32(const char *text)
{
    const int64_t value = UIL_ReadDecimal(text);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Drops the high bits instead of clamping: "4294967297" gives 1 and "3000000000" gives
// -1294967296.
int32_t UIL_DecimalValue(const char *text)
{
    /* The low 32 bits are the value kept. */
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(UIL_ReadDecimal(text))));
}

// Removes half a character left at the end by a cut at a byte limit. The walk has to begin at the
// start of the text, since the second byte of a GBK pair can have the same value as a lead byte
// and the last byte alone does not tell which it is.
void UIL_EndOnWholeGbkChar(char *text)
{
    if (text == nullptr) {
        return;
    }
    const size_t len = strlen(text);
    size_t i = 0;
    while (i < len) {
        const auto c = static_cast<unsigned char>(text[i]);
        // These bytes cannot lead a pair and stand alone. For the bytes 41 D6 D0 D6 the walk goes
        // from 0 to 1 to 3, finds a lead byte with nothing after it and cuts the text there,
        // leaving 41 D6 D0.
        if (c < 0x81 || c == 0xFF) {
            ++i;
        } else if (i + 1 < len) {
            i += 2; /* a lead byte and the byte it takes with it */
        } else {
            text[i] = '\0';
            return;
        }
    }
}

const char *UIL_LookupTextByStrKey(const UIL_TEXT_STR_ROW_T *table, uint32_t rows,
                                   const char *key, uint8_t language)
{
    if (key == nullptr) {
        return UIL_UNKNOWN_STR;
    }
    return LookupText(table, rows, language, [key](const UIL_TEXT_STR_ROW_T &row) {
        // Rows without a key are passed over, since strcmp must not be given a null pointer.
        return row.key != nullptr && strcmp(row.key, key) == 0;
    });
}

const char *UIL_LookupTextByCharKey(const UIL_TEXT_CHAR_ROW_T *table, uint32_t rows, uint8_t key,
                                    uint8_t language)
{
    return LookupText(table, rows, language,
                      [key](const UIL_TEXT_CHAR_ROW_T &row) { return row.key == key; });
}

const char *UIL_LookupTextByIntKey(const UIL_TEXT_INT_ROW_T *table, uint32_t rows, uint32_t key,
                                   uint8_t language)
{
    return LookupText(table, rows, language,
                      [key](const UIL_TEXT_INT_ROW_T &row) { return row.key == key; });
}

const char *UIL_LookupTextByU32Key(const UIL_TEXT_INT_ROW_T *table, uint32_t rows, uint32_t key,
                                   uint8_t language)
{
    return UIL_LookupTextByIntKey(table, rows, key, language);
}

// Works in two passes: the first checks and counts the ids, the second converts them into an array
// of exactly that size. On success the caller owns the array and frees it; the ids keep their
// typed order and duplicates stay.
MPI_RESULT_E UIL_ParseInputIDs(const char *text, uint32_t *count, uint32_t **ids)
{
    if (count == nullptr || ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_INVALID_PARAM;
    }
    // The split writes NULs over the separators, so it needs a private copy of the const text.
    char work[UIL_INPUT_IDS_TEXT_LEN] = {0};
    if (text == nullptr || strncpy_s(work, sizeof(work), text, sizeof(work) - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    /* A longer list would silently lose its last ids. */
    if (strlen(text) >= sizeof(work)) {
        UIL_LOG(KLS_LOG_ERROR, "The input ids are longer than %u characters.",
                static_cast<unsigned>(sizeof(work) - 1));
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t tokens = 0;
    char *context = nullptr;
    // strtok_s skips empty pieces, so "3;;5;" yields two ids and ";;" yields none, which the check
    // after the loop refuses.
    for (char *t = strtok_s(work, ";", &context); t != nullptr; t = strtok_s(nullptr, ";", &context)) {
        if (!IsAllDigits(t)) {
            UIL_LOG(KLS_LOG_ERROR, "The input id {%s} is not a decimal number.", VX_ESC(t));
            return MPI_RET_INVALID_PARAM;
        }
        ++tokens;
    }
    if (tokens == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "No input id");
        return MPI_RET_INVALID_PARAM;
    }
    // Each id takes 4 bytes. The count is bounded by the length of the work buffer, so the product
    // stays small.
    uint32_t *array = static_cast<uint32_t *>(UIL_ZMalloc(static_cast<int32_t>(tokens * 4)));
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc ids fail");
        return MPI_RET_NO_MEMORY;
    }
    (void)strncpy_s(work, sizeof(work), text, sizeof(work) - 1);
    context = nullptr;
    uint32_t n = 0;
    // The first pass cut the copy apart, which is why it was filled again from the text; the same
    // split now yields the same tokens.
    for (char *t = strtok_s(work, ";", &context); t != nullptr && n < tokens;
         t = strtok_s(nullptr, ";", &context)) {
        const unsigned long value = strtoul(t, nullptr, 10);
        // strtoul returns its largest value for a number it cannot hold, so a very long run of
        // digits does not wrap round to a small id.
        if (value > UIL_INPUT_ID_MAX) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "The number exceeds the unsigned int maximum value.");
            free(array);
            *ids = nullptr;
            return MPI_RET_FAIL;
        }
        array[n++] = static_cast<uint32_t>(value);
    }
    *ids = array;
    *count = n;
    return MPI_RET_OK;
}

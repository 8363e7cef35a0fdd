// Text tests of Tab completion: the last word of a line, the value after its "=", the bounds of
// an int range, and the sorted table of a candidate list.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "uil_cmd_match.h"
#include "util_bounded.h"
#include "vx_escape.h"

// Reads typed lines and range texts for Tab completion, and builds a sorted table over a candidate
// list. The functions share no state and can be called in any order. Line tests look at the end of
// the text, where the word being typed stands. The sorted table only borrows its texts from the
// list, so it must not outlive the candidates.
#define UIL_RANGE_BOUNDS 2

bool INTF_UIL_IsLastCharSpace(const char *text)
{
    // The empty test comes first, since the length minus one would wrap around.
    return text != nullptr && text[0] != '\0' && text[strlen(text) - 1] == ' ';
}

bool INTF_UIL_HaveEqualInLastWord(const char *line)
{
    if (line == nullptr) {
        return false;
    }
    // Runs backwards with a signed index, so an empty line never enters the loop. In name="a b"
    // the quoted part is skipped, its space does not end the word, and the "=" before it is found.
    for (ptrdiff_t i = (ptrdiff_t)strlen(line) - 1; i >= 0; --i) {
        if (line[i] == ' ') {
            return false;
        }
        if (line[i] == '=') {
            return true;
        }
        if (line[i] == '"') {
            /* A quoted part is passed over whole, unless an "=" stands inside it. */
            for (--i; i >= 0 && line[i] != '"'; --i) {
                if (line[i] == '=') {
                    return true;
                }
            }
        }
    }
    return false;
}

int32_t INTF_UIL_GetMatchedNodeLen(const UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "In Param is NULL");
        return -1;
    }
    return UIL_GetMatchedRetListNodeNum(list);
}

bool INTF_UIL_SortMatchedNode(UIL_LIST_HEAD_T *list, char **words, int32_t capacity,
                              int32_t *count)
{
    if (list == nullptr || words == nullptr || count == nullptr || capacity < 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "In Param is NULL");
        return false;
    }
    int32_t n = 0;
    // The cut to capacity comes before the sort: a longer list gives its first entries in list
    // order, not the smallest ones.
    for (UIL_LIST_HEAD_T *pos = list->next; pos != list && n < capacity; pos = pos->next) {
        words[n++] = reinterpret_cast<UIL_MATCHED_NODE_T *>(pos)->text;
    }
    std::sort(words, words + n, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    *count = n;
    return true;
}

int32_t INTF_UIL_HaveValueAfterEqual(const char *line, char *out, int32_t outSize)
{
    if (line == nullptr || out == nullptr || outSize <= 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return 0;
    }
    const char *equal = strrchr(line, '=');
    if (equal == nullptr || equal[1] == '\0' || equal[1] == ' ') {
        return 0;
    }
    // The copy is cut to outSize - 1 characters, so the length test is what detects a value that
    // does not fit. With outSize 4, "abc" passes, while "abcd" returns 0 and leaves "abc" in out.
    if (strncpy_s(out, (size_t)outSize, equal + 1, (size_t)outSize - 1) != EOK ||
        strlen(equal + 1) >= (size_t)outSize) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running strncpy_s failed.");
        return 0;
    }
    return 1;
}

bool INTF_UIL_NormalizeValueRange(const char *range, uint32_t *min, uint32_t *max)
{
    if (range == nullptr || min == nullptr || max == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "In param is NULL");
        return false;
    }
    // strtok_s writes into the text it splits, so it works on a copy.
    char acRange[UIL_CMD_ATTR_LONG_LEN] = {0};
    if (strncpy_s(acRange, sizeof(acRange), range, sizeof(acRange) - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    /* Exactly two numbers joined by "-" (runs of "-" count as one); anything else gives no
     * bounds, rather than reading a piece that is not there. */
    uint32_t bounds[UIL_RANGE_BOUNDS] = {0, 0};
    int32_t pieces = 0;
    char *context = nullptr;
    for (char *piece = strtok_s(acRange, "-", &context); piece != nullptr;
         piece = strtok_s(nullptr, "-", &context)) {
        char *end = nullptr;
        errno = 0;
        const unsigned long value = strtoul(piece, &end, 10);
        // The count is tested first, so a third piece as in "1-2-3" never reaches the array. The
        // digit test refuses the leading spaces and "+" that strtoul would accept. The UINT32_MAX
        // test matters where unsigned long has 64 bits and 4294967296 sets no errno.
        if (pieces == UIL_RANGE_BOUNDS || piece[0] < '0' || piece[0] > '9' || *end != '\0' ||
            errno != 0 || value > UINT32_MAX) {
            UIL_LOG(KLS_LOG_ERROR, "The value range {%s} is invalid.", VX_ESC(range));
            return false;
        }
        bounds[pieces++] = (uint32_t)value;
    }
    // Catches a single number such as "5" and a text with no pieces. The caller's min and max are
    // written only after this test.
    if (pieces != UIL_RANGE_BOUNDS) {
        UIL_LOG(KLS_LOG_ERROR, "The value range {%s} is invalid.", VX_ESC(range));
        return false;
    }
    *min = bounds[0];
    *max = bounds[1];
    return true;
}

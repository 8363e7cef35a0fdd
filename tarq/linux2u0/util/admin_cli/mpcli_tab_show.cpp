// What Tab shows: the words that may follow a complete word or value, candidate listings in
// columns of 30 characters, and the common beginning of several candidates. The candidate table
// is as long as the list, so every candidate is sorted, listed and used for the common prefix.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_shell.h"
#include "mpcli_tab.h"
#include "mpcli_term.h"
#include "util_bounded.h"

namespace {

// Reacts to a finished word or value by changing the command line, listing what may follow, or
// both. MPCLI_PrintForValueIsRight chooses by the number of candidates and the executable flag: a
// single follower is written into the line, several are listed above a fresh prompt line. The
// prefix functions work out how far a partly typed word can be extended, and MPCLI_PrintFillCmd
// reduces that to the characters still missing. Left, right and whole line buffers are shared with
// the editor, so the shown line is erased before they change. Strings built here are heap memory
// that passes to the receiver.
bool IsBlankOrEmpty(const char *text)
{
    return text[strspn(text, " ")] == '\0';
}

/* The candidates' words sorted, in a table with a slot for every candidate (freed by the
 * caller); NULL when memory is short or the list cannot be read. */
char **SortedTable(UIL_LIST_HEAD_T *candidates, int32_t *count)
{
    const int32_t len = INTF_UIL_GetMatchedNodeLen(candidates);
    // An empty list still gets one slot, so a NULL table means failure and not an absence of
    // candidates.
    const int32_t slots = len > 0 ? len : 1;
    auto **words = static_cast<char **>(MPCLI_ZMalloc(slots * (int32_t)sizeof(char *)));
    if (words != nullptr && !INTF_UIL_SortMatchedNode(candidates, words, slots, count)) {
        free(words);
        return nullptr;
    }
    return words;
}

/* One space after the completed word, at the cursor. A space typed before the Tab was trimmed by
 * the normalisation and goes back to the end of the left text; the line still has to fit, as
 * with any typed character, so that the whole line stays left followed by right. */
bool AppendSpace(void)
{
    // Anything but 1 means no typed space has to be restored, so one is inserted at the cursor
    // like other new text.
    if (MPCLI_GetTabSpaceDone() != 1) {
        INTF_UIL_UpdateCmdForNewStr(" ");
        return true;
    }
    // The whole line is measured, not just the left part: left may have room for the space while
    // left and right together do not.
    if (INTF_UIL_GetCmdLineLen() >= UIL_CMD_LINE_MAX ||
        strncat_s(UIL_GetLeftCmdLine(), UIL_CMD_LINE_LEN, " ", 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    // The space was added to the left buffer alone, so the whole line has to be rebuilt from its
    // two halves.
    INTF_UIL_UpdateCmdLine();
    return true;
}

void PrintExecutableIfLineEnds(uint8_t executable)
{
    if (executable == 1 && IsBlankOrEmpty(UIL_GetRightCmdLine())) {
        MPCLI_PutString(MPCLI_EXECUTABLE_MSG);
    }
}

}  // namespace

bool MPCLI_PrintForValueIsRight(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    const int32_t count = INTF_UIL_GetMatchedNodeLen(candidates);
    // With no followers the word is either the end of a command that can run, or a dead end; the
    // dead end returns false before anything on the screen is touched.
    if (count == 0) {
        if (executable != 1) {
            return false;
        }
        MPCLI_ClearDisplayLine();
        MPCLI_NormalizeCmdLine();
        MPCLI_RedrawCmdLine();
        // The message appears only if nothing but blanks lies right of the cursor, as further text
        // there would still belong to the command.
        if (IsBlankOrEmpty(UIL_GetRightCmdLine())) {
            MPCLI_PutString(MPCLI_EXECUTABLE_MSG);
            MPCLI_PrintNewPromptLine();
        }
        return true;
    }
    // A lone candidate is filled in only when the command cannot run yet. If it can already run,
    // the candidate is optional, so it is listed with the executable message instead of being
    // forced into the line.
    if (count == 1 && executable == 0) {
        return MPCLI_PrecessOneMatchedNode(candidates, 0);
    }
    if (!MPCLI_PrecessMoreMatchedNode(candidates, executable)) {
        return false;
    }
    MPCLI_PrintNewPromptLine();
    return true;
}

bool MPCLI_PrecessOneMatchedNode(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    (void)executable;
    // A one-slot table on the stack is enough because the length is checked to be 1 before the
    // sort fills it.
    char *words[1] = {nullptr};
    int32_t count = 0;
    if (INTF_UIL_GetMatchedNodeLen(candidates) != 1 ||
        !INTF_UIL_SortMatchedNode(candidates, words, 1, &count) || count != 1) {
        return false;
    }
    MPCLI_ClearDisplayLine();
    MPCLI_NormalizeCmdLine();
    // The separating space must go in before the word: "show" with the candidate "lun" becomes
    // "show lun". If the space does not fit, the word is left out too, but the line is still
    // redrawn since it was already erased.
    const bool spaced = AppendSpace();
    if (spaced) {
        INTF_UIL_UpdateCmdForNewStr(words[0]);
    }
    MPCLI_RedrawCmdLine();
    return spaced;
}

// Prints the listing first and edits the line afterwards; the caller prints the new prompt line,
// and only when this returns true.
bool MPCLI_PrecessMoreMatchedNode(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (!MPCLI_PrintMatchedNode(candidates)) {
        return false;
    }
    MPCLI_NormalizeCmdLine();
    if (!AppendSpace()) {
        return false;
    }
    PrintExecutableIfLineEnds(executable);
    return true;
}

bool MPCLI_PrintMatchedNode(UIL_LIST_HEAD_T *candidates)
{
    if (candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    int32_t count = 0;
    char **words = SortedTable(candidates, &count);
    if (words == nullptr) {
        return false;
    }
    MPCLI_PutString("\n");
    MPCLI_PrintByWindowSize(words, count);
    free(words);
    return true;
}

void MPCLI_PrintByWindowSize(char **words, int32_t count)
{
    if (words == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return;
    }
    int32_t width = 0;
    int32_t rows = 0;
    MPCLI_GetWindowSize(&width, &rows);
    // Whole columns only: a width of 80 gives 2. If the size cannot be read, width stays 0 and so
    // does columns, which puts each word on its own row.
    const int32_t columns = width / MPCLI_TAB_COLUMN_WIDTH;
    int32_t column = 0;
    for (int32_t i = 0; i < count; ++i) {
        char acShown[MPCLI_PARAM_SHOW_LEN] = {0};
        const char *shown = words[i];
        if (INTF_UIL_HaveEqualInLastWord(words[i])) {
            // A parameter is shown as "[key=?]" to set it apart from plain words. One that cannot
            // be formatted into acShown is skipped and takes up no column.
            if (snprintf_s(acShown, sizeof(acShown), sizeof(acShown) - 1, "[%s?]", words[i]) == -1) {
                continue;
            }
            shown = acShown;
        }
        (void)printf("%-*s", MPCLI_TAB_COLUMN_WIDTH, shown);
        (void)fflush(stdout);
        ++column;
        // The second test stops a line break when all the words fit in one row: two words in two
        // columns end without one, while a third word starts a new row.
        if (column >= columns && column < count) {
            MPCLI_PutString("\n");
            column = 0;
        }
    }
}

bool MPCLI_GetSamePrefixForStr(const char *a, const char *b, char *out, int32_t outSize)
{
    if (a == nullptr || b == nullptr || out == nullptr || outSize <= 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    size_t i = 0;
    // Checking only a for its end is enough, because if b ends first its terminator differs from
    // a's character and stops the loop. "lun_id" and "lun_name" stop at 4, giving "lun_".
    while (a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    // The length must be below outSize, leaving a byte for the terminator; a prefix that does not
    // fit is an error and is not shortened.
    if (i >= (size_t)outSize || (i > 0 && memcpy_s(out, (size_t)outSize, a, i) != EOK)) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    out[i] = '\0';
    return true;
}

// Returns heap memory for the caller to free; words with nothing in common give an empty string,
// not NULL.
char *MPCLI_GetSamePrefix(char **words, int32_t count)
{
    if (words == nullptr || count < 1 || words[0] == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return nullptr;
    }
    // The first word's size is enough for both buffers because the prefix starts as that word and
    // can only shrink.
    const size_t size = strlen(words[0]) + 1;
    auto *prefix = static_cast<char *>(MPCLI_ZMalloc((int32_t)size));
    auto *pair = static_cast<char *>(MPCLI_ZMalloc((int32_t)size));
    if (prefix == nullptr || pair == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Malloc fail");
        free(prefix);
        free(pair);
        return nullptr;
    }
    (void)strcpy_s(prefix, size, words[0]);
    for (int32_t p = 0; p + 1 < count; ++p) {
        /* The prefix so far against each further word: the common beginning of all the words,
         * whatever their order. */
        if (!MPCLI_GetSamePrefixForStr(prefix, words[p + 1], pair, (int32_t)size)) {
            free(prefix);
            free(pair);
            return nullptr;
        }
        if (strlen(pair) < strlen(prefix)) {
            (void)strcpy_s(prefix, size, pair);
        }
    }
    free(pair);
    return prefix;
}

char *MPCLI_GetSamePrefixForNode(UIL_LIST_HEAD_T *candidates)
{
    if (candidates == nullptr || UIL_ListEmpty(candidates)) {
        return nullptr;
    }
    int32_t count = 0;
    char **words = SortedTable(candidates, &count);
    char *prefix = words != nullptr && count > 0 ? MPCLI_GetSamePrefix(words, count) : nullptr;
    free(words);
    return prefix;
}

// Takes ownership of prefix and frees it on every path, so callers must not use it afterwards.
void MPCLI_FillSamePrefix(const char *typed, char *prefix)
{
    if (typed == nullptr || prefix == nullptr) {
        free(prefix);
        return;
    }
    char *fill = MPCLI_PrintFillCmd(typed, prefix);
    if (fill != nullptr) {
        MPCLI_ClearDisplayLine();
        MPCLI_NormalizeCmdLine();
        INTF_UIL_UpdateCmdForNewStr(fill);
        // The erase left the cursor right after the prompt, so the whole line is written again
        // from its start.
        MPCLI_PutString(UIL_GetCmdLine());
        free(fill);
    }
    free(prefix);
}

// Compares only the text after the last space, so "show lu" with "lun" gives "n". The candidate is
// expected to begin with that word: the text from the first difference on is returned without
// checking that the whole word matched. The caller frees the result; NULL means nothing is missing
// or memory is short.
char *MPCLI_PrintFillCmd(const char *line, const char *candidate)
{
    if (line == nullptr || candidate == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return nullptr;
    }
    const char *space = strrchr(line, ' ');
    const char *last = space == nullptr ? line : space + 1;
    if (strcmp(last, candidate) == 0) {
        return nullptr;
    }
    size_t i = 0;
    while (last[i] != '\0' && last[i] == candidate[i]) {
        ++i;
    }
    const char *rest = candidate + i;
    if (*rest == '\0') {
        return nullptr;
    }
    const size_t size = strlen(rest) + 1;
    auto *fill = static_cast<char *>(MPCLI_ZMalloc((int32_t)size));
    if (fill == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Malloc fail");
        return nullptr;
    }
    (void)strcpy_s(fill, size, rest);
    return fill;
}

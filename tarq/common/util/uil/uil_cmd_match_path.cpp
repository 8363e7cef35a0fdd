// Dotted command paths ("show.vlun") taken apart word by word, and the candidate lists of a Tab.
#include <cstdlib>
#include <cstring>

#include "uil_cmd_match.h"
#include "util_bounded.h"

namespace {

/* A new zero-filled copy of the first len characters of text; NULL when memory is short. */
char *CopyPart(const char *text, size_t len)
{
    // The limit is tested before the cast, so the size cannot be cut when it is narrowed to 32
    // bits.
    if (len + 1 > MPUIL_ZMALLOC_MAX) {
        return nullptr;
    }
    auto *out = static_cast<char *>(MPUIL_ZMalloc((uint32_t)(len + 1)));
    // Only len bytes are copied; the terminator is the last byte of the zero-filled block. A
    // length of 0 gives an empty text, not NULL.
    if (out != nullptr && len > 0 && memcpy_s(out, len + 1, text, len) != EOK) {
        free(out);
        return nullptr;
    }
    return out;
}

}  // namespace

int32_t UIL_GetColumnNumOfStrByDotDividedAndRightDotPos(const char *path, int32_t *lastDot)
{
    if (lastDot != nullptr) {
        *lastDot = 0;
    }
    if (path == nullptr) {
        return 0;
    }
    // Words are counted as dots plus one: "show.vlun" gives 2 with the last dot at 4. An empty
    // path counts as 1, and a position of 0 also stands for no dot.
    int32_t columns = 1;
    for (int32_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '.') {
            ++columns;
            if (lastDot != nullptr) {
                *lastDot = i;
            }
        }
    }
    return columns;
}

char *UIL_GetRightSubStrByDotDivided(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    const char *dot = strrchr(path, '.');
    const char *word = dot == nullptr ? path : dot + 1;
    // A path ending in a dot has no last word, so "show." gives NULL, while "show" without a dot
    // is returned whole.
    if (*word == '\0') {
        return nullptr;
    }
    return CopyPart(word, strlen(word));
}

char *UIL_DeleteRightSubStrByDotDivided(const char *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    const char *dot = strrchr(path, '.');
    // With no dot, or only a leading one, nothing remains in front, so the result is NULL.
    // Otherwise "show.vlun" gives "show".
    if (dot == nullptr || dot == path) {
        return nullptr;
    }
    return CopyPart(path, (size_t)(dot - path));
}

char *UIL_GetSubStrWithWhichColumnByDot(const char *path, int32_t column)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter buffer");
        return nullptr;
    }
    int32_t lastDot = 0;
    const int32_t columns = UIL_GetColumnNumOfStrByDotDividedAndRightDotPos(path, &lastDot);
    if (column <= 0 || column > columns) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter length");
        return nullptr;
    }
    /* The words before the wanted one end at its dot: cut the path there. */
    const char *end = path;
    // For column 2 of "show.vlun.x" the loop stops at the second dot, index 9. The head is then
    // "show.vlun" and its last word "vlun" is the answer. For the last column it runs to the
    // terminator.
    for (int32_t seen = 0; *end != '\0'; ++end) {
        if (*end == '.' && ++seen == column) {
            break;
        }
    }
    char *head = CopyPart(path, (size_t)(end - path));
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Get specific column substring failed");
        return nullptr;
    }
    // An empty column gives NULL here: column 2 of "a..b" leaves the head "a.", which has no last
    // word.
    char *word = UIL_GetRightSubStrByDotDivided(head);
    free(head);
    return word;
}

void INTF_UIL_ClearMatchNodeList(UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    // An empty list is a head that points to itself, so the head must be initialised before this
    // call. The next pointer is read afresh each round because the node is freed.
    while (list->next != list) {
        UIL_LIST_HEAD_T *node = list->next;
        UIL_ListDel(node);
        free(node);
    }
    UIL_ListInit(list);
}

MPI_RESULT_E UIL_MatchNodeLookUp(const char *word, UIL_LIST_HEAD_T *candidates)
{
    if (word == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    for (UIL_LIST_HEAD_T *pos = candidates->next; pos != candidates; pos = pos->next) {
        if (strcmp(reinterpret_cast<UIL_MATCHED_NODE_T *>(pos)->text, word) == 0) {
            return MPI_RET_OK;
        }
    }
    // A bad parameter gives the same answer as a word not found, so the inserting caller tests for
    // null itself.
    return MPI_RET_FAIL;
}

void UIL_MatchNodeLookUpCreateAndInsertToList(const char *word, UIL_LIST_HEAD_T *candidates)
{
    if (word == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    // Duplicates and words over 32 characters are dropped without a trace. The prefix match relies
    // on this: several nodes that yield the same word count as one candidate.
    if (UIL_MatchNodeLookUp(word, candidates) == MPI_RET_OK || strlen(word) > UIL_MATCHED_WORD_MAX) {
        return;
    }
    UIL_MATCHED_NODE_T *candidate = UIL_MatchedNodeAlloc();
    if (candidate == nullptr) {
        return;
    }
    (void)strcpy_s(candidate->text, sizeof(candidate->text), word);
    UIL_MatchNodeInsertToList(candidate, candidates);
}

void UIL_MatchNodeInsertToList(UIL_MATCHED_NODE_T *candidate, UIL_LIST_HEAD_T *candidates)
{
    if (candidate == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    // From here the list owns the candidate, and INTF_UIL_ClearMatchNodeList frees it.
    UIL_ListAddTail(&candidate->stList, candidates);
}

int32_t UIL_GetMatchedRetListNodeNum(const UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        return 0;
    }
    int32_t count = 0;
    for (const UIL_LIST_HEAD_T *pos = list->next; pos != list; pos = pos->next) {
        ++count;
    }
    return count;
}

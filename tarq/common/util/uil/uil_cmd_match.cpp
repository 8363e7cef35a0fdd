// What a typed command path names in the command tree: the node the whole path names, the words
// its last word begins, or every first-level word for an empty path. The tree is only read; the
// matched nodes are handed out as copies that live until the next match.
#include <cstdlib>
#include <cstring>

#include "uil_cmd_match.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Tries a typed path against g_cmdTreeList in two ways, as a whole name and as a prefix. The
// spaceDone flag picks which attempt goes first, and the second runs only when the first fails.
// Attempts write into the caller's result and file node copies in two global lists, which are
// emptied before the first attempt and again between the two. The candidates list belongs to the
// caller and is cleared here only between attempts.
void EmptyCopies(void)
{
    UIL_ClearCmdTreeNodeList(&g_prefixMatchNodeList);
    UIL_ClearCmdTreeNodeList(&g_matchAllNodeList);
}

// Leaves candidates alone, so it can follow a listing that found words but no single node.
void NoMatch(UIL_TAB_MATCH_RESULT_T *result)
{
    result->executable = 0;
    result->node = nullptr;
}

}  // namespace

int32_t INTF_UIL_GetTabKeyMatchResult(const char *path, uint8_t spaceDone,
                                      UIL_TAB_MATCH_RESULT_T *result)
{
    if (path == nullptr || result == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return UIL_TAB_MATCH_INVALID;
    }
    // Ends the life of the node given out by the previous match. Candidates are not cleared here:
    // words already in the caller's list would be counted as matches.
    EmptyCopies();
    if (path[0] == '\0') {
        UIL_CmdTreeFirstLeveListInsertToMatchList(&g_cmdTreeList, &result->candidates);
        NoMatch(result);
        return UIL_TAB_MATCH_MAX;
    }
    if (spaceDone == 1) {
        return UIL_TabKeyHandlerWithSpaceDone(path, result);
    }
    if (spaceDone == 0) {
        return UIL_TabKeyHandlerWithSpaceNotDone(path, result);
    }
    return UIL_TAB_MATCH_NONE;
}

int32_t UIL_TabKeyHandlerWithSpaceDone(const char *path, UIL_TAB_MATCH_RESULT_T *result)
{
    // A finished word is first taken as a full name, so "show" plus a space offers the words below
    // it even if another command also begins with "show".
    if (UIL_CheckCmdTreeNodeMatchAllType(path, &g_cmdTreeList, result) == UIL_TAB_MATCH_ALL) {
        return UIL_TAB_MATCH_ALL;
    }
    // The failed attempt may already have filed a copy, so leftovers go before the prefix attempt
    // files its own.
    EmptyCopies();
    INTF_UIL_ClearMatchNodeList(&result->candidates);
    const int32_t ret = UIL_CheckCmdTreeNodeMatchPrefixType(path, &g_cmdTreeList, result);
    if (ret == UIL_TAB_MATCH_PREFIX_MORE || ret == UIL_TAB_MATCH_PREFIX_ONE) {
        return ret;
    }
    NoMatch(result);
    return UIL_TAB_MATCH_NONE;
}

int32_t UIL_TabKeyHandlerWithSpaceNotDone(const char *path, UIL_TAB_MATCH_RESULT_T *result)
{
    // An unfinished word may still grow: if "show" and "showall" both existed, "show" would offer
    // these two rather than the words below "show".
    const int32_t ret = UIL_CheckCmdTreeNodeMatchPrefixType(path, &g_cmdTreeList, result);
    if (ret == UIL_TAB_MATCH_PREFIX_MORE || ret == UIL_TAB_MATCH_PREFIX_ONE) {
        return ret;
    }
    // The prefix attempt can fail after adding a word. When "show" matches only itself, it is left
    // among the candidates and would be mixed with the child words added next.
    EmptyCopies();
    INTF_UIL_ClearMatchNodeList(&result->candidates);
    if (UIL_CheckCmdTreeNodeMatchAllType(path, &g_cmdTreeList, result) == UIL_TAB_MATCH_ALL) {
        return UIL_TAB_MATCH_ALL;
    }
    NoMatch(result);
    return UIL_TAB_MATCH_NONE;
}

int32_t UIL_CheckCmdTreeNodeMatchAllType(const char *path, UIL_LIST_HEAD_T *tree,
                                         UIL_TAB_MATCH_RESULT_T *result)
{
    if (path == nullptr || tree == nullptr || result == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return 0;
    }
    if (UIL_ListEmpty(tree)) {
        return 0;
    }
    UIL_CMD_TREE_NODE_T *found = UIL_CheckCmdTreeNodeMatchAll(path, tree);
    // The callers empty g_matchAllNodeList first, so this copy is the one read back from the tail
    // below.
    if (found == nullptr ||
        UIL_CmdTreeNodeCopyAndInsertToGlobalList(found, &g_matchAllNodeList) != MPI_RET_OK) {
        return 0;
    }
    // Candidates are added only after the last step that can fail, so a return of 0 leaves them as
    // they were.
    if (UIL_StrConvertToBool(found->exec, &result->executable) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "String convert to bool failed");
        return 0;
    }
    result->node = UIL_GetMatchAllCmdTreeNodeFromGlobalList(&g_matchAllNodeList);
    if (result->node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get cmd tree node from global list failed");
        return 0;
    }
    // The cast holds only while stList is the first member of the node.
    for (UIL_LIST_HEAD_T *pos = found->children.next; pos != &found->children; pos = pos->next) {
        // Child names are full paths, so "show.vlun" is offered as "vlun". A missing name or one
        // ending in a dot gives NULL and is passed over.
        char *word = UIL_GetRightSubStrByDotDivided(
            reinterpret_cast<UIL_CMD_TREE_NODE_T *>(pos)->name);
        if (word == nullptr) {
            continue;
        }
        if (strlen(word) > UIL_MATCHED_WORD_MAX) {
            UIL_LOG(KLS_LOG_INFO, "%s.", "Condition iErrno == -1 take place");
        } else {
            UIL_MatchNodeLookUpCreateAndInsertToList(word, &result->candidates);
        }
        free(word);
    }
    return UIL_TAB_MATCH_ALL;
}

int32_t UIL_CheckCmdTreeNodeMatchPrefixType(const char *path, UIL_LIST_HEAD_T *tree,
                                            UIL_TAB_MATCH_RESULT_T *result)
{
    if (path == nullptr || tree == nullptr || result == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return 0;
    }
    if (UIL_ListEmpty(tree) ||
        UIL_CmdTreeNodeMatchPrefixStatistics(path, tree, &result->candidates) != MPI_RET_OK) {
        return 0;
    }
    // Counts different words, not nodes, because equal words are inserted once.
    const int32_t count = UIL_GetMatchedRetListNodeNum(&result->candidates);
    if (count <= 0) {
        return 0;
    }
    if (count >= 2) {
        NoMatch(result);
        return UIL_TAB_MATCH_PREFIX_MORE;
    }
    /* One word that the path already names in full: the whole-path attempt decides. */
    if (UIL_SearchCmdTreeNode(path, tree) != nullptr) {
        return 0;
    }
    // The tree walk returns only a status, so the matched node is reached through the copy it
    // filed.
    UIL_CMD_TREE_NODE_T *copy = UIL_GetMatchAllCmdTreeNodeFromGlobalList(&g_prefixMatchNodeList);
    if (copy == nullptr || UIL_StrConvertToBool(copy->exec, &result->executable) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "String convert to bool failed");
        return 0;
    }
    return UIL_TAB_MATCH_PREFIX_ONE;
}

void UIL_CmdTreeFirstLeveListInsertToMatchList(UIL_LIST_HEAD_T *tree, UIL_LIST_HEAD_T *candidates)
{
    if (tree == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    for (UIL_LIST_HEAD_T *pos = tree->next; pos != tree; pos = pos->next) {
        const char *name = reinterpret_cast<UIL_CMD_TREE_NODE_T *>(pos)->name;
        UIL_MATCHED_NODE_T *candidate = UIL_MatchedNodeAlloc();
        if (candidate == nullptr) {
            return;
        }
        // Such a name ends the listing, while the child loop only passes over the word. The
        // candidate is not linked yet, so it must be freed here.
        if (name == nullptr || strlen(name) > UIL_FIRST_LEVEL_WORD_MAX) {
            free(candidate);
            UIL_LOG_CONDITION("(iErrno == -1)");
            return;
        }
        (void)strcpy_s(candidate->text, sizeof(candidate->text), name);
        UIL_MatchNodeInsertToList(candidate, candidates);
    }
}

MPI_RESULT_E UIL_CmdTreeNodeMatchPrefixStatistics(const char *path, UIL_LIST_HEAD_T *list,
                                                  UIL_LIST_HEAD_T *candidates)
{
    if (path == nullptr || list == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    int32_t lastDot = 0;
    // The number of words in the path tells which word of a matching name to offer: "show.v" has
    // two, so "show.vlun" yields its second, "vlun".
    const int32_t columns = UIL_GetColumnNumOfStrByDotDividedAndRightDotPos(path, &lastDot);
    for (UIL_LIST_HEAD_T *pos = list->next; pos != list; pos = pos->next) {
        auto *node = reinterpret_cast<UIL_CMD_TREE_NODE_T *>(pos);
        // A name that does not begin with the path may have children that do: "show" is shorter
        // than "show.v", but its child "show.vlun" matches. Below a match the walk stops, so
        // deeper words are not offered.
        if (UIL_CheckPrefix(node->name, path) != MPI_RET_OK) {
            if (UIL_CmdTreeNodeMatchPrefixStatistics(path, &node->children, candidates) !=
                MPI_RET_OK) {
                return MPI_RET_FAIL;
            }
            continue;
        }
        char *word = UIL_GetSubStrWithWhichColumnByDot(node->name, columns);
        if (word != nullptr) {
            UIL_MatchNodeLookUpCreateAndInsertToList(word, candidates);
            free(word);
        }
        if (UIL_CmdTreeNodeCopyAndInsertToGlobalList(node, &g_prefixMatchNodeList) != MPI_RET_OK) {
            return MPI_RET_FAIL;
        }
    }
    return MPI_RET_OK;
}

UIL_CMD_TREE_NODE_T *UIL_CheckCmdTreeNodeMatchAll(const char *path, UIL_LIST_HEAD_T *list)
{
    if (path == nullptr || list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    return UIL_SearchCmdTreeNode(path, list);
}

// Compares full names and does not use the dots to narrow the search. The result points into the
// tree itself, so callers must not free it.
UIL_CMD_TREE_NODE_T *UIL_SearchCmdTreeNode(const char *path, UIL_LIST_HEAD_T *list)
{
    if (path == nullptr || list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    for (UIL_LIST_HEAD_T *pos = list->next; pos != list; pos = pos->next) {
        auto *node = reinterpret_cast<UIL_CMD_TREE_NODE_T *>(pos);
        if (node->name != nullptr && strcmp(node->name, path) == 0) {
            return node;
        }
        UIL_CMD_TREE_NODE_T *found = UIL_SearchCmdTreeNode(path, &node->children);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

MPI_RESULT_E UIL_CheckPrefix(const char *text, const char *prefix)
{
    if (text == nullptr || prefix == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    const size_t len = strlen(prefix);
    // Characters are compared, not whole words, so "show.v" and "show.vlun" are both prefixes of
    // "show.vlun". An empty prefix fits any text.
    return strlen(text) >= len && strncmp(text, prefix, len) == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E UIL_CmdTreeNodeCopyAndInsertToGlobalList(const UIL_CMD_TREE_NODE_T *node,
                                                      UIL_LIST_HEAD_T *copies)
{
    if (node == nullptr || copies == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    if (node->name == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Cmd tree node member name is null,copy node failed");
        return MPI_RET_FAIL;
    }
    char *word = UIL_GetRightSubStrByDotDivided(node->name);
    if (word == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get substring failed");
        return MPI_RET_FAIL;
    }
    UIL_CMD_TREE_NODE_T *copy = UIL_CmdTreeNodeLookUpCreateAndInsertToList(word, copies);
    if (copy == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Look up or create the copy of cmd tree node {%s} failed.",
                VX_ESC(word));
        free(word);
        return MPI_RET_FAIL;
    }
    free(word);
    UIL_CmdTreeNodeCopyAttr(node, copy);
    return MPI_RET_OK;
}

// Copies the attribute texts only; the target keeps its own name, links and children.
void UIL_CmdTreeNodeCopyAttr(const UIL_CMD_TREE_NODE_T *source, UIL_CMD_TREE_NODE_T *target)
{
    if (source == nullptr || target == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    (void)strcpy_s(target->ptype, sizeof(target->ptype), source->ptype);
    (void)strcpy_s(target->exec, sizeof(target->exec), source->exec);
    (void)strcpy_s(target->haveval, sizeof(target->haveval), source->haveval);
    (void)strcpy_s(target->valonly, sizeof(target->valonly), source->valonly);
    (void)strcpy_s(target->intervalmode, sizeof(target->intervalmode), source->intervalmode);
    (void)strcpy_s(target->help, sizeof(target->help), source->help);
    (void)strcpy_s(target->range, sizeof(target->range), source->range);
}

UIL_CMD_TREE_NODE_T *UIL_GetMatchAllCmdTreeNodeFromGlobalList(UIL_LIST_HEAD_T *copies)
{
    // On an empty list prev is the head itself, which is no node, hence the test. The list still
    // owns the entry returned.
    if (copies == nullptr || UIL_ListEmpty(copies)) {
        return nullptr;
    }
    return reinterpret_cast<UIL_CMD_TREE_NODE_T *>(copies->prev);
}

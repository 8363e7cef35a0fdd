// Matching a typed command path against the command tree for Tab, the dotted-path operations it
// uses, and the text tests and tables that Tab completion shares with it.
#ifndef UIL_CMD_MATCH_H
#define UIL_CMD_MATCH_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_cmd_tree.h"

/* Results of a Tab match. */
#define UIL_TAB_MATCH_INVALID 0    /* path or record missing */
#define UIL_TAB_MATCH_NONE 1
#define UIL_TAB_MATCH_ALL 2        /* the whole path names a node */
#define UIL_TAB_MATCH_PREFIX_MORE 3
#define UIL_TAB_MATCH_PREFIX_ONE 4
#define UIL_TAB_MATCH_MAX 5        /* empty path: every first-level word */

/* The answer of a Tab match. The caller sets candidates empty before the call and frees them with
 * INTF_UIL_ClearMatchNodeList; node stays valid until the next match. */
struct UIL_TAB_MATCH_RESULT_T {
    uint8_t executable;
    UIL_CMD_TREE_NODE_T *node;
    UIL_LIST_HEAD_T candidates;
};

/* spaceDone is 1 when the last typed word is complete (the text ended with a space). */
int32_t INTF_UIL_GetTabKeyMatchResult(const char *path, uint8_t spaceDone,
                                      UIL_TAB_MATCH_RESULT_T *result);
void INTF_UIL_ClearMatchNodeList(UIL_LIST_HEAD_T *list);

/* The two orders of attempts and the attempts themselves. */
int32_t UIL_TabKeyHandlerWithSpaceDone(const char *path, UIL_TAB_MATCH_RESULT_T *result);
int32_t UIL_TabKeyHandlerWithSpaceNotDone(const char *path, UIL_TAB_MATCH_RESULT_T *result);
int32_t UIL_CheckCmdTreeNodeMatchAllType(const char *path, UIL_LIST_HEAD_T *tree,
                                         UIL_TAB_MATCH_RESULT_T *result);  /* 2 or 0 */
int32_t UIL_CheckCmdTreeNodeMatchPrefixType(const char *path, UIL_LIST_HEAD_T *tree,
                                            UIL_TAB_MATCH_RESULT_T *result); /* 3, 4 or 0 */
void UIL_CmdTreeFirstLeveListInsertToMatchList(UIL_LIST_HEAD_T *tree, UIL_LIST_HEAD_T *candidates);
MPI_RESULT_E UIL_CmdTreeNodeMatchPrefixStatistics(const char *path, UIL_LIST_HEAD_T *list,
                                                  UIL_LIST_HEAD_T *candidates);
/* The node whose full name is the path, depth first in document order; NULL when none. */
UIL_CMD_TREE_NODE_T *UIL_CheckCmdTreeNodeMatchAll(const char *path, UIL_LIST_HEAD_T *list);
UIL_CMD_TREE_NODE_T *UIL_SearchCmdTreeNode(const char *path, UIL_LIST_HEAD_T *list);
MPI_RESULT_E UIL_CheckPrefix(const char *text, const char *prefix); /* 1024 or 1030 */
MPI_RESULT_E UIL_CmdTreeNodeCopyAndInsertToGlobalList(const UIL_CMD_TREE_NODE_T *node,
                                                      UIL_LIST_HEAD_T *copies);
void UIL_CmdTreeNodeCopyAttr(const UIL_CMD_TREE_NODE_T *source, UIL_CMD_TREE_NODE_T *target);
UIL_CMD_TREE_NODE_T *UIL_GetMatchAllCmdTreeNodeFromGlobalList(UIL_LIST_HEAD_T *copies);

/* Candidate lists. */
MPI_RESULT_E UIL_MatchNodeLookUp(const char *word, UIL_LIST_HEAD_T *candidates);
void UIL_MatchNodeLookUpCreateAndInsertToList(const char *word, UIL_LIST_HEAD_T *candidates);
void UIL_MatchNodeInsertToList(UIL_MATCHED_NODE_T *candidate, UIL_LIST_HEAD_T *candidates);
int32_t UIL_GetMatchedRetListNodeNum(const UIL_LIST_HEAD_T *list);

/* Dotted paths; each text returned is new and freed by the caller. */
char *UIL_GetRightSubStrByDotDivided(const char *path);
char *UIL_DeleteRightSubStrByDotDivided(const char *path);
char *UIL_GetSubStrWithWhichColumnByDot(const char *path, int32_t column);
int32_t UIL_GetColumnNumOfStrByDotDividedAndRightDotPos(const char *path, int32_t *lastDot);

/* Texts of Tab completion. */
bool INTF_UIL_IsLastCharSpace(const char *text);
/* The last word holds an "=" (a double-quoted part is passed over as a whole). */
bool INTF_UIL_HaveEqualInLastWord(const char *line);
int32_t INTF_UIL_GetMatchedNodeLen(const UIL_LIST_HEAD_T *list); /* -1 for no list */
/* Points the first capacity slots of words at the candidates' texts in ascending byte order;
 * *count is how many were stored. */
bool INTF_UIL_SortMatchedNode(UIL_LIST_HEAD_T *list, char **words, int32_t capacity,
                              int32_t *count);
/* The text after the last "=" of line into out: 1, or 0 when there is none (nothing or a space
 * follows the "=") or it does not fit. */
int32_t INTF_UIL_HaveValueAfterEqual(const char *line, char *out, int32_t outSize);
/* The bounds of an int range "min-max": false, with a trace, unless it holds exactly two
 * unsigned 32-bit numbers. */
bool INTF_UIL_NormalizeValueRange(const char *range, uint32_t *min, uint32_t *max);

#endif

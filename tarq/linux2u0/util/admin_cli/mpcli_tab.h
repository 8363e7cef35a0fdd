// Tab completion at the interactive prompt: the text left of the cursor is normalised into a
// dotted path, matched against the command tree, and completed in place, listed in columns, or
// answered with a parameter's prompt; parameter values are checked against their type and range.
#ifndef MPCLI_TAB_H
#define MPCLI_TAB_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_cmd_match.h"

#define MPCLI_TAB_COLUMN_WIDTH 30
#define MPCLI_PARAM_SHOW_LEN 67   /* "[" word "?]" */
#define MPCLI_PARAM_VALUE_LEN 256
#define MPCLI_INTERVAL_MAX 8
#define MPCLI_LIST_VALUE_MAX 8
#define MPCLI_EXECUTABLE_MSG "\nCommand is executable now."
#define MPCLI_STOP_IOSUSPENSION "set stop_iosuspension"
#define MPCLI_STOP_IOSUSPENSION_HINT \
    "\nCommand format is set stop_iosuspension <disk_id>. If the format is correct, press Enter."

/* Results of MPCLI_MatchEnumValue. */
#define MPCLI_ENUM_NONE 1
#define MPCLI_ENUM_EXACT 2
#define MPCLI_ENUM_SEVERAL 3
#define MPCLI_ENUM_ONE 4

/* 1 when the last Tab found a space at the end of the text left of the cursor. */
uint8_t MPCLI_GetTabSpaceDone(void);

/* Normalisation of the text left of the cursor. */
void MPCLI_ClearStartSpace(char *line);
void MPCLI_ClearEndSpace(char *line);
char *MPCLI_ClearMiddleSpace(const char *src, char *dst, int32_t size);
bool MPCLI_NormalizeStrLeft(const char *line, char *dotted, char *spaced);
void MPCLI_NormalizeCmdLine(void);

/* Drawing: the whole line with the cursor put back in front of the text right of it, and a new
 * prompt line with the edited text. */
void MPCLI_RedrawCmdLine(void);
void MPCLI_PrintNewPromptLine(void);

/* The steps of the four match results. */
bool MPCLI_ProcessMatchAllModule(const char *line, UIL_CMD_TREE_NODE_T *node,
                                 UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessCmdForMatchAll(UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_PrintForValueIsRight(UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_PrecessOneMatchedNode(UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_PrecessMoreMatchedNode(UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessMatchPrefixDoneNotOnlyModule(const char *line, UIL_LIST_HEAD_T *candidates);
bool MPCLI_ProcessMatchPrefixDoneOnlyModule(const char *line, UIL_LIST_HEAD_T *candidates);
bool MPCLI_ProcessMatchMAX(UIL_LIST_HEAD_T *candidates);
void MPCLI_PrintStopIoSuspensionHint(void);

/* Listing and common prefixes. New strings come from MPCLI_ZMalloc; the caller frees them. */
bool MPCLI_PrintMatchedNode(UIL_LIST_HEAD_T *candidates);
void MPCLI_PrintByWindowSize(char **words, int32_t count);
bool MPCLI_GetSamePrefixForStr(const char *a, const char *b, char *out, int32_t outSize);
char *MPCLI_GetSamePrefix(char **words, int32_t count);
char *MPCLI_GetSamePrefixForNode(UIL_LIST_HEAD_T *candidates);
/* Completes the last typed word to prefix in place and shows the whole line with the cursor at
 * its end (nothing when nothing is missing); frees prefix. */
void MPCLI_FillSamePrefix(const char *typed, char *prefix);
/* The part of candidate still missing after the last word of line; NULL when nothing is. */
char *MPCLI_PrintFillCmd(const char *line, const char *candidate);

/* Parameter values. */
bool MPCLI_ProcessParamForMatchAll(const char *line, UIL_CMD_TREE_NODE_T *node,
                                   UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessParamValue(const char *value, UIL_CMD_TREE_NODE_T *node,
                             UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessParamTypeString(UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessParamTypeInt(const char *value, UIL_CMD_TREE_NODE_T *node,
                               UIL_LIST_HEAD_T *candidates, uint8_t executable);
bool MPCLI_ProcessIntParamValOnly(const char *value, UIL_CMD_TREE_NODE_T *node,
                                  UIL_LIST_HEAD_T *candidates, uint32_t min, uint32_t max,
                                  uint8_t executable);
bool MPCLI_ProcessIntParamValNotOnly(const char *value, UIL_CMD_TREE_NODE_T *node,
                                     UIL_LIST_HEAD_T *candidates, uint32_t min, uint32_t max,
                                     uint8_t executable);
bool MPCLI_ProcessValueforIntervalMode(const char *value, uint32_t min, uint32_t max,
                                       UIL_CMD_TREE_NODE_T *node, UIL_LIST_HEAD_T *candidates,
                                       uint8_t executable);
bool MPCLI_ProcessParamTypeEnum(const char *value, UIL_CMD_TREE_NODE_T *node,
                                UIL_LIST_HEAD_T *candidates, uint8_t executable);
/* Splits range (changed in place) at "." and keeps the options that value begins, at most
 * capacity of them: MPCLI_ENUM_*. */
int32_t MPCLI_MatchEnumValue(const char *value, char *range, char **options, int32_t capacity,
                             int32_t *count);
void MPCLI_ProcessMoreMatchedEnum(const char *value, char **options, int32_t count);
bool MPCLI_ProcessOneMatchedEnum(const char *value, char **options);
bool MPCLI_ProcessEnumParamMatchAll(UIL_LIST_HEAD_T *candidates, uint8_t executable);
void MPCLI_PrintParamPromptAndRedraw(const UIL_CMD_TREE_NODE_T *node);
void MPCLI_PrintMatchedParamPromt(const char *name, const char *help);

#endif

// Reading and rewriting one common key of the main configuration file through its backup copy.
#ifndef UIL_CONF_FILE_H
#define UIL_CONF_FILE_H

#include "uil_conf_keys.h"

#include <stdint.h>

#include <string>
#include <string_view>

/* Whether a line of the file is the key's line: the text before its first "=" (after cleaning
 * the line's first 510 characters) is exactly the row's key. */
bool UIL_IsCommonParamLine(const UIL_CFG_PARAM_T *row, std::string_view line);
/* Value of the first line of the key whose value passes the key's check. 1024 or 1030. */
MPI_RESULT_E UIL_GetCommonParamValueFromCfg(const UIL_CFG_PARAM_T *row, char *buf, uint32_t len);
/* When the line (with its line feed) is the key's line, appends its rewritten form
 * key = "value";<what followed the first ';'> to out and answers 1; else 0, nothing appended. */
int32_t UIL_MatchAndModifyCommonParam(const UIL_CFG_PARAM_T *row, const char *value,
                                      std::string_view line, std::string &out);
/* Writes the main file's content with the key's first line rewritten (or, without such a line,
 * the key added at the end of [common]) to the backup path. Call with the writers' lock held. */
bool UIL_ModifyCommonParamToCfgFile(const UIL_CFG_PARAM_T *row, const char *value);
bool UIL_IsKeyValueSameInConfigFile(const UIL_CFG_PARAM_T *row, const char *value);
/* The whole write of one key: value check, refill of an empty main file, backup first, then the
 * main file, all under the writers' lock. 1024; 1026 when the value would break the file; 1030. */
MPI_RESULT_E UIL_SetCommonParamValueToCfg(const UIL_CFG_PARAM_T *row, const char *value);

#endif

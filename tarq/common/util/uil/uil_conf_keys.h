// Main configuration file /etc/vx_plus.conf: its paths, the lookups in its key tables, the value
// checks and the defaults as text.
#ifndef UIL_CONF_KEYS_H
#define UIL_CONF_KEYS_H

#include "../../inc/vx_conf_keys.h"
#include "mpi_usr.h"

#include <stddef.h>
#include <stdint.h>

#define UIL_CONF_PATH_LEN 128
#define UIL_CONF_VALUE_LEN 64

/* The failed-condition line of the management library. */
#define UIL_CONF_LOG_CONDITION(cond) UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", cond)

/* Replaces the main file's path for this process (at most 127 characters; "" restores the
 * default). 1024 or 1030. */
MPI_RESULT_E INTF_UIL_SetConfFileNamePath(const char *path);
/* Literal paths; every open resolves them under the root prefix. */
const char *UIL_GetConfFilePath(void);
const char *UIL_GetConfBakFilePath(void);

/* The caller names a key: the first row whose key begins with the given text. */
const UIL_CFG_PARAM_T *UIL_GetParamByKey(const char *key, int32_t tableId);
const UIL_CFG_PARAM_T *UIL_LookupParamInTable(const UIL_CFG_PARAM_T *rows, int32_t count,
                                              const char *key);

/* Optional blanks and sign, then at least one decimal digit and nothing else. */
bool UIL_IsDigitalString(const char *text);
/* Decimal value of a text that passed the digits test, saturated to 32 bits. */
int32_t UIL_DigitalStringToInt(const char *text);
/* A value as it must stand in the file: numbers in range, words exactly, texts within length. */
bool INTF_UIL_IsParamValueValid(const UIL_CFG_PARAM_T *row, const char *value);
MPI_RESULT_E UIL_GetParamDefaultValue(const UIL_CFG_PARAM_T *row, char *buf, uint32_t len);

/* True when every character of the text reads back as written: nothing that a reader of the
 * file drops (blanks, control bytes, bytes of 0x80 and above) or takes as syntax
 * ('"', ';', '#', '\\', '=', ','). The empty text is safe. */
bool UIL_IsConfTextSafe(const char *text);
/* The value a writer stores for a value a caller gave: a number in plain decimal, a unique
 * beginning of an allowed word as that word, anything else as given. 1024; 1026 when the value
 * holds a character that would break the file; 1030 when it does not fit the buffer. */
MPI_RESULT_E UIL_NormaliseParamValue(const UIL_CFG_PARAM_T *row, const char *value, char *out,
                                     uint32_t outLen);

#endif

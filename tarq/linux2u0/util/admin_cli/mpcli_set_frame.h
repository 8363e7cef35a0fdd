// The frame every configuration "set" command shares: the scope word with its id buffer and the
// array question, one setter call per object with its operation-log line and result line, and the
// result of a host-wide setter.
#ifndef MPCLI_SET_FRAME_H
#define MPCLI_SET_FRAME_H

#include <stdbool.h>
#include <stdint.h>

#include "mpcli_args.h"
#include "uil_oper_log.h"

#define MPCLI_ORIGIN "CLI"
#define MPCLI_VERB_SET "set"
#define MPCLI_SCOPE_ID_CAP 16384
#define MPCLI_ID_TEXT_LEN 12
#define MPCLI_VALUE_LEN 65   /* a value of at most 64 characters */
#define MPCLI_SWITCH_LEN 2   /* "1" or "0" */
#define MPCLI_MSG_SUCCEEDED "Succeeded in executing the command.\n"
#define MPCLI_MSG_USER_NO "User input \"n\" to interrupt the command executing"
#define MPCLI_MSG_INVALID_USAGE "Error: Invalid input!\nUsage:\n"
#define MPCLI_ARRAY_QUESTION                                                          \
    "The current configuration will overwrite the configuration of all VLUNs in this " \
    "array. \nAre you sure you want to continue? [y,n]: "

/* An object setter of the management library: (origin, value, object key, id text, record). */
typedef uint32_t (*MPCLI_OBJ_SETTER_FN)(const char *origin, const char *value, const char *objKey,
                                        const char *idText, UIL_OPER_LOG_PARA_T *para);

/* The objects a scoped command acts on: no scope word is the common scope, one id 0 and no key. */
struct MPCLI_SCOPE_T {
    uint32_t *puiIds; /* MPCLI_SCOPE_ID_CAP ids, freed by MPCLI_FreeScope */
    uint32_t uiCount;
    char acKey[MPCLI_SCOPE_KEY_LEN];
};

/* How MPCLI_TakeScope ended: go on, or return the given handler result at once. */
enum MPCLI_SCOPE_RESULT_E {
    MPCLI_SCOPE_GO = 0,
    MPCLI_SCOPE_STOP_DONE = 1, /* the user answered "n": return 1 */
    MPCLI_SCOPE_STOP_FAIL = 2, /* refused or failed: return 0 */
};

/* Zeroes an operation-log record; false, with the failed-call trace, when that fails. */
bool MPCLI_ZeroOperPara(UIL_OPER_LOG_PARA_T *para);
/* The record's value: text and its terminator (at most 64 bytes); false with the trace. */
bool MPCLI_SetOperValue(UIL_OPER_LOG_PARA_T *para, const char *text);

/* Prints a fixed text and flushes standard output. */
void MPCLI_PrintText(const char *text);

/* The id buffer, the scope word (argv[1] when argc is 2; a refusal prints usage) and the array
 * question. On a stop the buffer is already freed. */
MPCLI_SCOPE_RESULT_E MPCLI_TakeScope(uint32_t argc, char **argv, MPCLI_SCOPE_T *scope,
                                     const char *usage);
void MPCLI_FreeScope(MPCLI_SCOPE_T *scope);

/* One setter call per id with its operation-log line and result line. One object: 1 on success, 0
 * on failure; several: 1 once every id has been tried. */
uint8_t MPCLI_CommonSetByKey(uint32_t count, const uint32_t *ids, const char *objKey,
                             const char *value, uint32_t eventId, const char *userInput,
                             MPCLI_OBJ_SETTER_FN setter);

/* The scope, the user input text of all words and MPCLI_CommonSetByKey. */
uint8_t MPCLI_RunScoped(uint32_t argc, char **argv, const char *value, uint32_t eventId,
                        MPCLI_OBJ_SETTER_FN setter, const char *usage);

/* Operation-log line and result line of a host-wide setter's code: 1 for 1024, else 0. */
uint8_t MPCLI_HostWideResult(int32_t code, uint32_t eventId, const char *userInput,
                             const UIL_OPER_LOG_PARA_T *para);

/* The value behind "=" of word into out (MPCLI_VALUE_LEN bytes). */
bool MPCLI_TakeValue(const char *word, char *out);

/* argc 0 or no first word: the need-more message and the usage summary. */
bool MPCLI_HasFirstWord(uint32_t argc, char **argv);

#endif

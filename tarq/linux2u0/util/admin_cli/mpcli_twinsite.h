// "set twinsite": how TwinSite vluns share their I/O between the two arrays of their pair, for the
// host or for chosen TwinSite vluns. Four forms: working mode priority/balance with a primary
// array, working mode auto, split size, and load-balance mode.
#ifndef MPCLI_TWINSITE_H
#define MPCLI_TWINSITE_H

#include <stdbool.h>
#include <stdint.h>

#include "mpcli_args.h"
#include "mpcli_set_frame.h"

#define MPCLI_TW_PRIMARY_VALUE_LEN 12 /* at most 11 characters */
#define MPCLI_TW_MODE_USAGE                                                                       \
    MPCLI_MSG_INVALID_USAGE                                                                       \
    "    -- set twinsite workingmode={priority|balance} primary_array_id=<ID> "                   \
    "[vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"                                                 \
    "    -- set twinsite workingmode=auto [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"

/* The parsed words of the priority/balance form. */
struct MPCLI_TW_MODE_PARAM_T {
    char mode[MPCLI_VALUE_LEN];
    char scopeKey[MPCLI_SCOPE_KEY_LEN];
    uint32_t *ids;
    uint32_t primaryArrayId;
    uint32_t idCount;
};

uint8_t MPCLI_SetTwinSite(uint32_t argc, char **argv);
uint8_t MPCLI_SetTwWorkingmode(uint32_t argc, char **argv);
uint8_t MPCLI_SetTwMode(uint32_t argc, char **argv);
uint8_t MPCLI_SetTwAutoWorkingmode(uint32_t argc, char **argv);
uint8_t MPCLI_SetTwSplitSize(uint32_t argc, char **argv);
uint8_t MPCLI_SetTwLBMode(uint32_t argc, char **argv);

/* "workingmode=<priority|balance|auto>": the mode into mode (MPCLI_VALUE_LEN bytes). */
bool MPCLI_ParseTwWorkingMode(const char *word, char *mode);
bool MPCLI_IsTwWorkingModeValue(const char *text);
bool MPCLI_IsPrimaryArrayIdKey(const char *key);
/* 1024 when a member disk of the vlun lies on the array of this SN; 1026 when none does; 1039
 * when the vlun's members cannot be read. */
int32_t MPCLI_CheckTWMasterSN(const char *idText, const char *sn, uint32_t arrayId);
/* 1024, the vlun kind's failure (1039), or 1063 for a vlun that is not a TwinSite pair. */
int32_t MPCLI_CheckTwVlun(const char *idText);
void MPCLI_PrintTwResult(int32_t code, uint8_t list, const char *idText);
void MPCLI_PrintTwUsage(void);
void MPCLI_PrintTwWorkingModeUsage(void);

/* The step of one id: its code, with its operation-log line written. */
typedef int32_t (*MPCLI_TW_STEP_FN)(const char *idText, void *ctx);
/* One step per id with its result line: several ids return true once all were tried; one id (or
 * the host) returns whether it succeeded. */
bool MPCLI_TwRunEach(uint32_t count, const uint32_t *ids, MPCLI_TW_STEP_FN step, void *ctx);
/* The id buffer and, when word is given, its "vlun_id" scope; false with nothing left allocated
 * when the buffer cannot be had or the word is refused (usage printed). */
bool MPCLI_TwTakeVlunScope(char *word, MPCLI_SCOPE_T *scope, const char *usage,
                           const char *allocName);

#endif

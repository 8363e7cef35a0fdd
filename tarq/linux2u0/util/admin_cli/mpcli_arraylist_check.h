// Checks of the parameters of the support-array list commands: finding them in one word,
// removing quotes and blanks, the set of keys and order, and the vendor and product values.
#ifndef MPCLI_ARRAYLIST_CHECK_H
#define MPCLI_ARRAYLIST_CHECK_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_ARRAYLIST_KEY_VENDOR "vendor="
#define MPCLI_ARRAYLIST_KEY_PRODUCT "product="
#define MPCLI_ARRAYLIST_KEY_DRIVER "driver="
#define MPCLI_ARRAYLIST_PARAM_MAX 3
#define MPCLI_ARRAYLIST_UNSUPPORTED_CHARS "#^&=|\\;><,\""

/* Finds the starts of the parameters in text (blanks inside double quotes and escaped quotes do
 * not separate); *count is the capacity in and the number found out. */
bool MPCLI_ArraylistParseCliInput(char *text, char **params, uint32_t *count);
void MPCLI_StripQuotes(char *text);
bool MPCLI_ArraylistCheckAllParam(uint32_t *count, char **params, int32_t *driverGiven,
                                  uint32_t required);
bool MPCLI_ArraylistIsValidAllParam(uint32_t count, char **params);
bool MPCLI_ArraylistIsValidParam(const char *param);
bool MPCLI_ArraylistIsUnConflictAllParam(uint32_t count, char **params);
bool MPCLI_ArraylistCheckDriverParam(uint32_t count, char **params, int32_t *driverGiven);
bool MPCLI_ArraylistIsExistAllParam(uint32_t count, char **params, uint32_t required);
bool MPCLI_ArraylistIsInOrderAllParam(uint32_t count, char **params, uint32_t required);
const char *MPCLI_ArraylistGetParamKey(const char *param);
void MPCLI_FilterBeginEndSpace(char *text);
bool MPCLI_IsLegalParamEntryValue(const char *key, const char *value);
bool MPCLI_IsCharInSet(char c, const char *set);

#endif

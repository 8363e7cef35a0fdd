// Argument words of the command handlers: the key and value parts of a key=value word, number
// tests, number splitting, id lists with their range checks, and the scope word of the
// configuration commands.
#ifndef MPCLI_ARGS_H
#define MPCLI_ARGS_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_PART_KEY 0
#define MPCLI_PART_VALUE 1
#define MPCLI_KEY_BUF_LEN 65
#define MPCLI_NUM_MAX_LEN 9      /* a number has at most 9 characters */
#define MPCLI_ID_LIST_MAX 8
#define MPCLI_SCOPE_KEY_LEN 12
#define MPCLI_SCOPE_RANGE_LEN 25 /* a range text of at most 24 characters */
#define MPCLI_SCOPE_RANGE_CAP 16384
#define MPCLI_KEY_ARRAY_ID "array_id"
#define MPCLI_KEY_VLUN_ID "vlun_id"

/* The key (selector 0) or the value (selector 1) of word into out (size bytes). A missing word
 * prints the need-more message and the usage text; the value is taken only from exactly key, one
 * "=", value. */
bool MPCLI_GetStringFromEqual(const char *word, char *out, int32_t part, uint32_t size);
/* true when word is the wanted key, "=" and a value, and the value was stored in out. */
bool MPCLI_GetValueByKeyFromCmdline(const char *word, const char *key, char *out, uint32_t size);
bool MPCLI_IsAlnumStr(const char *text);
/* A decimal number of 1 to 9 characters, optionally after blanks and one "+"; never negative. */
bool MPCLI_IsNum(const char *text);
/* The numbers of text between any of the separator characters, at most capacity of them. */
bool MPCLI_StringSplit(const char *text, const char *separators, uint32_t *ids, uint32_t capacity,
                       uint32_t *count);
/* "key=ID1,ID2,...": at most capacity (at most 8) ids, each checked for its kind. Prints why a
 * list is refused. */
bool MPCLI_ParseIdList(char *word, const char *key, uint32_t *ids, uint32_t capacity,
                       uint32_t *count, uint32_t kind);
/* "array_id=<n>" or "vlun_id=<n>": 1024 with key and value stored, else 1030. */
int32_t MPCLI_ParseArrayOrVlunId(const char *word, char *key, uint32_t keySize, char *value,
                                 uint32_t valueSize);
/* "array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}": 1024 with the ids, else 1030. */
int32_t MPCLI_ParseScopeIds(char *word, char *key, uint32_t keySize, uint32_t *ids,
                            uint32_t rangeCapacity, uint32_t *count);

#endif

// Id ranges and id lists of the command handlers, and the range check of one id by its kind.
#ifndef MPCLI_IDS_H
#define MPCLI_IDS_H

#include <stdbool.h>
#include <stdint.h>

/* The object kind of an id check; other values are not checked. */
enum MPCLI_ID_KIND_E {
    MPCLI_ID_KIND_VLUN = 0,
    MPCLI_ID_KIND_ARRAY = 1,
    MPCLI_ID_KIND_PATH = 2,
    MPCLI_ID_KIND_TPG = 3,
};
#define MPCLI_OBJECT_ID_MAX 16383
#define MPCLI_TPG_ID_MAX 31
#define MPCLI_ARRAY_NAME_LEN 81

/* "a-b" (a below b) or "n1,n2,...": 1024 with the ids and their count, else 1030. */
int32_t MPCLI_ParseIdRange(const char *text, uint32_t *ids, uint32_t capacity, uint32_t *count);
bool MPCLI_ValueCheckByDigital(int32_t id);
bool MPCLI_ValueCheckByType(int32_t id, uint32_t kind);
/* Squeezes the NUL bytes out of an 81-byte array name field, within size bytes. */
void MPCLI_ConvertArrayName(char *name, uint32_t size);

#endif

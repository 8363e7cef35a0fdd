// The vlun type filter of the views: the "type=" word, the match rule (a TwinSite pair passes or
// fails whole, "pe" by the PE-LUN flag), the filter of a vlun list, and the id checks "show
// iostat" runs before it samples.
#ifndef MPCLI_VLUN_TYPE_H
#define MPCLI_VLUN_TYPE_H

#include <stdbool.h>
#include <stdint.h>

#include "mpcli_result.h"
#include "uil_util.h"

/* The filter (MPCLI_VLUN_TYPE_E) of the first "type=" word; common vluns only without one. */
int32_t MPCLI_GetVlunTypeFromArgv(uint32_t argc, char **argv);
bool MPCLI_VlunPassesType(int32_t filter, uint8_t vlunType, uint8_t isPeLun);
/* Unlinks and frees the nodes that do not pass; the number of nodes kept. */
uint32_t MPCLI_CheckVLUNListByType(UIL_LIST_HEAD_T *head, int32_t filter);
/* kind: MPCLI_ID_KIND_VLUN or MPCLI_ID_KIND_ARRAY; any other kind passes. unused is not read. */
bool MPCLI_CheckObjectType(const uint32_t *ids, uint32_t count, int32_t filter, uint32_t kind,
                           const void *unused);
bool MPCLI_CheckVlunType(const uint32_t *ids, uint32_t count, int32_t filter, uint32_t kind);
bool MPCLI_CheckArrayType(const uint32_t *ids, uint32_t count, uint32_t kind);
/* Whether the driver knows at least one of the vluns (MPCLI_ID_KIND_VLUN) or arrays
 * (MPCLI_ID_KIND_ARRAY); nothing is printed. Any other kind: true. */
bool MPCLI_AnyObjectExists(const uint32_t *ids, uint32_t count, uint32_t kind);

#endif

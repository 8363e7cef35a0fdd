// Target port group (controller) queries of the management library.
#ifndef UIL_TPG_QUERY_H
#define UIL_TPG_QUERY_H

#include <stdint.h>

#include "mpi_usr.h"

#define UIL_TPG_NAME_LEN 17 /* a name of at most 16 characters and its terminator */
#define UIL_TPG_NAME_QUERY_FAIL 1

/* The name of one controller of an array; the caller zero-fills it before asking. */
struct UIL_TPG_NAME_T {
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    char szTpgName[UIL_TPG_NAME_LEN]; /* empty when the array reports no name */
};
static_assert(sizeof(UIL_TPG_NAME_T) == 28, "TPG name record");

/* 1024 with the ids and the name filled; 1 when the driver refuses (an unknown array, a TPG id of
 * 32 or more), the record then untouched; 1030 when a fill or copy fails. */
int32_t INTF_UIL_GetTpgName(uint32_t arrayId, uint32_t tpgId, UIL_TPG_NAME_T *name);

#endif

// The usage text of the administration program.
#ifndef MPCLI_USAGE_H
#define MPCLI_USAGE_H

#include <stdint.h>

#include "mpcli_usage_text.h"

/* The entries in order, entry n at index n - 1. */
extern const char *const g_mpcliUsageEntry[MPCLI_USAGE_ENTRIES];

/* "Usage: [OPTION]\n", the 79 entries and an empty line on standard output. */
void MPCLI_PrintUsage(void);

#endif

// What the "show iostat" runs take from their surroundings: the free space of the report's file
// system, a monotonic clock in seconds and the one-sample measurement. Tests replace them.
#ifndef MPCLI_IOSTAT_HOOKS_H
#define MPCLI_IOSTAT_HOOKS_H

#include <stdint.h>

#include "uil_util.h"

struct MPCLI_IOSTAT_HOOKS_T {
    uint64_t (*pfnFreeSpace)(const char *dir); /* KiB free to a user, 0 when unreadable */
    uint64_t (*pfnNow)(void);                  /* seconds that never step back */
    /* One measurement of the ids' paths over seconds into head: 1024 or a failure code. */
    int32_t (*pfnSample)(const uint32_t *ids, uint32_t count, uint32_t seconds, uint32_t kind,
                         UIL_LIST_HEAD_T *head);
};

/* A member left NULL keeps the real one; NULL restores all. */
void MPCLI_SetIostatHooks(const MPCLI_IOSTAT_HOOKS_T *hooks);
uint64_t MPCLI_IostatFreeSpace(const char *dir);
uint64_t MPCLI_IostatNow(void);
int32_t MPCLI_IostatSample(const uint32_t *ids, uint32_t count, uint32_t seconds, uint32_t kind,
                           UIL_LIST_HEAD_T *head);

#endif

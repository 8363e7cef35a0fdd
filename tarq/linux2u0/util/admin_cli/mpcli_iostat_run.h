// The sampling counter of "show iostat": not 0 while its sampling or recording loop runs. The
// SIGINT handler lowers it to end the loop after its pass, so it is a sig_atomic_t touched
// without locks.
#ifndef MPCLI_IOSTAT_RUN_H
#define MPCLI_IOSTAT_RUN_H

#include <stdint.h>

int32_t MPCLI_GetIostatRunCount(void);
void MPCLI_IncIostatRunCount(void);
/* Async-signal-safe; never takes the counter below 0. */
void MPCLI_DecIostatRunCount(void);
/* A loop that ends leaves the counter at 0, whatever Ctrl-C did meanwhile. */
void MPCLI_EndIostatRun(void);

#endif

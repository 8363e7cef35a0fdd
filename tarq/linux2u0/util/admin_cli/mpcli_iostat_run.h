// The sampling counter of the I/O statistics view: not 0 while its sampling loop runs. The SIGINT
// handler lowers it to end the loop, so it is a sig_atomic_t touched without locks.
#ifndef MPCLI_IOSTAT_RUN_H
#define MPCLI_IOSTAT_RUN_H

#include <stdint.h>

int32_t MPCLI_GetIostatRunCount(void);
void MPCLI_IncIostatRunCount(void);
/* Async-signal-safe. */
void MPCLI_DecIostatRunCount(void);

#endif

// The six lines of the configuration in force that the verbose array and vlun details print, and
// whether the caller may read that configuration at all.
#ifndef MPCLI_CFG_LINES_H
#define MPCLI_CFG_LINES_H

#include "uil_full_cfg.h"

/* The labels of the first three lines, up to and including ": "; the views align them apart. */
struct MPCLI_CFG_LABELS_T {
    const char *pcWorkingMode;
    const char *pcLunTrespass;
    const char *pcLoadBalanceMode;
};

void MPCLI_PrintConfigLines(const UIL_FULL_CFG_T *cfg, const MPCLI_CFG_LABELS_T *labels);

/* Before a verbose detail prints anything: true when the caller is root or can read the user
 * configuration; otherwise prints "please exit and run as root!" (the file's cause goes to
 * standard error when the command fails) and returns false. */
bool MPCLI_VerboseConfigReadable(void);

#endif

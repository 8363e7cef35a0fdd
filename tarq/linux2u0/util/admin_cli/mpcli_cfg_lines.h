// The six lines of the configuration in force that the verbose array and vlun details print.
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

#endif

// The manual link check of one physical path as the management library offers it; the command
// line only calls it. 1024 when the check was started (check state 200), else a failure code
// (state 201); the library writes one operation-log line per path.
#ifndef MPCLI_START_PHYPATH_CHECK_H
#define MPCLI_START_PHYPATH_CHECK_H

#include <stdint.h>

int32_t INTF_UIL_StartPhyPathCheck(const char *origin, uint32_t phyPathId, uint32_t *checkState,
                                   const char *command);

#endif

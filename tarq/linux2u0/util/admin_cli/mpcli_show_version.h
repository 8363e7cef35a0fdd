// The version view of the administration program and the version check of the status check.
#ifndef MPCLI_SHOW_VERSION_H
#define MPCLI_SHOW_VERSION_H

#include <stdbool.h>
#include <stdint.h>

#define MPCLI_VERBOSE_WORD "verbose"

/* "show version [verbose]": the software and driver versions, and the product version with
 * "verbose". 1 when printed, 0 otherwise. */
uint8_t MPCLI_ShowVersion(uint32_t argc, char **argv);
/* Whether the loaded driver reports the software's own version; prints why when it does not. */
bool MPCLI_CheckVersion(void);

#endif

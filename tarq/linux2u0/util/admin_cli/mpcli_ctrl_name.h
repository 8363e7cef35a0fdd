// The text that names a controller (target port group) of an array in every view.
#ifndef MPCLI_CTRL_NAME_H
#define MPCLI_CTRL_NAME_H

#include <stdint.h>

#define MPCLI_CTRL_NAME_LEN 17
#define MPCLI_ARRAY_FLAG_TPG_PAIRS 0x1000000u /* controllers come in pairs, named 0A, 0B, 1A ... */

/* The controller's reported name; without one "<pair><letter>" or the plain id; "-" for an id
 * above 31 or a controller that cannot be named. */
void MPCLI_strFormatControllerId(uint32_t arrayId, uint32_t tpgId, uint32_t flags, char *out,
                                 int32_t size);

#endif

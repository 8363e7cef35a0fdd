// The TwinSite split size (512-byte sectors) as a text in the largest unit that divides it.
#ifndef MPCLI_SPLIT_SIZE_H
#define MPCLI_SPLIT_SIZE_H

#include <stdbool.h>
#include <stdint.h>

/* "%u%s" with the unit Byte, KB, MB or GB; the byte count is taken in 64 bits, so a split size
 * of 8 Mi sectors or more is not cut. false (text empty) when the buffer is missing or too small. */
bool MPCLI_FormatSplitSize(uint32_t sectors, char *out, uint32_t size);

#endif

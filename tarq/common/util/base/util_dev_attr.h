// Attribute files of the device programs ("<dir>/<file>" read and written in one call) and the
// small text helpers they share: splitting at a separator, digit and hexadecimal tests, trimming
// trailing blanks and bytes as hexadecimal text.
#ifndef UTIL_DEV_ATTR_H
#define UTIL_DEV_ATTR_H

#include "mpi_usr.h"

#include <stdbool.h>
#include <stdint.h>

#define UTIL_ATTR_PATH_LEN 256 /* "%s/%s" bounded at 255 bytes: at most 254 characters */

#ifdef __cplusplus
extern "C" {
#endif

/* Reads at most size - 1 bytes of "<dir>/<file>" in one read and terminates them; a line feed
 * that ends what was read is dropped. The byte count, the negative read result, or -1. */
int INTF_UTIL_Read(const char *dir, const char *file, char *buf, int32_t size);
/* Writes len bytes in one write: the byte count, the negative write result, or -1. */
int INTF_UTIL_Write(const char *dir, const char *file, const char *data, int32_t len);

/* The next token of *cursor, cut at the first sep (changed in place); *cursor moves behind the
 * separator, or becomes NULL after the last token. */
char *UTIL_StrSplitBySeparator(char **cursor, const char *sep);
bool UTIL_IsDigitString(const char *text);
bool UTIL_IsHexString(const char *text);
/* Replaces the trailing blanks (' ' only) within the first size bytes by NUL. */
void UTIL_TrimTailSpace(char *text, int32_t size);
/* count bytes as 2 x count lower-case digits and a NUL: 1024, or 1026 for a missing argument or
 * a buffer smaller than 2 x count + 1. */
MPI_RESULT_E UTIL_BytesToHexString(const uint8_t *bytes, uint32_t count, char *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif

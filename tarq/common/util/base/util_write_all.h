// Writes of a whole buffer to a descriptor, going on after interruptions and short writes.
#ifndef UTIL_WRITE_ALL_H
#define UTIL_WRITE_ALL_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True once every byte is written; false at the first failed write (a full disk). */
bool UTIL_WriteAll(int fd, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif

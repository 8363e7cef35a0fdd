// Small utilities of the command line: trimming and lower-casing, centred cells, rule lines,
// digit counts, the time, free space of a file system and canonical file paths.
#ifndef MPCLI_UTIL_H
#define MPCLI_UTIL_H

#include <stdint.h>
#include <time.h>

#define MPCLI_PATH_MAX 4096

void MPCLI_ClearStrEndSpace(char *text);
/* text centred in a column of width characters (the odd blank on the right), unchanged when it
 * is not shorter than the column. */
void MPCLI_CoutStrInMiddleSpace(const char *text, uint32_t width);
void MPCLI_PrintCentredFormat(uint32_t width, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void MPCLI_PrintDashLine(uint32_t count);
void MPCLI_PrintEqualLine(uint32_t count);
uint32_t MPCLI_GetDigit(int32_t value); /* digits of the value read as unsigned */
time_t MPCLI_GetCurTime(void);
uint64_t MPICLI_GetDiskFreeSpace(const char *path); /* KiB free to a user; 0 on failure */
void MPCLI_StrToLower(char *text, uint32_t length);
/* 1024 with the canonical absolute path in place; 1030 with the path left as it was (a path
 * that does not exist) or emptied (a result that does not fit). */
int32_t MPCLI_CanonicalizeFilePath(char *path, int32_t size);

#endif

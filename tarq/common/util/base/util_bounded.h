// Bounded memory and string functions: every user-space copy, fill and formatted write goes
// through them. Each takes the destination size (1 to 0x7FFFFFFF) and returns 0 or one of the
// error numbers below (string writers: a character count or -1).
#ifndef UTIL_BOUNDED_H
#define UTIL_BOUNDED_H

#include <stdarg.h>
#include <stddef.h>

#define EOK 0
#define BOUNDED_EINVAL 22            /* destination NULL, untouched */
#define BOUNDED_ERANGE 34            /* destMax 0 or above the maximum, untouched */
#define BOUNDED_EINVAL_AND_RESET 150 /* source NULL (or unterminated destination), reset */
#define BOUNDED_ERANGE_AND_RESET 162 /* does not fit, reset */
#define BOUNDED_EOVERLAP_AND_RESET 182
#define BOUNDED_MAX_DEST 0x7FFFFFFFUL

#ifdef __cplusplus
extern "C" {
#endif

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int memset_s(void *dest, size_t destMax, int c, size_t count);
int memcpy_s_fixed(void *dest, size_t destMax, const void *src, size_t count);
int memcpy_s_fixed_unchecked(void *dest, size_t destMax, const void *src, size_t count);
int memset_s_fixed(void *dest, size_t destMax, int c, size_t count);
int memset_s_fixed_unchecked(void *dest, size_t destMax, int c, size_t count);

int strcpy_s(char *dest, size_t destMax, const char *src);
int strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
int strcat_s(char *dest, size_t destMax, const char *src);
int strncat_s(char *dest, size_t destMax, const char *src, size_t count);
char *strtok_s(char *str, const char *delimiters, char **context);

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap);
int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap);
int snprintf_trunc_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf_trunc_s(char *dest, size_t destMax, const char *format, va_list ap);

/* Every %c, %s and %[ destination is followed by its size as an unsigned int (bytes, or wide
 * characters for wide destinations); nothing is written beyond it. */
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list ap);

#ifdef __cplusplus
}
#endif

#endif

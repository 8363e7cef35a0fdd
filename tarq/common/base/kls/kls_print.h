// Log statements of the driver's own code: one line of the driver log, whose text begins with
// the calling routine and line ("[%s][%u]") and ends with a newline.
#ifndef KLS_PRINT_H
#define KLS_PRINT_H

#include <cstdarg>
#include <cstdint>

#include "kls_log_def.h"

void KLS_LogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                  const char *pcFunc, const char *pcFormat, ...)
    __attribute__((format(printf, 6, 7)));
void KLS_VLogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                   const char *pcFunc, const char *pcFormat, va_list ap);

// fmt is the message after the "[function][line]" part and without the final newline.
#define KLS_LOG(module, fileNo, level, fmt, ...)                                              \
    KLS_LogPrint((module), (fileNo), static_cast<uint32_t>(__LINE__), (level), __func__, fmt \
                 __VA_OPT__(, ) __VA_ARGS__)

#endif

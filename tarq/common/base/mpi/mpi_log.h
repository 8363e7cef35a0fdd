// Log statements of the kernel platform layer and the helper library. Every statement goes
// through one route whose target depends on the module build (see mpi_log_route.cpp).
#ifndef MPI_LOG_H
#define MPI_LOG_H

#include <cstdint>

#include "kls_log_def.h"

// Writes one message of log module uiModule, source unit uiFileNo and level uiLevel
// (KLS_LOG_LEVEL_E). The text carries no trailing newline.
void MPI_LogRoute(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                  const char *pcFunc, const char *pcFormat, ...)
    __attribute__((format(printf, 6, 7)));

// A source unit defines MPI_LOG_MODULE and MPI_LOG_FILE_NO before its first MPI_LOG.
#define MPI_LOG(level, fmt, ...)                                                            \
    MPI_LogRoute(MPI_LOG_MODULE, MPI_LOG_FILE_NO, static_cast<uint32_t>(__LINE__), (level), \
                 __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif

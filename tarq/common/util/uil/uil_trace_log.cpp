// Trace log "cli_uil_log.txt" of the management library (placeholder until the full writer lands).
#include "mpi_usr.h"

#include <cstdarg>

void UIL_TraceLog(int level, int module, const char *func, int line, const char *fmt, ...)
{
    (void)level;
    (void)module;
    (void)func;
    (void)line;
    (void)fmt;
}

// Appending to the performance record file within its cap (UTIL_PerfRecordCapBytes).
#ifndef UIL_PERF_RECORD_FILE_H
#define UIL_PERF_RECORD_FILE_H

#include <stdint.h>

/* Appends line to the record file, first dropping its oldest whole lines when the line would take
 * it past the cap. 1 written; 0 when it could not be written or no room could be made. */
int32_t UIL_AppendPerfRecordLine(const char *dir, const char *file, const char *line);

#endif

// Key events: the driver's key-event lines copied from its current log file into "event_log",
// resuming after the event that the event log's last line holds. Run by the management daemon.
#ifndef UIL_KEY_EVENT_H
#define UIL_KEY_EVENT_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "mpi_usr.h"

#define UIL_KEY_PATH_LEN 128
#define UIL_KEY_LINE_LEN 512      /* a driver line is read in pieces of at most 511 characters */
#define UIL_KEY_TIME_LEN 32       /* the copy position's time: at most 31 characters */
#define UIL_KEY_SERIAL_LEN 16     /* the copy position's event serial: at most 15 characters */
#define UIL_KEY_INDEX_FILE "cur_index"
#define UIL_KEY_DRIVER_LOG "qrv_log" /* followed by the index digit and ".txt" */
#define UIL_KEY_EVENT_LOG "event_log"
#define UIL_KEY_EVENT_LOG_TMP "event_log_tmp"

#ifdef __cplusplus
extern "C" {
#endif

/* 1024 when the copy ran; 1030 when a path cannot be built or the copy cannot start. */
MPI_RESULT_E INTF_UIL_AnalyzeKeyEvent(void);

/* The driver's current log file ("qrv_log" + the digit of "cur_index" + ".txt"). 1024 or 1030. */
MPI_RESULT_E UIL_GetKernelLogFilePath(char *path, uint32_t size);
/* The log directory followed by name. 1024; 1038 when it does not fit in size; 1030. */
MPI_RESULT_E UIL_GetEventFilePath(char *path, uint32_t size, const char *name);
/* Trims the event log, then copies what is new. 1024 or 1030. */
MPI_RESULT_E UIL_FilterKeyEvent(const char *driverPath, const char *eventPath,
                                const char *tmpPath);
/* 1024 once the driver file was read through; 1030 when the copy position or the line buffer
 * cannot be had. */
MPI_RESULT_E UIL_AppendEventLog(FILE *driverFile, FILE *eventFile);
/* Time (field 1) and event serial (field 5) of the event log's last line, both empty when it has
 * none; leaves the stream at its end. 1024 or 1030. */
MPI_RESULT_E UIL_GetLastEventTime(FILE *eventFile, char *time, char *serial);
/* The last non-empty line without its line end; an empty file leaves line as it is. */
MPI_RESULT_E UIL_ReadLastLine(FILE *fp, char *line, uint32_t size);
MPI_RESULT_E UIL_GetEventTimeId(const char *line, uint32_t timeField, char *time,
                                uint32_t serialField, char *serial);
/* Field n (from 1): the text between the n-th '[' and the first ']' after it. 1024, or 1030
 * when there is no such field or it needs more than size - 1 characters. */
MPI_RESULT_E UIL_GetStrStr(const char *line, uint32_t n, char *out, uint32_t size);
/* The n-th (from 1) occurrence of c, or NULL. */
const char *UIL_GetNthCharPos(const char *text, uint32_t n, char c);
/* A driver line whose module field (the fifth) is "EVENT". */
bool UIL_IsKeyEventLine(const char *line);
/* The driver line's time (field 2) and event serial (field 11) equal the copy position. */
bool UIL_IsLastCopiedEvent(const char *line, const char *time, const char *serial);
/* Field 2 of a driver line when it has at most 31 characters, else empty. */
void UIL_GetLogTime(const char *line, char *time);
/* Where the event's own fields begin (after the marker, the function and the line number), the
 * line's final line end removed; NULL when the line lacks them. */
char *UIL_GetKeyEventContent(char *line);
/* Appends "[time]" and the event's content as one line of at most 511 characters, or nothing.
 * 1024 or 1030. */
MPI_RESULT_E UIL_WriteEventLog(char *line, FILE *eventFile);

#ifdef __cplusplus
}
#endif

#endif

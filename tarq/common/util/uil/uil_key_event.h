// Key events: the driver's key-event records copied from its current log file into "event_log".
// A record is taken only when its whole line is one as the driver writes it, and each once: the
// copy resumes after the last record of the file that the event log's last row holds. Run by the
// management daemon.
#ifndef UIL_KEY_EVENT_H
#define UIL_KEY_EVENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "mpi_usr.h"

#define UIL_KEY_PATH_LEN 128
#define UIL_KEY_LINE_LEN 512      /* a driver line holds at most 511 characters with its line end */
#define UIL_KEY_TIME_LEN 32       /* the copy position's time: at most 31 characters */
#define UIL_KEY_SERIAL_LEN 16     /* the copy position's event serial: at most 15 characters */
#define UIL_KEY_TIME_TEXT_LEN 26  /* "YYYY-MM-DD hh:mm:ss:uuuuuu", as the driver writes it */
#define UIL_KEY_INDEX_FILE "cur_index"
#define UIL_KEY_DRIVER_LOG "qrv_log" /* followed by the index digit and ".txt" */
#define UIL_KEY_EVENT_LOG "event_log"
#define UIL_KEY_EVENT_LOG_TMP "event_log_tmp"

#ifdef __cplusplus
extern "C" {
#endif

/* Where one key-event record's parts lie in its line. */
typedef struct {
    const char *time;    /* field 2 */
    uint32_t timeLen;
    const char *serial;  /* field 11: the driver's key-event serial number */
    uint32_t serialLen;
    const char *content; /* from the "[" of field 8 to the line end, which is left out */
    uint32_t contentLen;
} UIL_KEY_EVENT_REC_T;

/* 1024 when the copy ran; 1030 when a path cannot be built or the copy cannot start. */
MPI_RESULT_E INTF_UIL_AnalyzeKeyEvent(void);

/* The driver's current log file ("qrv_log" + the digit of "cur_index" + ".txt"). 1024 or 1030. */
MPI_RESULT_E UIL_GetKernelLogFilePath(char *path, uint32_t size);
/* The log directory followed by name. 1024; 1038 when it does not fit in size; 1030. */
MPI_RESULT_E UIL_GetEventFilePath(char *path, uint32_t size, const char *name);
/* Trims the event log, then copies what is new. 1024 or 1030. */
MPI_RESULT_E UIL_FilterKeyEvent(const char *driverPath, const char *eventPath,
                                const char *tmpPath);
/* 1024 once the driver file was read through; 1030 when the copy position cannot be had. */
MPI_RESULT_E UIL_AppendEventLog(FILE *driverFile, FILE *eventFile);
/* Time and event serial of the event log's last row that is one as this part writes it (rows
 * that are not are passed over), both empty when it has none; leaves the stream at its end.
 * 1024 or 1030. */
MPI_RESULT_E UIL_GetLastEventTime(FILE *eventFile, char *time, char *serial);
/* The last non-empty line without its line end; an empty file leaves line as it is. */
MPI_RESULT_E UIL_ReadLastLine(FILE *fp, char *line, uint32_t size);
/* Field n (from 1): the text between the n-th '[' and the first ']' after it. 1024, or 1030
 * when there is no such field or it needs more than size - 1 characters. */
MPI_RESULT_E UIL_GetStrStr(const char *line, uint32_t n, char *out, uint32_t size);
/* The n-th (from 1) occurrence of c, or NULL. */
const char *UIL_GetNthCharPos(const char *text, uint32_t n, char c);

/* Whether the len bytes of line, its line end the last of them, are one whole key-event record
 * as the driver writes it: "[transaction][time][log code][INFO][EVENT][function][line]" with the
 * log code of module EVENT and of that line, then "[level][array serial number][type][serial]"
 * and a description of printable characters that holds no start of another driver line (a cut
 * line joined with the next one), 511 characters at most. Fills rec when it is. */
bool UIL_ParseKeyEventLine(const char *line, size_t len, UIL_KEY_EVENT_REC_T *rec);
/* Whether the len bytes of line (without its line end) are an event-log row as this part writes
 * it: "[time][level][array serial number][type][serial]" and a description. Copies its time and
 * serial (buffers of 32 and 16 bytes) when it is. */
bool UIL_ParseEventLogRow(const char *line, size_t len, char *time, char *serial);
/* Whether a driver line is marked as a key event (its fifth field is "EVENT"), whole or not. */
bool UIL_IsKeyEventLine(const char *line);
/* Appends the event-log row of one record: "[time]", the record's content and a line end.
 * 1024, or 1030 when the row would be longer than 511 characters (nothing is written). */
MPI_RESULT_E UIL_WriteEventLog(const UIL_KEY_EVENT_REC_T *rec, FILE *eventFile);

#ifdef __cplusplus
}
#endif

#endif

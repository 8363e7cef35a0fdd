// "show iostat": the argument record of one command, the checks of its words, the report file's
// name and the run that samples (and records) the I/O rates of vluns or arrays.
#ifndef MPCLI_IOSTAT_H
#define MPCLI_IOSTAT_H

#include <stdbool.h>
#include <stdint.h>

#include "mpi_usr.h"

#define MPCLI_IOSTAT_MAX_IDS 8
#define MPCLI_IOSTAT_MAX_ID 16383
#define MPCLI_IOSTAT_ID_TEXT_MAX 5
#define MPCLI_IOSTAT_ID_WORD_LEN 512
#define MPCLI_IOSTAT_INTERVAL_MAX 60
#define MPCLI_IOSTAT_ARCHIVE_DEFAULT 60
#define MPCLI_IOSTAT_DURATION_DEFAULT 900
#define MPCLI_IOSTAT_DURATION_MIN 60
#define MPCLI_IOSTAT_DURATION_MAX 259200
#define MPCLI_PERF_DIR_LEN 256
#define MPCLI_PERF_FILE_LEN 257
#define MPCLI_PERF_NAME_LEN 256
#define MPCLI_PERF_DEFAULT_DIR "/opt/Varnex_NVMe/log/perf_log/"
#define MPCLI_PERF_MIN_FREE_KB 184320ull /* 180 MiB: a report needs more than this */
#define MPCLI_PERF_EVENT_START 0x53415159u

/* Results beside the common codes. */
#define MPCLI_RET_VALUE_REFUSED MPI_RET_INVALID_INPUT
#define MPCLI_RET_PERF_FILE_REFUSED MPI_RET_NOT_ALLOWED
#define MPCLI_RET_PERF_DIR_MISSING 1044

#define MPCLI_IOSTAT_USAGE                                                                         \
    "Error: Invalid input!\nUsage:\n"                                                              \
    "            -- show iostat vlun_id=<ID1,ID2,...> [type=<all|twinsite|migration>] "            \
    "[interval=<time>] [file_name=<name> [archive_time=<time>] [duration=<time>]]\n"               \
    "            -- show iostat array_id=<ID1,ID2,...> [interval=<time>] [file_name=<name> "       \
    "[archive_time=<time>] [duration=<time>]]\n"

enum MPCLI_IOSTAT_OBJ_TYPE_E {
    MPCLI_IOSTAT_OBJ_VLUN = 0,
    MPCLI_IOSTAT_OBJ_ARRAY = 1,
};

/* The arguments of one "show iostat" command. */
struct MPCLI_PERF_SAMPLE_INFO_T {
    uint8_t ucWritePerfFile;              /* 1: record into acPerfFile */
    uint8_t ucPerfFileReady;              /* 1: the report path was formed */
    uint8_t ucPerfDirGiven;               /* 1: the value named a directory */
    char acPerfDir[MPCLI_PERF_DIR_LEN];   /* canonical directory as the file system sees it */
    char acPerfFile[MPCLI_PERF_FILE_LEN]; /* "<dir>/<name>.csv" */
    uint32_t uiPerfDirLen;
    uint32_t uiInterval;                  /* seconds, 1 to 60 */
    uint32_t uiArchiveTime;               /* seconds between two blocks of the report */
    uint32_t uiDuration;                  /* seconds of recording */
};

/* The handler of "show iostat": 1 when the run started and ended normally, else 0. */
uint8_t MPCLI_ShowIostateById(uint32_t argc, char **argv);
bool MPCLI_CheckAndGetIoStatPara(uint32_t argc, char **argv, const char *usage, int32_t *filter);
bool MPCLI_CheckIostatParaKeys(uint32_t argc, char **argv);
/* The ids of argv[1] in order; *count must be 0 on entry and becomes 9 for more than eight ids. */
bool MPCLI_IostateInputIdsParser(char **argv, uint32_t *ids, uint32_t *count, const char *usage);
bool MPCLI_CheckIostatId(const char *idText, const char *usage);
bool MPCLI_CheckAndGetInterval(uint32_t argc, char **argv, uint32_t *interval, const char *usage);
bool MPCLI_GetIntervalFromArgv(uint32_t argc, char **argv, uint32_t *interval);
/* 1024; 1028 a value refused; 1029 the report file refused; 1030 a value missing. */
int32_t MPCLI_GetPerfArgFromArgv(uint32_t argc, char **argv, MPCLI_PERF_SAMPLE_INFO_T *info);
bool MPCLI_IsArchiveTimeValid(uint32_t seconds);
bool MPCLI_GetIostatObjType(uint32_t argc, char **argv, uint32_t *kind);
bool MPCLI_IostatHasTypePara(uint32_t argc, char **argv);

/* The report file of a "file_name=" word: 1024 accepted; 1028 unsafe characters; 1029 refused
 * (message printed); 1030 the value is missing or cannot be read. */
int32_t MPCLI_GetPerfFileNameFromArgv(uint32_t index, char **argv, MPCLI_PERF_SAMPLE_INFO_T *info);
void MPCLI_GetPerfFileByInput(const char *value, uint32_t maxLength, MPCLI_PERF_SAMPLE_INFO_T *info);
int32_t MPCLI_GetPerfFileWithPathInput(const char *value, uint32_t length,
                                       MPCLI_PERF_SAMPLE_INFO_T *info);
int32_t MPCLI_GetPerfFileWithoutPathInput(const char *name, MPCLI_PERF_SAMPLE_INFO_T *info);
int32_t MPCLI_CanonicalizePerfFile(MPCLI_PERF_SAMPLE_INFO_T *info, const char *name);
/* The report writer takes installation paths and resolves them under the root itself: a path as
 * the file system sees it, with the root's part taken off (unchanged without a root). False when
 * the path lies outside the root, where the writer cannot reach it, or does not fit in out. */
bool MPCLI_PerfPathForWriter(const char *real, char *out, uint32_t outLen);
/* The operation-log line of a recording's start (none when writePerfFile is not 1): 1024 or 1030. */
int32_t MPCLI_WritePerfFilePrintOperLog(uint32_t argc, char **argv, uint8_t writePerfFile);

/* Recording loops: 1 when the duration or Ctrl-C ended them, 0 when they could not run or a
 * sample, the running lists or the disk space failed. The array loop takes no type filter. */
uint8_t MPCLI_ShowAndWriteVlunsIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind,
                                          int32_t filter, MPCLI_PERF_SAMPLE_INFO_T *info);
uint8_t MPCLI_ShowAndWriteArraysIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind,
                                           int32_t filter, MPCLI_PERF_SAMPLE_INFO_T *info);
/* The screen loop, or the report file and the recording loop: true when it ended normally. */
bool MPCLI_ShowIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind, int32_t filter,
                          MPCLI_PERF_SAMPLE_INFO_T *info);

#endif

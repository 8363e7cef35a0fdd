// The performance report of "show iostat": one-second samples of vluns or arrays by object type,
// running lists that sum and average them, the summary of one vlun or one array over its paths,
// the controller text of a path, the CSV lines of the report file and the report file writer
// (shared with the daemon's performance record).
#ifndef UIL_PERF_REPORT_H
#define UIL_PERF_REPORT_H

#include <stdint.h>

#include "uil_path_perf.h"

#define UIL_PERF_OBJ_VLUN 0u  /* lists of UIL_PATH_PERF_INFO_T */
#define UIL_PERF_OBJ_ARRAY 1u /* lists of UIL_PHY_PATH_PERF_INFO_T */

#define UIL_PERF_VLUN_TYPE_ALL 36u   /* '$': every vlun */
#define UIL_PERF_CTRL_TEXT_LEN 17u
#define UIL_PERF_LINE_LEN 256u       /* one line: at most 255 characters */
#define UIL_PERF_REPORT_BUF_LEN 16384u
#define UIL_PERF_NO_ID 16384u        /* no vlun, disk or path has this id */

/* Summary of one vlun or array: only the seven interval values are filled; the extremes behind
 * the block are cleared with it. */
struct UIL_PERF_SUMMARY_T {
    UIL_IO_PERF_T stPerf;
    UIL_IO_PERF_EXTREMES_T stExtremes;
};

/* One sample: type 0 the two-sample measurement of the vluns, type 1 that of the arrays' physical
 * paths (interval mode); 1030 for another type. */
int32_t INTF_UIL_EnumerateObjectPerfStart(const uint32_t *ids, uint32_t count, uint32_t seconds,
                                          uint32_t objType, UIL_LIST_HEAD_T *head);

/* Sample number 1 sets the running head empty (without freeing it) and copies the sample into it:
 * 1 when the copy succeeded, else 0. Any other number adds the sample into the running list: 1. */
int32_t INTF_UIL_AccumulatePerfList(UIL_LIST_HEAD_T *running, UIL_LIST_HEAD_T *sample,
                                    uint32_t objType, uint32_t sampleNo);
/* Divides every field of every record by count (nothing for 0). */
void INTF_UIL_AveragePerfList(UIL_LIST_HEAD_T *running, uint32_t objType, uint32_t count);
/* Copies of the sample's records at the tail of the new list: type 0 and 1 as below, another
 * type 1024 with nothing copied. */
int32_t UIL_CreatePerfListByType(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample, uint32_t objType);
/* 1024; 1037 with the new list released (and a line on standard output); 1030 when a copy fails
 * (the records before it stay). */
int32_t UIL_CreatePathPerfForVlun(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample);
int32_t UIL_CreatePathPerfForArray(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample);
/* Every sample record adds its block into each running record of the same keys (type 0 disk and
 * path, type 1 array and physical path). */
void UIL_AddPerfList(UIL_LIST_HEAD_T *running, UIL_LIST_HEAD_T *sample, uint32_t objType);
void UIL_AddPerfCounters(UIL_IO_PERF_T *dst, const UIL_IO_PERF_T *src);
void UIL_DividePerfCounters(UIL_IO_PERF_T *perf, uint32_t divisor);

/* Rates summed over the object's paths, response times weighted by IOPS; a vlun or array named
 * twice counts each path once. */
void UIL_GetVLUNPerfInfo(UIL_LIST_HEAD_T *head, uint32_t vlunId, UIL_PERF_SUMMARY_T *summary);
void UIL_GetArrayPerfInfo(UIL_LIST_HEAD_T *head, uint32_t arrayId, UIL_PERF_SUMMARY_T *summary);
/* The controller's reported name, "0A"/"0B"/"1A"... with capability bit 0x1000000, else its
 * number; "-" for a TPG above 31 or any failure. */
void UIL_strFormatControllerId(uint32_t arrayId, uint32_t tpgId, uint32_t capability, char *text,
                               uint32_t size);

/* The report lines of a vlun list (filter 36 every vlun, another value only vluns of that type)
 * or an array list, appended to buf (cleared first); lines that do not fit are dropped. 1; 0 for
 * a missing list or buffer or a failed clear. */
int32_t INTF_UIL_FormatVlunsIoPerfInfo(UIL_LIST_HEAD_T *head, uint32_t vlunType, char *buf,
                                       uint32_t size);
int32_t INTF_UIL_FormatArraysIoPerfInfo(UIL_LIST_HEAD_T *head, char *buf, uint32_t size);
/* Appends line at *pos when it fits with a byte to spare: 1; otherwise 0. */
int32_t UIL_MemCopyPerf(char *buf, uint32_t *pos, uint32_t size, const char *line);

/* The two header lines (type 0 or 1; another type only the first). */
void INTF_UIL_InitPerfFileHead(const char *dir, const char *filePath, uint32_t objType);
/* Appends text to the file (text NULL: creates the file only, exclusively, mode 0600), recreating
 * the directory (mode 0700) once when the file cannot be opened. Appends go only to a regular
 * file with one link owned by this process's user. 1 written, 0 failed. */
int32_t INTF_UIL_WriteFileByPath(const char *dir, const char *filePath, const char *text);
void UIL_ReCreateDirectory(const char *dir);

#endif

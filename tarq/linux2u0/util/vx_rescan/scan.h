// Rescan tool vxRescan_plus: finds the SCSI disks of supported arrays whose mapping went stale
// (target gone, LUN no longer reported, another volume behind the LUN), deletes them (asking first
// in mutual mode), then makes every SCSI host scan and every NVMe-over-Fabrics controller rescan.
#ifndef SCAN_H
#define SCAN_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include <libudev.h>

#include "mpi_usr.h"
#include "uil_util.h"
#include "util_log.h"

#define SCAN_PID_FILE "/run/vxRescan_plus.pid"
#define SCAN_LOG_FILE "vx_rescan_log.txt"
#define SCAN_PATH_LEN 256
#define SCAN_NVME_NAME_LEN 64
#define SCAN_SG_PATH_LEN 32
#define SCAN_WWN_LEN 33
#define SCAN_VENDOR_LEN 9
#define SCAN_MODEL_LEN 17

#define SCAN_REPORT_LUN_FIRST_LEN 4096u
/* The longest LUN list accepted: 2 Mi entries, far beyond any target. */
#define SCAN_REPORT_LUN_MAX_LIST (16u * 1024u * 1024u)
#define SCAN_INQUIRY_LEN 1024u
#define SCAN_SG_TIMEOUT_MS 10000u
#define SCAN_SG_SENSE_LEN 32u
#define SCAN_SG_ATTEMPTS 3
#define SCAN_LUN_TEXT_LEN 126
#define SCAN_ANSWER_LEN 256

/* Statements of the tool: its own log file, module "SCAN". */
#define SCAN_LOG(level, fmt, ...) UTIL_FILE_LOG(KLS_MOD_SCAN, level, fmt, ##__VA_ARGS__)
/* A line on standard output (flushed at once) that is also logged. */
#define SCAN_SAY(level, fmt, ...)                       \
    do {                                                \
        (void)printf(fmt, ##__VA_ARGS__);               \
        (void)fflush(stdout);                           \
        SCAN_LOG(level, fmt, ##__VA_ARGS__);            \
    } while (0)
/* The same in the program's entry, whose statements carry the name "main". */
#define SCAN_MAIN_SAY(level, fmt, ...)                                                     \
    do {                                                                                   \
        (void)printf(fmt, ##__VA_ARGS__);                                                  \
        (void)fflush(stdout);                                                              \
        UTIL_LogFilePrint(KLS_MOD_SCAN, level, "main", __LINE__, fmt, ##__VA_ARGS__);      \
    } while (0)

/* The lists are the management library's circular lists, appended at the tail. */
typedef UIL_LIST_HEAD_T SCAN_LIST_T;

typedef struct {
    SCAN_LIST_T link; /* first: the record is its own list node */
    int32_t hostNum;
    char path[SCAN_PATH_LEN];
} SCAN_HOST_T;

typedef struct {
    SCAN_LIST_T link;
    char name[SCAN_NVME_NAME_LEN];
} SCAN_NVME_CTRL_T;

enum { SCAN_SESSION_UNKNOWN = 0, SCAN_SESSION_CONNECTED = 1, SCAN_SESSION_NO_CONNECT = 2 };
enum { SCAN_DISK_KEPT = 0, SCAN_DISK_REMOVED = 1, SCAN_DISK_REMAPPED = 2 };

typedef struct {
    SCAN_LIST_T link;
    uint32_t host, channel, target;
    uint32_t state;
    uint32_t lunCount;
    uint64_t *luns; /* lunCount numbers, owned; NULL when none */
    SCAN_LIST_T disks;
} SCAN_SESSION_T;

typedef struct {
    SCAN_LIST_T link;
    uint32_t state;
    uint32_t host, channel, target, lun;
    char vendor[SCAN_VENDOR_LEN];
    char model[SCAN_MODEL_LEN];
    char wwid[SCAN_WWN_LEN];
    char curWwn[SCAN_WWN_LEN];
    char sgPath[SCAN_SG_PATH_LEN];
    char devDir[SCAN_PATH_LEN];
} SCAN_DISK_T;

extern int g_scanNoCheck;
extern int g_scanSilent;
extern bool g_scanVendorCfgLoaded;
extern int g_scanPidFd;
extern SCAN_LIST_T g_scanSessionList;
extern SCAN_LIST_T g_scanHostList;
extern SCAN_LIST_T g_scanNvmeCtrlList;
extern int32_t g_scanRemovedCount;
extern int32_t g_scanRemappedCount;

/* Start, options and end (the whole run: the exit status). */
int SCAN_Main(int argc, char *argv[]);
MPI_RESULT_E SCAN_Init(void);
MPI_RESULT_E SCAN_InitLog(void);
/* MPI_RET_OK when this process holds the pid file's lock, MPI_RET_BUSY when another run holds it,
 * MPI_RET_FAIL when the pid file cannot be opened or locked (said on standard error). */
MPI_RESULT_E SCAN_CheckOnlyOneRun(void);
MPI_RESULT_E SCAN_ParseArgs(int argc, char *argv[]);
void SCAN_PrintUsage(const char *name);
void SCAN_Exit(void);

/* Discovery. */
void SCAN_GetAllScanTargets(void);
void SCAN_HandUdevScsiHost(const char *path, struct udev_device *dev);
void SCAN_HandUdevNvmeHost(const char *path, struct udev_device *dev);
void SCAN_HandUdevScsiDisk(const char *path, struct udev_device *dev);
SCAN_HOST_T *SCAN_CreateScsiHost(int32_t hostNum, const char *path);
MPI_RESULT_E SCAN_CheckNvmeCtrlName(const char *name);
SCAN_NVME_CTRL_T *SCAN_CreateNvmeCtrl(const char *name);
void SCAN_GetAllScsiDisk(void);
void SCAN_CreateScsiDisk(const char *hctl, const char *devDir);
MPI_RESULT_E SCAN_InitScsiDisk(SCAN_DISK_T *disk);
MPI_RESULT_E SCAN_GetScsiDiskWwid(SCAN_DISK_T *disk);
MPI_RESULT_E SCAN_GetScsiDiskSgName(SCAN_DISK_T *disk);
SCAN_SESSION_T *SCAN_SessionLookupCreate(SCAN_DISK_T *disk);
MPI_RESULT_E SCAN_AddDiskToSession(SCAN_DISK_T *disk);
void SCAN_FreeSessionDisks(SCAN_SESSION_T *session);
void SCAN_FreeSessionList(void);
void SCAN_FreeHostList(void);
void SCAN_FreeNvmeCtrlList(void);

/* SCSI commands through SCSI generic. */
MPI_RESULT_E SCAN_IssueReportLun(int fd, uint8_t *buf, uint32_t len, uint32_t *received);
MPI_RESULT_E SCAN_ReportLun(SCAN_SESSION_T *session, const char *sgPath);
MPI_RESULT_E SCAN_ParseReportLunids(SCAN_SESSION_T *session, const uint8_t *entries, uint32_t len);
void SCAN_PrintLunIds(const SCAN_SESSION_T *session, const uint64_t *luns, uint32_t count);
bool SCAN_IsLunReported(const SCAN_DISK_T *disk, const SCAN_SESSION_T *session);
MPI_RESULT_E SCAN_IusseInquiry0x83(int fd, uint8_t *buf, uint32_t len, uint32_t *received);
MPI_RESULT_E SCAN_GetDiskWwn(SCAN_DISK_T *disk);
MPI_RESULT_E SCAN_ParseDiskWwn(SCAN_DISK_T *disk, const uint8_t *desc, uint32_t len);
/* The number the SCSI layer gives an 8-byte REPORT LUNS entry. */
uint64_t SCAN_LunFromEntry(const uint8_t *entry);

/* Stale disks. */
void SCAN_CheckAllSessions(void);
void SCAN_CheckSessionDisks(SCAN_SESSION_T *session);
int32_t SCAN_PrintNoConnect(void);
int32_t SCAN_PrintRemoved(void);
int32_t SCAN_PrintRemapped(void);
void SCAN_DeleteChangeMap(void);
bool SCAN_ReadUserYesOrNo(void);
void SCAN_DeleteChangeDisk(void);

/* Rescans. */
void SCAN_ScanAllTargets(void);
void SCAN_ScanAllScsiHost(void);
void SCAN_ScanScsiHost(const SCAN_HOST_T *host);
void SCAN_ScanAllNvmeCtrl(void);
void SCAN_ScanNvmeCtrl(const SCAN_NVME_CTRL_T *ctrl);

#endif

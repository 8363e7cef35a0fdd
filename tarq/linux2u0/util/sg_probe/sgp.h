// SCSI-generic probe tool devpoke: sends one SCSI command (REPORT LUNS, the device
// identification page, the standard INQUIRY data) through SG_IO to the device named on its
// command line and prints the answer.
#ifndef SGP_H
#define SGP_H

#include <stdint.h>

#define SG_DEV_PATH_LEN 256            /* at most 255 characters and the terminator */
#define SG_DATA_BUF_LEN 65536
#define SG_XFER_LEN 32768              /* each command asks for this much into the data buffer */
#define SG_SENSE_BUF_LEN 32
#define SG_TIMEOUT_MS 30000
#define SG_DEFAULT_DEVICE "/dev/tarq_plus"
#define SG_CMD_COUNT 4

typedef int (*SG_CMD_HANDLER_FN)(int fd, void *arg);

typedef struct {
    const char *command;
    SG_CMD_HANDLER_FN handler;
} SG_CMD_T;

extern const SG_CMD_T g_sgCmdTable[SG_CMD_COUNT];
/* The open device; 0 or less while none is open. */
extern int g_sgDevFd;
/* Zero-filled before each command. */
extern uint8_t g_sgDataBuf[SG_DATA_BUF_LEN];

/* Opens the device through the device client helper (a path that already lies under the root is
 * taken as its system path); prints "open dev:%s fd:%d\n" with the path as given. When the open
 * fails it prints "open device failed.[%s]\n" and ends the program with status 1. */
int SG_OpenDevice(const char *path, int flags);
void SG_CloseDevice(int *fd);
/* Closes the device and ends the program with the status. */
[[noreturn]] void SG_Exit(int status);
/* One SG_IO request reading up to SG_XFER_LEN bytes into g_sgDataBuf. Returns only on success,
 * with the number of bytes the device sent; a failed call or a non-zero status ends the program
 * with status 1 after its line. */
uint32_t SG_SendCommand(int fd, const uint8_t *cdb, uint8_t cdbLen);

int SG_CmdReportLun(int fd, void *arg);
int SG_CmdGetWwn(int fd, void *arg);
int SG_CmdGetWorkQueueCount(int fd, void *arg);
int SG_CmdGetDevInfo(int fd, void *arg);

void SG_PrintUsage(void);

#endif

// Detach tool vx_detach: asks the base module for the device numbers of every physical device
// it holds and detaches them one by one through the misc device, stopping at the first failure.
#ifndef DETACH_H
#define DETACH_H

#include <stdint.h>

#include "misc_ioctl_rec.h"
#include "mpi_usr.h"
#include "util_log.h"

#define DETACH_MISC_DEV_NAME "misc_tarq"
#define DETACH_MISC_DEV_PATH "/dev/misc_tarq"
#define DETACH_LOG_FILE "varnexTool.log"
#define DETACH_PATH_LEN 256
#define DETACH_FIRST_LIST_LEN 1023
/* List requests before a list that keeps growing is given up. */
#define DETACH_MAX_LIST_PASSES 8

#define DETACH_LOG(level, fmt, ...) UTIL_FILE_LOG(KLS_MOD_DETACH, level, fmt, ##__VA_ARGS__)
/* Statements of the program's entry carry the name "main". */
#define DETACH_MAIN_LOG(level, fmt, ...) \
    UTIL_LogFilePrint(KLS_MOD_DETACH, level, "main", __LINE__, fmt, ##__VA_ARGS__)

/* The misc device; -1 while closed. */
extern int g_detachMiscFd;

int DETACH_Main(void);
/* true when the command line holds any argument: the usage is then printed on standard error
 * and nothing may be detached. */
bool DETACH_RefuseArguments(int argc, char *const argv[]);
/* true when the process does not run as root: "vx_detach: please exit and run as root!" is then
 * printed on standard error, and nothing is logged or sent. */
bool DETACH_RefuseUser(void);
MPI_RESULT_E DETACH_InitLog(void);
MPI_RESULT_E DETACH_OpenMiscDevice(void);
void DETACH_CloseMiscDevice(void);
MISC_IOCTL_DEV_NUMER_ST *DETACH_AllocIoctlDataInfo(const char *text, int length);
char *DETACH_AllocDeviceNums(const MISC_IOCTL_DEV_NUMER_ST *record);
char *DETACH_GetAllDeviceForDetach(void);
MPI_RESULT_E DETACH_SendDeviveToDetach(char *list);

#endif

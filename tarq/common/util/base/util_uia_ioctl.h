// Management request transport to the control device "/dev/tarq_plus", and the process guards of
// the administration program: its lock file, its instance count and its start and end hooks.
#ifndef UTIL_UIA_IOCTL_H
#define UTIL_UIA_IOCTL_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#define UIA_CTRL_DEV_PATH "/dev/tarq_plus"
#define UIA_CLI_LOCK_FILE "/opt/Varnex_NVMe/vxadmin_plus.lock"
#define UIA_CLI_PROCESS_NAME "vxadmin_plus"

/* Results of the CLI lock beside 1024. */
#define UIA_RET_CLI_LOCKED 1064    /* an upgrade holds the lock exclusively */
#define UIA_RET_CLI_LOCK_FAIL 1065 /* the lock file cannot be opened */

#ifdef __cplusplus
extern "C" {
#endif

extern int g_uiaCtrlFd;    /* -1 while closed */
extern int g_uiaCliLockFd; /* -1 while the lock is not held */

/* Sends one request: 1024 when the driver answered 1024; 1069 when the driver refused a change
 * to a caller other than root (the ioctl failed with EPERM; reported by UIA_ReportRefusal); else
 * 1031. recordSize is the size of the caller's record; a record smaller than the size the
 * request code carries is never sent. */
int INTF_UIA_Ioctl(uint64_t code, void *record, int32_t recordSize);

/* A request of the control or the misc device that the driver refused for want of privilege:
 * logged, and named on standard error ("<program>: the driver refused request 0x...: Operation
 * not permitted ..."), since a user other than root writes no trace log. Returns 1069. */
int UIA_ReportRefusal(unsigned long code);
/* How many requests of this process were refused so: a program's exit status can say so. */
uint32_t UIA_RefusedRequests(void);

int UIA_OpenCtrlDevice(void); /* 1024 opened or already open, 1030 */
void UIA_CloseCtrlDevice(void);

/* 1024, UIA_RET_CLI_LOCKED or UIA_RET_CLI_LOCK_FAIL. 1024 without the lock for a user other than
 * root that may not open the lock file (g_uiaCliLockFd stays -1). */
int UIA_AcquireCliLock(void);
void UIA_ReleaseCliLock(void);
/* Running administration programs of the caller's user (its real user id), caller included. */
uint32_t UIA_GetCliProcessCount(void);
/* Processes under procDir (a /proc layout) whose command name is exactly comm and whose real user
 * id (the "Uid:" line of their status) is uid. */
uint32_t UIA_CountProcessesByComm(const char *procDir, const char *comm, uid_t uid);
bool UIA_IsConfirmSkipped(void);
void UIA_CliStartHook(void);
void UIA_CliEndHook(void);

#ifdef __cplusplus
}
#endif

#endif

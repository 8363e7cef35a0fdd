// User side of the misc device "/dev/misc_tarq": device arrivals, departures and changes, the
// alias binding refresh and the list of device numbers the base module has taken over.
#ifndef UTIL_MISC_IOCTL_H
#define UTIL_MISC_IOCTL_H

#include <stdint.h>

#include "../../inc/misc_ioctl_rec.h"

#define UTIL_MISC_DEV_NAME "misc_tarq"
#define UTIL_MISC_DEV_PATH "/dev/misc_tarq"
#define UTIL_MISC_GET_FIRST_LEN 1023u /* first list record: capacity 1024 */
#define UTIL_MISC_GET_MAX_ROUNDS 16u  /* list requests before giving up on a list that keeps growing */

#ifdef __cplusplus
extern "C" {
#endif

extern int g_utilMiscFd; /* -1 while closed */

int INTF_UTIL_MiscIoctlInit(void); /* 1024 opened or already open, 1030 */
void INTF_UTIL_MiscIoctlFini(void);

/* Each returns the status the base module wrote, 1069 when the driver refused the change to a
 * caller other than root (named on standard error), 1030 when the device is closed or the ioctl
 * fails otherwise, 1037 when the record cannot be built. */
int INTF_UTIL_MiscIoctlAdd(const char *text);
int INTF_UTIL_MiscIoctlRemove(const char *text);
int INTF_UTIL_MiscIoctlChange(const char *text);
int UTIL_MiscIoctlUdevEvent(int32_t code, const char *text, const char *action);

/* The device-number list as a heap string the caller frees ("" when empty), NULL on failure. */
char *INTF_UTIL_MiscIoctlGet(void);
int INTF_UTIL_MiscIoctlStart(void); /* 1024, 1069 refused to a caller other than root, or 1030 */

/* A heap record holding text, or an empty one of len characters when text is NULL. */
MISC_IOCTL_DEV_NUMER_ST *UTIL_MiscAllocCtrlNode(const char *text, uint32_t len);
char *UTIL_MiscAllocDeviceNums(const MISC_IOCTL_DEV_NUMER_ST *node);

#ifdef __cplusplus
}
#endif

#endif

// The device calls of the control and misc device helpers: the client helper for device nodes by
// default; tests put a fake device in its place.
#ifndef UTIL_DEV_OPS_H
#define UTIL_DEV_OPS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int (*pfnOpen)(const char *path, int flags);          /* descriptor or -1 with errno */
    int (*pfnIoctl)(int fd, unsigned long cmd, void *arg); /* as ioctl(2) */
    int (*pfnClose)(int fd);
} UTIL_DEV_OPS_T;

/* The operations in use; never NULL. */
const UTIL_DEV_OPS_T *UTIL_GetDevOps(void);
/* Replaces them for the whole process (the record must outlive its use); NULL restores the
 * client helper. Meant to be called before any thread uses a device. */
void UTIL_SetDevOps(const UTIL_DEV_OPS_T *ops);

#ifdef __cplusplus
}
#endif

#endif

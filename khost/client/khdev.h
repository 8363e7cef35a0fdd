// Client helper for device nodes: programs use these instead of open/ioctl/close on a device path.
// On a real character or block device they are the system calls; on a khost device socket they
// speak khost's protocol and set errno as ioctl(2) would. Paths are literal system paths
// ("/dev/tarq_plus") resolved under the root prefix.
#ifndef KHDEV_H
#define KHDEV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a descriptor (>= 0) or -1 with errno set. */
int KHDEV_Open(const char *path, int flags);
/* As ioctl(2): the driver's non-negative result, or -1 with errno set to the driver's error. */
int KHDEV_Ioctl(int fd, unsigned long cmd, void *arg);
int KHDEV_Close(int fd);

#ifdef __cplusplus
}
#endif

#endif

// The device event monitor's statements: module 22 ("UDEV") of the device tools' log.
#ifndef UDEV_LOG_H
#define UDEV_LOG_H

#include "util_log.h"

#define UDEV_LOG(level, fmt, ...) UTIL_LOG(KLS_MOD_UDEV, level, fmt, ##__VA_ARGS__)
#define UDEV_CHECK_RET(cond, ret) UTIL_CHECK_RET(KLS_MOD_UDEV, cond, ret)
#define UDEV_CHECK_VOID(cond) UTIL_CHECK_VOID(KLS_MOD_UDEV, cond)

#endif

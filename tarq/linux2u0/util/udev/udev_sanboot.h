// The SAN-boot parameters of the monitor: the boot LUN's WWN (when set, only that LUN is taken
// over), the root partition whose appearance readiness waits for, and the readiness state.
#ifndef UDEV_SANBOOT_H
#define UDEV_SANBOOT_H

#include <stddef.h>

#define UDEV_BOOT_WWN_LEN 36      /* "0x" and 32 hexadecimal digits, or 34 digits */
#define UDEV_BOOT_WWN_TEXT_LEN 34
#define UDEV_ROOT_PART_LEN 32
#define UDEV_WWN_MIN_HEX 32

struct UdevSanbootParam {
    int state; /* 0 nothing to wait for, 1 waiting for the root partition, -1 readiness reported */
    char rootPartName[UDEV_ROOT_PART_LEN];
    char bootLunWwn[UDEV_BOOT_WWN_LEN]; /* empty: every supported device is taken over */
};

extern UdevSanbootParam g_udevSanbootParam;

/* Stores a boot LUN WWN of exactly 34 characters that UDEV_CheckHexString accepts, unchanged. */
bool UDEV_SetBootLunWwn(const char *text, size_t length);
/* At least 32 characters, all hexadecimal after an optional leading "0x" (lower-case x). */
bool UDEV_CheckHexString(const char *text);

#endif

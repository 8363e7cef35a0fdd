// The SAN-boot parameters of the monitor: the boot LUN's WWN (when set, only that LUN is taken
// over), the root partition whose appearance readiness waits for, and the readiness state.
#ifndef UDEV_SANBOOT_H
#define UDEV_SANBOOT_H

#include <stddef.h>

#include "mpi_usr.h"

#define UDEV_BOOT_WWN_LEN 36      /* "0x" and 32 hexadecimal digits, or the 32 digits alone */
#define UDEV_BOOT_WWN_TEXT_LEN 34
#define UDEV_BOOT_WWN_DIGITS 32   /* a device's identifier has 32 hexadecimal digits */
#define UDEV_ROOT_PART_LEN 32
#define UDEV_WWN_MIN_HEX 32
#define UDEV_ARGC_LIMIT 4 /* the program name and three arguments: refused */

enum {
    UDEV_READY_NOW = 0,       /* readiness at the first main-loop pass */
    UDEV_READY_WAIT_ROOT = 1, /* readiness once the root partition has a by-uuid link */
    UDEV_READY_DONE = -1,     /* readiness reported */
};

struct UdevSanbootParam {
    int state; /* UDEV_READY_* */
    char rootPartName[UDEV_ROOT_PART_LEN];
    char bootLunWwn[UDEV_BOOT_WWN_LEN]; /* empty: every supported device is taken over */
};

extern UdevSanbootParam g_udevSanbootParam;

/* Stores a boot LUN WWN unchanged when it can name a device: 32 hexadecimal digits, alone or
 * after "0x" or "0X". Any other text is refused, since no device could ever match it. */
bool UDEV_SetBootLunWwn(const char *text, size_t length);
/* The stored boot LUN WWN's digits, without its "0x" ("" when none is set). */
const char *UDEV_BootLunWwnDigits(void);
/* At least 32 characters, all hexadecimal after an optional leading "0x" (lower-case x). */
bool UDEV_CheckHexString(const char *text);
/* Only 0-9 and a-z (an empty name too). */
bool UDEV_CheckPartitionName(const char *text);
/* The command line: none (normal mode), the boot LUN WWN, or the WWN and the root partition name
 * (readiness then waits for its by-uuid link). A WWN switches every log line to syslog; a WWN no
 * device can match is told in the log and on standard error and leaves the filter off. A word
 * that begins with "-" is no WWN and no name: the usage on standard error, before anything else.
 * 1024, or 1030 for a refused line. */
MPI_RESULT_E UDEV_ProcessSanbootParameter(int argc, char **argv);
/* Reports readiness when due; once per main-loop pass. */
void UDEV_PutReady(void);

#endif

// Why a file of a fixed path (a configuration file, its lock, a log a command reads) made the last
// operation fail ("/etc/dozi_rod_uded.xml: missing"): recorded once, where the failure is found,
// and written to the trace log there; a command line prints it on standard error when its command
// fails, a daemon only has the log line.
#ifndef UIL_CFG_CAUSE_H
#define UIL_CFG_CAUSE_H

#include <stdbool.h>
#include <stdint.h>

#define UIL_CFG_CAUSE_LEN 256

/* The words of the causes that every configuration file shares. */
#define UIL_CFG_CAUSE_MISSING "missing"
#define UIL_CFG_CAUSE_NO_SPACE "no space left on the device"

#ifdef __cplusplus
extern "C" {
#endif

/* Records "<literal path>: <cause>" in place of any earlier cause and writes it to the trace log.
 * A cause longer than the record holds is cut. */
void UIL_CfgCauseSet(const char *literalPath, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* The cause of a failed open or write of the file: no space left, not a regular file, more than
 * one link, or the system's text for the error. */
void UIL_CfgCauseSetErrno(const char *literalPath, int err);
void UIL_CfgCauseClear(void);
/* Copies the recorded text into buf; false (buf empty) when none is recorded. */
bool UIL_CfgCauseGet(char *buf, uint32_t size);
/* Prints the recorded text as one line on standard error and clears it; nothing when none. */
void UIL_CfgCausePrint(void);

#ifdef __cplusplus
}
#endif

#endif

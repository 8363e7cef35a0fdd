// Device-side reader of the support-array rules of /etc/vx_plus.conf (is a vendor and product
// supported?) and the general line reader of text files.
#ifndef UTIL_RULE_READER_H
#define UTIL_RULE_READER_H

#include "mpi_usr.h"
#include "util_conf_verdict.h"

#include <stddef.h>
#include <stdint.h>

#define UDEV_RULE_TEXT_LEN 64
#define UDEV_RULE_KEY_COUNT 4 /* the rule fields this reader stores */
#define UDEV_LINE_BUF_LEN 512
#define UDEV_CONF_FILE_PATH "/etc/vx_plus.conf"

typedef struct UDEV_PRODUCT_RULE_S {
    struct UDEV_PRODUCT_RULE_S *next;
    struct UDEV_PRODUCT_RULE_S *prev;
    char ruler_name[UDEV_RULE_TEXT_LEN];
    char vendor_id[UDEV_RULE_TEXT_LEN];
    char product_id[UDEV_RULE_TEXT_LEN];
    char driver[UDEV_RULE_TEXT_LEN];
} UDEV_PRODUCT_RULE_T;

/* Rules in file order; empty when its links point to itself. */
extern UDEV_PRODUCT_RULE_T g_udevProductList;

/* Reads the rules into the list; false (and an empty list) when the file cannot be opened or a
 * read of it fails. */
bool UDEV_InitConfig(void);

/* What the last UDEV_InitConfig found of the file as a whole. A program that acts on the rules
 * (gives devices back when no rule names them, deletes disks of supported arrays) asks this
 * first: a file that the driver or the management library reads otherwise must not be taken. */
typedef enum {
    UDEV_RULE_FILE_READ = 0, /* read, and every reader takes the same rules from it */
    UDEV_RULE_FILE_UNREAD,   /* not read yet, or it could not be opened or read */
    UDEV_RULE_FILE_REFUSED,  /* read, but it fails the verdict on the main file */
} UDEV_RULE_FILE_E;

/* The state, in *err (when given) the errno of an open or read failure, else 0, and in *verdict
 * (when given) the verdict on the bytes read. */
UDEV_RULE_FILE_E UDEV_GetRuleFileState(int *err, UTIL_CONF_VERDICT_T *verdict);
/* Why the rules of the last UDEV_InitConfig cannot be used, as one text for a program's refusal:
 * "/etc/vx_plus.conf: bad rule (line 37: unknown key \"colour\")", "/etc/vx_plus.conf cannot be
 * read (No such file or directory)"; false (buf empty) when they can. */
bool UDEV_RuleFileRefusal(char *buf, size_t len);
bool UDEV_DeviceIsSupport(const char *vendor, const char *product);
bool UDEV_MatchProductStr(const char *vendor, const char *product, const UDEV_PRODUCT_RULE_T *rule);
void UDEV_FreeProductList(void);

void UDEV_HandleSingleLine(char *line, uint32_t size, uint32_t *pos, uint32_t *join,
                           uint32_t *section);
void UDEV_AnalyzeLine(char *line, uint32_t size, uint32_t *section);
bool UDEV_DivisionString(char *line, uint32_t size, UDEV_PRODUCT_RULE_T *rule);
bool UDEV_InitProductNode(const char *key, const char *value, UDEV_PRODUCT_RULE_T *rule);
UDEV_PRODUCT_RULE_T *UDEV_AllocProductNode(void);
/* Drops blanks, double quotes, tabs, ';', control bytes and bytes of 0x80 and above. */
bool UDEV_ClearCharacters(char *line, uint32_t size);
/* Turns every '=' into a blank. */
bool UDEV_ReplaceCharacters(char *line, uint32_t size);
/* Strips trailing "\x20" groups, udev's escape of a blank. */
void UDEV_ClearTailSpace(char *product, uint32_t size);

/* Called with each line of a file (without its line feed), its length and the user data; a
 * result other than 1024 stops the reading. */
typedef MPI_RESULT_E (*UTIL_READ_LINE_FUNC)(char *line, uint32_t len, void *userData);
/* 1024 file read to its end; 1050 a callback failed; 1030 the file cannot be opened, errno
 * saying why (UTIL_FixedOpenCause words it). */
MPI_RESULT_E INTF_UTIL_ReadFileHandleByLine(const char *path, void *userData,
                                            UTIL_READ_LINE_FUNC callback);

#define UTIL_RET_CALLBACK_FAIL 1050

#endif

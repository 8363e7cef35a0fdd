// Whether the main configuration file can be parsed as a whole. Every rewrite keeps the lines it
// does not change, so a rewrite of a damaged file (a line cut short, binary bytes, some other
// text) would save the damage and report success: a program checks the file first and leaves a
// file it cannot parse alone.
#ifndef UIL_CONF_CHECK_H
#define UIL_CONF_CHECK_H

#include "mpi_usr.h"

#include <stdint.h>

#include <string>

#define UIL_CONF_FAULT_LEN 64

/* The first place where a content stops reading as a main configuration file. */
struct UIL_CONF_FAULT_T {
    uint32_t line;                 /* physical line, counted from 1 */
    char what[UIL_CONF_FAULT_LEN]; /* why, e.g. "no closing ';'" */
};

/* True when the content reads as a main configuration file: text only (tabs, line feeds and
 * carriage returns, UTF-8), blank and comment lines anywhere, the headers "[common]" and
 * "[vendors]" each at most once and in that order, every other line a key line ("key = value;"
 * and anything after the ';') or, after "[vendors]", a rule line (pairs "key = value" joined by
 * ',' and ended by ';'), quotes closed; a backslash joins a line with the next. Otherwise false
 * with the fault. An empty content is parsable. */
bool UIL_ConfIsParsable(const std::string &content, UIL_CONF_FAULT_T *fault);

/* Causes of a file that parses but whose support-array rules do not read whole. */
#define UIL_CONF_CAUSE_NO_SECTION "no [vendors] section"
#define UIL_CONF_CAUSE_CUT_SHORT "ends inside a rule line (cut short?)"
#define UIL_CONF_CAUSE_NOT_TEXT "holds control bytes (damaged?)"

/* The check a rewrite of the main file at the literal path makes first, under the writers' lock,
 * and the listing of the rules before it trusts an empty list: 1024 when the file can be parsed
 * and its rules read whole as the device monitor reads them (UDEV_CheckRuleContent), or when it
 * cannot be read (the caller's own read then fails as it always did); else 1030 with the cause
 * recorded and logged: "<path>: not parsable (line N: why)" or "<path>: " and one of the causes
 * above. An empty file has no [vendors] section: rewriting it would leave a file whose only rules
 * are the new ones. */
MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path);

#endif

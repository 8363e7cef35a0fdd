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

/* The check a rewrite of the main file at the literal path makes first, under the writers' lock:
 * 1024 when it can be parsed, or cannot be read (the rewrite's own read then fails as it always
 * did); 1030 with the cause "<path>: not parsable (line N: why)" recorded and logged. */
MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path);

#endif

// The one verdict on a content of the main configuration file /etc/vx_plus.conf. Three readers
// take the support-array rules from it: the management library (views and writers), the driver's
// configuration store at module start and the device programs' rule reader. A file that one of
// them reads otherwise than the others shows a rule that a program does not honour, and the
// device monitor then gives back paths the driver should keep. Every program that starts on the
// rules, shows them or rewrites the file asks this verdict first.
#ifndef UTIL_CONF_VERDICT_H
#define UTIL_CONF_VERDICT_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

/* Longest logical line every reader takes whole (the driver's line buffer). */
#define UTIL_CONF_LINE_MAX 510
/* Longest key or value text, with its blanks and quotes, that every reader holds. */
#define UTIL_CONF_TEXT_MAX 63
#define UTIL_CONF_WHY_LEN 96

typedef enum {
    UTIL_CONF_SOUND = 0,    /* every reader takes the same rules */
    UTIL_CONF_NOT_PARSABLE, /* a line that reads as no line of the file: line and why */
    UTIL_CONF_NO_SECTION,   /* no "[vendors]" heading; an empty content too */
    UTIL_CONF_NO_COMMON,    /* no "[common]" heading before "[vendors]": the driver loads the backup */
    UTIL_CONF_CUT_SHORT,    /* its last line in the rules has no line feed: line */
    UTIL_CONF_BAD_RULE,     /* a rule line that not every reader takes alike: line and why */
} UTIL_CONF_VERDICT_E;

typedef struct {
    UTIL_CONF_VERDICT_E verdict;
    uint32_t line; /* physical line counted from 1 (the first of a joined line); 0: the whole file */
    char why[UTIL_CONF_WHY_LEN];
} UTIL_CONF_VERDICT_T;

/* What every reader needs of the file: text only (tabs, line feeds, carriage returns, UTF-8);
 * logical lines (a backslash anywhere joins the next physical line; with no line after it the
 * line never ends), each of at most 510 characters; blank and comment lines
 * anywhere; the headings "[common]" and then "[vendors]", each once, alone at the start of its
 * line and joined to no line; every other line a key line ("key = value;" and anything after the
 * ';') or, after "[vendors]", a rule line; a last rule line that ends with its line feed. A rule
 * line is "ruler_name = value" and further "key = value" pairs joined by ',' and closed by ';'
 * with nothing after it: each key one of the driver's rule keys, exactly and once; each value one
 * word without blanks, quotes (double or single), '#' or '=' (or that word in double quotes), a
 * number within its key's range or one of its key's words, vendor_id of at most 8 and product_id
 * of at most 16 characters, a key or value with its blanks and quotes at most 63 characters. The
 * first fault in file order is reported; out may be NULL. */
UTIL_CONF_VERDICT_E UTIL_ConfJudge(const char *data, size_t len, UTIL_CONF_VERDICT_T *out);

/* The cause as the programs print it after "<path>: ": "not parsable (line 3: no closing ';')",
 * "no [vendors] section", "no [common] section before [vendors]", "ends inside line 40 (cut
 * short?)", "bad rule (line 37: unknown key \"colour\")"; empty for a sound file. */
void UTIL_ConfVerdictCause(const UTIL_CONF_VERDICT_T *verdict, char *buf, size_t len);

/* Whether the bytes of one rule line as they stand in a file (its physical lines, its last line
 * feed or not) would be taken as the one rule of a sound file's "[vendors]" section. True with
 * why filled (as the verdict's why, without a line) when they would not. */
bool UTIL_ConfRuleSourceFault(std::string_view source, char *why, size_t len);

#endif

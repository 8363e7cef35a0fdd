// The logical lines of a content of the main configuration file /etc/vx_plus.conf as every reader
// joins them, and its support-array rule lines: what the verdict judges, and what a writer of the
// file reads back before it writes.
#ifndef UTIL_CONF_LINES_H
#define UTIL_CONF_LINES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

/* One logical line: a physical line and, wherever one holds a backslash, the physical line after
 * it, the backslashes and the joined line feeds taken out. */
typedef struct {
    size_t begin;   /* offset of its first byte in the content */
    size_t end;     /* offset past its last physical line, line feed included */
    uint32_t first; /* its first physical line, counted from 1 */
    bool joined;    /* more than one physical line */
    /* Its last physical line ends with a line feed and joins nothing: a line whose backslash
     * finds no line after it never ends, as the driver reads it. */
    bool ended;
    /* A physical line joined to the one before it begins with the "[vendors]" heading, which the
     * library takes as the heading whatever stands before it. */
    bool vendorsJoined;
    std::string text;
} UTIL_CONF_LINE_T;

/* The logical line at *pos (the offset of a physical line's start); *number counts the physical
 * lines read so far. false at the end of the content. */
bool UTIL_ConfNextLine(std::string_view content, size_t *pos, uint32_t *number, UTIL_CONF_LINE_T *line);

/* The text of a line as the readers interpret it: without its comment and its outer blanks. */
std::string_view UTIL_ConfLineMeaning(std::string_view text);

/* One rule line: a logical line with a meaning after the "[vendors]" heading. */
typedef struct {
    size_t begin;
    size_t end;
    uint32_t first;
    std::string text; /* its meaning */
} UTIL_CONF_RULE_LINE_T;

/* The rule lines of a content in file order; on a content the verdict finds sound, the rules that
 * every reader takes, one each. */
std::vector<UTIL_CONF_RULE_LINE_T> UTIL_ConfRuleLines(std::string_view content);

/* One key line of the "[common]" section as the driver reads it: a logical line after the
 * "[common]" heading and before "[vendors]", its blanks, control characters and double quotes
 * taken out, no comment, with a key before its first '=' and a value up to the next ',' or ';',
 * neither longer than 63 characters. */
typedef struct {
    uint32_t first; /* its first physical line */
    std::string key;
    std::string value;
} UTIL_CONF_KEY_LINE_T;

/* The key lines of a content's "[common]" section in file order. */
std::vector<UTIL_CONF_KEY_LINE_T> UTIL_ConfCommonKeyLines(std::string_view content);

/* A physical line of the "[common]" section that would be a key line standing alone, but that no
 * reader takes as one: a backslash joins it to the line before it, or it begins the last line of
 * the content, which never ends. */
typedef struct {
    UTIL_CONF_KEY_LINE_T key; /* its first is the physical line itself */
    uint32_t joinedTo;        /* the first line of the line it is joined to; 0 when it begins it */
} UTIL_CONF_KEY_MISSED_T;

/* Those lines of a content in file order. */
std::vector<UTIL_CONF_KEY_MISSED_T> UTIL_ConfCommonKeyLinesMissed(std::string_view content);

/* The line of the key lines that the driver takes the "[common]" key from: the first line of
 * exactly that key whose pair the driver's store keeps (KCF_PropertyOf and KCF_PropertyTakes of
 * its common rows), whether or not another reader would take its value; NULL when the driver
 * takes the key from no line. */
const UTIL_CONF_KEY_LINE_T *UTIL_ConfDriverKeyLine(const std::vector<UTIL_CONF_KEY_LINE_T> &keys,
                                                   std::string_view key);

/* The first physical line of the logical line that holds the given physical line: the line itself,
 * or an earlier one whose backslash joins it there; 0 past the end of the content. */
uint32_t UTIL_ConfLineStart(std::string_view content, uint32_t physical);

#endif

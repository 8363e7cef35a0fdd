// Text machinery of the main configuration file: cleaning a line, splitting it at "=", trimming,
// unquoting, and reading physical and logical (backslash-joined) lines.
#ifndef UIL_CONF_LINE_H
#define UIL_CONF_LINE_H

#include "mpi_usr.h"

#include <stdint.h>
#include <stdio.h>

#define UIL_CONF_LINE_LEN 512
#define UIL_CFG_FILTER_KEY 0   /* cleaning mode of key lines */
#define UIL_CFG_FILTER_RULE 1  /* cleaning mode of rule lines: blanks and quotes stay */
#define UIL_CFG_PART_VALUE 1256
#define UIL_CFG_PART_KEY 1257

/* Cuts the line at "#" and drops line feeds, ';', control bytes, 0x7F, bytes of 0x80 and above,
 * and (mode 0) blanks and double quotes. 1024, or 1030 for a missing line. */
MPI_RESULT_E UIL_CfgLineFilter(char *line, int32_t mode);
/* Selector 1256: the value of a text that is exactly key "=" value; any other selector: the text
 * before the first "=" run. The part must be shorter than the buffer. */
bool UIL_GetStringFromEqual(const char *source, char *buf, uint32_t len, int32_t part);
void UIL_FilterBeginEndSpace(char *text);
void UIL_FilterBeginEndChar(char *text, char c);
/* Next logical line (a backslash joins the next physical line), at most len - 1 characters; the
 * rest of a longer logical line is skipped. NULL at end of file. */
char *UIL_ReadLineFromFile(char *buf, uint32_t len, FILE *file);
/* Next physical line without its line feed, at most len - 1 characters; the rest of a longer
 * line is skipped. false at end of file. */
bool UIL_ReadPhysicalLine(char *buf, uint32_t len, FILE *file);

#endif

// The check of the main configuration file before a rewrite or a listing of its rules. Every
// rewrite keeps the lines it does not change, so a rewrite of a damaged file (a line cut short,
// binary bytes, a rule one reader takes otherwise) would save the damage and report success: a
// program checks the file first and leaves a file that fails the verdict alone.
#ifndef UIL_CONF_CHECK_H
#define UIL_CONF_CHECK_H

#include "mpi_usr.h"
#include "uil_conf_keys.h"

#include <string>
#include <string_view>
#include <vector>

/* The check a rewrite of the main file at the literal path makes first, under the writers' lock,
 * and the listing of the rules before it trusts what it read: 1024 when the file is sound by the
 * verdict that every reader of the file shares (UTIL_ConfJudge), or when it cannot be read for
 * another reason than what stands in its place (a missing file: the caller's own read then fails
 * as it always did); else 1030 with the cause recorded and logged, "<path>: not a regular file"
 * when no regular file stands in its place, or
 * "<path>: " and the verdict's cause, e.g. "not parsable (line N: why)", "bad rule (line N: why)",
 * "no [vendors] section". An empty file has no [vendors] section: rewriting it would leave a file
 * whose only rules are the new ones. */
MPI_RESULT_E UIL_ConfCheckBeforeRewrite(const char *path);

/* The texts of a content's rule lines (UTIL_ConfRuleLines) in file order: on a sound content,
 * the rules every reader takes. */
std::vector<std::string> UIL_ConfRuleTexts(const std::string &content);
/* The same of rule lines read as the whole of a "[vendors]" section: the rules a writer means
 * the lines it adds to hold. */
std::vector<std::string> UIL_ConfSectionRuleTexts(std::string_view lines);

/* The check every writer of the main file makes of the content it is about to put in the file's
 * place, before anything is written or the driver is told: the content is sound by the verdict,
 * and the rules read back from it are exactly `rules`, the rules the writer means it to hold (as
 * UIL_ConfRuleTexts gives them), in order. 1024, or 1030 with one cause recorded and logged after
 * "<path>: ": "the new content would be refused: <the verdict's cause>", "the rule written on
 * line N would be joined to line M by a backslash", or "the rules read back from line N would not
 * be those written". */
MPI_RESULT_E UIL_ConfCheckBeforeWrite(const char *path, const std::string &content,
                                      const std::vector<std::string> &rules);

/* Whether the driver takes the "[common]" key from the content with this value, as its text. */
bool UIL_ConfKeyReadsAs(const std::string &content, const UIL_CFG_PARAM_T *row, const char *value);

/* The further check the writer of one "[common]" key makes of its new content: the key, written
 * on physical line `line`, reads back with the value written, as the driver takes it (the first
 * "[common]" line of the key whose value the driver keeps, UTIL_ConfDriverKeyLine). 1024, or 1030
 * with one cause recorded and logged after "<path>: ": "the key \"K\" written on line N would be
 * joined to line M by a backslash", "the key \"K\" would be read back from line M, not from line N where it is
 * written", or "the key \"K\" written on line N would not be read back". */
MPI_RESULT_E UIL_ConfCheckKeyWritten(const char *path, const std::string &content, const UIL_CFG_PARAM_T *row,
                                     const char *value, uint32_t line);

#endif

// The check of the main configuration file before a rewrite or a listing of its rules. Every
// rewrite keeps the lines it does not change, so a rewrite of a damaged file (a line cut short,
// binary bytes, a rule one reader takes otherwise) would save the damage and report success: a
// program checks the file first and leaves a file that fails the verdict alone.
#ifndef UIL_CONF_CHECK_H
#define UIL_CONF_CHECK_H

#include "mpi_usr.h"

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

#endif

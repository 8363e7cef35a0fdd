// Replacing a file whole: the new content goes into a new file beside the old one, which is
// flushed and renamed over it, so a failure part way (a full disk) leaves the old file whole and
// a reader sees either the old or the complete new file.
#ifndef UIL_FILE_REPLACE_H
#define UIL_FILE_REPLACE_H

#include "mpi_usr.h"

#include <stddef.h>
#include <sys/types.h>

#include <string>

struct UIL_FILE_REPLACE_T {
    int fd = -1;        /* the new file; -1 while none is open */
    std::string target; /* resolved path of the file being replaced */
    std::string temp;   /* resolved path of the new file */
};

/* Starts the replacement of the file at the literal path (resolved under the root prefix): the
 * new file is created exclusively beside it, never through a symbolic link, and takes the old
 * file's mode and owner (mode 0600 when there is no old file; an owner the caller may not give
 * stays the caller's). 1024, or 1030 with errno set when the new file cannot be made. */
MPI_RESULT_E UIL_FileReplaceOpen(UIL_FILE_REPLACE_T *r, const char *literalPath);
/* Appends the bytes to the new file. 1024, or 1030 with errno set (the caller aborts). */
MPI_RESULT_E UIL_FileReplaceWrite(UIL_FILE_REPLACE_T *r, const void *data, size_t len);
/* Flushes the new file to disk and renames it over the old one. 1024; 1030 with errno set after
 * removing the new file, the old one untouched. */
MPI_RESULT_E UIL_FileReplaceCommit(UIL_FILE_REPLACE_T *r);
/* Removes the new file; the old one stays as it was. Nothing when none is open. */
void UIL_FileReplaceAbort(UIL_FILE_REPLACE_T *r);

/* The end of every replace-by-rename: flushes the finished new file (open on fd, closed here in
 * every case) to disk, renames it over the target and syncs the directory, so that after a crash
 * the target holds the old or the whole new content, never an empty or partial file. Both paths
 * are resolved. 1024; 1030 with errno set, the new file left for the caller to remove. */
MPI_RESULT_E UIL_FileSyncAndRename(int fd, const std::string &temp, const std::string &target);

/* A file as it was before a change that may have to be taken back: its content and mode, or
 * that there was none. */
struct UIL_FILE_KEPT_T {
    bool existed = false;
    mode_t mode = 0600;
    std::string content;
};
/* Keeps the file at the literal path. 1024, also when there is no file; 1030 with errno set when
 * it exists but cannot be read or is no regular file (UTIL_FIXED_NOT_REGULAR), so that it could
 * not be given back. */
MPI_RESULT_E UIL_FileKeep(const char *literalPath, UIL_FILE_KEPT_T *kept);
/* Gives the kept file back: its content and mode replace the file whole, or the file is removed
 * when there was none. 1024, or 1030 with errno set. */
MPI_RESULT_E UIL_FileGiveBack(const char *literalPath, const UIL_FILE_KEPT_T *kept);

/* Removes the new files that interrupted replacements of the file at the literal path left
 * beside it: regular files named as UIL_FileReplaceOpen names them ("." + name + "." + six
 * letters or digits), nothing else. Call only while holding the lock that every replacer of the
 * file holds from its open to its commit, so that no file a live writer is filling goes. */
void UIL_FileReplaceSweep(const char *literalPath);

#endif

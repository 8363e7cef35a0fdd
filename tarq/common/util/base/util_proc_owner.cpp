// The user ids of a process from its status in the process table, and the holders of the locks on
// a file from the kernel's list of locks.
#include "util_proc_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* What one line of /proc/locks says, such as "3: -> FLOCK  ADVISORY  WRITE 812 08:02:1311 0 EOF"
 * (a request waiting behind the lock of the line before it) or "4: POSIX  ADVISORY  READ 907
 * fd:01:77 0 EOF". */
struct LockLine {
    long pid = 0; /* as shown: 0 or -1 when the holder is not shown to this process */
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long long ino = 0;
};

/* "MAJ:MIN:INODE", the device numbers in hex. */
bool ParseFileWord(const char *word, LockLine *line)
{
    char *end = nullptr;
    line->major = strtoul(word, &end, 16);
    if (end == word || *end != ':') {
        return false;
    }
    const char *at = end + 1;
    line->minor = strtoul(at, &end, 16);
    if (end == at || *end != ':') {
        return false;
    }
    at = end + 1;
    line->ino = strtoull(at, &end, 10);
    return end != at && *end == '\0';
}

/* The file word is the first with three parts; the pid stands just before it. */
bool ParseLockLine(char *text, LockLine *line)
{
    char *save = nullptr;
    const char *before = nullptr;
    for (char *word = strtok_r(text, " \t\n", &save); word != nullptr; word = strtok_r(nullptr, " \t\n", &save)) {
        if (before != nullptr && ParseFileWord(word, line)) {
            char *end = nullptr;
            line->pid = strtol(before, &end, 10);
            return end != before && *end == '\0';
        }
        before = word;
    }
    return false;
}

/* Whether any of a process's user ids is root's: a program that took root's rights back or may
 * take them is root's. */
bool IsRoots(const uid_t ids[UTIL_PROC_UID_COUNT])
{
    for (int i = 0; i < UTIL_PROC_UID_COUNT; ++i) {
        if (ids[i] == 0) {
            return true;
        }
    }
    return false;
}

/* Whether someone holds a lock of flock(2) on the file: a whole-file lock this descriptor cannot
 * take. A lock taken here to find out is given back at once. */
bool FlockHeld(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        (void)flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

/* Whether another process holds a record lock on any part of the file (this process's own do not
 * show here). */
bool RecordLockHeld(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

/* The first line of a file of the process table that starts with prefix, into *line. False when
 * the file cannot be read or no line starts so. */
bool FirstLineStarting(const std::string &path, const char *prefix, std::string *line)
{
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        return false;
    }
    bool found = false;
    char *text = nullptr;
    size_t size = 0;
    const size_t prefixLen = strlen(prefix);
    while (!found && getline(&text, &size, fp) > 0) {
        found = strncmp(text, prefix, prefixLen) == 0;
    }
    if (found) {
        line->assign(text);
    }
    free(text);
    (void)fclose(fp);
    return found;
}

/* Whether a descriptor's entry in the process table ("/proc/PID/fdinfo/N") shows a lock: the
 * kernel lists there the locks held through that descriptor, whichever process took them. */
bool FdinfoShowsLock(const std::string &fdinfo)
{
    std::string line;
    return FirstLineStarting(fdinfo, "lock:", &line);
}

/* Who holds the file's locks now, found through the descriptors: /proc/locks names the process
 * that took a lock, which may have ended and left the lock to a process that inherited its
 * descriptor (a shell that ran flock(1)), or whose pid another process has taken since. */
enum class Holders { NONE_SEEN, OTHERS_ONLY, ROOT };

Holders LockHoldersByDescriptor(const struct stat &file)
{
    DIR *procs = opendir("/proc");
    if (procs == nullptr) {
        return Holders::NONE_SEEN;
    }
    Holders seen = Holders::NONE_SEEN;
    for (struct dirent *p = readdir(procs); p != nullptr && seen != Holders::ROOT; p = readdir(procs)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') {
            continue;
        }
        const std::string entry = std::string("/proc/") + p->d_name;
        DIR *fds = opendir((entry + "/fd").c_str());
        if (fds == nullptr) {
            continue;
        }
        bool holds = false;
        for (struct dirent *f = readdir(fds); f != nullptr && !holds; f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] == '.' || stat((entry + "/fd/" + f->d_name).c_str(), &st) != 0 ||
                st.st_dev != file.st_dev || st.st_ino != file.st_ino) {
                continue;
            }
            holds = FdinfoShowsLock(entry + "/fdinfo/" + f->d_name);
        }
        (void)closedir(fds);
        if (!holds) {
            continue;
        }
        uid_t ids[UTIL_PROC_UID_COUNT] = {};
        /* A holder that went away while it was looked at cannot be judged: root's, to be safe. */
        seen = !UTIL_ProcessUids(entry.c_str(), ids) || IsRoots(ids) ? Holders::ROOT : Holders::OTHERS_ONLY;
    }
    (void)closedir(procs);
    return seen;
}

}  // namespace

bool UTIL_ProcessUids(const char *procEntry, uid_t ids[UTIL_PROC_UID_COUNT])
{
    std::string line;
    if (procEntry == nullptr || ids == nullptr ||
        !FirstLineStarting(std::string(procEntry) + "/status", "Uid:", &line)) {
        return false;
    }
    const char *at = line.c_str() + 4;
    for (int count = 0; count < UTIL_PROC_UID_COUNT; ++count) {
        char *end = nullptr;
        errno = 0;
        const unsigned long id = strtoul(at, &end, 10);
        if (end == at || errno != 0 || id > static_cast<uid_t>(-1)) {
            return false;
        }
        ids[count] = static_cast<uid_t>(id);
        at = end;
    }
    return true;
}

bool UTIL_RootMayHoldLock(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return true;
    }
    bool rootMay = false;
    bool listed = false;
    FILE *fp = fopen("/proc/locks", "re");
    char *text = nullptr;
    size_t size = 0;
    bool judged = true; /* every line names a process of another user that still runs */
    while (fp != nullptr && !rootMay && getline(&text, &size, fp) > 0) {
        LockLine line;
        if (!ParseLockLine(text, &line) || line.ino != st.st_ino || line.major != major(st.st_dev) ||
            line.minor != minor(st.st_dev)) {
            continue;
        }
        listed = true;
        uid_t ids[UTIL_PROC_UID_COUNT] = {};
        if (line.pid <= 0 || !UTIL_ProcessUids(("/proc/" + std::to_string(line.pid)).c_str(), ids)) {
            judged = false;
            continue;
        }
        /* A request of root's waiting behind another user's lock counts too: it takes the old
         * file's lock as soon as that user lets go. */
        rootMay = IsRoots(ids);
    }
    free(text);
    if (fp != nullptr) {
        (void)fclose(fp);
    }
    if (rootMay) {
        return true;
    }
    if (listed) {
        /* The processes named may not be those that hold the locks now (a taker that ended, a
         * pid taken again): the descriptors tell. A lock whose holder is found nowhere is root's,
         * to be safe. */
        const Holders holders = LockHoldersByDescriptor(st);
        return holders == Holders::ROOT || (holders == Holders::NONE_SEEN && !judged);
    }
    /* No line names the file: it is either not locked at all, or its locks show another device
     * number than its status gives (some file systems do), and then no holder can be judged. The
     * file itself tells which. */
    return FlockHeld(fd) || RecordLockHeld(fd);
}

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

/* What one line of /proc/locks says, such as "4: POSIX  ADVISORY  READ 907 fd:01:77 0 EOF" or
 * "3: -> FLOCK  ADVISORY  WRITE 812 08:02:1311 0 EOF" (a request waiting behind the lock of the
 * line before it). */
struct LockLine {
    bool waits = false;
    long pid = 0; /* as shown: 0 or -1 when the process is not shown (a lock of an open file) */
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

/* The file word is the first with three parts; the pid stands just before it, and a waiting
 * request has an arrow before its kind. */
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
        line->waits = line->waits || strcmp(word, "->") == 0;
        before = word;
    }
    return false;
}

/* Whether root runs the process: its real user id, whatever effective id it works under now. A
 * program of root that gave its effective id away for a while is still root's; a setuid program
 * that another user started works with root's effective id but is that user's. */
bool RunByRoot(const std::string &procEntry)
{
    uid_t ids[UTIL_PROC_UID_COUNT] = {};
    return UTIL_ProcessUids(procEntry.c_str(), ids) && ids[0] == 0;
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

/* Whether another process, or an open file, holds a record lock on any part of the file (this
 * process's own do not show here). */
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

/* What the kernel's list of locks says of the file: whether any line names it, and whether a
 * request of a program of root waits there for a lock on it (a waiting process is the one the
 * line names: it is in the middle of its call). A request is matched by the file's inode alone,
 * since some file systems show another device number in the list than in a file's status; a
 * request of root's on another file of that number keeps this one too, which no other user can
 * arrange. */
struct LockList {
    bool named = false;
    bool rootWaits = false;
};

LockList ReadLockList(const struct stat &file)
{
    LockList list;
    FILE *fp = fopen("/proc/locks", "re");
    if (fp == nullptr) {
        return list;
    }
    char *text = nullptr;
    size_t size = 0;
    while (!list.rootWaits && getline(&text, &size, fp) > 0) {
        LockLine line;
        if (!ParseLockLine(text, &line) || line.ino != file.st_ino) {
            continue;
        }
        list.named = list.named || (line.major == major(file.st_dev) && line.minor == minor(file.st_dev));
        list.rootWaits = line.waits && line.pid > 0 && RunByRoot("/proc/" + std::to_string(line.pid));
    }
    free(text);
    (void)fclose(fp);
    return list;
}

/* Whether a descriptor's entry in the process table ("/proc/PID/fdinfo/N") shows a lock: the
 * kernel lists there the locks held through that descriptor, whichever process took them. */
bool FdinfoShowsLock(const std::string &fdinfo)
{
    std::string line;
    return FirstLineStarting(fdinfo, "lock:", &line);
}

/* Whether a process run by root holds a lock on the file through one of its descriptors. The
 * descriptors tell who holds a lock now: the list of locks names the process that took it, which
 * may have ended and left it to a process that inherited its descriptor (a shell that ran
 * flock(1)), or whose pid another process has taken since. A process that ends while it is looked
 * at holds nothing any more: a lock it leaves behind lives on in another process, which is looked
 * at too. One whose descriptors cannot be looked at (by a root without the right to look into
 * other processes) is passed over. */
bool RootHoldsByDescriptor(const struct stat &file)
{
    DIR *procs = opendir("/proc");
    if (procs == nullptr) {
        return false;
    }
    bool holds = false;
    for (struct dirent *p = readdir(procs); p != nullptr && !holds; p = readdir(procs)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') {
            continue;
        }
        const std::string entry = std::string("/proc/") + p->d_name;
        if (!RunByRoot(entry)) {
            continue;
        }
        DIR *fds = opendir((entry + "/fd").c_str());
        if (fds == nullptr) {
            continue;
        }
        for (struct dirent *f = readdir(fds); f != nullptr && !holds; f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] == '.' || stat((entry + "/fd/" + f->d_name).c_str(), &st) != 0 ||
                st.st_dev != file.st_dev || st.st_ino != file.st_ino) {
                continue;
            }
            holds = FdinfoShowsLock(entry + "/fdinfo/" + f->d_name);
        }
        (void)closedir(fds);
    }
    (void)closedir(procs);
    return holds;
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
    /* A request of root's waiting behind another user's lock takes the old file's lock as soon as
     * that user lets go. */
    const LockList list = ReadLockList(st);
    if (list.rootWaits) {
        return true;
    }
    /* No line names the file: it is either not locked at all, or its locks show another device
     * number than its status gives (some file systems do). The file itself tells which. */
    if (!list.named && !FlockHeld(fd) && !RecordLockHeld(fd)) {
        return false;
    }
    /* A lock that no process of root holds is not root's, also when no process holds it at all:
     * a descriptor passed into a socket that no one reads keeps its lock with no process showing
     * it. Root's programs never pass their lock descriptors on. */
    return RootHoldsByDescriptor(st);
}

// The user ids of a process from its status in the process table, and the holders of the locks on
// a file from the kernel's list of locks.
#include "util_proc_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

/* The file a lock is judged for, as the kernel's lists of locks name it: the device of its file
 * system (the one its mount shows, which some file systems do not give in a file's status) and
 * its inode. devKnown is false when the mount could not be found: the inode alone then names it,
 * which may take a lock of another file of that number for one of this file's. */
struct LockedFile {
    bool devKnown = false;
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long long ino = 0;
};

bool Names(const LockLine &line, const LockedFile &file)
{
    return line.ino == file.ino && (!file.devKnown || (line.major == file.major && line.minor == file.minor));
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

/* Whether a record lock is held on any part of the file: asked of the open file, so that the
 * locks of this very process count too (a kernel without such queries asks as the process, which
 * sees only other processes' locks). */
bool RecordLockHeld(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0) {
        return probe.l_type != F_UNLCK;
    }
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

/* Calls fn with each line of a file of the process table until it returns true; whether one
 * did. False too when the file cannot be read. */
template <typename Fn>
bool AnyLine(const std::string &path, Fn fn)
{
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        return false;
    }
    bool found = false;
    char *text = nullptr;
    size_t size = 0;
    while (!found && getline(&text, &size, fp) > 0) {
        found = fn(text);
    }
    free(text);
    (void)fclose(fp);
    return found;
}

/* The first line of a file of the process table that starts with prefix, into *line. False when
 * the file cannot be read or no line starts so. */
bool FirstLineStarting(const std::string &path, const char *prefix, std::string *line)
{
    const size_t prefixLen = strlen(prefix);
    return AnyLine(path, [&](const char *text) {
        if (strncmp(text, prefix, prefixLen) != 0) {
            return false;
        }
        line->assign(text);
        return true;
    });
}

/* The number after "NAME:" on its line of /proc/self/fdinfo/N. */
bool FdinfoNumber(const std::string &fdinfo, const char *name, unsigned long long *value)
{
    std::string line;
    if (!FirstLineStarting(fdinfo, name, &line)) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    *value = strtoull(line.c_str() + strlen(name), &end, 10);
    return errno == 0 && end != line.c_str() + strlen(name);
}

/* The device of the mount numbered mntId, from this process's mountinfo
 * ("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"). */
bool MountDevice(unsigned long long mntId, LockedFile *file)
{
    return AnyLine("/proc/self/mountinfo", [&](char *text) {
        unsigned long long id = 0;
        unsigned long long parent = 0;
        unsigned long major = 0;
        unsigned long minor = 0;
        if (sscanf(text, "%llu %llu %lu:%lu", &id, &parent, &major, &minor) != 4 || id != mntId) {
            return false;
        }
        file->major = major;
        file->minor = minor;
        file->devKnown = true;
        return true;
    });
}

/* The file open on fd as the lists of locks name it: its inode from the descriptor's fdinfo and
 * the device of the mount it was opened on. Nothing here asks the file's own file system. */
bool LockedFileOf(int fd, LockedFile *file)
{
    const std::string fdinfo = "/proc/self/fdinfo/" + std::to_string(fd);
    unsigned long long mntId = 0;
    if (!FdinfoNumber(fdinfo, "ino:", &file->ino)) {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            return false;
        }
        file->ino = st.st_ino;
    }
    if (FdinfoNumber(fdinfo, "mnt_id:", &mntId)) {
        (void)MountDevice(mntId, file);
    }
    return true;
}

/* What the kernel's list of locks says of the file: whether any line names it, and whether a
 * request of a program of root waits there for a lock on it (a waiting process is the one the
 * line names: it is in the middle of its call). */
struct LockList {
    bool named = false;
    bool rootWaits = false;
};

LockList ReadLockList(const LockedFile &file)
{
    LockList list;
    (void)AnyLine("/proc/locks", [&](char *text) {
        LockLine line;
        if (!ParseLockLine(text, &line) || !Names(line, file)) {
            return false;
        }
        list.named = true;
        list.rootWaits = line.waits && line.pid > 0 && RunByRoot("/proc/" + std::to_string(line.pid));
        return list.rootWaits;
    });
    return list;
}

/* Whether a descriptor's entry in the process table ("/proc/PID/fdinfo/N") shows a lock on the
 * file: the kernel lists there, as "lock:" lines naming device and inode, the locks held through
 * that descriptor, whichever process took them. */
bool FdinfoShowsLock(const std::string &fdinfo, const LockedFile &file)
{
    return AnyLine(fdinfo, [&](char *text) {
        LockLine line;
        return strncmp(text, "lock:", 5) == 0 && ParseLockLine(text + 5, &line) && Names(line, file);
    });
}

/* Whether the descriptor's link names a file by its path: sockets, pipes and the kernel's
 * anonymous files (an event poll among them, whose entry may wait for the files it polls) never
 * hold a lock file. Reading the link asks nothing of the file's file system. */
bool LinksAPath(const std::string &fdLink)
{
    char target[2];
    const ssize_t n = readlink(fdLink.c_str(), target, sizeof(target));
    return n > 0 && target[0] == '/';
}

/* Whether a process run by root holds a lock on the file through one of its descriptors. The
 * descriptors tell who holds a lock now: the list of locks names the process that took it, which
 * may have ended and left it to a process that inherited its descriptor (a shell that ran
 * flock(1)), or whose pid another process has taken since. A descriptor is judged only by what
 * the process table says of it, never through its file: a file on a file system whose server
 * does not answer must not hold this up. A process that ends while it is looked at holds nothing
 * any more: a lock it leaves behind lives on in another process, which is looked at too. One
 * whose descriptors cannot be looked at (by a root without the right to look into other
 * processes) is passed over. */
bool RootHoldsByDescriptor(const LockedFile &file)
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
        DIR *fds = opendir((entry + "/fdinfo").c_str());
        if (fds == nullptr) {
            continue;
        }
        for (struct dirent *f = readdir(fds); f != nullptr && !holds; f = readdir(fds)) {
            holds = f->d_name[0] != '.' && LinksAPath(entry + "/fd/" + f->d_name) &&
                    FdinfoShowsLock(entry + "/fdinfo/" + f->d_name, file);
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
    LockedFile file;
    if (!LockedFileOf(fd, &file)) {
        return true;
    }
    /* A request of root's waiting behind another user's lock takes the old file's lock as soon as
     * that user lets go. */
    const LockList list = ReadLockList(file);
    if (list.rootWaits) {
        return true;
    }
    /* No line names the file: it is either not locked at all, or its lock is one the list leaves
     * out (its taker has ended, or runs in a pid namespace out of sight). The file itself tells
     * which. */
    if (!list.named && !FlockHeld(fd) && !RecordLockHeld(fd)) {
        return false;
    }
    /* A lock that no process of root holds is not root's, also when no process holds it at all:
     * a descriptor passed into a socket that no one reads keeps its lock with no process showing
     * it. Root's programs never pass their lock descriptors on. */
    return RootHoldsByDescriptor(file);
}

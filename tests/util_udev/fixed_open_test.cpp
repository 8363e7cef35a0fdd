// The open of a fixed-path file: what stands in the file's place (a FIFO, a directory, a device
// behind a link, a socket, a second name) is refused at once with a reason the callers can say,
// and nothing of a refused file is changed. Every open runs in a child that a safety limit ends,
// so an open that waits fails its case instead of holding the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "other_user_lock.h"
#include "socket_file.h"
#include "util_fixed_open.h"
#include "util_waits.h"
#if VX_TEST_FUSE
#include "stalled_fuse.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kHung = -1000;  // the child's open did not end within the limit

class FixedOpenTest : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vx_fixed_open_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string At(const char *name) const { return dir_ + "/" + name; }
    static void Put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::trunc) << text; }
    static std::string Get(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Puts what the case names at the path: a regular file holding "kept\n" unless said otherwise.
    void Make(const std::string &what, const std::string &path) const
    {
        if (what == "file") {
            Put(path, "kept\n");
        } else if (what == "second name") {
            Put(At("outside"), "kept\n");
            ASSERT_EQ(link(At("outside").c_str(), path.c_str()), 0);
        } else if (what == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (what == "directory") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else if (what == "link to /dev/zero") {
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        } else if (what == "link to a file") {
            Put(At("outside"), "kept\n");
            ASSERT_EQ(symlink(At("outside").c_str(), path.c_str()), 0);
        } else if (what == "socket") {
            ASSERT_EQ(testfs::MakeSocketFile(path), "");
        }
    }
    // UTIL_FixedOpen in a child: 0 when it gave a descriptor without O_NONBLOCK and with
    // close-on-exec, else its errno; kHung when it was still waiting after ten seconds.
    static int OpenInChild(const std::string &path, int flags, unsigned checks)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = UTIL_FixedOpen(path.c_str(), flags, 0600, checks);
            if (fd < 0) _exit(errno > 0 && errno < 255 ? errno : 255);
            const bool blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
            const bool cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
            _exit(blocking && cloexec ? 0 : 254);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int st = 0;
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                return kHung;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 253;
    }

    std::string dir_;
};

TEST_F(FixedOpenTest, OnlyARegularFileIsTakenAndNothingRefusedIsTouched)
{
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    const struct {
        const char *what;
        int flags;
        unsigned checks;
        int err;  // 0: opened
    } cases[] = {
        {"file", O_RDONLY, 0, 0},
        {"file", append, UTIL_FIXED_ONE_LINK, 0},
        {"file", O_RDWR | O_TRUNC, UTIL_FIXED_ONE_LINK, 0},
        {"missing", O_RDONLY, 0, ENOENT},
        {"under a file", O_RDONLY, 0, ENOTDIR},  // a file where its directory should be
        {"missing", append, UTIL_FIXED_ONE_LINK, 0},
        {"second name", O_RDONLY, 0, 0},
        {"second name", append, UTIL_FIXED_ONE_LINK, UTIL_FIXED_MANY_LINKS},
        {"second name", O_RDWR | O_TRUNC, UTIL_FIXED_ONE_LINK, UTIL_FIXED_MANY_LINKS},
        {"fifo", O_RDONLY, 0, UTIL_FIXED_NOT_REGULAR},
        {"fifo", append, 0, UTIL_FIXED_NOT_REGULAR},  // no reader: the open itself fails
        {"fifo", O_RDWR, 0, UTIL_FIXED_NOT_REGULAR},
        {"fifo", append | O_NOFOLLOW, UTIL_FIXED_ONE_LINK, UTIL_FIXED_NOT_REGULAR},
        {"directory", O_RDONLY, 0, UTIL_FIXED_NOT_REGULAR},
        {"directory", append, 0, UTIL_FIXED_NOT_REGULAR},
        {"link to /dev/zero", O_RDONLY, 0, UTIL_FIXED_NOT_REGULAR},
        {"link to /dev/zero", O_RDONLY | O_NOFOLLOW, 0, ELOOP},
        {"link to a file", O_RDONLY, 0, 0},
        {"link to a file", append | O_NOFOLLOW, UTIL_FIXED_ONE_LINK, ELOOP},
        {"socket", O_RDONLY, 0, UTIL_FIXED_NOT_REGULAR},
        {"socket", append, 0, UTIL_FIXED_NOT_REGULAR},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(c.flags));
        std::string path = At(("f" + std::to_string(n++)).c_str());
        if (std::string(c.what) == "under a file") {
            Put(path, "kept\n");
            path += "/name";
        }
        std::error_code ec;
        fs::remove(At("outside"), ec);
        ASSERT_NO_FATAL_FAILURE(Make(c.what, path));
        EXPECT_EQ(OpenInChild(path, c.flags, c.checks), c.err) << strerror(c.err);
        // What was refused, and what a second name leads to, keeps its bytes.
        if (fs::exists(At("outside"))) {
            EXPECT_EQ(Get(At("outside")), "kept\n");
        }
        if (std::string(c.what) == "file") {
            EXPECT_EQ(Get(path), (c.flags & O_TRUNC) != 0 ? "" : "kept\n");
        }
    }
}

// A FIFO that a reader already waits on opens for writing at once, so only the look before the
// open keeps it unopened. A reader that has never had a writer gets no POLLHUP on Linux, one whose
// FIFO a writer opened and closed does: the reader tells whether an open came.
TEST_F(FixedOpenTest, AFifoWithAWaitingReaderIsNeverOpened)
{
    const std::string fifo = At("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    for (const int flags : {append, O_WRONLY | O_TRUNC, O_RDWR, append | O_NOFOLLOW}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(OpenInChild(fifo, flags, UTIL_FIXED_ONE_LINK), UTIL_FIXED_NOT_REGULAR);
        struct pollfd p = {reader, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a writer came and went: revents " << p.revents;
    }
    // The reader does tell: a writer that opens and closes the FIFO is seen.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    close(writer);
    struct pollfd p = {reader, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    close(reader);
}

// A lock that another user could open: that user can lock it however it opened it, so root puts
// a file of its own alone in its place (same bytes however it opened it) and locks that one; the
// other user's lock stays on a file no longer at the path. A file on which a program of root (run
// by root, whatever its effective id) holds or awaits a lock stays, and root's next lock of it is
// refused: replacing it would void root's lock. A lock whose taker has ended belongs to the process
// that kept its descriptor (a shell that ran flock); one that no process holds (its descriptor
// passed into a socket no one reads) and one that a setuid program holds for the user who started
// it are not root's. A link in the place is refused whether or not the caller says O_NOFOLLOW, and
// its target is never made.
TEST_F(FixedOpenTest, ALockAnotherUserCouldOpenIsReplacedByOneOfRootsAlone)
{
    if (geteuid() != 0) GTEST_SKIP() << "owners and other users need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    using testlock::Holding;
    using testlock::Kind;
    constexpr uid_t kOther = testlock::OtherUserLock::kUid;
    struct Holder {
        testlock::Ids ids;
        Kind kind;
        Holding holding = Holding::taker;
        bool beside = false;  // holds a file beside the lock, not the lock
    };
    const testlock::Ids setuidRoot{kOther, 0, 0};  // a setuid-root program another user started
    const struct {
        const char *name;
        mode_t mode;     // of the file that stands there; 0: none
        uid_t owner;
        int flags;
        std::vector<Holder> holders;
        bool replaced;
        const char *content;  // after the open
    } cases[] = {
        {"group root may read it", 0640, 0, O_RDWR | O_CREAT, {{kOther, Kind::flock_exclusive}}, true, "7\n"},
        {"everyone may read it, opened write-only to append", 0644, 0, O_WRONLY | O_CREAT | O_APPEND,
         {{kOther, Kind::fcntl_read}}, true, "7\n"},
        {"another user's, truncated", 0600, kOther, O_RDWR | O_TRUNC, {{kOther, Kind::flock_exclusive}}, true, ""},
        {"root's alone", 0600, 0, O_RDWR | O_CREAT, {{kOther, Kind::flock_exclusive}}, false, "7\n"},
        {"missing", 0, 0, O_RDWR | O_CREAT, {{kOther, Kind::flock_exclusive}}, true, ""},
        {"unlocked, opened write-only", 0644, 0, O_WRONLY, {}, true, "7\n"},
        {"held by root", 0640, 0, O_WRONLY | O_CREAT | O_APPEND, {{0, Kind::flock_exclusive}}, false, "7\n"},
        {"read-locked by root", 0644, 0, O_RDWR | O_CREAT, {{0, Kind::fcntl_read}}, false, "7\n"},
        {"read-locked by another user and by root", 0644, 0, O_RDWR, {{kOther, Kind::fcntl_read}, {0, Kind::fcntl_read}},
         false, "7\n"},
        {"held by another user whose taker has ended", 0644, 0, O_RDWR,
         {{kOther, Kind::flock_exclusive, Holding::taker_ends}}, true, "7\n"},
        {"held by root whose taker has ended", 0644, 0, O_RDWR, {{0, Kind::flock_exclusive, Holding::taker_ends}}, false,
         "7\n"},
        {"read-locked by root whose taker has ended", 0644, 0, O_RDWR, {{0, Kind::fcntl_read, Holding::taker_ends}},
         false, "7\n"},
        {"root holds a file beside it", 0644, 0, O_RDWR,
         {{0, Kind::flock_exclusive, Holding::taker, true}, {0, Kind::fcntl_read, Holding::taker, true}}, true, "7\n"},
        {"another user holds it and root waits for it", 0644, 0, O_RDWR,
         {{kOther, Kind::flock_exclusive}, {0, Kind::flock_exclusive, Holding::waits}}, false, "7\n"},
        {"another user holds it and another waits for it", 0644, 0, O_RDWR,
         {{kOther, Kind::flock_exclusive}, {kOther, Kind::flock_exclusive, Holding::waits}}, true, "7\n"},
        {"another user's lock in flight", 0644, 0, O_RDWR, {{kOther, Kind::flock_exclusive, Holding::in_flight}}, true,
         "7\n"},
        {"another user's read lock of the open file in flight", 0640, 0, O_WRONLY | O_CREAT,
         {{kOther, Kind::ofd_read, Holding::in_flight}}, true, "7\n"},
        {"held by a setuid program another user started", 0640, 0, O_RDWR, {{setuidRoot, Kind::flock_exclusive}}, true,
         "7\n"},
        {"held by root under another user's effective id", 0644, 0, O_RDWR,
         {{{0, kOther, 0}, Kind::flock_exclusive}}, false, "7\n"},
        {"read-locked by root under another user's effective and saved ids", 0640, 0, O_RDWR,
         {{{0, kOther, kOther}, Kind::fcntl_read}}, false, "7\n"},
    };
    // Whether a lock of the holder's kind is held on the file open on fd by someone else.
    const auto heldAgainst = [](int fd, Kind kind) {
        if (kind == Kind::flock_exclusive) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                (void)flock(fd, LOCK_UN);
                return false;
            }
            return errno == EWOULDBLOCK;
        }
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = At(("lock" + std::to_string(n++)).c_str());
        struct stat before {};
        if (c.mode != 0) {
            Put(path, "7\n");
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
            ASSERT_EQ(stat(path.c_str(), &before), 0);
        }
        std::vector<std::unique_ptr<testlock::OtherUserLock>> held;
        std::vector<Kind> onTheFile;  // the kinds of lock held on the file at the path
        for (const Holder &h : c.holders) {
            if (h.beside) Put(path + ".beside", "");
            held.push_back(std::make_unique<testlock::OtherUserLock>(h.beside ? path + ".beside" : path, h.kind, h.ids,
                                                                     h.holding));
            const bool opens =
                h.beside || (c.mode != 0 && (h.ids.effective == 0 || (c.mode & 077) != 0 || c.owner != 0));
            const char locked = h.holding == Holding::waits ? 'W' : 'L';
            EXPECT_EQ(held.back()->state(), opens ? locked : 'O');
            if (opens && locked == 'L' && !h.beside) onTheFile.push_back(h.kind);
        }
        // A descriptor of the old file, to see its holders' locks stand after the open.
        const int old = c.mode != 0 ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const int fd = UTIL_FixedOpen(path.c_str(), c.flags, 0600, UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.replaced || c.mode == 0 ? 0600u : c.mode);
        EXPECT_EQ(st.st_uid, c.replaced ? 0u : c.owner);
        if (c.mode != 0) {
            EXPECT_EQ(st.st_ino != before.st_ino, c.replaced);
        }
        struct stat named {};
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(named.st_ino, st.st_ino) << "the descriptor is not the file at the path";
        EXPECT_EQ(Get(path), c.content);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "not where a fresh open starts";
        for (const Kind kind : onTheFile) {
            EXPECT_TRUE(heldAgainst(old, kind)) << "the old file's lock is gone";
            // A file kept is still held: root's next lock of it is refused.
            EXPECT_EQ(heldAgainst(fd, kind), !c.replaced);
        }
        if (c.replaced) {
            // Root takes either kind of lock on what stands at the path.
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            EXPECT_EQ(fcntl(fd, F_SETLK, &fl), 0);
        }
        close(fd);
        if (old >= 0) close(old);
    }
    for (const auto &e : fs::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().rfind(".lock", 0), std::string::npos) << "left behind: " << e.path();
    }

    // A link in the lock's place, to nothing or to a file, is neither followed nor replaced.
    const std::string target = At("target");
    ASSERT_EQ(symlink(target.c_str(), At("dangling").c_str()), 0);
    errno = 0;
    EXPECT_EQ(UTIL_FixedOpen(At("dangling").c_str(), O_RDWR | O_CREAT, 0600, UTIL_FIXED_ROOTS_ALONE), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(target));
    Put(target, "kept\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    EXPECT_EQ(UTIL_FixedOpen(At("dangling").c_str(), O_RDWR | O_CREAT, 0600, UTIL_FIXED_ROOTS_ALONE), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(fs::symlink_status(At("dangling")).type(), fs::file_type::symlink);
    EXPECT_EQ(Get(target), "kept\n");
}

// A lock whose holder the opener cannot see at all: the open runs in a pid namespace of its own,
// whose /proc lists no lock of a process outside it, so only the file itself tells that it is
// locked. A lock that no process in sight holds is not root's, whichever kind of lock it is: the
// file is replaced.
TEST_F(FixedOpenTest, ALockOfAHolderOutOfSightIsNotRoots)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users and namespaces need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    enum : int { kKept = 0, kReplaced = 1, kNoNamespace = 100 };
    int n = 0;
    for (const testlock::Kind kind : {testlock::Kind::flock_exclusive, testlock::Kind::fcntl_read}) {
        const std::string path = At(("hidden" + std::to_string(n++)).c_str());
        Put(path, "7\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const testlock::OtherUserLock other(path, kind);
        ASSERT_EQ(other.state(), 'L');
        const pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                _exit(kNoNamespace);
            }
            const pid_t inner = fork();
            if (inner == 0) {
                if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kNoNamespace);
                const int fd = UTIL_FixedOpen(path.c_str(), O_RDWR, 0600, UTIL_FIXED_ROOTS_ALONE);
                struct stat st {};
                if (fd < 0 || fstat(fd, &st) != 0) _exit(2);
                _exit(st.st_ino == before.st_ino ? kKept : kReplaced);
            }
            int st = 0;
            _exit(inner > 0 && waitpid(inner, &st, 0) == inner && WIFEXITED(st) ? WEXITSTATUS(st) : 3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == kNoNamespace) GTEST_SKIP() << "no pid namespace of its own here";
        EXPECT_EQ(WEXITSTATUS(st), kReplaced) << (kind == testlock::Kind::fcntl_read ? "record lock" : "flock");
    }
}

// A lock that the list of locks leaves out (in a pid namespace of the opener's, a lock whose taker
// has ended and whose holder carries on inside it) is asked of the file itself: a lock of root's
// found so keeps the file; another user's found so does not.
TEST_F(FixedOpenTest, ALockTheListLeavesOutIsAskedOfTheFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users and namespaces need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    enum : int { kKept = 0, kReplaced = 1, kUnlisted = 2, kNoNamespace = 100 };
    const struct {
        const char *name;
        testlock::Kind kind;
        uid_t holder;
        int want;
    } cases[] = {
        {"flock of root", testlock::Kind::flock_exclusive, 0, kKept},
        {"record lock of root", testlock::Kind::fcntl_read, 0, kKept},
        {"flock of another user", testlock::Kind::flock_exclusive, testlock::OtherUserLock::kUid, kReplaced},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = At(("unlisted" + std::to_string(n++)).c_str());
        Put(path, "7\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                _exit(kNoNamespace);
            }
            const pid_t inner = fork();
            if (inner == 0) {
                if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kNoNamespace);
                struct stat before {};
                if (stat(path.c_str(), &before) != 0) _exit(3);
                const testlock::OtherUserLock held(path, c.kind, c.holder, testlock::Holding::taker_ends);
                if (held.state() != 'L') _exit(4);
                std::ifstream locks("/proc/locks");
                for (std::string line; std::getline(locks, line);) {
                    if (line.find(":" + std::to_string(before.st_ino) + " ") != std::string::npos) _exit(kUnlisted);
                }
                const int fd = UTIL_FixedOpen(path.c_str(), O_RDWR, 0600, UTIL_FIXED_ROOTS_ALONE);
                struct stat st {};
                if (fd < 0 || fstat(fd, &st) != 0) _exit(5);
                _exit(st.st_ino == before.st_ino ? kKept : kReplaced);
            }
            int st = 0;
            _exit(inner > 0 && waitpid(inner, &st, 0) == inner && WIFEXITED(st) ? WEXITSTATUS(st) : 6);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == kNoNamespace) GTEST_SKIP() << "no pid namespace of its own here";
        ASSERT_NE(WEXITSTATUS(st), kUnlisted) << "the list of locks names the lock: the case shows nothing";
        EXPECT_EQ(WEXITSTATUS(st), c.want);
    }
}

// A request of root's waiting in the list of locks keeps the file it waits for, and only that file:
// the list names it by the device of its file system and its inode. A root waiting for a file of
// the same inode number on another file system keeps nothing; a file whose status gives another
// device than its file system's (a file of an overlay) is still the one waited for.
TEST_F(FixedOpenTest, ARootWaiterIsMatchedByDeviceAndInode)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users and mounts need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    enum : int { kKept = 0, kReplaced = 1, kNoMount = 100 };
    for (const char *dir : {"a", "b", "merged"}) ASSERT_EQ(mkdir(At(dir).c_str(), 0755), 0);
    // Returns, in a mount namespace of its own, the lock file to open and the file root waits for.
    const struct {
        const char *name;
        std::function<bool(std::string *, std::string *)> make;
        int want;
    } cases[] = {
        {"another file system, the same inode",
         [&](std::string *lock, std::string *waited) {
             if (mount("tmpfs", At("a").c_str(), "tmpfs", 0, "mode=0755") != 0 ||
                 mount("tmpfs", At("b").c_str(), "tmpfs", 0, "mode=0755") != 0) {
                 return false;
             }
             *waited = At("a") + "/waited";
             *lock = At("b") + "/lock";
             Put(*waited, "");
             Put(*lock, "7\n");
             struct stat w {};
             struct stat l {};
             return stat(waited->c_str(), &w) == 0 && stat(lock->c_str(), &l) == 0 && w.st_ino == l.st_ino &&
                    w.st_dev != l.st_dev;
         },
         kReplaced},
        {"a file of an overlay",
         [&](std::string *lock, std::string *waited) {
             if (mount("tmpfs", At("a").c_str(), "tmpfs", 0, "mode=0755") != 0 ||
                 mount("tmpfs", At("b").c_str(), "tmpfs", 0, "mode=0755") != 0) {
                 return false;
             }
             for (const std::string &d : {At("a") + "/lower", At("b") + "/upper", At("b") + "/work"}) {
                 if (mkdir(d.c_str(), 0755) != 0) return false;
             }
             Put(At("a") + "/lower/lock", "7\n");
             const std::string options =
                 "lowerdir=" + At("a") + "/lower,upperdir=" + At("b") + "/upper,workdir=" + At("b") + "/work";
             if (mount("overlay", At("merged").c_str(), "overlay", 0, options.c_str()) != 0) return false;
             *lock = *waited = At("merged") + "/lock";
             return true;
         },
         kKept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        if (pid == 0) {
            std::string lock;
            std::string waited;
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !c.make(&lock, &waited) || chmod(lock.c_str(), 0644) != 0) {
                _exit(kNoMount);
            }
            struct stat before {};
            if (stat(lock.c_str(), &before) != 0) _exit(2);
            const testlock::OtherUserLock other(waited, testlock::Kind::flock_exclusive);
            const testlock::OtherUserLock root(waited, testlock::Kind::flock_exclusive, 0, testlock::Holding::waits);
            if (other.state() != 'L' || root.state() != 'W') _exit(3);
            const int fd = UTIL_FixedOpen(lock.c_str(), O_RDONLY, 0600, UTIL_FIXED_ROOTS_ALONE);
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0) _exit(4);
            _exit(st.st_ino == before.st_ino ? kKept : kReplaced);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == kNoMount) {
            ADD_FAILURE() << "cannot mount the case's file systems here";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(st), c.want);
    }
}

// Root's programs that meet an older release's lock file at once (a dozen command lines, say)
// replace it one at a time: each ends on the one new file at the path, of root's alone with the old
// bytes, none fails, and each takes its shared lock there at once (none finds a lock that only a
// look of another took). With another user's read lock on the old file and without.
TEST_F(FixedOpenTest, RootProgramsMeetingAnOldLockAtOnceAllEndOnTheOneNewFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "owners and other users need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    constexpr int kPrograms = 12;
    struct Report {
        int err;
        ino_t ino;
        bool shared;
    };
    int n = 0;
    for (const bool othersLock : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(othersLock ? "read-locked by another user" : "unlocked") + ", round " +
                         std::to_string(round));
            const std::string name = "lock" + std::to_string(n++);
            const std::string path = At(name.c_str());
            Put(path, "7\n");
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
            std::unique_ptr<testlock::OtherUserLock> other;
            if (othersLock) {
                other = std::make_unique<testlock::OtherUserLock>(path, testlock::Kind::fcntl_read);
                ASSERT_EQ(other->state(), 'L');
            }
            int go[2];
            int reports[2];
            ASSERT_EQ(pipe(go), 0);
            ASSERT_EQ(pipe(reports), 0);
            std::vector<pid_t> programs;
            for (int i = 0; i < kPrograms; ++i) {
                const pid_t pid = fork();
                if (pid == 0) {
                    close(go[1]);
                    char c = 0;
                    (void)!read(go[0], &c, 1);  // all set off together when the test closes its end
                    // As the command line opens its lock (write-only, appended) and as the writers do.
                    const int flags = i % 2 == 0 ? O_WRONLY | O_CREAT | O_APPEND : O_RDWR | O_CREAT;
                    const int fd = UTIL_FixedOpen(path.c_str(), flags, 0600, UTIL_FIXED_ROOTS_ALONE);
                    Report r{fd < 0 ? errno : 0, 0, false};
                    struct stat st {};
                    if (fd >= 0 && fstat(fd, &st) == 0) r.ino = st.st_ino;
                    r.shared = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0;
                    (void)!write(reports[1], &r, sizeof(r));
                    _exit(0);
                }
                programs.push_back(pid);
            }
            close(go[0]);
            close(reports[1]);
            close(go[1]);
            std::vector<Report> got;
            for (Report r{}; read(reports[0], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));) got.push_back(r);
            close(reports[0]);
            for (const pid_t pid : programs) waitpid(pid, nullptr, 0);
            ASSERT_EQ(got.size(), static_cast<size_t>(kPrograms));
            struct stat named {};
            ASSERT_EQ(lstat(path.c_str(), &named), 0);
            EXPECT_EQ(named.st_mode & 07777, 0600u);
            EXPECT_EQ(named.st_uid, 0u);
            EXPECT_EQ(Get(path), "7\n");
            for (const Report &r : got) {
                EXPECT_EQ(r.err, 0) << strerror(r.err);
                EXPECT_EQ(r.ino, named.st_ino) << "a program ended on another file than the one at the path";
                EXPECT_TRUE(r.shared) << "a shared lock was refused";
            }
            for (const auto &e : fs::directory_iterator(dir_)) {
                EXPECT_EQ(e.path().filename().string().rfind("." + name, 0), std::string::npos) << "left behind: " << e.path();
            }
        }
    }
}

// A program of root that stops while it replaces a lock file holds the others off only for the
// wait: they fail naming why, and the file stays as it was; once it is gone they replace it.
TEST_F(FixedOpenTest, AReplacementThatStopsHoldsTheOthersOffOnlyForTheWait)
{
    if (geteuid() != 0) GTEST_SKIP() << "owners need root";
    const std::string path = At("lock");
    Put(path, "7\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    UTIL_SetWaitMs(UTIL_WAIT_LOCK_SWAP, 200);
    {
        const int guard = open(At(".lock.swap").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(guard, 0);
        ASSERT_EQ(flock(guard, LOCK_EX), 0);
        errno = 0;
        EXPECT_EQ(UTIL_FixedOpen(path.c_str(), O_RDWR, 0600, UTIL_FIXED_ROOTS_ALONE), -1);
        EXPECT_EQ(errno, UTIL_FIXED_SWAP_BUSY);
        EXPECT_STREQ(UTIL_FixedOpenCause(errno), "still being replaced by another program");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        close(guard);  // as a program that was killed: its guard stays behind, unlocked
    }
    const int fd = UTIL_FixedOpen(path.c_str(), O_RDWR, 0600, UTIL_FIXED_ROOTS_ALONE);
    UTIL_SetWaitMs(UTIL_WAIT_LOCK_SWAP, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Get(path), "7\n");
    EXPECT_FALSE(fs::exists(At(".lock.swap")));
    EXPECT_FALSE(fs::exists(At(".lock.new")));
}

#if VX_TEST_FUSE
// A program of root that holds a file open on a file system whose server no longer answers (a
// FUSE or network mount) holds no judgment of a lock up: nothing is asked of that file system. An
// older release's lock file, read-locked by another user so that every program of root is looked
// at, is replaced at once.
TEST_F(FixedOpenTest, AFileSystemThatDoesNotAnswerHoldsNoJudgmentUp)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users and mounts need root";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(At("mnt").c_str(), 0755), 0);
    const testfuse::StalledFuse stalled(At("mnt"));
    if (!stalled.ready()) GTEST_SKIP() << "no FUSE mount here";
    stalled.stop();
    const std::string path = At("lock");
    Put(path, "7\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const testlock::OtherUserLock other(path, testlock::Kind::fcntl_read);
    ASSERT_EQ(other.state(), 'L');
    EXPECT_EQ(OpenInChild(path, O_WRONLY | O_CREAT | O_APPEND, UTIL_FIXED_ROOTS_ALONE), 0) << "kHung: it waited";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

TEST_F(FixedOpenTest, ReadStreamAndTheWordsOfARefusal)
{
    Put(At("conf"), "a = 1;\n");
    FILE *fp = UTIL_FixedOpenRead(At("conf").c_str(), 0);
    ASSERT_NE(fp, nullptr);
    char line[16] = {};
    EXPECT_NE(fgets(line, sizeof(line), fp), nullptr);
    EXPECT_STREQ(line, "a = 1;\n");
    fclose(fp);

    ASSERT_EQ(mkdir(At("dir").c_str(), 0700), 0);
    errno = 0;
    EXPECT_EQ(UTIL_FixedOpenRead(At("dir").c_str(), 0), nullptr);
    EXPECT_EQ(errno, UTIL_FIXED_NOT_REGULAR);

    EXPECT_STREQ(UTIL_FixedOpenCause(UTIL_FIXED_NOT_REGULAR), "not a regular file");
    EXPECT_STREQ(UTIL_FixedOpenCause(UTIL_FIXED_MANY_LINKS), "has more than one link");
    EXPECT_STREQ(UTIL_FixedOpenCause(ENOENT), strerror(ENOENT));
}

}  // namespace

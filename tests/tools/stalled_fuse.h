// A FUSE file system whose server stops answering while a program of root holds one of its files
// open, as a network or FUSE mount whose server hangs: every call that reaches the file system
// (a stat of the file, also through /proc/PID/fd/N) then waits until the server goes away.
// The server mounts one file, "file", in a mount namespace of its own (nothing outside it sees the
// mount, so no other look at the test's folders can meet it), and a child of the server, run by
// root, opens it and keeps it open. stop() stops the server (SIGSTOP); the destructor kills it,
// which fails every waiting call, and lets the holder go.
#ifndef TESTS_TOOLS_STALLED_FUSE_H
#define TESTS_TOOLS_STALLED_FUSE_H

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testfuse {

class StalledFuse {
public:
    /* Mounts the file system on mountpoint (an empty folder) and has the holder open its file;
     * ready() tells whether it did within a minute. */
    explicit StalledFuse(const std::string &mountpoint)
    {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            return;
        }
        server_ = fork();
        if (server_ == 0) {
            (void)close(up[0]);
            (void)close(down[1]);
            Serve(mountpoint, up[1], down[0]);
            _exit(1);
        }
        (void)close(up[1]);
        (void)close(down[0]);
        toHolder_ = down[1];
        struct pollfd p = {up[0], POLLIN, 0};
        char c = 0;
        ready_ = server_ > 0 && poll(&p, 1, 60000) == 1 && read(up[0], &c, 1) == 1 && c == 'O';
        (void)close(up[0]);
    }
    ~StalledFuse()
    {
        if (server_ > 0) {
            (void)kill(server_, SIGKILL);
            int status = 0;
            (void)waitpid(server_, &status, 0);
        }
        if (toHolder_ >= 0) {
            (void)close(toHolder_);
        }
    }
    StalledFuse(const StalledFuse &) = delete;
    StalledFuse &operator=(const StalledFuse &) = delete;

    bool ready() const { return ready_; }
    void stop() const { (void)kill(server_, SIGSTOP); }

private:
    static constexpr fuse_ino_t kFileIno = 2;

    static void Attr(fuse_ino_t ino, struct stat *st)
    {
        memset(st, 0, sizeof(*st));
        st->st_ino = ino;
        st->st_mode = ino == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        st->st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
    }
    /* Nothing is kept by the kernel: every look at the file asks the server again. */
    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        if (parent != FUSE_ROOT_ID || strcmp(name, "file") != 0) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        struct fuse_entry_param e {};
        e.ino = kFileIno;
        Attr(kFileIno, &e.attr);
        fuse_reply_entry(req, &e);
    }
    static void GetAttr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
    {
        struct stat st {};
        Attr(ino, &st);
        fuse_reply_attr(req, &st, 0.0);
    }

    /* The server: a mount namespace of its own, the mount, the holder, then requests until it is
     * killed. The holder reports 'O' once the file is open and keeps it until the test lets go. */
    static void Serve(const std::string &mountpoint, int up, int down)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return;
        }
        static const fuse_lowlevel_ops ops = [] {
            fuse_lowlevel_ops o{};
            o.lookup = Lookup;
            o.getattr = GetAttr;
            return o;
        }();
        char arg0[] = "stalled_fuse";
        char *argv[] = {arg0, nullptr};
        struct fuse_args args = FUSE_ARGS_INIT(1, argv);
        fuse_session *se = fuse_session_new(&args, &ops, sizeof(ops), nullptr);
        if (se == nullptr || fuse_session_mount(se, mountpoint.c_str()) != 0) {
            return;
        }
        const pid_t holder = fork();
        if (holder == 0) {
            // Only the server keeps the connection: once it is killed, every waiting call fails.
            (void)close(fuse_session_fd(se));
            const int fd = open((mountpoint + "/file").c_str(), O_RDONLY | O_CLOEXEC);
            char c = fd >= 0 ? 'O' : 'E';
            (void)!write(up, &c, 1);
            (void)!read(down, &c, 1);
            _exit(0);
        }
        (void)close(up);
        (void)close(down);
        (void)fuse_session_loop(se);
    }

    pid_t server_ = -1;
    int toHolder_ = -1;
    bool ready_ = false;
};

}  // namespace testfuse

#endif

// Running a program of the system from a test: as a child process under a root prefix, with
// standard input from a text, as root (through a user namespace when the tests do not run as
// root) or as another user and group (setpriv), its standard error kept apart when asked.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "pipe_write.h"

extern char **environ;

namespace testproc {

struct Result {
    int status = -1;      // the exit status, -1 when the program did not exit normally
    std::string out;      // standard output and standard error
    bool killed = false;  // still running at its bound, killed with its process group
};

// The safety limit of a program run by a test that checks it never waits: far beyond any normal
// run, only there to turn a hang into a failure.
constexpr int kSafetyLimitSeconds = 120;

// The bound of every other program a test runs: far beyond any normal run, below the test's own
// limit, so that a hang is a failure naming the program rather than the whole test's time.
constexpr int kCommandLimitSeconds = 180;

// argv as a shell would read it back, for messages.
inline std::string QuotedArgv(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &a : argv) {
        if (!text.empty()) text += ' ';
        text += '\'';
        for (const char c : a) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

// Reaps pid by deadline: false when it is still running then. *status is its exit status, or -1.
inline bool ReapBy(pid_t pid, std::chrono::steady_clock::time_point deadline, int *status)
{
    *status = -1;
    int st = 0;
    for (useconds_t nap = 100;; nap = std::min<useconds_t>(nap * 2, 10000)) {
        const pid_t ended = waitpid(pid, &st, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(st)) *status = WEXITSTATUS(st);
            return true;
        }
        if (ended < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(nap);
    }
}

// Kills a program still running at its bound, with the process group it leads, and reaps it; the
// line that says so, naming argv and the bound, goes to standard error and to *out when given.
inline void KillAtBound(pid_t pid, const std::vector<std::string> &argv, int limitSeconds, std::string *out)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int st = 0;
    (void)waitpid(pid, &st, 0);
    const std::string line = "testproc: " + QuotedArgv(argv) + " still running after its bound of " +
                             std::to_string(limitSeconds) + " s: killed with its process group\n";
    std::fputs(line.c_str(), stderr);
    if (out != nullptr) out->append(line);
}

// Waits for pid (started from argv) to end within limitSeconds, else kills it (KillAtBound).
// False when it was killed; *status is the exit status or -1.
inline bool WaitBounded(pid_t pid, const std::vector<std::string> &argv, int limitSeconds, int *status)
{
    if (ReapBy(pid, std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds), status)) return true;
    KillAtBound(pid, argv, limitSeconds, nullptr);
    return false;
}

// Reads fd (the program's output) to its end into *out and reaps pid, all within limitSeconds.
// A program still running then (or whose output is still held open) is killed (KillAtBound), and
// the line that says so ends *out. False when it was killed; *status is the exit status or -1.
inline bool CollectBounded(pid_t pid, int fd, const std::vector<std::string> &argv, int limitSeconds,
                           std::string *out, int *status)
{
    *status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    };
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            KillAtBound(pid, argv, limitSeconds, out);
            return false;
        }
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    if (ReapBy(pid, deadline, status)) return true;
    KillAtBound(pid, argv, limitSeconds, out);
    return false;
}

// Runs argv with VARNEX_ROOT=root and the extra "NAME=VALUE" settings; standard input is input,
// then its end (what a program that ends first leaves unread is dropped). limitSeconds is the
// program's bound (the default bound when not above 0): one still running then is killed with its
// process group, and the result says so.
inline Result RunCommandLimited(const std::vector<std::string> &argv, const std::string &root,
                                const std::string &input, const std::vector<std::string> &extraEnv,
                                int limitSeconds)
{
    if (limitSeconds <= 0) limitSeconds = kCommandLimitSeconds;
    std::vector<std::string> env = {"VARNEX_ROOT=" + root};
    for (const std::string &e : extraEnv) env.push_back(e);
    for (char **e = environ; *e != nullptr; ++e) {
        const char *eq = std::strchr(*e, '=');
        const std::string name(*e, eq != nullptr ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = name == "VARNEX_ROOT";
        for (const std::string &x : extraEnv) replaced = replaced || x.rfind(name + "=", 0) == 0;
        if (!replaced) env.emplace_back(*e);
    }
    std::vector<char *> envp, args;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (std::string &w : words) args.push_back(w.data());
    args.push_back(nullptr);

    int out[2], in[2];
    Result r;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    // A program that ends before it reads its input leaves it unread: no failure of the test's.
    if (rc == 0) (void)WriteAll(in[1], input.data(), input.size());
    close(in[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    r.killed = !CollectBounded(pid, out[0], argv, limitSeconds, &r.out, &r.status);
    close(out[0]);
    return r;
}

// Runs argv to its end, within the default bound, with VARNEX_ROOT=root and the extra
// "NAME=VALUE" settings; standard input is input, then its end.
inline Result RunCommand(const std::vector<std::string> &argv, const std::string &root,
                         const std::string &input = "", const std::vector<std::string> &extraEnv = {})
{
    return RunCommandLimited(argv, root, input, extraEnv, kCommandLimitSeconds);
}

// Starts program with VARNEX_ROOT=root and the extra "NAME=VALUE" settings, its standard input
// read from *to and its standard output written to *from (both close-on-exec here); the child's
// pid, or -1 when it could not be started.
inline pid_t SpawnPiped(const std::string &program, const std::string &root,
                        const std::vector<std::string> &extraEnv, int *to, int *from)
{
    std::vector<std::string> env = {"VARNEX_ROOT=" + root};
    for (const std::string &e : extraEnv) env.push_back(e);
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VARNEX_ROOT=", 12) != 0) env.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char *argv[] = {prog.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    *to = in[1];
    *from = out[0];
    return pid;
}

// argv with its standard error written to the file errPath instead, so that a test tells what a
// program says there from its output.
inline std::vector<std::string> WithStderrTo(const std::string &errPath, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh", errPath});
    return argv;
}

// argv run as root: directly when the tests run as root, else in a user namespace that maps the
// caller to root.
inline std::vector<std::string> AsRoot(std::vector<std::string> argv)
{
    if (geteuid() != 0) argv.insert(argv.begin(), {"unshare", "--map-root-user", "--"});
    return argv;
}

// A shell script run as root in a mount namespace of its own, so that the file systems it mounts
// (a small full one over a directory of the test root, a read-only bind) are seen by nobody else;
// args are its "$@". Whether the namespace could be had shows only in what the script leaves.
inline std::vector<std::string> InPrivateMounts(const std::string &script, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
    argv.insert(argv.end(), {"sh", "-c", script, "sh"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// argv run as another user and group (no supplementary groups); needs root.
inline std::vector<std::string> AsUser(uid_t uid, gid_t gid, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                               "--regid=" + std::to_string(gid), "--clear-groups", "--"});
    return argv;
}

// An unprivileged user no account uses.
constexpr uid_t kPlainUid = 61046;

}  // namespace testproc

// The test tools' writes to another process: a reader that has ended gives the writer an error,
// never SIGPIPE, and leaves the writer's signal state as it was; and the bound of a program run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pipe_write.h"

namespace {

bool PipeSignalPendingOrBlocked()
{
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    if (sigismember(&set, SIGPIPE) == 1) return true;
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
}

// Whether a process of the group still runs (one that has ended but is not yet reaped does not).
bool LiveInGroup(pid_t group)
{
    DIR *proc = opendir("/proc");
    bool live = false;
    for (dirent *e; proc != nullptr && !live && (e = readdir(proc)) != nullptr;) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;  // processes only
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        live = pgrp == group && state != 'Z' && state != 'X';
    }
    if (proc != nullptr) closedir(proc);
    return live;
}

TEST(PipeWrite, AReaderThatHasEndedIsAnError)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string text(100, 'x');
    errno = 0;
    EXPECT_FALSE(testproc::WriteAll(fds[1], text.data(), text.size()));
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    EXPECT_FALSE(PipeSignalPendingOrBlocked());
}

// More input than a pipe holds, to a program that reads none of it: the write waits until the
// program has ended and then fails, and the run still gives the program's status and output.
TEST(PipeWrite, ACommandThatEndsBeforeItsInputIsRunToItsEnd)
{
    const std::string input(1 << 20, 'x');
    const testproc::Result r = testproc::RunCommand({"sh", "-c", "echo done; exit 3"}, "/", input);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_FALSE(PipeSignalPendingOrBlocked());
    // Input that fits is still read whole.
    EXPECT_EQ(testproc::RunCommand({"wc", "-c"}, "/", std::string(1000, 'y')).out, "1000\n");
}

// A program still running at its bound is killed with the processes it started, and the run names
// it and the bound: a hang is a quick failure that says which command hung. Either way of hanging:
// with its output still open, or closed while it runs on.
TEST(RunCommand, AProgramPastItsBoundIsKilledWithItsGroupAndNamed)
{
    const std::vector<std::string> scripts = {"echo $$; sleep 600 & wait", "echo $$; exec >/dev/null 2>&1; sleep 600"};
    for (const std::string &script : scripts) {
        SCOPED_TRACE(script);
        const testproc::Result r = testproc::RunCommandLimited({"sh", "-c", script}, "/", "", {}, 1);
        EXPECT_TRUE(r.killed);
        EXPECT_EQ(r.status, -1);
        const size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(eol + 1), "testproc: 'sh' '-c' '" + script +
                                             "' still running after its bound of 1 s: killed with its process group\n");
        const pid_t group = static_cast<pid_t>(std::stol(r.out.substr(0, eol)));
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = !LiveInGroup(group);
            if (!gone) usleep(10000);
        }
        EXPECT_TRUE(gone) << "a process of the group lives on";
    }
}

}  // namespace

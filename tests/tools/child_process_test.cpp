// The test tools' writes to another process: a reader that has ended gives the writer an error,
// never SIGPIPE, and leaves the writer's signal state as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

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

}  // namespace

// The helpers every user-space unit carries: file paths by type, the atomic read with its panic
// texts, the local time text and the zero stub.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "mpi_usr_local.h"

namespace {

TEST(UsrLocal, FilePathByType)
{
    EXPECT_STREQ(MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, "oper_log"), "/opt/Varnex_NVMe/log/oper_log");
    EXPECT_STREQ(MPI_GetFilePathByType(MPI_FILE_TYPE_ETC, "a.conf"), "/etc/Varnex_NVMe/a.conf");
    EXPECT_EQ(MPI_GetFilePathByType(3, "x"), nullptr);
    const std::string longName(120, 'n');
    EXPECT_EQ(MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, longName.c_str()), nullptr);
    EXPECT_EQ(MPI_ReturnZeroStub(), 0);
}

TEST(UsrLocal, AtomicReadAndItsPanics)
{
    MPI_USR_ATOMIC_T live;
    pthread_mutex_init(&live.stLock, nullptr);
    live.llValue = -42;
    live.uiMagic = MPI_USR_ATOMIC_MAGIC;
    EXPECT_EQ(MPI_AtomicRead(&live), -42);

    MPI_USR_ATOMIC_T dead = live;
    dead.uiMagic = MPI_USR_ATOMIC_DESTROYED;
    EXPECT_EXIT(MPI_AtomicRead(&dead), ::testing::ExitedWithCode(255), "");
    MPI_USR_ATOMIC_T never = live;
    never.uiMagic = 0;
    EXPECT_EXIT(MPI_AtomicRead(&never), ::testing::ExitedWithCode(255), "");
    pthread_mutex_destroy(&live.stLock);
}

TEST(UsrLocal, AtomicPanicTexts)
{
    // The texts go to standard output, which a death test does not see: run the read in a child
    // whose output comes back through a pipe.
    for (uint32_t magic : {MPI_USR_ATOMIC_DESTROYED, 7u}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            MPI_USR_ATOMIC_T a{};
            a.uiMagic = magic;
            MPI_AtomicRead(&a);
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, (size_t)n);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
        const char *what = magic == MPI_USR_ATOMIC_DESTROYED ? "is destroyed twice" : "is not initialized";
        EXPECT_THAT(out, ::testing::ContainsRegex(std::string("^\\*\\*\\* Atomic 0x[0-9a-f]+ ") + what +
                                                  " on file \"[^\"]*mpi_usr_local.h\" function "
                                                  "\"MPI_AtomicRead\" line 76\\.\n"));
        EXPECT_THAT(out, ::testing::EndsWith("function \"MPI_AtomicRead\" line 76.\n"));
        EXPECT_THAT(out, ::testing::HasSubstr("*** System panic at file \""));
    }
}

TEST(UsrLocal, AscTimeText)
{
    const std::string text = MPI_GetAscTimeText();
    ASSERT_EQ(text.size(), 25u);  // "Sun Sep 16 01:03:52 1973\n"
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace

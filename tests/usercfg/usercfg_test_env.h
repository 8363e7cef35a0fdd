// Test environment of the user configuration store: a fresh root per test with the store started,
// file helpers, and a forked process that holds the lock file's write lock.
#ifndef USERCFG_TEST_ENV_H
#define USERCFG_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uil_cfg_cause.h"
#include "uil_init.h"
#include "uil_trace_log.h"
#include "uil_usercfg_file.h"
#include "util_waits.h"
#include "vx_root.h"

namespace cfgtest {

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

inline mode_t FileMode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// Whether another process could take the lock now (the own process never conflicts with itself).
inline bool LockFreeForOthers(const std::string &lockPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child process that holds the write lock of the lock file from construction until Release.
class LockHolder {
public:
    explicit LockHolder(const std::string &lockPath)
    {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            char c = (fd >= 0 && fcntl(fd, F_SETLKW, &fl) == 0) ? 'L' : 'E';
            if (write(up[1], &c, 1) != 1) {
                _exit(2);
            }
            (void)!read(down[0], &c, 1);  // until the parent releases us or goes away
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        toChild_ = down[1];
        char c = 0;
        EXPECT_EQ(read(up[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        close(up[0]);
    }
    ~LockHolder() { Release(); }
    pid_t pid() const { return pid_; }
    void Release()
    {
        if (pid_ <= 0) {
            return;
        }
        close(toChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
};

inline const char *kSmallCfg =
    "<?xml version=\"1.0\"?>\n<vxcfg><common><workingmode>1</workingmode></common>"
    "<array/><lun/></vxcfg>\n";

// A fresh root with the directories of the store, the trace log routed into it, and the store
// started; a short retry wait so lock contention costs little.
class UserCfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/usercfg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc");
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/backup");
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
        vxroot::set_root(root_);
        UIL_SetUidHook([]() -> uint32_t { return 0; });  // only root writes the trace log
        ASSERT_EQ(UIL_InitLogFilePaths(), 1024);
        ASSERT_EQ(UIL_CfgInit(), 1024);
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 200);
    }
    void TearDown() override
    {
        if (UIL_CfgGetXmlDoc() != nullptr) {
            (void)UIL_CfgCloseFile(false);
        }
        if (g_uilCfgLockFd >= 0) {
            (void)UIL_CfgUnlockFile();
        }
        UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 0);
        UIL_CfgFini();
        UIL_SetUidHook(nullptr);
        vxroot::set_root("");
        std::filesystem::remove_all(root_);
    }

    std::string CfgPath() const { return root_ + UIL_CFG_FILE_PATH; }
    std::string BakPath() const { return root_ + UIL_CFG_BAK_FILE_PATH; }
    std::string LockPath() const { return root_ + UIL_CFG_LOCK_FILE_PATH; }
    std::string TraceLog() const
    {
        return ReadFile(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt");
    }
    // The recorded cause of the last failure of a configuration file, "" when none.
    static std::string Cause()
    {
        char buf[UIL_CFG_CAUSE_LEN];
        return UIL_CfgCauseGet(buf, sizeof(buf)) ? buf : "";
    }

    std::string root_;
};

}  // namespace cfgtest

#endif

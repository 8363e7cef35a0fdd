// A user other than root whose group is root's: khost and the program both run as that user,
// under a root prefix it owns. help, show version and help show array run; show iostat and help
// set are refused; with another group even help is refused; no trace log is written.
#include <gmock/gmock.h>

#include <signal.h>

#include <filesystem>

#include "admin_e2e_env.h"

namespace admintest {
namespace {

class AdminNonRoot : public ::testing::Test {
 protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "switching to another user (setpriv) needs root";
        const std::string module = std::string(VX_MODULE_DIR) + "/varnex_b.so";
        if (RunCommand(AsUser(kPlainUid, 0, {"test", "-r", module, "-a", "-x", VXADMIN_BIN}), "/").status != 0)
            GTEST_SKIP() << "the build tree cannot be read by an unprivileged user";
        char tmpl[] = "/tmp/vxnonroot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        e2etest::PrepareInstallation(root_);
        ASSERT_EQ(RunCommand({"chown", "-R", std::to_string(kPlainUid) + ":0", root_}, "/").status, 0);
        StartKhost();
    }
    void TearDown() override
    {
        if (khost_ > 0) {
            kill(khost_, SIGTERM);
            int st = 0;
            waitpid(khost_, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        if (ready_ != nullptr) fclose(ready_);
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    void StartKhost()
    {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> words =
            AsUser(kPlainUid, 0, {KHOST_BIN, "--root", root_, "--san", "default", "--insmod",
                                  std::string(VX_MODULE_DIR) + "/varnex.so", "--insmod",
                                  std::string(VX_MODULE_DIR) + "/varnex_b.so"});
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        ASSERT_EQ(posix_spawnp(&khost_, args[0], &fa, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        ready_ = fdopen(out[0], "r");
        char line[512] = {0};
        ASSERT_NE(fgets(line, sizeof(line), ready_), nullptr);
        ASSERT_THAT(std::string(line), ::testing::HasSubstr("ready"));
    }
    Result Admin(gid_t gid, std::vector<std::string> words) const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsUser(kPlainUid, gid, words), root_);
    }

    std::string root_;
    pid_t khost_ = -1;
    FILE *ready_ = nullptr;
};

TEST_F(AdminNonRoot, GroupRootMayOnlyLook)
{
    const std::string refused = "please exit and run as root!\n";
    struct Case {
        gid_t gid;
        std::vector<std::string> words;
        int status;
        std::string start;  // the start of the output
    } cases[] = {
        {0, {"show", "version"}, 0, "Software Version   : 31.02.048\nDriver   Version   : 31.02.048\n"},
        {0, {"help", "show", "array"}, 0, "show array [id=<ID1,ID2,...> [verbose]]\n"},
        {0, {"help"}, 0, "Usage: [OPTION]\n"},
        {0, {"show", "iostat"}, 1, refused},
        {0, {"help", "set"}, 1, refused},
        {0, {"set", "workingmode=1"}, 1, refused},
        {100, {"help"}, 1, refused},
        {100, {"show", "version"}, 1, refused},
    };
    for (const Case &c : cases) {
        const Result r = Admin(c.gid, c.words);
        EXPECT_EQ(r.status, c.status) << c.words[0] << " " << c.words.size() << " gid " << c.gid;
        EXPECT_EQ(r.out.substr(0, c.start.size()), c.start) << c.words[0] << " gid " << c.gid;
        if (c.start == refused) {
            EXPECT_EQ(r.out, refused);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt"));
}

}  // namespace
}  // namespace admintest

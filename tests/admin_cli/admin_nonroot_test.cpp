// A user other than root whose group is root's: khost and the program both run as that user,
// under a root prefix it owns. help, show version and help show array run; show iostat, help set
// and ? are refused; with another group even help is refused; no trace log is written. With the
// SAN's devices attached, show array, vlun and path print what root's runs print; their verbose
// forms do so only where the user configuration lets the user read it, and are refused naming the
// file where it is root's alone; the views that read the configuration or the logs, and every
// changing verb, are refused.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "admin_e2e_env.h"
#include "admin_views_e2e_util.h"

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
        {0, {"help", "show", "vxconfig"}, 0, "show vxconfig [array_id=<ID>|vlun_id=<ID>] \n"},
        {0, {"help", "set"}, 1, refused},
        {0, {"?"}, 1, refused},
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

TEST_F(AdminNonRoot, GroupRootSeesTheViewsAsRootDoes)
{
    const std::string attach = std::string(KHOSTCTL_BIN) + " --root " + root_ +
                               " json '{\"cmd\":\"san\",\"op\":\"show\"}' | " + VX_SAN_TOOL_BIN + " attach";
    ASSERT_EQ(RunCommand(AsUser(kPlainUid, 0, {"sh", "-c", attach}), root_).status, 0);
    // The driver attaches on its own work queue: bounded polling until every vlun has its paths.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string vluns;
    do {
        vluns = Admin(0, {"show", "vlun"}).out;
        size_t n = 0;
        for (size_t at = vluns.find(" 8/8 "); at != std::string::npos; at = vluns.find(" 8/8 ", at + 1)) ++n;
        if (n == 4 && vluns.find("Degraded") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // What root's runs print on this SAN (checked against root's runs in admin_views_e2e_test; a
    // khost of another user cannot serve root's requests here).
    struct Allowed {
        std::vector<std::string> words;
        std::string golden;
    } allowed[] = {
        {{"show", "array"}, "show_array.txt"},
        {{"show", "vlun"}, "show_vlun.txt"},
        {{"show", "vlun", "disk=varnexb"}, "show_vlun_disk_varnexb.txt"},
        {{"show", "path"}, "show_path.txt"},
        {{"show", "path", "id=3,99"}, "show_path_id3_99.txt"},
    };
    for (const Allowed &a : allowed) {
        const Result r = Admin(0, a.words);
        EXPECT_EQ(r.status, 0) << a.golden;
        std::ifstream in(std::string(VIEWS_GOLDEN_DIR) + "/" + a.golden);
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(r.out, golden.str()) << a.golden;
    }
    const std::string refused = "please exit and run as root!\n";
    // The verbose forms read the user configuration: root's alone, as installed, they are refused
    // with the file named; where group root may read it they print what root's runs print.
    const std::string cfg = root_ + "/etc/dozi_rod_uded.xml";
    WriteViewsUserConfig(root_);
    ASSERT_EQ(chown(cfg.c_str(), 0, 0), 0);
    const struct {
        std::vector<std::string> words;
        std::string golden;
    } verbose[] = {
        {{"show", "array", "id=0", "verbose"}, "show_array_id0_verbose.txt"},
        {{"show", "vlun", "id=0,1,0", "verbose"}, "show_vlun_id010_verbose.txt"},
        {{"show", "vlun", "disk=varnexb", "verbose"}, ""},  // no expected file: its stored time below
    };
    ASSERT_EQ(chmod(cfg.c_str(), 0600), 0);
    for (const auto &v : verbose) {
        const Result r = Admin(0, v.words);
        EXPECT_EQ(r.status, 1) << v.words[2];
        EXPECT_EQ(r.out, refused + "/etc/dozi_rod_uded.xml: Permission denied\n") << v.words[2];
    }
    ASSERT_EQ(chmod(cfg.c_str(), 0640), 0);
    for (const auto &v : verbose) {
        const Result r = Admin(0, v.words);
        EXPECT_EQ(r.status, 0) << v.words[2];
        if (!v.golden.empty()) {
            EXPECT_EQ(r.out, Golden(v.golden)) << v.golden;
        } else {
            EXPECT_THAT(r.out, ::testing::HasSubstr("Io Suspension Time        : 45\n"));
        }
    }
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"show", "vxconfig"}, {"show", "iostat"}, {"show", "event"},
          {"show", "alarmenable"}, {"show", "path_reliability_enable"}, {"show", "shortest_iopath"},
          {"show", "workerstate"},
          {"set", "workingmode=1"}, {"start", "iosuspension", "vlun_id=0", "time=10"}, {"del", "vlun", "id=0"},
          {"restore", "vlun"}, {"start", "rebalancelun"}, {"start", "migration", "vlun_id=0", "direction=target",
          "rollback=enable"}, {"start", "pathcheck", "path_id=0"}, {"clear", "obsolete_path", "path_id=0"},
          {"add", "supportarraylist", "vendor=V", "product=P"}, {"del", "supportarraylist", "vendor=VARNEX",
          "product=VX5600"}, {"show", "supportarraylist"}}) {
        const Result r = Admin(0, words);
        EXPECT_EQ(r.status, 1) << words[0] << " " << words[1];
        EXPECT_EQ(r.out, refused) << words[0] << " " << words[1];
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/oper_log"));
    EXPECT_NE(Admin(0, {"show", "vlun"}).out.find("varnexa"), std::string::npos);
}

}  // namespace
}  // namespace admintest

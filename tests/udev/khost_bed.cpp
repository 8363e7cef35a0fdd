// Test environment of the monitor against khost.
#include "khost_bed.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../tools/child_process.h"
#include "tool_log_lines.h"
#include "util_misc_ioctl.h"
#include "util_log.h"
#include "vx_root.h"

// Runs two helper processes under one temporary root, points this process at the umockdev
// directory the second one prints, and tears it all down again. Programs go through Spawn, which
// sends their output to a file, so SetUp recognises readiness by polling those files, while Run
// waits for the exit and then reads the result. The root path ties everything together:
// configuration, logs, output files and the environment of the children all hang on it.
extern char **environ;

namespace udevcore {

void KhostBed::SetUp()
{
    char tmpl[] = "/tmp/vx_udev_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    namespace fs = std::filesystem;
    // copy_file does not create parent directories, so these must exist before the two copies
    // below.
    for (const char *d : {"/etc", "/opt/Varnex_NVMe/backup", "/opt/Varnex_NVMe/log"}) fs::create_directories(root_ + d);
    fs::copy_file(CONF_TEMPLATE, root_ + "/etc/vx_plus.conf");
    fs::copy_file(CONF_TEMPLATE, root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
    khost_ = Spawn({KHOST_BIN, "--root", root_, "--san", "default", "--insmod",
                    std::string(VX_MODULE_DIR) + "/varnex.so", "--insmod",
                    std::string(VX_MODULE_DIR) + "/varnex_b.so"},
                   root_ + "/khost.out");
    ASSERT_TRUE(WaitFile(root_ + "/khost.out", "khost: ready")) << Read(root_ + "/khost.out");
    testbed_ = Spawn({TESTBED_BIN, "--root", root_}, root_ + "/testbed.out");
    ASSERT_TRUE(WaitFile(root_ + "/testbed.out", "UMOCKDEV_DIR=")) << Read(root_ + "/testbed.out");
    std::string out = Read(root_ + "/testbed.out");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("UMOCKDEV_DIR=(\\S+)")));
    umockdevDir_ = m[1].str();
    // Only this process gets the variable, because Spawn strips it from what its children inherit.
    setenv("UMOCKDEV_DIR", umockdevDir_.c_str(), 1);
    vxroot::set_root(root_);
}

void KhostBed::TearDown()
{
    // Stops in reverse order of the start. A pid still at -1, after a SetUp that ended early, must
    // be skipped: kill(-1) would signal every process this user may signal.
    for (pid_t *pid : {&testbed_, &khost_}) {
        if (*pid > 0) {
            kill(*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
        }
    }
    vxroot::set_root("");
    unsetenv("UMOCKDEV_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Returns without waiting, so the caller has to reap the child. words[0] must be a path, as
// posix_spawn does no PATH search.
pid_t KhostBed::Spawn(std::vector<std::string> words, const std::string &out,
                      const std::vector<std::string> &extraEnv) const
{
    std::vector<std::string> env = {"VARNEX_ROOT=" + root_};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The compared lengths include the "=", so a name that merely begins alike, such as
    // LD_PRELOAD_X, is kept. The filter applies to inherited settings only: a NOTIFY_SOCKET given
    // in extraEnv still reaches the child.
    for (char **e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "UMOCKDEV_DIR=", 13) != 0 &&
            strncmp(*e, "VARNEX_ROOT=", 12) != 0 && strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char *> argv, envp;
    // argv and envp point into the strings of words and env, so neither vector may change from
    // here until the spawn is done.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << words[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Each call truncates and reuses the same run.out, so two runs in one root must not overlap. The
// exit status is dropped; callers judge by the text.
std::string KhostBed::Run(const std::vector<std::string> &words) const
{
    const std::string out = root_ + "/run.out";
    pid_t pid = Spawn(words, out);
    int status = 0;
    if (pid > 0) (void)testproc::WaitBounded(pid, words, testproc::kCommandLimitSeconds, &status);
    return Read(out);
}

std::string KhostBed::Ctl(const std::vector<std::string> &args) const
{
    std::vector<std::string> words = {KHOSTCTL_BIN, "--root", root_};
    words.insert(words.end(), args.begin(), args.end());
    return Run(words);
}

std::string KhostBed::Read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool KhostBed::WaitFor(const std::function<bool()> &cond, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool KhostBed::WaitFile(const std::string &path, const std::string &text)
{
    return WaitFor([&] { return Read(path).find(text) != std::string::npos; }, 30);
}

// The whole body has to match: Answered("add", 1024) counts "device{259:1} action{add} with
// ret{1024}.". The action is inserted as regex text, unescaped.
int KhostBed::Answered(const std::string &action, int result) const
{
    int n = 0;
    const std::regex re("device\\{[^}]*\\} action\\{" + action + "\\} with ret\\{" + std::to_string(result) + "\\}\\.");
    for (const ToolLine &l : ParseToolLog(Read(root_ + kToolLog))) {
        if (std::regex_match(l.body, re)) ++n;
    }
    return n;
}

std::vector<std::string> KhostBed::Held()
{
    char *text = INTF_UTIL_MiscIoctlGet();
    std::vector<std::string> out;
    if (text == nullptr) return out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    free(text);
    return out;
}

std::vector<int> KhostBed::DiskPaths() const
{
    std::vector<int> out;
    std::istringstream in(Run({SAN_TOOL_BIN, "show"}));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("  paths:", 0) == 0) {
            // Each match is one path, so "  paths: p0 tpg1 p1 tpg1" gives 2, and a paths line
            // without a match still adds a 0 for its disk.
            static const std::regex path(" p[0-9]+ tpg");
            out.push_back(static_cast<int>(
                std::distance(std::sregex_iterator(line.begin(), line.end(), path), std::sregex_iterator())));
        }
    }
    return out;
}

}  // namespace udevcore

// Test tooling of the demo and the tests: replaces the running driver module by its other build
// while the virtual disks stay, as an upgrade program does. It speaks the base module's online
// upgrade request on the control device and loads and unloads the modules through khost's control
// socket (in place of insmod and rmmod):
//   VARNEX_ROOT=R vx_upgrade_tool upgrade NEW.so [--timeout SEC]   the whole upgrade, rolled back
//                                                                   when a step before the switch
//                                                                   of the I/O is refused
//   VARNEX_ROOT=R vx_upgrade_tool state                            state and working driver
//   VARNEX_ROOT=R vx_upgrade_tool step SUB [SELECTOR [STATE]]      one sub-command (hex numbers)
// The upgrade prints one line per step and ends with "upgraded OLD -> NEW" (exit 0), with
// "refused: ..." (exit 1) when it left the old driver working, or with "failed: ..." (exit 3) when
// the new driver carries the I/O but a step after the switch did not finish.
//
// An upgrade that an earlier run left unfinished (the tool was killed, or its session lost) keeps
// the base module out of its normal state, in which alone an upgrade starts. The next upgrade
// ends it first, from the state and the builds in the two slots: before the switch of the I/O the
// old build has carried the I/O all along and the new one is rolled back; after it the new build
// carries the I/O and the old one is released. A run keeps a note, /run/vx_upgrade_tool.restart,
// from just before it asks for the switch until the daemon's restart (below) is done: one that
// died after the old build was gone leaves it, and the next run owes that restart first. A build
// whose load a killed run asked for and that is still loaded beside the working one, with the
// base module normal, is unloaded. Then it upgrades as asked; when the upgrade left was the one
// asked for, finishing it is the upgrade.
//
// The management daemon pushes the user configuration to the driver once, at its start, so a new
// build knows none of it: when the installation's daemon runs, the upgrade restarts it through
// the service manager ("  management daemon restarted: ...") after the switch and the release of
// the old build, as the upgrade procedure starts the service again; a restart that fails, or that
// has not ended within the service-restart wait (60 s; VX_WAIT_SERVICE_RESTART_MS under a test
// root), ends the upgrade with "failed: ..." (exit 3); a restart that hangs is killed. A
// rolled-back upgrade leaves the daemon alone.
//
// One upgrade runs at a time: a run holds the write lock of /run/vx_upgrade_tool.lock (root's
// alone, upgrade_lock.h) for its whole life, and one that finds it held ends at once with "refused:
// another upgrade is running (pid N)" (exit 1), touching nothing; the kernel releases the lock of
// a run that died, which the next run then mends as above. Before anything is loaded or unloaded
// a run is refused (exit 1) when its user is not root, when NEW.so is the base module or any
// module that is not a build of the driver (its module information names it as its file and has
// it depend on the base module), and when NEW.so names the build that carries the I/O (unless
// the upgrade to it is one an earlier run left past the switch or before the daemon's restart).
// Before the upgrade starts it is refused while a vlun has no working path, naming the vlun: the
// new build would not see it and the old one would fail its held requests as it lets go.
// Every argument must be UTF-8 text: one that is not is refused before anything is read or
// changed, and no answer of khost or the driver makes the tool throw.
//
// For the tests, VX_UPGRADE_TOOL_DIE_AFTER_STEP=N makes the tool kill itself (SIGKILL) right after
// it printed its N-th step line, so that each state an interrupted upgrade can leave is reached
// without depending on timing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base_intf.h"
#include "module_info.h"
#include "ou_ioctl_rec.h"
#include "svc.h"
#include "uil_init.h"
#include "upgrade_lock.h"
#include "upgrade_vlun_paths.h"
#include "utf8_text.h"
#include "util_child_wait.h"
#include "util_fixed_open.h"
#include "util_uia_ioctl.h"
#include "util_waits.h"
#include "vx_root.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kOk = 1024;
constexpr uint32_t kBaseVersion[3] = {31, 2, 48};
constexpr char kSystemctl[] = "/usr/bin/systemctl";
// The module that stays loaded while its driver builds are replaced, and on which they depend.
constexpr char kBaseModule[] = "varnex";
constexpr char kLockFile[] = "/run/vx_upgrade_tool.lock";

// Step lines printed so far, and the one after which the tool kills itself (0: never).
int g_steps = 0;
int g_dieAfterStep = 0;

// One online-upgrade sub-command; the record as the base module answered it.
struct OuAnswer {
    bool ok = false;
    OU_IOC_DATA_T rec{};
};

OuAnswer Ou(uint32_t sub, uint32_t selector = OU_MOD_SELECT_PRE, uint32_t state = 0)
{
    OuAnswer a;
    a.rec.uiSubCmd = sub;
    a.rec.uiSelector = selector;
    a.rec.uiState = state;
    a.ok = INTF_UIA_Ioctl(OU_IOCTL_CMD, &a.rec, sizeof(a.rec)) == kOk;
    return a;
}

std::string ModName(uint32_t selector)
{
    OuAnswer a = Ou(OU_IOC_GET_EXT_MOD_NAME, selector);
    return a.ok ? std::string(a.rec.u.acModName, strnlen(a.rec.u.acModName, OU_IOC_MOD_NAME_LEN)) : "";
}

// The upgrade state, or 0 when the base module does not answer.
uint32_t OuState()
{
    const OuAnswer s = Ou(OU_IOC_GET_STATE);
    return s.ok ? s.rec.uiState : 0;
}

// A field of khost's answer of the type asked for, else the default: no answer may make the tool
// throw.
bool Flag(const json &o, const char *key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
std::string Str(const json &o, const char *key, const std::string &dflt)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : dflt;
}
int Int(const json &o, const char *key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// An answer of khost's control socket: error is "" when the request succeeded, else the reason,
// with the errno khost gave (0 when none); reply is the whole answer.
struct KhostAnswer {
    std::string error;
    int errnum = 0;
    json reply = json::object();
};

KhostAnswer Khost(const json &req)
{
    const std::string path = vxroot::path("/run/khost.sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        return {"socket path too long"};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return {"cannot reach khost at " + path};
    }
    // The tool's own texts are UTF-8 (its arguments are checked at start); a module name the base
    // module gives is sent with any other byte replaced rather than make the encoding throw.
    const std::string line = req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::string reply;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        ssize_t n;
        while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof(buf), 0)) > 0) {
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    const json r = json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
    if (r.is_discarded() || !r.is_object()) {
        return {"no answer from khost"};
    }
    if (Flag(r, "ok")) {
        return {"", 0, r};
    }
    return {Str(r, "error", "refused"), Int(r, "errno"), r};
}

// khost loads the module from its own working directory: a relative path is made absolute here,
// as khostctl does, so that the upgrade takes the file the caller named.
std::string ModulePath(const std::string &given)
{
    if (given.find('/') == std::string::npos || given[0] == '/') {
        return given;
    }
    char *full = realpath(given.c_str(), nullptr);
    if (full == nullptr) {
        return given;
    }
    std::string out = full;
    std::free(full);
    return out;
}

std::string Duration(uint32_t ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "systemctl restart vxService_plus" under the root, run directly with its words (no shell, no
// search path, no environment), as the administration program restarts vxudev. Its output is
// not the tool's; its complaints stay on standard error. It runs in a process group of its own,
// which is killed when the restart has not ended within the service-restart wait: a service
// manager that hangs must not hold the upgrade for ever. "" when it succeeded, else why not.
std::string RestartDaemon()
{
    std::string path;
    if (vxroot::resolve(kSystemctl, path) != 0) {
        return std::string(kSystemctl) + " lies outside the root";
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return "cannot start " + path;
    }
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        (void)posix_spawn_file_actions_destroy(&actions);
        return "cannot start " + path;
    }
    (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    (void)posix_spawnattr_setpgroup(&attr, 0);
    (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The daemon it starts must not inherit the tool's connections to the devices.
    (void)posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char *const argv[] = {const_cast<char *>("systemctl"), const_cast<char *>("restart"),
                          const_cast<char *>("vxService_plus"), nullptr};
    char *const envp[] = {nullptr};
    pid_t pid = 0;
    std::fflush(stdout);  // the steps so far come before anything the restart says
    const int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
    (void)posix_spawn_file_actions_destroy(&actions);
    (void)posix_spawnattr_destroy(&attr);
    if (err != 0) {
        return path + ": " + std::strerror(err);
    }
    const uint32_t limitMs = UTIL_WaitMs(UTIL_WAIT_SERVICE_RESTART);
    int status = 0;
    const int waited = UTIL_WaitChildWithin(pid, limitMs, &status);
    if (waited == UTIL_CHILD_KILLED) {
        return "systemctl did not end within " + Duration(limitMs) + " and was killed";
    }
    if (waited != UTIL_CHILD_ENDED) {
        return "lost " + path;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "" : "systemctl exit status " + std::to_string(WEXITSTATUS(status));
    }
    return "systemctl ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Between the switch of the I/O and the daemon's restart the new build runs without the user
// configuration. A tool killed there, after the old build is gone, leaves the base module in its
// normal state with the new build alone, as a finished upgrade does: this note, written before
// the switch is asked for and kept until the restart is done, tells the next run that the restart
// is still owed. It holds "OLD NEW"; a note whose NEW does not work alone is left from a run that
// did not switch, and the next run drops it.
constexpr char kRestartOwed[] = "/run/vx_upgrade_tool.restart";

void NoteRestartOwed(const std::string &oldName, const std::string &newName)
{
    const std::string path = vxroot::path(kRestartOwed);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    (void)fchmod(fd, 0600);
    const std::string text = oldName + " " + newName + "\n";
    (void)!write(fd, text.data(), text.size());
    (void)fsync(fd);
    (void)close(fd);
}

// The builds of an owed restart, or false when none is owed.
bool RestartOwed(std::string *oldName, std::string *newName)
{
    const int fd = open(vxroot::path(kRestartOwed).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[256] = {0};
    const ssize_t n = read(fd, buf, sizeof(buf) - 1);
    (void)close(fd);
    char a[128] = {0};
    char b[128] = {0};
    if (n <= 0 || std::sscanf(buf, "%127s %127s", a, b) != 2) {
        return false;
    }
    *oldName = a;
    *newName = b;
    return true;
}

bool RestartOwedTo(const std::string &name)
{
    std::string oldName;
    std::string newName;
    return RestartOwed(&oldName, &newName) && newName == name;
}

void ClearRestartOwed()
{
    (void)unlink(vxroot::path(kRestartOwed).c_str());
}

bool OpenCtrlDevice()
{
    if (UIA_OpenCtrlDevice() == kOk) {
        return true;
    }
    std::fprintf(stderr, "vx_upgrade_tool: cannot open the control device\n");
    return false;
}

// Whether the driver takes this user's changes: root's, and on a machine of khost's own (khost run
// by a user other than root, which then owns the device nodes) that user's too.
bool Privileged()
{
    const uid_t uid = geteuid();
    struct stat node {};
    return uid == 0 || (stat(vxroot::path(UIA_CTRL_DEV_PATH).c_str(), &node) == 0 && node.st_uid == uid);
}

bool BeforeSwitch(uint32_t state)
{
    return (state >= OU_STATE_BEGIN && state <= OU_STATE_SYNCDATA) ||
           (state >= OU_STATE_ROLLBACK_CLEARPATH && state <= OU_STATE_ROLLBACK_REMOVEPOSTMOD);
}

bool AfterSwitch(uint32_t state)
{
    return state >= OU_STATE_CLEARPREMODPATH && state <= OU_STATE_REMOVEPREMOD;
}

class Upgrade {
public:
    Upgrade(std::string module, int timeoutSec) : module_(std::move(module)), timeout_(timeoutSec) {}

    int Run()
    {
        // The driver refuses every step to any other user; it is refused here before the first.
        if (!Privileged()) {
            return Refused("only root may upgrade the driver");
        }
        if (const int rc = CheckModule(); rc != 0) {
            return rc;
        }
        if (const int rc = Lock(); rc != 0) {
            return rc;
        }
        if (!OpenCtrlDevice()) {
            return 1;
        }
        OuAnswer v = Ou(OU_IOC_GET_BASE_VERSION);
        if (!v.ok || std::memcmp(v.rec.u.auiVersion, kBaseVersion, sizeof(kBaseVersion)) != 0) {
            return Refused("the base module does not answer the upgrade request of version 31.2.48");
        }
        const std::string wanted = NewName();
        // The build that carries the I/O is no upgrade, unless the upgrade to it is one that an
        // earlier run left: past the switch (finishing it is the upgrade), or before the daemon's
        // restart. Refused before a left upgrade is ended, so that nothing is unloaded.
        if (!AfterSwitch(OuState()) && wanted == ModName(OU_MOD_SELECT_PRE) && !RestartOwedTo(wanted)) {
            return Refused(wanted + " is already the working driver");
        }
        bool finished = false;
        int rc = EndLeftUpgrade(&finished);
        if (rc == 0) {
            rc = UnloadLeftBuild(wanted);
        }
        if (rc == 0 && !finished) {
            finished = RestartStillOwed();
        }
        if (finished) {
            // The build the left upgrade brought in carries the I/O now: it needs the user
            // configuration whatever comes next, as after any switch.
            if (const int pushed = PushConfiguration(); pushed != 0) {
                rc = pushed;
            }
            if (rc != 0) {
                return rc;
            }
            if (new_ == wanted) {
                std::printf("upgraded %s -> %s\n", old_.c_str(), new_.c_str());
                return 0;
            }
            if (UIA_OpenCtrlDevice() != kOk) {
                return Failed("cannot open the control device again");
            }
        } else if (rc != 0) {
            return rc;
        }
        start_ = Clock::now();
        old_ = ModName(OU_MOD_SELECT_PRE);
        if (old_.empty()) {
            return Refused("no driver module is working");
        }
        new_ = wanted;
        if (new_ == old_) {
            return Refused(old_ + " is already the working driver");
        }
        if (const int rc = CheckVlunPaths(); rc != 0) {
            return rc;
        }
        std::printf("working driver %s, replacing it by %s\n", old_.c_str(), new_.c_str());
        if (!Ou(OU_IOC_START).ok) {
            return Refused("the base module does not start an upgrade in its present state");
        }
        Step("started");
        if (const KhostAnswer k = Khost({{"cmd", "insmod"}, {"path", module_}}); !k.error.empty()) {
            (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_NORMAL);
            return Refused("insmod " + new_ + ": " + k.error);
        }
        Step("loaded " + new_);
        if (!Ou(OU_IOC_REBUILD_PATH).ok) {
            return RollBack("the base module could not hand the physical devices to " + new_);
        }
        Step("physical devices handed to " + new_);
        if (!SamePaths()) {
            return RollBack(new_ + " does not see the paths and vluns that " + old_ + " sees");
        }
        // The note comes before the switch is asked for: a run that dies while the base module
        // switches leaves the switch to end without it.
        NoteRestartOwed(old_, new_);
        Step("paths and vluns checked");
        (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_SYNCDATA);
        if (!Retry([] { return Ou(OU_IOC_SYNC_DATA); })) {
            return RollBack("the data of " + old_ + " could not be handed over");
        }
        Step("I/O switched to " + new_);
        // From here on the new driver carries the I/O: it needs the user configuration whether
        // or not the old one goes away cleanly.
        rc = ReleaseOld();
        if (const int pushed = PushConfiguration(); pushed != 0) {
            rc = pushed;
        }
        if (rc == 0) {
            std::printf("upgraded %s -> %s\n", old_.c_str(), new_.c_str());
        }
        return rc;
    }

private:
    // NEW.so must be a build of the driver: the base module is loaded already (and would be taken
    // for a build a killed run left), and another module never takes the new build's slot, so
    // that its upgrade could not even be rolled back. A file that is not there is left to khost's
    // load, which names it.
    int CheckModule() const
    {
        const std::string name = NewName();
        if (name == kBaseModule) {
            const std::string why = "the base module, not a build of the driver";
            return RefusedFile(why, name + " is " + why);
        }
        std::map<std::string, std::string> info;
        const int rc = modinfo::Read(module_, &info);
        if (rc == -ENOENT) {
            return 0;
        }
        std::string why;
        if (rc != 0) {
            why = rc == -ENOEXEC ? "it carries no module information" : UTIL_FixedOpenCause(-rc);
        } else if (info["name"] != name) {
            why = info["name"].empty() ? "its module information gives no name" : "it is built as " + info["name"];
        } else if (info["depends"] != kBaseModule) {
            why = std::string("it does not depend on the base module ") + kBaseModule;
        }
        return why.empty() ? 0 : RefusedFile(why, module_ + " is not a build of the driver (" + why + ")");
    }

    // The new build learns each vlun from its paths, and the old one ends the held requests of a
    // vlun without a working path as it lets go of its paths: such a vlun would be dropped and
    // its requests failed. Refused while there is one, before anything is touched; its held
    // requests stay held and end as they would without the upgrade.
    int CheckVlunPaths() const
    {
        std::vector<upgradepaths::Vlun> pathless;
        std::string why;
        if (!upgradepaths::WithoutWorkingPath(&pathless, &why)) {
            return Refused(old_ + " does not tell its vluns' paths (" + why + ")");
        }
        if (pathless.empty()) {
            return 0;
        }
        const bool one = pathless.size() == 1;
        return Refused(std::string(one ? "vlun " : "vluns ") + upgradepaths::Describe(pathless) +
                       (one ? " has" : " have") + " no working path: " + new_ + " would not see " +
                       (one ? "it" : "them") + " and " + old_ +
                       " would fail the held requests; upgrade once the paths work again");
    }

    // The lock is held until the process ends.
    int Lock() const
    {
        const upgradelock::Outcome lock = upgradelock::Take(vxroot::path(kLockFile));
        if (lock.busy) {
            return Refused(lock.holder > 0 ? "another upgrade is running (pid " + std::to_string(lock.holder) + ")"
                                           : "another upgrade is running");
        }
        if (lock.fd < 0) {
            std::fprintf(stderr, "vx_upgrade_tool: %s: %s\n", vxroot::path(kLockFile).c_str(), lock.why.c_str());
            return Refused(std::string("the upgrade lock ") + kLockFile + " cannot be taken");
        }
        return 0;
    }

    // Ends an upgrade that an earlier run left, so that the base module is in its normal state
    // with one build. The state says on which side of the switch of the I/O it stopped; the slots
    // say which builds are loaded. *finished tells that it was past the switch, so that its new
    // build carries the I/O (old_ and new_ then name its builds), also when its release failed.
    int EndLeftUpgrade(bool *finished)
    {
        const uint32_t state = OuState();
        if (state == 0) {
            return Refused("the base module does not tell its upgrade state");
        }
        if (state == OU_STATE_NORMAL) {
            return 0;
        }
        old_ = ModName(OU_MOD_SELECT_PRE);
        new_ = ModName(OU_MOD_SELECT_POST);
        std::printf("an upgrade was left in state %u with %s%s%s loaded\n", state,
                    old_.empty() ? "no build" : old_.c_str(), new_.empty() ? "" : " and ", new_.c_str());
        if (old_.empty() || new_.empty()) {
            // With one build loaded no switch can be half done: the state alone is left over.
            if (!Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_NORMAL).ok) {
                return Failed("the base module does not return to its normal state");
            }
            Step("one build loaded: the base module is back in its normal state");
            return 0;
        }
        int rc = 0;
        if (AfterSwitch(state)) {
            NoteRestartOwed(old_, new_);
            Step("finishing it: " + new_ + " carries the I/O");
            *finished = true;
            rc = ReleaseOld();
        } else if (BeforeSwitch(state)) {
            std::printf("  rolling back: %s has carried the I/O all along\n", old_.c_str());
            rc = ReleaseNew();
        } else {
            return Refused("the base module's state " + std::to_string(state) +
                           " does not tell whether the I/O was switched; this tool never leaves it there");
        }
        if (rc != 0) {
            return rc;
        }
        // The release of a build's slot puts the base module back in its normal state.
        if (const uint32_t now = OuState(); now != OU_STATE_NORMAL) {
            return Failed("the base module stays in state " + std::to_string(now));
        }
        return 0;
    }

    // A run killed while khost was loading the new build leaves that build behind: still loading
    // when this run began, or in the new build's slot after the upgrade it was loaded for was
    // ended. It carries no I/O, and while it stays loaded no upgrade can load it. With the base
    // module in its normal state, the wanted build loaded beside the working one is such a build
    // and is unloaded (khost lets an unload wait for a load under way).
    int UnloadLeftBuild(const std::string &wanted)
    {
        if (OuState() != OU_STATE_NORMAL || ModName(OU_MOD_SELECT_PRE) == wanted || !KhostHas(wanted)) {
            return 0;
        }
        std::printf("  %s was loaded by a run that did not end and carries no I/O: unloading it\n",
                    wanted.c_str());
        if (const std::string err = Unload(wanted); !err.empty()) {
            return Failed("rmmod " + wanted + ": " + err);
        }
        // Its unload gives its slot back and leaves the base module in its normal state.
        if (const uint32_t now = OuState(); now != OU_STATE_NORMAL) {
            return Failed("the base module stays in state " + std::to_string(now));
        }
        return 0;
    }
    static bool KhostHas(const std::string &name)
    {
        const KhostAnswer k = Khost({{"cmd", "lsmod"}});
        const auto modules = k.reply.find("modules");
        if (modules == k.reply.end() || !modules->is_array()) {
            return false;
        }
        for (const json &m : *modules) {
            if (m.is_object() && Str(m, "name", "") == name) {
                return true;
            }
        }
        return false;
    }

    // A run killed after the old build was unloaded and before the daemon's restart ended left
    // the base module as a finished upgrade does; its note says the restart is still owed to the
    // build that carries the I/O. A note of another build is stale: the modules were replaced
    // since, and the daemon's start that came with them pushed the configuration.
    bool RestartStillOwed()
    {
        std::string oldName;
        std::string newName;
        if (!RestartOwed(&oldName, &newName)) {
            return false;
        }
        if (OuState() != OU_STATE_NORMAL || ModName(OU_MOD_SELECT_PRE) != newName ||
            !ModName(OU_MOD_SELECT_POST).empty()) {
            ClearRestartOwed();
            return false;
        }
        old_ = oldName;
        new_ = newName;
        std::printf("an upgrade to %s was left before the management daemon's restart\n", new_.c_str());
        return true;
    }

    // The old build lets go of its paths and is unloaded; the new one carries the I/O.
    int ReleaseOld()
    {
        if (!Retry([] { return Ou(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_PRE); })) {
            return Failed(old_ + " does not let go of its paths");
        }
        (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_CHECKPREMODPATHREMOVE);
        if (!PathsGone(OU_MOD_SELECT_PRE)) {
            return Failed(old_ + " still holds paths or vluns");
        }
        Step(old_ + " let go of its paths");
        (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_REMOVEPREMOD);
        if (const std::string err = Unload(old_); !err.empty()) {
            return Failed("rmmod " + old_ + ": " + err);
        }
        return 0;
    }

    // Before the switch of the I/O the new build lets its paths go and is unloaded; the old one
    // has carried the I/O all along.
    int ReleaseNew()
    {
        (void)Retry([] { return Ou(OU_IOC_CLEAR_PATH, OU_MOD_SELECT_POST); });
        (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_ROLLBACK_CHECKPATHREMOVE);
        if (!PathsGone(OU_MOD_SELECT_POST)) {
            return Failed(new_ + " does not let go of its paths");
        }
        Step(new_ + " let go of its paths");
        (void)Ou(OU_IOC_SET_STATE, OU_MOD_SELECT_PRE, OU_STATE_ROLLBACK_REMOVEPOSTMOD);
        if (const std::string err = Unload(new_); !err.empty()) {
            return Failed("rmmod " + new_ + ": " + err);
        }
        return 0;
    }

    // A running daemon is restarted, so that its push at start reaches the new build; without
    // one the configuration waits for the daemon's next start. The restart comes after the
    // release of the old build, so that in a clean upgrade the daemon's start meets the new build
    // alone; when the release failed it is still asked, since the new build carries the I/O.
    int PushConfiguration() const
    {
        if (SERVICE_PidFileHeld() == 0) {
            ClearRestartOwed();
            Step("no management daemon runs: the user configuration reaches " + new_ + " when one starts");
            return 0;
        }
        // The tool is done with the driver; the daemon's start opens the device anew.
        UIA_CloseCtrlDevice();
        if (const std::string err = RestartDaemon(); !err.empty()) {
            return Failed("the management daemon was not restarted (" + err + "): " + new_ +
                          " runs without the user configuration until the daemon starts again");
        }
        ClearRestartOwed();
        Step("management daemon restarted: the user configuration goes to " + new_);
        return 0;
    }

    std::string NewName() const
    {
        std::string n = module_.substr(module_.rfind('/') + 1);
        return n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0 ? n.substr(0, n.size() - 3) : n;
    }
    static void Step(const std::string &what)
    {
        std::printf("  %s\n", what.c_str());
        if (++g_steps == g_dieAfterStep) {
            std::fflush(stdout);
            (void)raise(SIGKILL);
        }
    }
    bool Expired() const { return Clock::now() - start_ > std::chrono::seconds(timeout_); }
    static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    // A step that answers "not finished" is asked again sooner at first, then every half second.
    static void Backoff(int *ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        *ms = *ms * 2 > 500 ? 500 : *ms * 2;
    }

    // A sub-command whose unfinished step answers status 46 is asked again until it is done.
    bool Retry(const std::function<OuAnswer()> &ask) const
    {
        int waitMs = 5;
        for (;;) {
            const OuAnswer a = ask();
            if (!a.ok) {
                return false;
            }
            if (a.rec.uiStatus != OU_IOC_STATUS_TRY_AGAIN) {
                return true;
            }
            if (Expired()) {
                return false;
            }
            Backoff(&waitMs);
        }
    }

    // The new driver attaches the replayed devices on its own workers: its paths and vluns are
    // counted until they are those of the old driver.
    bool SamePaths() const
    {
        for (;;) {
            const OuAnswer pre = Ou(OU_IOC_CHECK_PATH_INFO, OU_MOD_SELECT_PRE);
            const OuAnswer post = Ou(OU_IOC_CHECK_PATH_INFO, OU_MOD_SELECT_POST);
            if (!pre.ok || !post.ok) {
                return false;
            }
            // Total paths (counter 3) and good vluns (counter 4).
            const uint64_t *p = pre.rec.u.aullPathInfo;
            const uint64_t *q = post.rec.u.aullPathInfo;
            if (p[3] == q[3] && p[4] == q[4]) {
                return true;
            }
            if (Expired()) {
                std::printf("  %s: %llu paths %llu vluns, %s: %llu paths %llu vluns\n", old_.c_str(),
                            static_cast<unsigned long long>(p[3]), static_cast<unsigned long long>(p[4]),
                            new_.c_str(), static_cast<unsigned long long>(q[3]), static_cast<unsigned long long>(q[4]));
                return false;
            }
            Pause();
        }
    }

    bool PathsGone(uint32_t selector) const
    {
        for (;;) {
            const OuAnswer a = Ou(OU_IOC_CHECK_PATH_REMOVE, selector);
            if (!a.ok) {
                return false;
            }
            if (a.rec.u.stPathRemove.uiVlunExistCount == 0 && a.rec.u.stPathRemove.ucIoZero == 1) {
                return true;
            }
            if (Expired()) {
                return false;
            }
            Pause();
        }
    }

    // A module that a program closed a device of just before may be held a moment longer. One
    // that khost no longer has is gone: an earlier run's unload that was still under way when
    // this run began has ended.
    std::string Unload(const std::string &name) const
    {
        for (;;) {
            const KhostAnswer k = Khost({{"cmd", "rmmod"}, {"name", name}});
            if (k.error.empty() || k.errnum == ENOENT) {
                return "";
            }
            if (Expired()) {
                return k.error;
            }
            Pause();
        }
    }

    int RollBack(const std::string &why)
    {
        std::printf("  rolling back: %s\n", why.c_str());
        start_ = Clock::now();
        if (const int rc = ReleaseNew(); rc != 0) {
            return rc;
        }
        // The old build works alone again: no restart is owed.
        ClearRestartOwed();
        return Refused(why);
    }
    static int Refused(const std::string &why)
    {
        std::printf("refused: %s\n", why.c_str());
        return 1;
    }
    // NEW.so is named with the cause on standard error as well.
    int RefusedFile(const std::string &cause, const std::string &why) const
    {
        std::fprintf(stderr, "vx_upgrade_tool: %s: %s\n", module_.c_str(), cause.c_str());
        return Refused(why);
    }
    static int Failed(const std::string &why)
    {
        std::printf("failed: %s\n", why.c_str());
        return 3;
    }

    std::string module_;
    int timeout_;
    std::string old_;
    std::string new_;
    Clock::time_point start_ = Clock::now();
};

int State()
{
    const OuAnswer s = Ou(OU_IOC_GET_STATE);
    if (!s.ok) {
        std::printf("no answer\n");
        return 1;
    }
    // Past the switch of the I/O the build being brought in carries it.
    const uint32_t side = AfterSwitch(s.rec.uiState) ? OU_MOD_SELECT_POST : OU_MOD_SELECT_PRE;
    std::printf("state %u working %s\n", s.rec.uiState, ModName(side).c_str());
    return 0;
}

// A word of up to 8 hexadecimal digits, "0x" before them or not.
bool HexWord(const char *text, uint32_t *out)
{
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
    }
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    *out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

// A whole number of seconds from 1 to a day.
bool Seconds(const char *text, int *out)
{
    const std::string s = text;
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < 1 || v > 86400) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

int OneStep(const uint32_t (&w)[3])
{
    const OuAnswer a = Ou(w[0], w[1], w[2]);
    std::printf("%s status %u state %u\n", a.ok ? "ok" : "refused", a.rec.uiStatus, a.rec.uiState);
    return a.ok ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: vx_upgrade_tool upgrade NEW.so [--timeout SEC] | state | step SUB [SELECTOR [STATE]]\n"
                 "       (SEC from 1 to 86400; SUB, SELECTOR and STATE hexadecimal; VARNEX_ROOT names the root)\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // Every argument is text: one that is not is refused before anything is read or changed (the
    // requests to khost are JSON, which carries text alone).
    for (int i = 1; i < argc; ++i) {
        size_t at = 0;
        if (!utf8text::Valid(argv[i], &at)) {
            std::printf("refused: argument %d (\"%s\") is not UTF-8 text (byte %zu); nothing was changed\n", i,
                        utf8text::Shown(argv[i]).c_str(), at + 1);
            return 1;
        }
    }
    if (UIL_InitLogFilePaths() != kOk || argc < 2) {
        return Usage();
    }
    if (const char *die = std::getenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP"); die != nullptr) {
        g_dieAfterStep = std::atoi(die);
    }
    const std::string op = argv[1];
    if (op == "upgrade" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--timeout") == 0))) {
        int timeout = 600;
        if (argv[2][0] == '\0' || (argc == 5 && !Seconds(argv[4], &timeout))) {
            return Usage();
        }
        return Upgrade(ModulePath(argv[2]), timeout).Run();
    }
    const bool state = op == "state" && argc == 2;
    uint32_t words[3] = {0, OU_MOD_SELECT_PRE, 0};
    if (!state) {
        if (op != "step" || argc < 3 || argc > 5) {
            return Usage();
        }
        for (int i = 2; i < argc; ++i) {
            if (!HexWord(argv[i], &words[i - 2])) {
                return Usage();
            }
        }
    }
    if (!OpenCtrlDevice()) {
        return 1;
    }
    return state ? State() : OneStep(words);
}

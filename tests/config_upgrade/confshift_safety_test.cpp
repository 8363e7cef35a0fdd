// The current files are replaced whole or not at all: a full file system part way through a save,
// a lock another program holds or a lock file that cannot be used, the mode and owner of the files
// kept; a backup main file that is no regular file is passed over aloud.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "confshift_env.h"
#include "socket_file.h"

namespace cfguptest {
namespace {

const char *const kOld =
    "[common]\n"
    "max_cmd_retries = \"10\";\n"
    "[vendors]\n"
    "ruler_name = \"Ruler_OLD_ONE\", vendor_id = \"OLD\", product_id = \"ONE\", driver = \"x\";\n";

const char *const kSmallXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>15</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

const char *const kSmallXmlUpgraded =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vxcfg>\n"
    "  <common>\n"
    "    <ioretry>10</ioretry>\n"
    "  </common>\n"
    "</vxcfg>\n";

// A main file of more than one page of memory once rewritten (tmpfs counts whole pages).
std::string LargeConf()
{
    std::string conf = "[common]\nmax_cmd_retries = \"15\";\n[vendors]\n";
    for (int i = 0; i < 60; ++i)
        conf += "ruler_name = \"Ruler_V" + std::to_string(i) + "\", vendor_id = \"V" + std::to_string(i) +
                "\", product_id = \"PRODUCT\", driver = \"kq-default\";\n";
    return conf;
}

class ConfshiftSafety : public ConfshiftTest {
 protected:
    // Runs "-r5" with <root>/etc on a small memory file system of its own that has `freeBytes`
    // left when the tool starts (in a private mount namespace, so nothing outside sees it), and
    // copies the two current files and the listing of /etc back out. The status, or -1 when no
    // such file system can be had here.
    int RunOnFullEtc(long freeBytes)
    {
        const std::string saved = root_ + "/saved", out = root_ + "/out";
        std::filesystem::create_directories(out);
        std::filesystem::copy(Path("/etc"), saved);
        const std::string script =
            "set -e\n"
            "mount -t tmpfs -o size=256k tmpfs \"$R/etc\"\n"
            "cp -a \"$S\"/. \"$R/etc/\"\n"
            "avail=$(( $(stat -f -c %a \"$R/etc\") * $(stat -f -c %S \"$R/etc\") ))\n"
            "head -c $((avail - $F)) /dev/zero > \"$R/etc/filler\" || true\n"
            "set +e\n"
            "\"$B\" -r5; rc=$?\n"
            "cp \"$R/etc/vx_plus.conf\" \"$R/etc/dozi_rod_uded.xml\" \"$O/\"\n"
            "ls -A \"$R/etc\" > \"$O/listing\"\n"
            "exit $rc\n";
        const testproc::Result r = testproc::RunCommand(
            testproc::InPrivateMounts(script), root_, "",
            {"R=" + root_, "S=" + saved, "O=" + out, "F=" + std::to_string(freeBytes),
             std::string("B=") + CONFSHIFT_BIN});
        if (!std::filesystem::exists(out + "/listing")) return -1;
        printed_ = r.out;
        return r.status;
    }
    std::string Out(const char *name) const
    {
        std::ifstream in(root_ + "/out/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string printed_;  // what the tool printed in the last run on the full file system
};

TEST_F(ConfshiftSafety, AFullFileSystemLeavesEachFileWhole)
{
    const std::string large = LargeConf();
    const struct {
        const char *name;
        long freeBytes;
        const char *wantXml;            // the XML after the run
        const char *printed;            // on standard error: the file that failed and why
        std::vector<std::string> logEnd;  // the last lines of the log
    } cases[] = {
        {"the XML save fails: neither file changes", 0, kSmallXml,
         "/etc/dozi_rod_uded.xml: no space left on the device\n",
         {"ERROR UpgradeSaveNewXml: Save xml file (/etc/dozi_rod_uded.xml) failed: No space left on device",
          "ERROR InheritR5ToR8: Inherit R5 cfg to R8 xml failed.",
          "ERROR UpgradeFromR5ToR8: Inherit R5 cfg to R8 failed.",
          "ERROR main: [0] Handle cmd (-r5) [Failed]."}},
        {"the main file fails after the XML was saved", 4096, kSmallXmlUpgraded, "",
         {"ERROR InheritVxCfg: Write R8 cfg file failed.",
          "ERROR InheritR5ToR8: Inherit R5 cfg to R8 cfg failed.",
          "ERROR UpgradeFromR5ToR8: Inherit R5 cfg to R8 failed.",
          "ERROR main: [0] Handle cmd (-r5) [Failed]."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_ + "/saved");
        std::filesystem::remove_all(root_ + "/out");
        Put(kOldConf, kOld);
        Put(kConf, large.c_str());
        Put(kXml, kSmallXml);
        Put(kLog, nullptr);
        // Lock files that already hold text take no new page when the tool writes its id; they
        // are root's alone as root makes them, so none is replaced.
        Put("/etc/usercfgxml_plus.lock", "00000\n");
        Put("/etc/vx_plus.conf.lock", "");
        for (const char *lock : {"/etc/usercfgxml_plus.lock", "/etc/vx_plus.conf.lock"}) {
            ASSERT_EQ(chmod(Path(lock).c_str(), 0600), 0);
        }
        const int status = RunOnFullEtc(c.freeBytes);
        if (status == -1) GTEST_SKIP() << "no private memory file system can be mounted here";
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Out("vx_plus.conf"), large);
        EXPECT_EQ(Out("dozi_rod_uded.xml"), c.wantXml);
        EXPECT_EQ(printed_, c.printed);
        // No new file is left behind.
        EXPECT_EQ(Out("listing"),
                  "dozi_rod_uded.xml\nfiller\nusercfgxml_plus.lock\nvx_plus.conf\nvx_plus.conf.lock\n");
        const std::vector<std::string> log = Log();
        ASSERT_GE(log.size(), c.logEnd.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - c.logEnd.size(), log.end()), c.logEnd);
    }
}

TEST_F(ConfshiftSafety, ALockHeldElsewhereFailsTheCommandAfterTheWait)
{
    const struct {
        const char *name;
        const char *lockFile;
        bool fcntlLock;          // the user configuration's kind of lock, else the main file's
        const char *wantXml;
        const char *logged;
        std::string printed;
    } cases[] = {
        {"user configuration lock", "/etc/usercfgxml_plus.lock", true, kSmallXml,
         "ERROR UpgradeLockNewXml: Lock file (/etc/usercfgxml_plus.lock) still held after 200 ms, "
         "didn't upgrade xml cfg",
         "/etc/dozi_rod_uded.xml: locked by another program (pid " + std::to_string(getpid()) + ")\n"},
        {"main file writers' lock", "/etc/vx_plus.conf.lock", false, kSmallXmlUpgraded,
         "ERROR UpgradeLockCfgFile: Lock file (/etc/vx_plus.conf.lock) still held after 200 ms, "
         "didn't upgrade vx cfg",
         "/etc/vx_plus.conf.lock: still held by another writer after 200 ms\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Put(kOldConf, kOld);
        Put(kConf, kCurConf);
        Put(kXml, kSmallXml);
        Put(kLog, nullptr);
        const int fd = open(Path(c.lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(c.fcntlLock ? fcntl(fd, F_SETLK, &fl) : flock(fd, LOCK_EX), 0);
        const testproc::Result r = Run({"-r5"}, {"VX_WAIT_CONF_LOCK_MS=200"});
        close(fd);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(Read(kConf), kCurConf);
        EXPECT_EQ(Read(kXml), c.wantXml);
        const std::vector<std::string> log = Log();
        EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << ::testing::PrintToString(log);
    }
}

// Something other than a regular file with one name in the place of the user configuration's lock
// file does not go away by waiting: "-r5" and "-r8" fail at once (the wait set far beyond the
// safety limit), naming the lock file and why on standard error, and change neither file; nothing
// is written through a second name.
TEST_F(ConfshiftSafety, AUserConfigurationLockFileThatCannotBeUsedFailsAtOnce)
{
    const std::string lock = Path("/etc/usercfgxml_plus.lock");
    const std::string outside = Path("/outside");
    const struct {
        const char *what;
        std::function<void()> make;
        std::string why;
    } kinds[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, "not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(lock); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", lock); }, strerror(ELOOP)},
        {"a second name",
         [&] {
             std::ofstream(outside) << "precious\n";
             std::filesystem::create_hard_link(outside, lock);
         },
         "has more than one link"},
    };
    const char *const oldXml = "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>10</ioretry></common></vxcfg>\n";
    for (const auto &k : kinds) {
        for (const char *command : {"-r5", "-r8"}) {
            SCOPED_TRACE(std::string(k.what) + ", " + command);
            Put(kOldConf, kOld);
            Put(kOldXml, oldXml);
            Put(kConf, kCurConf);
            Put(kXml, kSmallXml);
            Put(kLog, nullptr);
            std::filesystem::remove_all(lock);
            std::filesystem::remove(outside);
            ASSERT_NO_FATAL_FAILURE(k.make());
            const testproc::Result r =
                testproc::RunCommandLimited(testproc::AsRoot({CONFSHIFT_BIN, command}), root_, "",
                                            {"VX_WAIT_CONF_LOCK_MS=600000"}, testproc::kSafetyLimitSeconds);
            EXPECT_FALSE(r.killed) << "the command waited on the lock file";
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "/etc/usercfgxml_plus.lock: " + k.why + "\n");
            EXPECT_EQ(Read(kConf), kCurConf);
            EXPECT_EQ(Read(kXml), kSmallXml);
            const std::vector<std::string> log = Log();
            EXPECT_NE(std::find(log.begin(), log.end(),
                                "ERROR UpgradeLockNewXml: Lock file (/etc/usercfgxml_plus.lock) cannot be used, "
                                "didn't upgrade xml cfg"),
                      log.end())
                << ::testing::PrintToString(log);
            if (std::filesystem::exists(outside)) {
                EXPECT_EQ(Read("/outside"), "precious\n");
            }
        }
    }
    std::filesystem::remove_all(lock);
}

// A backup main file that is missing, empty, or there but no regular file, is passed over: the
// command succeeds and the main file stays as it was, but standard error names the backup, why,
// and what is then not carried ("-r5" carries nothing without it). None is waited on.
TEST_F(ConfshiftSafety, ABackupMainFileMissingEmptyOrNoRegularFileIsPassedOverAloud)
{
    const std::string bak = Path(kOldConf);
    const struct {
        const char *what;
        std::function<void()> make;
        std::string cause;
    } kinds[] = {
        {"missing", [] {}, "missing"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(bak.c_str(), 0600), 0); }, "not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(bak); }, "not a regular file"},
        {"a socket", [&] { ASSERT_EQ(testfs::MakeSocketFile(bak), ""); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", bak); }, "not a regular file"},
        {"empty", [&] { std::ofstream{bak}; }, "empty"},
    };
    const std::string err = Path("/err");
    for (const auto &k : kinds) {
        for (const char *command : {"-r5", "-r8"}) {
            SCOPED_TRACE(std::string(k.what) + ", " + command);
            Put(kOldXml, kSmallXmlUpgraded);
            Put(kConf, kCurConf);
            Put(kXml, kSmallXml);
            std::filesystem::remove_all(bak);
            std::filesystem::remove(err);
            ASSERT_NO_FATAL_FAILURE(k.make());
            const testproc::Result r = testproc::RunCommandLimited(
                testproc::AsRoot(testproc::WithStderrTo(err, {CONFSHIFT_BIN, command})), root_, "", {},
                testproc::kSafetyLimitSeconds);
            EXPECT_FALSE(r.killed) << "the command waited on the backup";
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Read("/err"), "/opt/Varnex_NVMe/backup/vx_plus.conf.bak: " + k.cause + "; " +
                                        (std::string(command) == "-r8" ? "not carried into /etc/vx_plus.conf\n"
                                                                       : "nothing carried\n"));
            EXPECT_EQ(Read(kConf), kCurConf);
            // "-r8" still merges the backup XML; "-r5" takes its items from the main file's backup.
            EXPECT_EQ(Read(kXml), std::string(command) == "-r8" ? kSmallXmlUpgraded : kSmallXml);
        }
    }
    std::filesystem::remove_all(bak);
}

// True when no process holds a write lock on the user configuration's lock file.
bool UserCfgLockFree(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool free = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
    close(fd);
    return free;
}

// The user configuration is saved and its lock given back before the main file's lock is waited
// for, so other programs can change settings meanwhile; once the main file's lock comes free
// within the wait, the command goes on and succeeds.
TEST_F(ConfshiftSafety, TheUserConfigurationIsFreeWhileTheMainFileLockIsAwaited)
{
    const char *const oldXml =
        "<?xml version=\"1.0\"?>\n<vxcfg><common><ioretry>10</ioretry></common></vxcfg>\n";
    for (const char *command : {"-r5", "-r8"}) {
        SCOPED_TRACE(command);
        Put(kOldConf, kOld);
        Put(kOldXml, oldXml);
        Put(kConf, kCurConf);
        Put(kXml, kSmallXml);
        const int fd = open(Path("/etc/vx_plus.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        std::future<testproc::Result> run = std::async(std::launch::async, [this, command] {
            return Run({command}, {"VX_WAIT_CONF_LOCK_MS=600000"});
        });
        // Generous bounds: the tool only has to reach the wait, however loaded the machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool savedAndFree = false;
        while (!savedAndFree && std::chrono::steady_clock::now() < until) {
            savedAndFree =
                Read(kXml) == kSmallXmlUpgraded && UserCfgLockFree(Path("/etc/usercfgxml_plus.lock"));
            if (!savedAndFree) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(savedAndFree) << Read(kXml);
        EXPECT_EQ(Read(kConf), kCurConf);
        close(fd);
        const testproc::Result r = run.get();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(Read(kConf).find("max_cmd_retries = 10;\n"), std::string::npos) << Read(kConf);
    }
}

TEST_F(ConfshiftSafety, RewrittenFilesKeepTheirModeAndOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files another owner";
    Put(kOldConf, kOld);
    Put(kConf, kCurConf);
    Put(kXml, kSmallXml);
    ASSERT_EQ(chmod(Path(kConf).c_str(), 0640), 0);
    ASSERT_EQ(chown(Path(kConf).c_str(), testproc::kPlainUid, 0), 0);
    ASSERT_EQ(chmod(Path(kXml).c_str(), 0604), 0);
    ASSERT_EQ(chown(Path(kXml).c_str(), 0, testproc::kPlainUid), 0);
    ASSERT_EQ(Run({"-r5"}).status, 0);
    struct stat conf, xml;
    ASSERT_EQ(stat(Path(kConf).c_str(), &conf), 0);
    ASSERT_EQ(stat(Path(kXml).c_str(), &xml), 0);
    EXPECT_EQ(conf.st_mode & 07777, 0640u);
    EXPECT_EQ(conf.st_uid, testproc::kPlainUid);
    EXPECT_EQ(xml.st_mode & 07777, 0604u);
    EXPECT_EQ(xml.st_gid, testproc::kPlainUid);
    EXPECT_EQ(Read(kXml), kSmallXmlUpgraded);
}

}  // namespace
}  // namespace cfguptest

// The programs that rewrite /etc/vx_plus.conf, on the default SAN attached: a damaged main file
// is never rewritten and never hides as an empty rule list, and a write that fails part way
// leaves the main file and its backup as they were, so that no later merge brings it back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin_object_env.h"
#include "other_user_lock.h"
#include "e2e_damaged_conf.h"
#include "socket_file.h"

namespace admintest {
namespace {

const char *const kConfMain = "/etc/vx_plus.conf";
const char *const kConfBak = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
const char *const kConfBakDir = "/opt/Varnex_NVMe/backup";

class AdminConfSafetyE2e : public AdminObjectHost {
 protected:
    void SetUp() override
    {
        AdminObjectHost::SetUp();
        // A recording stand-in of systemctl: a restart of vxudev leaves its words behind.
        std::filesystem::create_directories(root_ + "/usr/bin");
        std::ofstream(root_ + "/usr/bin/systemctl") << "#!/bin/sh\necho \"$*\" >> " << root_ << "/systemctl.args\n";
        ASSERT_EQ(chmod((root_ + "/usr/bin/systemctl").c_str(), 0755), 0);
        // What confshift needs besides the main file: the user configuration and its backup.
        const char *xml = "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
        Put("/etc/dozi_rod_uded.xml", xml);
        Put("/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak", xml);
        Put("/etc/vx_plus.conf.lock", "");
        ASSERT_EQ(chmod((root_ + "/etc/vx_plus.conf.lock").c_str(), 0600), 0);  // as root makes it
    }
    void Put(const std::string &literal, const std::string &content) const
    {
        std::ofstream(root_ + literal, std::ios::binary | std::ios::trunc) << content;
    }
    std::string Bytes(const std::string &literal) const
    {
        std::ifstream in(root_ + literal, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    testproc::Result Confshift(const std::string &word) const
    {
        return testproc::RunCommand(testproc::AsRoot({CONFSHIFT_BIN, word}), root_, "", {"TZ=UTC"});
    }
    static bool EndsWith(const std::string &text, const std::string &end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
};

// Every writer of the main file, and the listing, on each damaged file: the file stays byte for
// byte as it was, vxudev is not restarted, every path stays attached, and the command fails with
// the file's cause as its last line.
TEST_F(AdminConfSafetyE2e, ADamagedMainFileIsNeverRewritten)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string paths = Client({"phypaths"});
    ASSERT_NE(paths.find("phypaths 8 "), std::string::npos) << paths;
    const struct {
        const char *name;
        std::function<testproc::Result()> run;
        const char *failure;  // the command's own failure line, "" for none
    } writers[] = {
        {"add supportarraylist",
         [&] { return Admin({"add", "supportarraylist", "vendor=NBV", "product=NBP"}, "y\n"); },
         "Failed to add the array's information: vendor=\"NBV\" product=\"NBP\"\n"},
        {"del supportarraylist",
         [&] { return Admin({"del", "supportarraylist", "vendor=VARNEX", "product=VX5600"}, "y\n"); },
         "Failed to del the array's information: vendor=\"VARNEX\" product=\"VX5600\".\n"},
        {"confshift -updatetime (the time zone offset)", [&] { return Confshift("-updatetime"); }, ""},
        {"confshift -r8", [&] { return Confshift("-r8"); }, ""},
    };
    for (const e2etest::DamagedConf &file : e2etest::DamagedConfs(Bytes(kConfMain))) {
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(file.name) + ", " + w.name);
            Put(kConfMain, file.content);
            const testproc::Result r = w.run();
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(EndsWith(r.out, w.failure + file.cause + "\n")) << r.out;
            EXPECT_EQ(Bytes(kConfMain), file.content);
            EXPECT_FALSE(Exists("/systemctl.args")) << "vxudev restarted";
            EXPECT_EQ(Client({"phypaths"}), paths);
        }
        // The listing shows what it could read and does not pass the file off as holding no
        // array: the cause follows and the command fails.
        SCOPED_TRACE(std::string(file.name) + ", show supportarraylist");
        const testproc::Result r = Admin({"show", "supportarraylist"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(EndsWith(r.out, file.cause + "\n")) << r.out;
        if (file.content.find("[vendors]") == std::string::npos) {
            EXPECT_EQ(r.out, "There is no any array informaiton.\n" + file.cause + "\n");
        }
    }
}

// A rule with a pair beyond the four the device programs store, which the driver reads, is
// listed, and a rule added beside it keeps it: the file stays one that every program takes alike.
TEST_F(AdminConfSafetyE2e, ARuleWithAFifthPairIsTakenLikeAnyOther)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string fifth = e2etest::WithFifthPair(Bytes(kConfMain));
    Put(kConfMain, fifth);
    testproc::Result r = Admin({"show", "supportarraylist"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("VARNEX   VX5600"), std::string::npos) << r.out;
    r = Admin({"add", "supportarraylist", "vendor=NEWV", "product=NEWP"}, "y\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Succeeded in executing the command.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(Exists("/systemctl.args")) << "vxudev restarted";
    EXPECT_EQ(Bytes(kConfMain),
              fifth + "ruler_name = \"Ruler_NEWV_NEWP\", vendor_id = \"NEWV\", product_id = \"NEWP\", driver = \"kq-default\";\n");
    r = Admin({"show", "supportarraylist"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("NEWV     NEWP"), std::string::npos) << r.out;
}

// Backslashes every reader takes alike: the listing shows the rules, the time zone write goes
// through, and a rule is added and deleted again, giving the file back byte for byte; unless a
// backslash before the end would join the new rule to the line above it: then nothing is written,
// vxudev is not restarted and the command names the two lines.
TEST_F(AdminConfSafetyE2e, BackslashesEveryProgramReadsAlike)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string paths = Client({"phypaths"});
    const std::string added =
        "ruler_name = \"Ruler_NEWB_NEWP\", vendor_id = \"NEWB\", product_id = \"NEWP\", driver = \"kq-default\";\n";
    for (const e2etest::EdgeConf &file : e2etest::BackslashEdgeConfs(Bytes(kConfMain))) {
        SCOPED_TRACE(file.name);
        Put(kConfMain, file.content);
        Put(kConfBak, file.content);
        std::filesystem::remove(root_ + "/systemctl.args");
        testproc::Result r = Admin({"show", "supportarraylist"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("VARNEX   VX5600"), std::string::npos) << r.out;
        r = Confshift("-updatetime");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Bytes(kConfMain), file.content);

        r = Admin({"add", "supportarraylist", "vendor=NEWB", "product=NEWP"}, "y\n");
        if (!file.addCause.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(EndsWith(r.out, "Failed to add the array's information: vendor=\"NEWB\" product=\"NEWP\"\n" +
                                            file.addCause + "\n"))
                << r.out;
            EXPECT_EQ(Bytes(kConfMain), file.content);
            EXPECT_EQ(Bytes(kConfBak), file.content);
            EXPECT_FALSE(Exists("/systemctl.args")) << "vxudev restarted";
            EXPECT_EQ(Client({"phypaths"}), paths);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Bytes(kConfMain), file.content + added);
        EXPECT_TRUE(Exists("/systemctl.args")) << "vxudev not restarted";
        r = Admin({"del", "supportarraylist", "vendor=NEWB", "product=NEWP"}, "y\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Bytes(kConfMain), file.content);
        EXPECT_EQ(Client({"phypaths"}), paths);
    }
}

// A write that fails part way, with /etc full (the main file cannot take the new content after
// the backup did), the backup directory read-only (the backup cannot take it), /etc read-only
// (the writers' lock cannot be opened) or the writers' lock held by another program (waited for
// only so long): the command fails naming the file and why, main file and backup keep their
// bytes, no file is left behind, and the merge of the backup into the main file that an update
// runs brings nothing back.
TEST_F(AdminConfSafetyE2e, AFailedWriteLeavesNoTrace)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    std::string conf = Bytes(kConfMain);
    const size_t tz = conf.find("timezone_offset = \"0\";");
    ASSERT_NE(tz, std::string::npos);
    conf.replace(tz, 22, "timezone_offset = \"60\";");
    conf += "ruler_name = \"Ruler_DELV_DELP\", vendor_id = \"DELV\", product_id = \"DELP\", driver = \"kq-default\";\n";
    const struct {
        const char *name;
        const char *setup;  // shell lines run in a private mount namespace before the command
        std::string cause;
        bool lockHeld = false;  // this process holds the writers' lock while the command runs
    } failures[] = {
        {"/etc full",
         "mount -t tmpfs -o size=256k tmpfs \"$R/etc\"\n"
         "cp -a \"$R/saved\"/. \"$R/etc/\"\n"
         "avail=$(( $(stat -f -c %a \"$R/etc\") * $(stat -f -c %S \"$R/etc\") ))\n"
         "head -c \"$avail\" /dev/zero > \"$R/etc/filler\" || true\n",
         "/etc/vx_plus.conf: no space left on the device"},
        {"backup directory read-only",
         "mount --bind \"$R/opt/Varnex_NVMe/backup\" \"$R/opt/Varnex_NVMe/backup\"\n"
         "mount -o remount,ro,bind \"$R/opt/Varnex_NVMe/backup\"\n",
         "/opt/Varnex_NVMe/backup/vx_plus.conf.bak: Read-only file system"},
        // The writers' lock cannot be taken: the first thing a writer opens for writing.
        {"/etc read-only",
         "mount --bind \"$R/etc\" \"$R/etc\"\n"
         "mount -o remount,ro,bind \"$R/etc\"\n",
         "/etc/vx_plus.conf.lock: Read-only file system"},
        {"the writers' lock held by another program", "",
         "/etc/vx_plus.conf.lock: still held by another writer after 200 ms", true},
    };
    const struct {
        const char *name;
        std::vector<std::string> words;
        std::string input;
        const char *failure;  // the command's own failure line, "" for none
    } writers[] = {
        {"add supportarraylist", {VXADMIN_BIN, "add", "supportarraylist", "vendor=FAILV", "product=FAILP"}, "y\n",
         "Failed to add the array's information: vendor=\"FAILV\" product=\"FAILP\"\n"},
        {"del supportarraylist", {VXADMIN_BIN, "del", "supportarraylist", "vendor=DELV", "product=DELP"}, "y\n",
         "Failed to del the array's information: vendor=\"DELV\" product=\"DELP\".\n"},
        {"confshift -updatetime (the time zone offset)", {CONFSHIFT_BIN, "-updatetime"}, "", ""},
    };
    const std::string out = root_ + "/out";
    for (const auto &f : failures) {
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(f.name) + ", " + w.name);
            Put(kConfMain, conf);
            Put(kConfBak, conf);
            std::filesystem::remove_all(root_ + "/saved");
            std::filesystem::remove_all(out);
            std::filesystem::copy(root_ + "/etc", root_ + "/saved");
            std::filesystem::create_directories(out);
            const std::string script = std::string("set -e\n") + f.setup +
                                       "set +e\n"
                                       "\"$@\"; rc=$?\n"
                                       "cp \"$R/etc/vx_plus.conf\" \"$R/out/main\"\n"
                                       "cp \"$R/opt/Varnex_NVMe/backup/vx_plus.conf.bak\" \"$R/out/bak\"\n"
                                       "ls -A \"$R/etc\" \"$R/opt/Varnex_NVMe/backup\" > \"$R/out/listing\"\n"
                                       "exit $rc\n";
            const int held = f.lockHeld ? open((root_ + "/etc/vx_plus.conf.lock").c_str(), O_RDWR | O_CLOEXEC) : -1;
            if (f.lockHeld) {
                ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
            }
            const testproc::Result r =
                testproc::RunCommandLimited(testproc::InPrivateMounts(script, w.words), root_, w.input,
                                            {"R=" + root_, "TZ=UTC", "VX_WAIT_CONF_LOCK_MS=200"},
                                            testproc::kSafetyLimitSeconds);
            if (held >= 0) close(held);
            EXPECT_FALSE(r.killed) << "the command waited on the writers' lock";
            if (!std::filesystem::exists(out + "/listing")) GTEST_SKIP() << "no private mount namespace here";
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(w.failure), std::string::npos) << r.out;
            EXPECT_TRUE(EndsWith(r.out, f.cause + "\n")) << r.out;
            EXPECT_EQ(Bytes("/out/main"), conf);
            EXPECT_EQ(Bytes("/out/bak"), conf);
            const std::string listing = Bytes("/out/listing");
            EXPECT_EQ(listing.find(".vx_plus"), std::string::npos) << "a new file left behind:\n" << listing;
            EXPECT_FALSE(Exists("/systemctl.args")) << "vxudev restarted";

            // The update's merge of the backup into the main file: the rule that was not added
            // stays out, the rule that was not deleted stays in, the offset that was not stored
            // stays as it was.
            const testproc::Result merged = Confshift("-r8");
            EXPECT_EQ(merged.status, 0) << merged.out;
            const std::string after = Bytes(kConfMain);
            EXPECT_EQ(after.find("FAILV"), std::string::npos) << after;
            EXPECT_NE(after.find("DELV"), std::string::npos) << after;
            EXPECT_NE(after.find("timezone_offset = 60;"), std::string::npos) << after;
        }
    }
}

// Something other than a regular file in the place of a configuration file, its backup or its
// lock (a FIFO, a directory, a socket, a link to a device): every command that needs the file ends
// at once with exit status 1 and the file's cause as its last line, leaves what stands there as it
// was, changes no other file and does not restart vxudev; the listing does not pass the file off
// as holding no array.
TEST_F(AdminConfSafetyE2e, NoRegularFileInAConfigurationFilesPlace)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    using Type = std::filesystem::file_type;
    const struct {
        const char *what;
        Type type;
        std::function<void(const std::string &)> make;
    } kinds[] = {
        {"a FIFO", Type::fifo, [](const std::string &real) { ASSERT_EQ(mkfifo(real.c_str(), 0600), 0); }},
        {"a directory", Type::directory, [](const std::string &real) { ASSERT_EQ(mkdir(real.c_str(), 0700), 0); }},
        {"a link to /dev/zero", Type::symlink, [](const std::string &real) { ASSERT_EQ(symlink("/dev/zero", real.c_str()), 0); }},
        {"a socket", Type::socket, [](const std::string &real) { ASSERT_EQ(testfs::MakeSocketFile(real), ""); }},
    };
    const auto add = [&] { return AdminLimited({"add", "supportarraylist", "vendor=NBV", "product=NBP"}, "y\n"); };
    const auto del = [&] { return AdminLimited({"del", "supportarraylist", "vendor=VARNEX", "product=VX5600"}, "y\n"); };
    const auto show = [&] { return AdminLimited({"show", "supportarraylist"}); };
    const auto updatetime = [&] {
        return testproc::RunCommandLimited(testproc::AsRoot({CONFSHIFT_BIN, "-updatetime"}), root_, "", {"TZ=UTC"},
                                           testproc::kSafetyLimitSeconds);
    };
    const auto r8 = [&] {
        return testproc::RunCommandLimited(testproc::AsRoot({CONFSHIFT_BIN, "-r8"}), root_, "", {"TZ=UTC"},
                                           testproc::kSafetyLimitSeconds);
    };
    const auto set = [&] { return AdminLimited({"set", "io_latency_threshold=100"}); };
    const auto vxconfig = [&] { return AdminLimited({"show", "vxconfig"}); };
    const char *const xml = "/etc/dozi_rod_uded.xml";
    const char *const xmlBak = "/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak";
    const struct {
        const char *place;
        std::vector<const char *> kinds;  // by the start of their names
        std::vector<std::pair<const char *, std::function<testproc::Result()>>> commands;
    } places[] = {
        {kConfMain, {"a FIFO", "a directory", "a link"},
         {{"add", add}, {"del", del}, {"show", show}, {"confshift -updatetime", updatetime}}},
        {kConfBak, {"a FIFO", "a directory", "a socket"}, {{"add", add}, {"del", del}}},
        {"/etc/vx_plus.conf.lock", {"a FIFO", "a directory"}, {{"add", add}, {"del", del}}},
        {xml, {"a FIFO", "a directory", "a link"}, {{"set", set}, {"show vxconfig", vxconfig}, {"confshift -r8", r8}}},
        {xmlBak, {"a FIFO", "a directory"}, {{"set", set}}},
    };
    const std::vector<std::string> files = {kConfMain, kConfBak, xml, xmlBak};
    for (const auto &p : places) {
        for (const auto &k : kinds) {
            if (std::find_if(p.kinds.begin(), p.kinds.end(), [&](const char *w) {
                    return std::string(k.what).rfind(w, 0) == 0;
                }) == p.kinds.end()) {
                continue;
            }
            for (const auto &[name, run] : p.commands) {
                SCOPED_TRACE(std::string(k.what) + " in place of " + p.place + ", " + name);
                Put(kConfBak, Bytes(kConfMain));
                std::map<std::string, std::string> before;
                for (const std::string &f : files) {
                    if (f != p.place) before[f] = Bytes(f);
                }
                const std::string real = root_ + p.place;
                std::filesystem::rename(real, root_ + "/kept");
                ASSERT_NO_FATAL_FAILURE(k.make(real));
                const testproc::Result r = run();
                EXPECT_FALSE(r.killed) << "the command waited on the file's place";
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(EndsWith(r.out, std::string(p.place) + ": not a regular file\n")) << r.out;
                EXPECT_EQ(r.out.find("There is no any array"), std::string::npos) << r.out;
                EXPECT_EQ(std::filesystem::symlink_status(real).type(), k.type);
                for (const auto &[f, bytes] : before) EXPECT_EQ(Bytes(f), bytes) << f;
                EXPECT_FALSE(Exists("/systemctl.args")) << "vxudev restarted";
                std::filesystem::remove_all(real);
                std::filesystem::rename(root_ + "/kept", real);
            }
        }
    }
}

// Every lock root's commands take is root's alone and never a followed link. Lock files an older
// release left open to group root, each held by a user of that group as an upgrade or a writer
// would hold it, hold none of root's commands off: each is replaced by a file of root's alone; so
// is the command line's lock held in flight or by a setuid program the user started. A
// dangling link in a lock's place fails every command that needs the lock at once, naming the lock
// and why, and nothing is made where it points.
TEST_F(AdminConfSafetyE2e, LocksAreRootsAloneAndNeverFollowedLinks)
{
    if (geteuid() != 0) GTEST_SKIP() << "other users need root";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const char *const cliLock = "/opt/Varnex_NVMe/vxadmin_plus.lock";
    const char *const confLock = "/etc/vx_plus.conf.lock";
    const char *const cfgLock = "/etc/usercfgxml_plus.lock";
    const char *const serial = "/opt/Varnex_NVMe/log/serial_oper";
    for (const char *dir : {"", "/etc", "/opt", "/opt/Varnex_NVMe", "/opt/Varnex_NVMe/log"}) {
        ASSERT_EQ(chmod((root_ + dir).c_str(), 0755), 0);
    }
    const auto add = [&] { return AdminLimited({"add", "supportarraylist", "vendor=HOSV", "product=HOSP"}, "y\n"); };
    const auto del = [&] { return AdminLimited({"del", "supportarraylist", "vendor=HOSV", "product=HOSP"}, "y\n"); };
    const auto set = [&] { return AdminLimited({"set", "io_latency_threshold=123"}); };
    const auto confshift = [&](const char *word) {
        return [this, word] {
            return testproc::RunCommandLimited(testproc::AsRoot({CONFSHIFT_BIN, word}), root_, "", {"TZ=UTC"},
                                               testproc::kSafetyLimitSeconds);
        };
    };
    {
        if (!Exists(serial)) Put(serial, "0");
        const struct {
            const char *lock;
            testlock::Kind kind;
        } locks[] = {
            {cliLock, testlock::Kind::flock_exclusive},
            {confLock, testlock::Kind::flock_exclusive},
            {cfgLock, testlock::Kind::fcntl_read},
            {serial, testlock::Kind::flock_exclusive},
        };
        std::vector<std::unique_ptr<testlock::OtherUserLock>> held;
        for (const auto &l : locks) {
            if (!Exists(l.lock)) Put(l.lock, "");
            ASSERT_EQ(chmod((root_ + l.lock).c_str(), 0640), 0);
            held.push_back(std::make_unique<testlock::OtherUserLock>(root_ + l.lock, l.kind));
            ASSERT_EQ(held.back()->state(), 'L') << l.lock;
        }
        const std::pair<const char *, std::function<testproc::Result()>> commands[] = {
            {"add", add}, {"set", set}, {"confshift -updatetime", confshift("-updatetime")}, {"del", del}};
        for (const auto &[name, run] : commands) {
            const testproc::Result r = run();
            EXPECT_FALSE(r.killed) << name << " waited on another user's lock";
            EXPECT_EQ(r.status, 0) << name << ": " << r.out;
        }
        EXPECT_NE(OperLog().find("io_latency_threshold=123"), std::string::npos);
        for (const auto &l : locks) {
            struct stat st {};
            ASSERT_EQ(stat((root_ + l.lock).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << l.lock;
            EXPECT_EQ(st.st_uid, 0u) << l.lock;
            EXPECT_EQ(testlock::OtherUserLock(root_ + l.lock, l.kind).state(), 'O') << l.lock;
        }
    }
    // Nor does a lock the user keeps where no holder of its own shows: its descriptor sent into a
    // socket no one reads by a taker that has ended, so that no process holds it, or held by a
    // setuid program of root's that the user started (root's effective id, the user's real one).
    // The command line runs and leaves a lock file of root's alone; the user's lock stands on the
    // old file.
    {
        const std::string lock = root_ + cliLock;
        const struct {
            const char *what;
            testlock::Ids ids;
            testlock::Holding holding;
        } holders[] = {
            {"in flight", testlock::OtherUserLock::kUid, testlock::Holding::in_flight},
            {"a setuid program", {testlock::OtherUserLock::kUid, 0, 0}, testlock::Holding::taker},
        };
        for (const auto &h : holders) {
            SCOPED_TRACE(h.what);
            ASSERT_EQ(chmod(lock.c_str(), 0640), 0);
            const int old = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old, 0);
            const testlock::OtherUserLock other(lock, testlock::Kind::flock_exclusive, h.ids, h.holding);
            ASSERT_EQ(other.state(), 'L');
            const testproc::Result r = AdminLimited({"show", "version"});
            EXPECT_FALSE(r.killed);
            EXPECT_EQ(r.status, 0) << r.out;
            struct stat st {};
            ASSERT_EQ(stat(lock.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(flock(old, LOCK_EX | LOCK_NB), -1) << "the user's lock of the old file is gone";
            close(old);
        }
    }

    const std::string target = root_ + "/outside.lock";
    const std::string internalError = "exec vxadmin_plus failed due to internal error, exit\n";
    const struct {
        const char *lock;
        std::vector<std::pair<const char *, std::function<testproc::Result()>>> commands;
    } places[] = {
        {cliLock, {{"show version", [&] { return AdminLimited({"show", "version"}); }}, {"add", add}}},
        {confLock, {{"add", add}, {"del", del}, {"confshift -updatetime", confshift("-updatetime")},
                    {"confshift -r8", confshift("-r8")}}},
        {cfgLock, {{"set", set}, {"confshift -r8", confshift("-r8")}}},
    };
    const std::vector<std::string> files = {kConfMain, kConfBak, "/etc/dozi_rod_uded.xml"};
    Put(kConfBak, Bytes(kConfMain));
    for (const auto &p : places) {
        const std::string real = root_ + p.lock;
        std::filesystem::rename(real, root_ + "/kept");
        ASSERT_EQ(symlink(target.c_str(), real.c_str()), 0);
        for (const auto &[name, run] : p.commands) {
            SCOPED_TRACE(std::string("a link in place of ") + p.lock + ", " + name);
            std::map<std::string, std::string> before;
            for (const std::string &f : files) before[f] = Bytes(f);
            const testproc::Result r = run();
            EXPECT_FALSE(r.killed);
            EXPECT_EQ(r.status, 1);
            const std::string cause = std::string(p.lock) + ": " + strerror(ELOOP) + "\n";
            if (std::string(p.lock) == cliLock) {
                EXPECT_EQ(r.out, internalError + cause);
            } else {
                EXPECT_TRUE(EndsWith(r.out, cause)) << r.out;
            }
            EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was made";
            EXPECT_EQ(std::filesystem::symlink_status(real).type(), std::filesystem::file_type::symlink);
            for (const auto &[f, bytes] : before) EXPECT_EQ(Bytes(f), bytes) << f;
        }
        std::filesystem::remove(real);
        std::filesystem::rename(root_ + "/kept", real);
    }
}

}  // namespace
}  // namespace admintest

// The configuration commands end to end: the program changes the driver on khost with the default
// SAN attached (working mode spreading a vlun's I/O over both controllers until its configuration
// is cleared, the performance record switch, a vlun's I/O held until its suspension is stopped),
// a vlun named by two blocks of the user configuration is shown, set, cleared and pushed as one,
// refused commands leave the configuration file and the operation log alone, and commands whose
// write fails leave the user configuration and its backup as they were.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "admin_e2e_env.h"
#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/blk.h"
#include "khost/clock.h"
#include "rename_counter.h"

namespace admintest {
namespace {

constexpr const char *kOk = "Succeeded in executing the command.\n";

size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class ConfigE2e : public e2etest::E2eRoad {
 protected:
    void SetUp() override
    {
        E2eRoad::SetUp();
        ASSERT_NO_FATAL_FAILURE(BuildRoad());
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
        const std::vector<std::string> w = Words(RunProgram(CONFIG_CLIENT, {"vlun", "0"}));
        ASSERT_EQ(w.size(), 2u);
        ASSERT_EQ(w[0], "1024");
        wwn_ = w[1];
        // The disk of vlun 0 (the one reporting its WWN), its LUN and the LUN's owner.
        for (const std::string &name : vluns_) {
            kh::Gendisk *g = kh::get_gendisk(kh::name_to_dev_t(name.c_str()));
            if (g == nullptr) continue;
            char buf[kh::kAttrBufSize] = {};
            const ssize_t n = kh::disk_attr_read(g, "wwid", buf, sizeof(buf));
            kh::put_disk(g);
            std::string wwid(buf, n > 0 ? static_cast<size_t>(n) : 0);
            for (char &c : wwid) c = static_cast<char>(std::tolower(c));
            if (wwid.find(wwn_) != std::string::npos) disk_ = name;
        }
        ASSERT_FALSE(disk_.empty()) << wwn_;
        lun_ = VlunLun(disk_);
        for (const auto &l : sansim::san_default_desc().at("arrays").at(0).at("luns"))
            if (l.at("id").get<uint32_t>() == lun_) owner_ = l.at("owner").get<std::string>();
        ASSERT_FALSE(owner_.empty());
        ASSERT_FALSE(disk_.empty()) << wwn_;
    }
    Result Admin(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsRoot(words), root_, input);
    }
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Cfg() const { return Read("/etc/dozi_rod_uded.xml"); }
    std::string Bak() const { return Read("/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak"); }
    std::string OperLog() const { return Read("/opt/Varnex_NVMe/log/oper_log"); }
    // The whole user configuration sent to the driver as the daemon sends it at its start.
    std::string Push() const { return RunProgram(CONFIG_CLIENT, {"push"}); }
    std::string WorkingModeShown() const
    {
        const std::string out = Admin({"show", "vxconfig", "vlun_id=0"}).out;
        const size_t at = out.find("Working Mode : ");
        return at == std::string::npos ? out : out.substr(at + 15, out.find('\n', at) - at - 15);
    }
    // Runs the program with the directory (a literal path) on a small memory file system of its
    // own that is full when the program starts, in a private mount namespace so that nothing
    // outside sees it; copies the files back out into <root>/out with the directory's listing
    // in <root>/out/.listing. The result's status is -1 with no listing when no such file system
    // can be had here.
    Result OnFullDirectory(const std::string &dir, const std::vector<std::string> &words) const
    {
        const std::string saved = root_ + "/saved", out = root_ + "/out";
        std::filesystem::remove_all(saved);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::filesystem::copy(root_ + dir, saved, std::filesystem::copy_options::recursive);
        const std::string script =
            "set -e\n"
            "mount -t tmpfs -o size=$(( $(du -sk \"$S\" | cut -f1) + 64 ))k tmpfs \"$R$D\"\n"
            "cp -a \"$S\"/. \"$R$D/\"\n"
            "avail=$(( $(stat -f -c %a \"$R$D\") * $(stat -f -c %S \"$R$D\") ))\n"
            "head -c $avail /dev/zero > \"$R$D/filler\" || true\n"
            "set +e\n"
            "\"$@\"; rc=$?\n"
            "for f in \"$R$D\"/*; do [ \"${f##*/}\" = filler ] || cp -a \"$f\" \"$O/\"; done\n"
            "ls -A \"$R$D\" > \"$O/.listing\"\n"
            "exit $rc\n";
        std::vector<std::string> args = {VXADMIN_BIN};
        args.insert(args.end(), words.begin(), words.end());
        Result r = RunCommand(testproc::InPrivateMounts(script, args), root_, "", {"R=" + root_, "D=" + dir, "S=" + saved, "O=" + out, "LC_ALL=C"});
        if (!std::filesystem::exists(out + "/.listing")) r.status = -1;
        return r;
    }


    std::string wwn_, disk_, owner_;
    uint32_t lun_ = 0;
};

// The working mode of vlun 0 reaches its LUN block and the driver, and clearing the vlun's
// configuration removes the block and tells the driver; I/O keeps flowing on the owner's links.
TEST_F(ConfigE2e, WorkingModeOfAVlunUntilItsConfigurationIsCleared)
{
    auto writes = WritesByController(disk_, lun_, 100);
    EXPECT_GT(writes[owner_], 0u);
    Result r = Admin({"set", "workingmode=0", "vlun_id=0"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(Cfg().find("<lun" + wwn_ + ">\n      <workingmode>0</workingmode>"), std::string::npos) << Cfg();
    EXPECT_EQ(LogCount("Set 1 cfg <102," + wwn_ + "> succ"), 1);
    writes = WritesByController(disk_, lun_, 100);
    EXPECT_GT(writes[owner_], 0u);

    r = Admin({"clear", "vxconfig", "vlun_id=0"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Cfg().find(wwn_), std::string::npos) << Cfg();
    EXPECT_EQ(LogCount("Delete cfg <102," + wwn_ + ",> succ"), 1);
    writes = WritesByController(disk_, lun_, 100);
    EXPECT_GT(writes[owner_], 0u);
    EXPECT_EQ(writes[owner_ == "A" ? "B" : "A"], 0u);
    EXPECT_NE(OperLog().find("[set workingmode=0 vlun_id=0]"), std::string::npos);
    EXPECT_NE(OperLog().find("[clear vxconfig vlun_id=0]"), std::string::npos);
}

// Load balancing between controllers (working mode 0) carries vlun 0's I/O over both controllers'
// links of the array, which is not active-active; clearing the vlun's configuration narrows it to
// the owner's controller again.
TEST_F(ConfigE2e, WorkingModeZeroSpreadsIoOverBothControllers)
{
    const std::string other = owner_ == "A" ? "B" : "A";
    Result r = Admin({"set", "shortest_iopath=off"});
    ASSERT_EQ(r.out, kOk);
    auto writes = WritesByController(disk_, lun_, 400);
    EXPECT_EQ(writes[other], 0u);
    r = Admin({"set", "workingmode=0", "vlun_id=0"});
    ASSERT_EQ(r.out, kOk);
    writes = WritesByController(disk_, lun_, 400);
    EXPECT_GT(writes[owner_], 0u);
    EXPECT_GT(writes[other], 0u);
    r = Admin({"clear", "vxconfig", "vlun_id=0"});
    ASSERT_EQ(r.out, kOk);
    writes = WritesByController(disk_, lun_, 400);
    EXPECT_EQ(writes[other], 0u);
}

TEST_F(ConfigE2e, PerformanceRecordReachesTheDriver)
{
    const int64_t before = static_cast<int64_t>(time(nullptr));
    Result r = Admin({"set", "performance_record=on", "duration=1"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> w = Words(RunProgram(CONFIG_CLIENT, {"perfrecord"}));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "1024");
    EXPECT_EQ(w[1], "1");
    EXPECT_EQ(w[2], "1");
    // The start time is the host's time of the command (the program reads the system clock).
    const int64_t start = std::stoll(w[3]);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    EXPECT_GE(start, before);
    EXPECT_LE(start, now + 1);
    // While the driver records, a second "on" changes nothing.
    const std::string cfg = Cfg();
    r = Admin({"set", "performance_record=on"});
    EXPECT_EQ(r.out, "The command fails to be executed because the performance statistics function is on.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Cfg(), cfg);
}

TEST_F(ConfigE2e, IoSuspensionHoldsIoUntilStopped)
{
    // Real time while the suspension lasts: its 20 s must outlast the test's steps.
    kh::clock_set_factor(1.0);
    Result r = Admin({"start", "iosuspension", "vlun_id=0", "timeout=20"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(LogCount("######1disk holdonstate"), 1);
    EXPECT_GE(LogCount("timeout {20000}"), 1);

    kh::BlockDevice *v = Open(disk_);
    ASSERT_NE(v, nullptr);
    std::atomic<bool> started{false}, done{false};
    void *buf = std::aligned_alloc(4096, 4096);
    std::memset(buf, 0, 4096);
    std::thread io([&] {
        started = true;
        EXPECT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_READ, 0, buf, 4096), 0);
        done = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool finishedWhileHeld = done;

    r = Admin({"stop", "iosuspension", "vlun_id=0"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    kh::clock_set_factor(50.0);
    for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done.load());
    if (!done) {
        // Let the hold end by its own time so that the thread can be joined.
        kh::clock_step_ns(30ull * 1000000000ull);
    }
    io.join();
    std::free(buf);
    Close(v);
    EXPECT_FALSE(finishedWhileHeld);
    const std::string oper = OperLog();
    EXPECT_NE(oper.find("[start iosuspension vlun_id=0 timeout=20]"), std::string::npos) << oper;
    EXPECT_NE(oper.find("[stop iosuspension vlun_id=0]"), std::string::npos) << oper;
}

// A value set on the array replaces the values of all its vluns: every vlun's value leaves the
// driver by a request of its own, and the file is backed up and saved once for the whole array.
TEST_F(ConfigE2e, ArrayValueReplacesEveryVlunsValueInOneSave)
{
    ASSERT_GE(vluns_.size(), 2u);
    const std::string range = "vlun_id=0-" + std::to_string(vluns_.size() - 1);
    Result r = Admin({"set", "lb_io_threshold=50", range});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(CountOf(Cfg(), "<lb_io_threshold>50</lb_io_threshold>"), vluns_.size()) << Cfg();
    RenameCounter renames({root_ + "/etc", root_ + "/opt/Varnex_NVMe/backup"});
    r = Admin({"set", "lb_io_threshold=200", "array_id=0"}, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, testing::EndsWith("\n" + std::string(kOk)));
    EXPECT_EQ(renames.Take(), (std::map<std::string, int>{{"dozi_rod_uded.xml", 1}, {"dozi_rod_uded.xml.bak", 1}}));
    EXPECT_EQ(LogCount("Delete cfg <102,"), static_cast<int>(vluns_.size()));
    const std::string cfg = Cfg();
    EXPECT_EQ(CountOf(cfg, "<lb_io_threshold>"), 1u) << cfg;
    EXPECT_NE(cfg.find("<lb_io_threshold>200</lb_io_threshold>"), std::string::npos) << cfg;
    EXPECT_NE(OperLog().find("[set lb_io_threshold=200 array_id=0]"), std::string::npos) << OperLog();
}

// A user configuration that names vlun 0's LUN in two blocks (written by hand or left by an older
// upgrade): the first block's items win where both hold one, the second block's count where the
// first lacks them, and show, set, clear and the daemon's push at its start all go by that.
TEST_F(ConfigE2e, ALunNamedByTwoBlocksIsShownSetClearedAndPushedAsOne)
{
    const std::string other = owner_ == "A" ? "B" : "A";
    const std::string block = "lun" + wwn_;
    // Without the shortest-path restriction, load balancing between controllers shows in the I/O.
    const std::string twoBlocks = "<vxcfg><common><shortest_iopath>0</shortest_iopath></common><array/><lun><" +
                                  block + "><loadbalancemode>round-robin</loadbalancemode></" + block + "><" +
                                  block + "><workingmode>0</workingmode></" + block + "></lun></vxcfg>";
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << twoBlocks;
    ASSERT_EQ(Push(), "1024");
    EXPECT_EQ(WorkingModeShown(), "load balancing between controllers");
    auto writes = WritesByController(disk_, lun_, 400);
    EXPECT_GT(writes[other], 0u);

    // A set is the value in force, also after the daemon sends the file again.
    Result r = Admin({"set", "workingmode=1", "vlun_id=0"});
    ASSERT_EQ(r.out, kOk);
    ASSERT_EQ(Push(), "1024");
    EXPECT_EQ(WorkingModeShown(), "load balancing within controller");
    writes = WritesByController(disk_, lun_, 400);
    EXPECT_EQ(writes[other], 0u);
    EXPECT_EQ(CountOf(Cfg(), "<" + block + ">"), 1u) << Cfg();

    // A clear leaves no block of the LUN that a later push could bring back.
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << twoBlocks;
    ASSERT_EQ(Push(), "1024");
    r = Admin({"clear", "vxconfig", "vlun_id=0"});
    ASSERT_EQ(r.out, kOk);
    EXPECT_EQ(Cfg().find(wwn_), std::string::npos) << Cfg();
    ASSERT_EQ(Push(), "1024");
    EXPECT_EQ(WorkingModeShown(), "load balancing within controller");
    writes = WritesByController(disk_, lun_, 400);
    EXPECT_EQ(writes[other], 0u);
}

// No space left under /etc (the save fails) or in the backup directory (the backup copy fails):
// a failed set or clear leaves the user configuration and its backup byte for byte as they were,
// leaves no file behind, names the file and the cause on standard error, and gives the upgrade
// tool's merge of the backup nothing of the failed command to bring back.
TEST_F(ConfigE2e, FailedWritesLeaveTheFileAndItsBackupAsTheyWere)
{
    const std::string xml = "/etc/dozi_rod_uded.xml";
    const std::string bak = "/opt/Varnex_NVMe/backup/dozi_rod_uded.xml.bak";
    const struct {
        const char *dir;
        const std::string &failed;  // the file the cause line names
    } places[] = {{"/etc", xml}, {"/opt/Varnex_NVMe/backup", bak}};
    const std::vector<std::vector<std::string>> commands = {{"set", "lb_io_threshold=777", "vlun_id=0"},
                                                            {"clear", "vxconfig", "vlun_id=0"}};
    for (const auto &place : places) {
        for (const auto &words : commands) {
            SCOPED_TRACE(std::string(place.dir) + ": " + words[0]);
            // The backup holds the file before its last change, so it differs from the file.
            std::ofstream(root_ + xml) << "<vxcfg><common/><array/><lun/></vxcfg>";
            ASSERT_EQ(Admin({"set", "lb_io_threshold=5", "vlun_id=0"}).out, kOk);
            const std::string cfg = Cfg(), backup = Bak();
            ASSERT_NE(cfg, backup);
            std::set<std::string> names = {"filler"};
            for (const auto &e : std::filesystem::directory_iterator(root_ + place.dir))
                names.insert(e.path().filename().string());

            const Result r = OnFullDirectory(place.dir, words);
            if (r.status == -1) GTEST_SKIP() << "no private memory file system can be mounted here: " << r.out;
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_THAT(r.out, testing::EndsWith("\n" + place.failed + ": no space left on the device\n"));
            const bool etc = std::string(place.dir) == "/etc";
            EXPECT_EQ(etc ? Read("/out/dozi_rod_uded.xml") : Cfg(), cfg);
            EXPECT_EQ(etc ? Bak() : Read("/out/dozi_rod_uded.xml.bak"), backup);
            std::string listing;
            for (const std::string &n : names) listing += n + "\n";
            EXPECT_EQ(Read("/out/.listing"), listing);

            (void)RunCommand(AsRoot({CONFSHIFT_BIN, "-r8"}), root_);
            EXPECT_EQ(Cfg().find("777"), std::string::npos) << Cfg();
            EXPECT_NE(Cfg().find("<lb_io_threshold>5</lb_io_threshold>"), std::string::npos) << Cfg();
        }
    }
}

TEST_F(ConfigE2e, RefusedCommandsLeaveFileAndLogAlone)
{
    Result r = Admin({"set", "workingmode=0", "vlun_id=0"});
    ASSERT_EQ(r.status, 0);
    const std::string cfg = Cfg();
    const std::string oper = OperLog();
    const std::vector<std::vector<std::string>> lines = {
        {"set", "workingmode=01"},
        {"set", "workingmode=0", "vlun_id=0,1,2,3,4,5,6,7,8"},
        {"set", "lb_io_threshold=10001"},
        {"set", "ioretry=61", "ioretrydelay=0"},
        {"set", "performance_record=on", "duration=8761"},
        {"set", "shortest_iopath=off", "level=tpg"},
        {"set", "stop_iosuspension", "abc"},
        {"clear", "vxconfig", "array_id=4294967296"},
        {"start", "iosuspension", "vlun_id=0", "timeout=0"},
        {"genprkey", "now"},
    };
    for (const auto &words : lines) {
        r = Admin(words);
        EXPECT_NE(r.status, 0) << words[1];
    }
    // The array question answered "n", and unanswered.
    for (const char *answer : {"n\n", ""}) {
        r = Admin({"set", "workingmode=1", "array_id=0"}, answer);
        EXPECT_EQ(r.status, 0) << answer;
    }
    EXPECT_EQ(Cfg(), cfg);
    EXPECT_EQ(OperLog(), oper);
}

}  // namespace
}  // namespace admintest

// The degradation, path state, controller state and check status commands end to end: the
// program changes the driver on khost with the default SAN attached while I/O flows through a
// vlun, and the driver's refusals come back as the commands' messages.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "admin_e2e_env.h"
#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"

namespace admintest {
namespace {

using ::testing::HasSubstr;

// A plain character pointer, so joining it needs a std::string on the other side, as in kOk +
// kRestart or std::string(kOk).
constexpr const char *kOk = "Succeeded in executing the command.\n";
// Follows the success line when a path is disabled; enabling a path prints the success line alone.
const std::string kRestart =
    "After a host is restarted, the path that is disabled can be automatically enabled. Otherwise, you need to "
    "manually enable the path.\n";

// One physical path as the management library reports it.
struct PhyPath {
    // The tests expect enable to be 0 and state to read "Disable" once the path was disabled by
    // command.
    uint32_t id = 0, tpg = 0, enable = 0;
    std::string state;
};

// Runs the admin program against the attached driver and reads back what a command left behind:
// the user configuration, the operation log and the driver's own list of physical paths. Derived
// fixtures that need another SAN skip this SetUp.
class StateE2e : public e2etest::E2eRoad {
 protected:
    void SetUp() override
    {
        E2eRoad::SetUp();
        ASSERT_NO_FATAL_FAILURE(BuildRoad());
        // The three scopes are present but empty, so an item found later through Cfg() was stored
        // by a command of the test.
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
    }
    Result Admin(std::vector<std::string> words, const std::string &input = "") const
    {
        // words is the function's own copy, so putting the program in front leaves the caller's
        // list alone. input answers the commands that ask for confirmation, as "y\n".
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsRoot(words), root_, input);
    }
    std::string Read(const std::string &literal) const
    {
        // A file that does not exist reads as an empty string, not as an error.
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Cfg() const { return Read("/etc/dozi_rod_uded.xml"); }
    std::string OperLog() const { return Read("/opt/Varnex_NVMe/log/oper_log"); }
    std::vector<PhyPath> PhyPaths() const
    {
        const std::vector<std::string> w = Words(RunProgram(CONFIG_CLIENT, {"phypaths", "0"}));
        std::vector<PhyPath> out;
        // The client's first word is its result, 1024 for success. On anything else the list is
        // empty, so callers check it before they use an index.
        if (w.empty() || w[0] != "1024") return out;
        for (size_t i = 1; i < w.size(); ++i) {
            PhyPath p;
            // Each word has the form id:tpg:enable:state. "3:1:0:Disable" gives id 3, tpg 1,
            // enable 0 and the state "Disable"; the last read has no delimiter and takes all that
            // is left.
            std::istringstream in(w[i]);
            std::string f;
            std::getline(in, f, ':');
            p.id = std::stoul(f);
            std::getline(in, f, ':');
            p.tpg = std::stoul(f);
            std::getline(in, f, ':');
            p.enable = std::stoul(f);
            std::getline(in, p.state);
            out.push_back(p);
        }
        return out;
    }
    // A vlun disk whose LUN the given controller owns, with that LUN.
    std::string DiskOwnedBy(const std::string &owner, uint32_t *lun)
    {
        // Joins the vlun's LUN number with the owner given in the default SAN's description of
        // array 0. If no disk matches, the result is empty and *lun is left unset, so callers test
        // the name first.
        for (const std::string &name : vluns_) {
            const uint32_t l = VlunLun(name);
            for (const auto &d : sansim::san_default_desc().at("arrays").at(0).at("luns"))
                if (d.at("id").get<uint32_t>() == l && d.at("owner").get<std::string>() == owner) {
                    *lun = l;
                    return name;
                }
        }
        return "";
    }
    // Polls cond (real time; the driver's works run on their own threads) for up to ms.
    static bool WaitFor(const std::function<bool()> &cond, int ms = 30000)
    {
        // With the default of 30000 ms this makes 600 polls 50 ms apart and one last check after
        // them. The time cond itself takes is not counted, so a slow command can stretch the wait
        // well beyond ms.
        for (int waited = 0; waited < ms; waited += 50) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return cond();
    }
};

TEST_F(StateE2e, DegradeThresholdReachesTheDriver)
{
    // 600 lies inside the accepted range of 60 to 2592000 and must arrive in three places: the
    // configuration file, the driver's log and the operation log.
    Result r = Admin({"set", "tod_time=600"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(Cfg(), HasSubstr("<tod_time>600</tod_time>"));
    EXPECT_TRUE(WaitLog("reliability cfg [tod_time] changed to [600]", 1));
    // Snapshots taken after the accepted value; the refused command below must leave both files
    // exactly as they are here.
    const std::string cfg = Cfg();
    const std::string oper = OperLog();
    EXPECT_THAT(oper, HasSubstr("[set tod_time=600]"));
    // 59 is one below the lower bound, so the command must stop before it stores or logs anything
    // or reaches the driver.
    r = Admin({"set", "tod_time=59"});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("time is in the range 60-2592000"));
    EXPECT_EQ(Cfg(), cfg);
    EXPECT_EQ(OperLog(), oper);
    EXPECT_EQ(LogCount("reliability cfg [tod_time] changed to [59]"), 0);
}

// Disabling one physical path shows in the driver while I/O goes on; disabling the paths one by
// one ends at the last usable one, which the driver keeps.
TEST_F(StateE2e, PathStateDisableUntilTheLastPath)
{
    std::vector<PhyPath> paths = PhyPaths();
    ASSERT_EQ(paths.size(), 8u);
    const uint32_t first = paths[0].id;
    Result r = Admin({"set", "pathstate=disable", "path_id=" + std::to_string(first)});
    EXPECT_EQ(r.out, kOk + kRestart);
    EXPECT_EQ(r.status, 0);
    paths = PhyPaths();
    ASSERT_FALSE(paths.empty());
    // Index 0 is the disabled path only as long as the driver lists its paths in the same order as
    // before.
    EXPECT_EQ(paths[0].enable, 0u);
    EXPECT_EQ(paths[0].state, "Disable");
    uint32_t lun = 0;
    const std::string disk = DiskOwnedBy("A", &lun);
    ASSERT_FALSE(disk.empty());
    auto writes = WritesByController(disk, lun, 64);
    // The sum over both controllers is what counts: the test asks that writes still get through,
    // not which controller carries them.
    EXPECT_GT(writes["A"] + writes["B"], 0u);

    std::string refused;
    uint32_t refusedId = 0;
    // Starts at 1 because path 0 is already disabled, and stops at the first refusal. If no path
    // were refused, refused would stay empty and the comparison below would fail.
    for (size_t i = 1; i < paths.size() && refused.empty(); ++i) {
        r = Admin({"set", "pathstate=disable", "path_id=" + std::to_string(paths[i].id)});
        if (r.status != 0) {
            refused = r.out;
            refusedId = paths[i].id;
        }
    }
    EXPECT_EQ(refused, "Disable path {" + std::to_string(refusedId) +
                           "} failed.\nPlease ensure that it has an available backup path to keep the continuity "
                           "of application.\n");
    // The path that the driver refused to disable must still carry the vlun's writes.
    writes = WritesByController(disk, lun, 64);
    EXPECT_GT(writes["A"] + writes["B"], 0u);
    r = Admin({"set", "pathstate=enable", "path_id=" + std::to_string(first)});
    EXPECT_EQ(r.out, kOk);
}

// A disabled controller carries no I/O until it is enabled again.
TEST_F(StateE2e, TpgStateMovesIoToTheOtherController)
{
    uint32_t lun = 0;
    // The LUN has to belong to B: the writes seen on B at first give the zero after the disable
    // its meaning.
    const std::string disk = DiskOwnedBy("B", &lun);
    ASSERT_FALSE(disk.empty());
    auto writes = WritesByController(disk, lun, 64);
    EXPECT_GT(writes["B"], 0u);
    Result r = Admin({"set", "tpgstate=disable", "array_id=0", "tpg_id=B"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    writes = WritesByController(disk, lun, 64);
    // With B disabled none of the 64 writes may reach it, although it owns the LUN; A has to take
    // them over.
    EXPECT_EQ(writes["B"], 0u);
    EXPECT_GT(writes["A"], 0u);
    // The last controller stays.
    r = Admin({"set", "tpgstate=disable", "array_id=0", "tpg_id=A"});
    // B is already disabled here, so A is the last controller and the driver must refuse.
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Disable controller {A} of array {0} failed.\n"));
    r = Admin({"set", "tpgstate=enable", "array_id=0", "tpg_id=B"});
    EXPECT_EQ(r.out, kOk);
    // The I/O may need time to return to the owner, so each poll sends another 64 writes and looks
    // for some of them on B.
    EXPECT_TRUE(WaitFor([&] { return WritesByController(disk, lun, 64)["B"] > 0; }));
    EXPECT_THAT(OperLog(), HasSubstr("[set tpgstate=disable array_id=0 tpg_id=B]"));
}

TEST_F(StateE2e, CheckStatusWhileALinkIsDown)
{
    // The check must pass while all links are up, or the fault found below could not be put down
    // to the link.
    Result r = Admin({"check", "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Checking path status:\nPass\n"));
    std::string err;
    ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
    // The driver needs time to notice the lost link. r keeps the output of the last poll for the
    // checks that follow.
    EXPECT_TRUE(WaitFor([&] {
        r = Admin({"check", "status"});
        return r.out.find("Path down") != std::string::npos;
    })) << r.out;
    // A fault that was found is part of the report and not an error of the command, so the status
    // stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Major        2102354VXS10N7000001     Path down"));
    // Puts the link back before the fixture is torn down.
    ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
}

// A physical path left high-latency degraded (its recovery time far off) after its link's latency
// fault was cleared is set back to normal by hand.
class PhyPathNormalE2e : public StateE2e {
 protected:
    void SetUp() override
    {
        // Calls the base of StateE2e directly, because StateE2e::SetUp would build the road on the
        // default SAN before the capability could be changed.
        E2eRoad::SetUp();
        nlohmann::json san = sansim::san_default_desc();
        san["arrays"][0]["capability"] = 0x10;  // the array reports high latency
        ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
    }
    void Step(uint64_t seconds)
    {
        // Moves the clock one second at a time with a real pause of 3 ms after each, so the
        // driver's threads get to run in between. Step(10) takes at least 30 ms of real time.
        for (uint64_t i = 0; i < seconds; ++i) {
            kh::clock_step_ns(1000000000ULL);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
};

TEST_F(PhyPathNormalE2e, DegradedPathBackToNormal)
{
    // A recovery time of 2592000 s is 30 days, far more than the test steps through, so only the
    // command at the end can bring the path back.
    for (const char *word : {"hld_recovery_time=2592000", "hld_threshold=100"})
        ASSERT_EQ(Admin({"set", word}).out, kOk) << word;
    // From here driver time moves only through Step, so the time the path needs to degrade is
    // counted in steps and not in the speed of the machine.
    kh::clock_set_factor(0);
    ASSERT_EQ(Admin({"set", "hld_time=60"}).out, kOk);
    ASSERT_TRUE(WaitLog("reliability cfg [hld_time] changed to [60]", 1));
    kh::BlockDevice *bdev = Open(vluns_.at(0));
    ASSERT_NE(bdev, nullptr);
    const uint32_t lun = VlunLun(vluns_.at(0));
    std::vector<char> buf(4096);
    // Resetting the counters first makes them show only the 64 reads below.
    sansim::san_counters_reset();
    // Each read is 4096 bytes, or 8 sectors of 512, so read i starts at sector i * 8 and the reads
    // lie one after another.
    for (uint64_t i = 0; i < 64; ++i) ASSERT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, i * 8, buf.data(), buf.size()), 0);
    std::string link;
    uint64_t most = 0;
    for (const auto &d : LunDevices(lun)) {
        // 0x02 is the NVMe read command. The device with the most reads names the link to slow
        // down, since a fault on an idle link would delay nothing; on a tie the first one stays.
        const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
        if (link.empty() || n > most) {
            link = d.link;
            most = n;
        }
    }
    std::string err;
    // Each request on the link now takes 500000 us, half a second of driver time.
    ASSERT_EQ(sansim::san_fault_set("link", link, {{"latency_us", 500000}}, &err), 0) << err;
    std::atomic<bool> stop{false}, done{false};
    // The reads need their own thread: a delayed one returns only when the clock moves, and this
    // thread is the one that steps it. Their results do not matter, only that I/O keeps arriving.
    std::thread reader([&] {
        std::vector<char> b(4096);
        for (uint64_t i = 0; !stop.load(); ++i) (void)kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, (i % 64) * 8, b.data(), b.size());
        done = true;
    });
    // Gives up after 190 steps of one second: three periods of the 60 s set as hld_time and 10 s
    // to spare.
    for (uint64_t s = 0; s < 3 * 60 + 10 && LogCount("Physical path becomes highlatency degrade") == 0; ++s) Step(1);
    EXPECT_GE(LogCount("Physical path becomes highlatency degrade"), 1);
    // The fault goes before the reader stops, so that reads issued from now on are no longer
    // delayed.
    ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
    stop = true;
    // A read held by the latency ends once the clock passes it.
    for (int i = 0; i < 100 && !done.load(); ++i) Step(1);
    // Joining without the steps above could block on a read that waits for the clock. The device
    // is closed only afterwards, because the reader uses it until its last read ends.
    reader.join();
    Close(bdev);

    // UINT32_MAX stands for no path found; the assertion after the loop stops the test before it
    // could be sent as an id.
    uint32_t degraded = UINT32_MAX;
    for (const PhyPath &p : PhyPaths())
        if (p.state != "Normal") degraded = p.id;
    ASSERT_NE(degraded, UINT32_MAX);
    // The command asks first, and "y\n" answers it; the expected output therefore ends with the
    // prompt followed by the success line.
    const Result r = Admin({"set", "phypathnormal", "path_id=" + std::to_string(degraded)}, "y\n");
    EXPECT_THAT(r.out, ::testing::EndsWith("[y,n]: \n" + std::string(kOk)));
    EXPECT_EQ(r.status, 0);
    for (const PhyPath &p : PhyPaths()) {
        if (p.id == degraded) {
            EXPECT_EQ(p.state, "Normal");
        }
    }
    EXPECT_THAT(OperLog(), HasSubstr("[set phypathnormal path_id=" + std::to_string(degraded) + "]"));
}

// The controller commands on SAN variants: an array of interface version 2.2 (controllers by
// engine and letter), a controller reached only through shared cards, and a QGW array.
class SanVariantE2e : public StateE2e {
 protected:
    // Builds no road, since each test changes the SAN description first and then calls Build.
    void SetUp() override { E2eRoad::SetUp(); }
    void Build(nlohmann::json san)
    {
        // The assertion leaves only Build itself, which is why the tests wrap their call in
        // ASSERT_NO_FATAL_FAILURE as well.
        ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
    }
    // Lets the SCSI array of this product be taken over.
    void TakeOverScsi(const std::string &product) const
    {
        // Edits the configuration and its backup alike, so the two agree. The test calls this
        // before Build, so the settings are in place when the SAN is attached.
        for (const char *path : {"/etc/vx_plus.conf", "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
            std::string conf = Read(path);
            const std::string off = "takeover_scsi_device = \"0\"";
            const size_t at = conf.find(off);
            if (at != std::string::npos) conf.replace(at, off.size(), "takeover_scsi_device = \"1\"");
            // Besides the switch the product gets a rule of its own: for QGW4100 the line starts
            // with ruler_name = "Ruler_VARNEX_QGW4100".
            conf += "ruler_name = \"Ruler_VARNEX_" + product + "\", vendor_id = \"VARNEX\", product_id = \"" + product +
                    "\", driver = \"kq-default\";\n";
            std::ofstream(root_ + path, std::ios::trunc) << conf;
        }
    }
};

TEST_F(SanVariantE2e, Version22NamesControllersByEngineAndLetter)
{
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["version"] = "2.2";
    ASSERT_NO_FATAL_FAILURE(Build(san));
    // Its controllers come in pairs: B is "0B", not its reported name.
    Result r = Admin({"set", "tpgstate=disable", "array_id=0", "tpg_id=B"});
    EXPECT_EQ(r.out, "The controller whose ID is B does not exist.\n");
    EXPECT_NE(r.status, 0);
    r = Admin({"set", "tpgstate=disable", "array_id=0", "tpg_id=0B"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    r = Admin({"set", "tpgstate=enable", "array_id=0", "tpg_id=0B"});
    EXPECT_EQ(r.out, kOk);
    // This is the refused command, as the accepted ones were given tpg_id=0B: a controller that is
    // not found is still logged.
    EXPECT_THAT(OperLog(), HasSubstr("[set tpgstate=disable array_id=0 tpg_id=B]"));
}

TEST_F(SanVariantE2e, ControllerOnlyOnSharedCardsDoesNotExist)
{
    nlohmann::json san = sansim::san_default_desc();
    // Marks every port of B as shared, so B stays in the SAN but has no port of its own through
    // which it would count.
    for (auto &port : san["arrays"][0]["target_ports"])
        if (port["controller"] == "B") port["shared_card"] = true;
    ASSERT_NO_FATAL_FAILURE(Build(san));
    Result r = Admin({"set", "tpgstate=disable", "array_id=0", "tpg_id=B"});
    EXPECT_EQ(r.out, "The controller whose ID is B does not exist.\n");
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(OperLog(), HasSubstr("[set tpgstate=disable array_id=0 tpg_id=B]"));
}

TEST_F(SanVariantE2e, RemoteControllerOfAQgwArray)
{
    nlohmann::json san = sansim::san_default_desc();
    // Three values change together: the product makes the array a QGW, and its protocol becomes
    // SCSI, which is why TakeOverScsi has to come before Build.
    san["arrays"][0]["product"] = "QGW4100";
    san["arrays"][0]["version"] = "2.3";
    san["arrays"][0]["protocol"] = "scsi";
    TakeOverScsi("QGW4100");
    ASSERT_NO_FATAL_FAILURE(Build(san));
    Result r = Admin({"set", "remote_controller", "array_id=0", "tpg_id=1"}, "y\n");
    EXPECT_THAT(r.out, ::testing::EndsWith(kOk));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(Cfg(), HasSubstr("<qgw_remote>1</qgw_remote>"));
    // No answer is passed in and the output is the message alone: an unknown tpg is refused before
    // the command asks anything.
    r = Admin({"set", "remote_controller", "array_id=0", "tpg_id=5"});
    EXPECT_EQ(r.out, "The array tpg whose ID is 5 does not exist.\n");
    // The extra word "local" undoes the setting, and the value 1 must be gone from the
    // configuration.
    r = Admin({"set", "remote_controller", "array_id=0", "tpg_id=1", "local"}, "y\n");
    EXPECT_THAT(r.out, ::testing::EndsWith(kOk));
    EXPECT_THAT(Cfg(), ::testing::Not(HasSubstr("<qgw_remote>1</qgw_remote>")));
}

TEST_F(SanVariantE2e, DefaultArrayIsNotQgw)
{
    ASSERT_NO_FATAL_FAILURE(Build(sansim::san_default_desc()));
    // The kind of array is checked before any prompt, so the output is just the refusal.
    const Result r = Admin({"set", "remote_controller", "array_id=0", "tpg_id=1"});
    EXPECT_EQ(r.out, "The disk array whose ID is 0 is not QGW, you can't excute the operation.\n");
    EXPECT_NE(r.status, 0);
}

// A TwinSite pair (LUN 1 of array0 and of array1, vlun 0): the priority working mode keeps the
// vlun's I/O on the primary array, balance spreads it over both.
class TwinSiteE2e : public StateE2e {
 protected:
    void SetUp() override
    {
        E2eRoad::SetUp();
        const nlohmann::json san = PairedSan("twin");
        ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<vxcfg><common/><array/><lun/></vxcfg>";
    }
    // Writes through the pair's disk; the writes each array's devices of LUN 1 carried.
    std::map<std::string, uint64_t> WritesByArray(int n)
    {
        sansim::san_counters_reset();
        kh::BlockDevice *v = Open(vluns_.at(0));
        // On an empty map the callers' lookups give 0, so their checks for writes above zero fail
        // as they should.
        if (v == nullptr) return {};
        void *buf = std::aligned_alloc(4096, 4096);
        std::memset(buf, 0x5a, 4096);
        // Write i goes to sector 8 * i, so the fourth starts at sector 24, byte 12288.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 8 * static_cast<uint64_t>(i), buf, 4096), 0);
        std::free(buf);
        Close(v);
        // Both arrays start at 0, so one that carried nothing still has an entry.
        std::map<std::string, uint64_t> out = {{"array0", 0}, {"array1", 0}};
        // The pair is LUN 1 on both arrays, so the counts of other LUNs are left out. 0x01 is the
        // NVMe write command.
        for (const auto &d : sansim::san_devices())
            if (d.lun == 1) out[d.array] += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
        return out;
    }
};

TEST_F(TwinSiteE2e, PriorityKeepsIoOnThePrimaryArray)
{
    // Both members with all their paths.
    std::string detail;
    // Waits for 14 Normal lines, 2 members and 8 + 4 paths. With array1 only partly attached, the
    // writes could land elsewhere for reasons that have nothing to do with the working mode.
    ASSERT_TRUE(WaitFor([&] {
        detail = Admin({"show", "vlun", "id=0", "type=all"}).out;
        size_t n = 0;
        for (size_t at = detail.find(" : Normal\n"); at != std::string::npos; at = detail.find(" : Normal\n", at + 1)) ++n;
        return n == 2 + 8 + 4;
    }, 60000)) << detail;
    // Array 1 is made the primary, and all 64 writes must then go to array1 and none to array0.
    Result r = Admin({"set", "twinsite", "workingmode=priority", "primary_array_id=1", "vlun_id=0"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    auto writes = WritesByArray(64);
    EXPECT_GT(writes["array1"], 0u);
    EXPECT_EQ(writes["array0"], 0u);
    r = Admin({"set", "twinsite", "workingmode=balance", "primary_array_id=1", "vlun_id=0"});
    EXPECT_EQ(r.out, kOk);
    // Each poll sends 64 new writes with fresh counters, so both arrays must have carried some
    // within the same round.
    EXPECT_TRUE(WaitFor([&] {
        writes = WritesByArray(64);
        return writes["array0"] > 0 && writes["array1"] > 0;
    }, 10000));
    EXPECT_THAT(Cfg(), HasSubstr("<tw_mode>balance</tw_mode>"));
}

}  // namespace
}  // namespace admintest

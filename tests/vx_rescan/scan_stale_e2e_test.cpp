// vxRescan_plus end to end: khost runs a SCSI and an NVMe array as its own process, the test bed
// tool mirrors its disks into a umockdev test bed, and the tool runs under the umockdev preload
// against both. One LUN is masked from a host port (removed), one LUN carries another volume
// (changed) and one target's link is down (no connect); with the test bed keeping the writes, the
// report, the "delete" files, the hosts' "scan" files and the calls of a recording nvme program
// are checked, silently and in mutual mode. With the writes handed to khost, the deleted disks go
// and the hosts' scans bring them back once their LUN is reported again.
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

extern char **environ;

namespace {

using nlohmann::json;

constexpr const char *kNewWwn = "6a0102030405060700001a0b0c0dbeef";

std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits up to two minutes for the condition.
bool Until(const std::function<bool()> &cond)
{
    for (int i = 0; i < 1200; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

bool WaitFile(const std::string &path, const std::string &text)
{
    return Until([&] { return Read(path).find(text) != std::string::npos; });
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

json San()
{
    json scsi = {{"name", "arr"}, {"vendor", "VARNEX"}, {"product", "VX5600"}, {"serial", "2102354VXS10N7000011"},
                 {"wwn", "2100b0a1c2d30011"}, {"version", "2.19"}, {"protocol", "scsi"},
                 {"controllers", {{{"name", "A"}, {"tpg", 0}}}},
                 {"target_ports", {{{"name", "t0"}, {"wwn", "2100b0a1c2d300a0"}, {"controller", "A"}, {"id", 0}},
                                   {{"name", "t1"}, {"wwn", "2100b0a1c2d300a1"}, {"controller", "A"}, {"id", 1}}}}};
    for (int id = 1; id <= 4; ++id) {
        scsi["luns"].push_back({{"id", id}, {"capacity", "16M"}, {"owner", "A"}, {"work", "A"},
                                {"wwn", "6a0102030405060700001a0b0c0d000" + std::to_string(id)}});
    }
    json nvme = {{"name", "nv"}, {"vendor", "VARNEX"}, {"product", "VX5600"}, {"serial", "2102354VXS10N7000012"},
                 {"wwn", "2100b0a1c2d30012"}, {"version", "2.19"}, {"protocol", "nvme"},
                 {"controllers", {{{"name", "A"}, {"tpg", 0}}}},
                 {"target_ports", {{{"name", "n0"}, {"wwn", "2100b0a1c2d300b0"}, {"controller", "A"}, {"id", 0}}}},
                 {"luns", {{{"id", 1}, {"capacity", "16M"}, {"owner", "A"}, {"work", "A"}}}}};
    return {{"dev_loss_tmo", 3600},
            {"host_ports", {{{"name", "hp0"}, {"wwn", "1000000000000001"}}, {{"name", "hp1"}, {"wwn", "1000000000000002"}}}},
            {"arrays", {scsi, nvme}},
            {"links", "all"}};
}

struct ScsiDisk {
    unsigned h, c, t, l;
    std::string link;
    std::string Hctl() const { return std::to_string(h) + ":" + std::to_string(c) + ":" + std::to_string(t) + ":" + std::to_string(l); }
};

// khost with the SAN above, the test bed tool following it, and the rescan tool under the test bed.
class RescanBed : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vx_rescan_e2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        namespace fs = std::filesystem;
        for (const char *d : {"/etc", "/opt/Varnex_NVMe/log", "/run", "/usr/sbin"}) fs::create_directories(root_ + d);
        fs::copy_file(CONF_TEMPLATE, root_ + "/etc/vx_plus.conf");
        std::ofstream(root_ + "/san.json") << San().dump();
        // The host's nvme program: records its words.
        std::ofstream(root_ + "/usr/sbin/nvme") << "#!/bin/sh\necho \"$@\" >> " << root_ << "/nvme.calls\n";
        fs::permissions(root_ + "/usr/sbin/nvme", fs::perms::owner_all);

        khost_ = Spawn({KHOST_BIN, "--root", root_, "--san", root_ + "/san.json"}, root_ + "/khost.out");
        ASSERT_TRUE(WaitFile(root_ + "/khost.out", "khost: ready")) << Read(root_ + "/khost.out");
    }

    // The SCSI disks khost has now, in the order udev lists them (by sys path, here the numeric
    // order).
    std::vector<ScsiDisk> ScsiDisks() const
    {
        std::vector<ScsiDisk> out;
        const json show = json::parse(Ctl({"json", R"({"cmd":"san","op":"show"})"}), nullptr, false);
        EXPECT_FALSE(show.is_discarded());
        if (show.is_discarded()) return out;
        for (const json &d : show["san"]["devices"]) {
            if (d.value("protocol", "") != "scsi") continue;
            ScsiDisk disk{};
            EXPECT_EQ(sscanf(d.value("hctl", "").c_str(), "%u:%u:%u:%u", &disk.h, &disk.c, &disk.t, &disk.l), 4);
            disk.link = d.value("link", "");
            out.push_back(disk);
        }
        std::sort(out.begin(), out.end(), [](const ScsiDisk &a, const ScsiDisk &b) {
            return std::tie(a.h, a.c, a.t, a.l) < std::tie(b.h, b.c, b.t, b.l);
        });
        return out;
    }

    void StartTestbed(const std::vector<std::string> &options)
    {
        std::vector<std::string> words = {TESTBED_BIN, "--root", root_};
        words.insert(words.end(), options.begin(), options.end());
        testbed_ = Spawn(words, root_ + "/testbed.out");
        ASSERT_TRUE(WaitFile(root_ + "/testbed.out", "UMOCKDEV_DIR=")) << Read(root_ + "/testbed.out");
        std::smatch m;
        const std::string out = Read(root_ + "/testbed.out");
        ASSERT_TRUE(std::regex_search(out, m, std::regex("UMOCKDEV_DIR=(\\S+)")));
        bed_ = m[1].str();
    }

    void TearDown() override
    {
        for (pid_t *pid : {&testbed_, &khost_}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitpid(*pid, nullptr, 0);
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    pid_t Spawn(std::vector<std::string> words, const std::string &out) const
    {
        std::vector<std::string> env = {"VARNEX_ROOT=" + root_};
        for (char **e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "UMOCKDEV_DIR=", 13) != 0 &&
                strncmp(*e, "VARNEX_ROOT=", 12) != 0) {
                env.emplace_back(*e);
            }
        }
        std::vector<char *> argv, envp;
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

    // khostctl's output ("" for a plain success).
    std::string Ctl(const std::vector<std::string> &args) const
    {
        std::vector<std::string> words = {KHOSTCTL_BIN, "--root", root_};
        words.insert(words.end(), args.begin(), args.end());
        const testproc::Result r = testproc::RunCommand(words, root_);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }

    // The tool under the preload, with the recording nvme program first on the search path.
    testproc::Result Rescan(const std::vector<std::string> &args, const std::string &input = "") const
    {
        std::vector<std::string> words = {RESCAN_BIN};
        words.insert(words.end(), args.begin(), args.end());
        return testproc::RunCommand(words, root_, input,
                                    {"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + bed_,
                                     "PATH=/usr/sbin:/usr/bin:/bin"});
    }

    std::string DevDir(const ScsiDisk &d) const
    {
        return bed_ + "/sys/devices/host" + std::to_string(d.h) + "/target" + std::to_string(d.h) + ":" +
               std::to_string(d.c) + ":" + std::to_string(d.t) + "/" + d.Hctl();
    }
    std::string TakeNvmeCalls() const
    {
        const std::string calls = Read(root_ + "/nvme.calls");
        std::filesystem::remove(root_ + "/nvme.calls");
        return calls;
    }

    std::string root_, bed_;
    pid_t khost_ = -1, testbed_ = -1;
};

// The faults above, and a test bed that keeps what is written: every run finds the same disks.
class StaleDisks : public RescanBed {
 protected:
    void SetUp() override
    {
        RescanBed::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Ctl({"san", "link", "hp0-t1", "down"}), "");
        ASSERT_EQ(Ctl({"san", "lun", "arr:2", "unmap", "hp0"}), "");
        const json wwn = {{"cmd", "san"}, {"op", "lun-wwn"}, {"array", "arr"}, {"lun", 3}, {"wwn", kNewWwn}};
        ASSERT_NE(Ctl({"json", wwn.dump()}).find("true"), std::string::npos);
        disks_ = ScsiDisks();
        ASSERT_EQ(disks_.size(), 16u);
        StartTestbed({"--keep-writes"});
    }

    // The disks whose "delete" holds "1"; every "delete" is emptied again.
    std::vector<std::string> Deleted() const
    {
        std::vector<std::string> out;
        for (const ScsiDisk &d : disks_) {
            const std::string text = Read(DevDir(d) + "/delete");
            EXPECT_TRUE(text.empty() || text == "1") << d.Hctl() << ": " << text;
            if (text == "1") out.push_back(d.Hctl());
            std::ofstream(DevDir(d) + "/delete", std::ios::trunc).flush();
        }
        return out;
    }

    std::vector<ScsiDisk> disks_;
};

TEST_F(StaleDisks, ReportDeletionAndRescans)
{
    // What the faults make of the 16 disks (4 LUNs over 4 links).
    std::string noConnect, removed, changed, deletes;
    std::vector<std::string> stale;
    int removedCount = 0, changedCount = 0;
    unsigned noConnectTarget = ~0u, noConnectHost = ~0u;
    for (const ScsiDisk &d : disks_) {
        if (d.link == "hp0-t1") {
            noConnectHost = d.h;
            noConnectTarget = d.t;
            noConnect += "    " + d.Hctl() + "\n";
        } else if (d.link == "hp0-t0" && d.l == 2) {
            removed += "    " + d.Hctl() + "\n";
            ++removedCount;
        } else if (d.l == 3) {
            changed += "    " + d.Hctl() + " [6a0102030405060700001a0b0c0d0003 -> " + kNewWwn + "]\n";
            ++changedCount;
        } else {
            continue;
        }
        stale.push_back(d.Hctl());
        deletes += "    delete " + d.Hctl() + " success.\n";
    }
    ASSERT_EQ(removedCount, 1);
    ASSERT_EQ(changedCount, 3);
    const std::string report = "scsi session(" + std::to_string(noConnectHost) + ":0:" + std::to_string(noConnectTarget) +
                               ") is no connect, include below scsi disk:\n" + noConnect +
                               "there are many scsi disk removed, include below 1 scsi disk:\n" + removed +
                               "there are many scsi disk changed, include below 3 scsi disk:\n" + changed;
    const std::string scans = "start scan scsi host......\n    scan host0 success.\n    scan host1 success.\nend scan scsi host.\n"
                              "start scan nvme ctrl......\n    scan nvme0 success.\n    scan nvme1 success.\nend scan nvme ctrl.\n";
    const std::string question = "If you want delete all map view changed scsi disk, please input [yes], or input [no]:";
    const std::string retry = "Error: Invalid input!\nRetry input [yes|no]: ";
    const std::string deleting = "delete all map view changed scsi disk:\n" + deletes;

    // A disk whose recorded identifier has upper-case digits is still the same volume.
    for (const ScsiDisk &d : disks_) {
        if (d.link == "hp1-t0" && d.l == 1) {
            std::ofstream(DevDir(d) + "/wwid", std::ios::trunc) << "naa.6A0102030405060700001A0B0C0D0001\n";
        }
    }

    testproc::Result r = Rescan({});
    EXPECT_EQ(r.out, "vxRescan_plus start...\n" + report + deleting + scans + "vxRescan_plus end.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Deleted(), stale);
    for (unsigned h : {0u, 1u}) {
        const std::string scan = bed_ + "/sys/devices/host" + std::to_string(h) + "/scsi_host/host" + std::to_string(h) + "/scan";
        EXPECT_EQ(Read(scan), "- - -") << scan;
        std::ofstream(scan, std::ios::trunc).flush();
    }
    EXPECT_EQ(TakeNvmeCalls(), "ns-rescan /dev/nvme0\nns-rescan /dev/nvme1\n");

    // Mutual mode: one answer for all, exactly one of the listed words.
    const struct {
        const char *input;
        int retries;
        bool deletes;
    } answers[] = {
        {"y\n", 0, true}, {"N\n", 0, false}, {"Yes\ny\n", 1, true}, {" yes\nno\n", 1, false}, {"", 0, false},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(testing::PrintToString(a.input));
        r = Rescan({"-m"}, a.input);
        std::string expect = "vxRescan_plus start...\n" + report + question;
        for (int i = 0; i < a.retries; ++i) expect += retry;
        expect += (a.deletes ? deleting : "") + scans + "vxRescan_plus end.\n";
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Deleted(), a.deletes ? stale : std::vector<std::string>{});
        EXPECT_EQ(TakeNvmeCalls(), "ns-rescan /dev/nvme0\nns-rescan /dev/nvme1\n");
    }

    // Only the rescans with the nocheck option.
    r = Rescan({"--nocheck", "-m"});
    EXPECT_EQ(r.out, "vxRescan_plus start...\n" + scans + "vxRescan_plus end.\n");
    EXPECT_TRUE(Deleted().empty());

    // A deletion the kernel refuses prints its fail line; the disks after it are still deleted.
    const auto refused = std::find_if(disks_.begin(), disks_.end(), [&](const ScsiDisk &d) { return d.Hctl() == stale[0]; });
    ASSERT_NE(refused, disks_.end());
    std::filesystem::remove(DevDir(*refused) + "/delete");
    std::filesystem::create_directory(DevDir(*refused) + "/delete");  // the write cannot even open it
    std::string refusedDeleting = deleting;
    const std::string line = "    delete " + stale[0] + " success.\n";
    refusedDeleting.replace(refusedDeleting.find(line), line.size(), "    delete " + stale[0] + " fail.\n");
    r = Rescan({});
    EXPECT_EQ(r.out, "vxRescan_plus start...\n" + report + refusedDeleting + scans + "vxRescan_plus end.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Deleted(), std::vector<std::string>(stale.begin() + 1, stale.end()));
}

// The test bed hands the writes to khost, as the kernel takes them.
class HostActs : public RescanBed {
 protected:
    void SetUp() override
    {
        RescanBed::SetUp();
        if (HasFatalFailure()) return;
        StartTestbed({});
    }

    // The generic node khost gives each SCSI device now, by H:C:T:L.
    std::map<std::string, std::string> KhostGeneric() const
    {
        std::map<std::string, std::string> out;
        const json list = json::parse(Ctl({"json", R"({"cmd":"disks"})"}), nullptr, false);
        if (list.is_discarded()) return out;
        for (const json &d : list.value("disks", json::array())) {
            if (d.contains("parent") && d["parent"].value("kind", "") == "scsi") {
                out[d["parent"].value("name", "")] = d.value("generic", "");
            }
        }
        return out;
    }
    // khost has the device with its generic node, and the test bed shows it linked to that node.
    bool Present(const ScsiDisk &d) const
    {
        const auto generic = KhostGeneric();
        const auto it = generic.find(d.Hctl());
        if (it == generic.end() || !std::filesystem::exists(root_ + "/dev/" + it->second)) return false;
        std::error_code ec;
        return std::filesystem::read_symlink(DevDir(d) + "/generic", ec).string() == "scsi_generic/" + it->second;
    }
    bool Gone(const ScsiDisk &d, const std::string &sg) const
    {
        return KhostGeneric().count(d.Hctl()) == 0 && !std::filesystem::exists(root_ + "/dev/" + sg) &&
               !std::filesystem::exists(DevDir(d));
    }
    size_t TestbedSaid(const std::string &line) const { return Count(Read(root_ + "/testbed.out"), line + "\n"); }
};

// A LUN masked from a host port: the rescan deletes its disks there and they really go (from
// khost with their generic nodes, and from the test bed after their remove uevents); while it stays
// masked the hosts' scans find nothing, and once it is shown again a scan of one address brings
// that disk back and the rescan's own scan the other. Disks that came back are sound.
TEST_F(HostActs, DeletedDisksGoAndAScanBringsThemBack)
{
    std::vector<ScsiDisk> lun2;
    for (const ScsiDisk &d : ScsiDisks()) {
        if (d.link.rfind("hp0-", 0) == 0 && d.l == 2) lun2.push_back(d);
    }
    ASSERT_EQ(lun2.size(), 2u);
    const auto generic = KhostGeneric();
    std::string removed, deletes;
    for (const ScsiDisk &d : lun2) {
        ASSERT_TRUE(Present(d)) << d.Hctl();
        removed += "    " + d.Hctl() + "\n";
        deletes += "    delete " + d.Hctl() + " success.\n";
    }
    const std::string scans = "start scan scsi host......\n    scan host0 success.\n    scan host1 success.\nend scan scsi host.\n"
                              "start scan nvme ctrl......\n    scan nvme0 success.\n    scan nvme1 success.\nend scan nvme ctrl.\n";
    const std::string clean = "vxRescan_plus start...\n" + scans + "vxRescan_plus end.\n";

    ASSERT_EQ(Ctl({"san", "lun", "arr:2", "unmap", "hp0"}), "");
    testproc::Result r = Rescan({});
    EXPECT_EQ(r.out, "vxRescan_plus start...\nthere are many scsi disk removed, include below 2 scsi disk:\n" + removed +
                         "delete all map view changed scsi disk:\n" + deletes + scans + "vxRescan_plus end.\n");
    for (const ScsiDisk &d : lun2) {
        ASSERT_TRUE(Until([&] { return Gone(d, generic.at(d.Hctl())); })) << d.Hctl() << "\n" << Read(root_ + "/testbed.out");
    }
    EXPECT_TRUE(Until([&] { return TestbedSaid("scan host0 - - -: 0 added") == 1; })) << Read(root_ + "/testbed.out");
    EXPECT_EQ(Count(Read(root_ + "/testbed.out"), "\nremove sd"), 2u);

    // Still masked: nothing stale is left and the scans find nothing.
    r = Rescan({});
    EXPECT_EQ(r.out, clean);
    EXPECT_TRUE(Until([&] { return TestbedSaid("scan host0 - - -: 0 added") == 2; })) << Read(root_ + "/testbed.out");
    for (const ScsiDisk &d : lun2) EXPECT_EQ(KhostGeneric().count(d.Hctl()), 0u) << d.Hctl();

    // Shown again: a scan of one address, as the kernel takes "C T L", brings back that disk only;
    // a scan the kernel would refuse does nothing.
    ASSERT_EQ(Ctl({"san", "lun", "arr:2", "map", "hp0"}), "");
    const std::string hostScan = bed_ + "/sys/devices/host0/scsi_host/host0/scan";
    std::ofstream(hostScan) << "0 0";
    EXPECT_TRUE(Until([&] { return TestbedSaid("scan host0: invalid \"0 0\"") == 1; })) << Read(root_ + "/testbed.out");
    const std::string address = "0 " + std::to_string(lun2[1].t) + " 2";
    std::ofstream(hostScan) << address;
    EXPECT_TRUE(Until([&] { return TestbedSaid("scan host0 " + address + ": 1 added") == 1; })) << Read(root_ + "/testbed.out");
    EXPECT_TRUE(Until([&] { return Present(lun2[1]); })) << lun2[1].Hctl();
    EXPECT_EQ(KhostGeneric().count(lun2[0].Hctl()), 0u);

    // The rescan finds nothing stale and its own scan brings back the other.
    r = Rescan({});
    EXPECT_EQ(r.out, clean);
    EXPECT_TRUE(Until([&] { return Present(lun2[0]); })) << lun2[0].Hctl();
    r = Rescan({});
    EXPECT_EQ(r.out, clean);
}

}  // namespace

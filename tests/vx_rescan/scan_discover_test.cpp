// vxRescan_plus discovery on small umockdev test beds: SCSI hosts, NVMe-over-Fabrics controllers
// and supported SCSI disks grouped by target, each edge case of a device that is left out.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scan.h"
#include "tool_log_lines.h"
#include "udev_env.h"
#include "util_log.h"
#include "util_rule_reader.h"

namespace {

// Builds a sysfs tree on the test bed, runs the discovery functions over it and compares the
// global session, host and controller lists, together with the log, against the expected text.
// SetUp writes and loads the rule and initialises the three list heads; a test then adds devices
// and scans, in that order, since the scan fills the lists from what the bed holds at that moment.
// Host and AddDisk remember the paths they made, so disks of one host or target share a parent.
// TearDown empties the globals, which outlive the fixture.
constexpr const char *kRule =
    "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";
// 32 hex digits. The sysfs attribute carries them behind "naa.", while the disk list is expected
// to hold the digits alone.
constexpr const char *kWwid = "6a0102030405060700001a0b0c0d0e01";

// The defaults describe a disk that discovery keeps, so a test names just what differs. Tests fill
// it by position, so the order of the fields matters.
struct Disk {
    std::string hctl;
    // Padded with blanks to 8 characters, and the model to 16, the fixed widths of SCSI INQUIRY
    // data. The lists and log lines are expected to show both without the padding.
    std::string vendor = "VARNEX  ";
    std::string model = "VX5600          ";
    std::string wwid = std::string("naa.") + kWwid;
    std::string sg = "sg0";  // "" for no generic link
    bool sgNode = true;      // /dev/sgN exists under the root
};

class ScanDiscovery : public udevtest::Env {
 protected:
    void SetUp() override
    {
        udevtest::Env::SetUp();
        UTIL_LogResetForTest();
        UTIL_LogSetLocalTimeHook(udevcore::FixedLocalTime);
        ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_rescan_log.txt"), 1024);
        // The conf file has to be in place before UDEV_InitConfig loads the rules.
        WriteFile("/etc/vx_plus.conf", kRule);
        ASSERT_TRUE(UDEV_InitConfig());
        UIL_ListInit(&g_scanSessionList);
        UIL_ListInit(&g_scanHostList);
        UIL_ListInit(&g_scanNvmeCtrlList);
    }
    void TearDown() override
    {
        SCAN_FreeSessionList();
        SCAN_FreeHostList();
        SCAN_FreeNvmeCtrlList();
        UDEV_FreeProductList();
        UTIL_LogResetForTest();
        udevtest::Env::TearDown();
    }
    // A SCSI host as the kernel shows it: the host device and its scsi_host class device.
    std::string Host(int n)
    {
        const std::string name = "host" + std::to_string(n);
        // A reference into the map: the first call for a number finds an empty string and fills
        // it, later calls return the stored path and add no second device. A change of pci_
        // therefore has no effect on a host already made.
        std::string &path = hosts_[n];
        if (path.empty()) {
            path = tb_->Add("scsi", name, pci_, {}, {{"DEVTYPE", "scsi_host"}});
            tb_->Add("scsi_host", "scsi_host/" + name, path, {{"scan", ""}}, {});
        }
        return path;
    }
    // Adds one disk with its ancestors: "5:0:1:3" becomes /sys/devices/host5/target5:0:1/5:0:1:3
    // with scsi_disk/5:0:1:3 below it. It returns void because ASSERT_EQ can be used only in such
    // a function.
    void AddDisk(const Disk &d)
    {
        unsigned h = 0, c = 0, t = 0, l = 0;
        ASSERT_EQ(sscanf(d.hctl.c_str(), "%u:%u:%u:%u", &h, &c, &t, &l), 4);
        const std::string targetName = "target" + std::to_string(h) + ":" + std::to_string(c) + ":" + std::to_string(t);
        std::string &target = targets_[targetName];
        // LUNs of one target share this device; the host is asked for only when the target is new.
        if (target.empty()) target = tb_->Add("scsi", targetName, Host(static_cast<int>(h)), {}, {{"DEVTYPE", "scsi_target"}});
        // The wwid gets a trailing newline, as sysfs attributes usually end with one, so the
        // reader has to strip it before it checks the digits.
        const std::string dev = tb_->Add("scsi", d.hctl, target,
                                         {{"vendor", d.vendor}, {"model", d.model}, {"wwid", d.wwid + "\n"}, {"delete", ""}},
                                         {{"DEVTYPE", "scsi_device"}});
        tb_->Add("scsi_disk", "scsi_disk/" + d.hctl, dev, {}, {});
        if (!d.sg.empty()) {
            tb_->Add("scsi_generic", "scsi_generic/" + d.sg, dev, {}, {});
            // The link text is relative, "scsi_generic/sg0", and its last part is what leads to
            // /dev/sg0.
            std::filesystem::create_directory_symlink("scsi_generic/" + d.sg, tb_->Root() + dev + "/generic");
            if (d.sgNode) WriteFile("/dev/" + d.sg, "");
        }
    }
    // "LEVEL func: body" of the tool's log lines.
    std::vector<std::string> ToolLog() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        for (const udevcore::ToolLine &l : udevcore::ParseToolLog(ss.str())) {
            // A line from another module fails the test but is still collected, so the later
            // comparison shows it too.
            EXPECT_EQ(l.module, "SCAN");
            out.push_back(l.level + " " + l.func + ": " + l.body);
        }
        return out;
    }
    // Looks for one whole line, exact to the last character; other lines may stand around it. The
    // log is read anew at each call.
    bool LogHas(const std::string &line) const
    {
        const auto log = ToolLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // "H:C:T[H:C:T:L sgpath, ...]" per group, in list order.
    static std::vector<std::string> Groups()
    {
        std::vector<std::string> out;
        // The lists are circular: the walk ends when it is back at the head, so an empty list
        // gives no groups.
        for (SCAN_LIST_T *n = g_scanSessionList.next; n != &g_scanSessionList; n = n->next) {
            // The cast from node to session holds only while the list node is the first member of
            // the struct; the same goes for the disk, host and controller casts.
            auto *s = reinterpret_cast<SCAN_SESSION_T *>(n);
            std::string g = std::to_string(s->host) + ":" + std::to_string(s->channel) + ":" + std::to_string(s->target) + "[";
            for (SCAN_LIST_T *m = s->disks.next; m != &s->disks; m = m->next) {
                auto *d = reinterpret_cast<SCAN_DISK_T *>(m);
                g += std::to_string(d->lun) + " " + d->sgPath + " " + d->vendor + "/" + d->model + " " + d->wwid + ";";
            }
            out.push_back(g + "]");
        }
        return out;
    }

    std::map<int, std::string> hosts_;
    std::map<std::string, std::string> targets_;
    // Parent for hosts made from now on; "" puts them directly below /sys/devices.
    std::string pci_ = "";
};

TEST_F(ScanDiscovery, HostsAndFabricsControllersInEnumerationOrder)
{
    Host(0);
    Host(3);
    Host(12);
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvme3", "", {{"model", "VARNEX-VX5600"}}, {});
    // A bare "nvme" without a number is expected in the list, whereas letters after the prefix or
    // after the number get a name refused.
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvme", "", {}, {});
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvme4n1", "", {}, {});
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvme5c1", "", {}, {});
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvmex", "", {}, {});
    // A name of 63 characters is kept whole; a longer one is refused, never cut to another name.
    const std::string longest = "nvme" + std::string(59, '1'), tooLong = "nvme" + std::string(60, '2');
    // 4 + 59 = 63 characters here, 4 + 60 = 64 in the next one.
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/" + longest, "", {}, {});
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/" + tooLong, "", {}, {});
    // A controller below a PCI device has no nvme-fabrics/ctl part in its path, so it must be
    // logged and left out.
    const std::string pcie = tb_->Add("pci", "pci0000:00/0000:00:04.0", "", {}, {});
    tb_->Add("nvme", "nvme/nvme0", pcie, {}, {});
    SCAN_GetAllScanTargets();

    std::vector<std::string> hosts;
    for (SCAN_LIST_T *n = g_scanHostList.next; n != &g_scanHostList; n = n->next) {
        auto *h = reinterpret_cast<SCAN_HOST_T *>(n);
        hosts.push_back(std::to_string(h->hostNum) + " " + h->path);
    }
    // Host 12 comes before host 3 because the names are ordered as text, not as numbers.
    EXPECT_THAT(hosts, testing::ElementsAre("0 /sys/devices/host0/scsi_host/host0", "12 /sys/devices/host12/scsi_host/host12",
                                            "3 /sys/devices/host3/scsi_host/host3"));
    std::vector<std::string> ctrls;
    for (SCAN_LIST_T *n = g_scanNvmeCtrlList.next; n != &g_scanNvmeCtrlList; n = n->next) {
        ctrls.push_back(reinterpret_cast<SCAN_NVME_CTRL_T *>(n)->name);
    }
    // The matcher also fails on extra elements, so this proves that the refused names and the PCI
    // controller are absent. The order is left open.
    EXPECT_THAT(ctrls, testing::UnorderedElementsAre("nvme", "nvme3", longest));
    EXPECT_TRUE(LogHas("ERROR SCAN_CreateNvmeCtrl: strncpy_s ctrl failed by{" + tooLong + "}."));
    for (const char *bad : {"nvme4n1", "nvme5c1", "nvmex"}) {
        EXPECT_TRUE(LogHas(std::string("ERROR SCAN_CreateNvmeCtrl: get the ctrl{") + bad + "} is invalid.")) << bad;
    }
    EXPECT_TRUE(LogHas("ERROR SCAN_HandUdevNvmeHost: nvme strtok ctrl by path{/sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0} fail."));
}

TEST_F(ScanDiscovery, SupportedDisksAreGroupedByTargetAndTheRestLeftOut)
{
    // The four WWIDs each break one condition: 16, 31 and 33 digits have the wrong length, and the
    // last has 32 characters but ends in "g", which is no hex digit.
    const std::string naa16 = "naa.6a01020304050607";
    const std::string naa31 = std::string("naa.") + std::string(kWwid).substr(1);
    const std::string naa33 = std::string("naa.") + kWwid + "0";
    const std::string nonHex = std::string("naa.") + std::string(31, 'a') + "g";
    const struct {
        Disk disk;
        std::string logLine;  // the reason a disk is left out; "" for a kept disk
    } cases[] = {
        {{"5:0:1:3"}, ""},
        {{"5:0:1:4", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, "sg1"}, ""},
        {{"5:0:2:3", "VARNEX  ", "VX5600          ", "naa.6A0102030405060700001A0B0C0D0E01", "sg2"}, ""},
        {{"5:0:2:5", "OTHER   ", "VX5600          ", std::string("naa.") + kWwid, "sg3"},
         "INFO SCAN_InitScsiDisk: scsi disk{5:0:2:5} isn't support with vendor{OTHER} product{VX5600}."},
        {{"5:0:2:6", "VARNEX  ", "VX5600X         ", std::string("naa.") + kWwid, "sg4"},
         "INFO SCAN_InitScsiDisk: scsi disk{5:0:2:6} isn't support with vendor{VARNEX} product{VX5600X}."},
        {{"5:0:3:1", "VARNEX  ", "VX5600          ", naa16, "sg5"},
         "ERROR SCAN_GetScsiDiskWwid: scsi disk get wwid{, 6a01020304050607} fail by path{/sys/devices/host5/target5:0:3/5:0:3:1}."},
        {{"5:0:3:2", "VARNEX  ", "VX5600          ", nonHex, "sg6"},
         "ERROR SCAN_GetScsiDiskWwid: scsi disk get wwid{" + nonHex.substr(4) + "} fail by path{/sys/devices/host5/target5:0:3/5:0:3:2}."},
        {{"5:0:3:6", "VARNEX  ", "VX5600          ", naa31, "sg10"},
         "ERROR SCAN_GetScsiDiskWwid: scsi disk get wwid{, " + naa31.substr(4) + "} fail by path{/sys/devices/host5/target5:0:3/5:0:3:6}."},
        {{"5:0:3:7", "VARNEX  ", "VX5600          ", naa33, "sg11"},
         "ERROR SCAN_GetScsiDiskWwid: scsi disk get wwid{, " + naa33.substr(4) + "} fail by path{/sys/devices/host5/target5:0:3/5:0:3:7}."},
        {{"5:0:3:3", "VARNEX  ", "VX5600          ", "eui.6a01020304050607", "sg7"},
         "ERROR SCAN_GetScsiDiskWwid: scsi disk get wwid{eui.6a01020304050607, } fail by path{/sys/devices/host5/target5:0:3/5:0:3:3}."},
        {{"5:0:3:4", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, ""},
         "ERROR SCAN_GetScsiDiskSgName: full name{/sys/devices/host5/target5:0:3/5:0:3:4/generic} read link fail."},
        {{"5:0:3:5", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, "sg9", false},
         "ERROR SCAN_GetScsiDiskSgName: sg{/dev/sg9} check read authority fail."},
    };
    // All disks stand in one bed and are scanned once, so a refused disk must not stop those after
    // it.
    for (const auto &c : cases) AddDisk(c.disk);
    SCAN_GetAllScsiDisk();
    const std::string w = kWwid;
    // Grouping goes by target and not by WWID: LUNs 3 and 4 of 5:0:1 carry the same WWID and stay
    // two entries. Upper case digits are kept as written. Target 5:0:3 has only refused disks and
    // so gets no group.
    EXPECT_THAT(Groups(), testing::ElementsAre("5:0:1[3 /dev/sg0 VARNEX/VX5600 " + w + ";4 /dev/sg1 VARNEX/VX5600 " + w + ";]",
                                               "5:0:2[3 /dev/sg2 VARNEX/VX5600 6A0102030405060700001A0B0C0D0E01;]"));
    for (const auto &c : cases) {
        if (!c.logLine.empty()) {
            EXPECT_TRUE(LogHas(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(ScanDiscovery, WithoutRulesNoDiskIsTaken)
{
    AddDisk({"5:0:1:3"});
    // The disk is one that is kept when the rules are loaded, so only their absence can leave it
    // out. TearDown frees the list a second time.
    UDEV_FreeProductList();
    SCAN_GetAllScsiDisk();
    EXPECT_TRUE(Groups().empty());
}

// A scsi_disk path longer than the 255 characters of the path buffer is left out whole: cut,
// ".../scsi_disk/7:0:1:35" would read as LUN 3 of that target, which could then be deleted as
// a LUN the target no longer reports. One of exactly 255 characters is kept.
TEST_F(ScanDiscovery, ADiskPathBeyondTheBufferIsSkippedNotCut)
{
    // The path is "/sys/devices/" (13) plus the parent name plus 46 for
    // "/host5/target5:0:1/5:0:1:35/scsi_disk/5:0:1:35": 13 + 196 + 46 = 255, and 256 with 197.
    const struct {
        std::string parent;
        Disk disk;
        size_t length;
    } cases[] = {
        {std::string(196, 'a'), {"5:0:1:35", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, "sg1"}, 255},
        {std::string(197, 'b'), {"7:0:1:35", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, "sg2"}, 256},
    };
    std::vector<std::string> paths;
    for (const auto &c : cases) {
        // Set before AddDisk, which makes the host below it. The two cases need different host
        // numbers, or the second would reuse the first host's path.
        pci_ = tb_->Add("pci", c.parent, "", {}, {});
        AddDisk(c.disk);
        // Cutting 1 and 5 characters works only while host, channel and target have one digit
        // each.
        const std::string path = pci_ + "/host" + c.disk.hctl.substr(0, 1) + "/target" + c.disk.hctl.substr(0, 5) + "/" +
                                 c.disk.hctl + "/scsi_disk/" + c.disk.hctl;
        // Guards the sums above: with another length the test would no longer sit on the limit.
        ASSERT_EQ(path.size(), c.length);
        ASSERT_TRUE(std::filesystem::exists(tb_->Root() + path)) << path;
        paths.push_back(path);
    }
    SCAN_GetAllScsiDisk();
    EXPECT_THAT(Groups(), testing::ElementsAre("5:0:1[35 /dev/sg1 VARNEX/VX5600 " + std::string(kWwid) + ";]"));
    EXPECT_TRUE(LogHas("ERROR SCAN_HandUdevScsiDisk: scsi disk path{" + paths[1] + "} copy fail."));
}

TEST_F(ScanDiscovery, ASgLinkOutsideScsiGenericIsRefused)
{
    // The empty sg name makes AddDisk leave out the generic link, so the test can set its own
    // below.
    AddDisk({"5:0:1:3", "VARNEX  ", "VX5600          ", std::string("naa.") + kWwid, ""});
    const std::string dev = tb_->Root() + "/sys/devices/host5/target5:0:1/5:0:1:3";
    // The log is expected to show this link text as it stands, and an empty sg name because no
    // scsi_generic part was found in it.
    std::filesystem::create_directory_symlink("../../../block/sda", dev + "/generic");
    SCAN_GetAllScsiDisk();
    EXPECT_TRUE(Groups().empty());
    EXPECT_TRUE(LogHas("ERROR SCAN_GetScsiDiskSgName: full name{/sys/devices/host5/target5:0:1/5:0:1:3/generic} "
                       "read link{../../../block/sda} sg name{} invalid."));
}

}  // namespace

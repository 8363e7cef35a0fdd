// Host configuration checks on umockdev test beds: transport timeouts of the taken-over devices
// against /etc/vxLinux.conf, and supported disks the driver does not hold.
#include <gmock/gmock.h>

#include "udev_env.h"
#include "util_host_check.h"

namespace udevtest {
namespace {

using testing::Contains;
using testing::Not;

// Both checks are expected to end a failed run with this line, so the two fixtures share it. It
// holds a single %d, which SplitLine fills with the return code.
constexpr const char *kSplitLine = "ERROR check system config to splite handle device numbers with ret{%d}.";

std::string SplitLine(int ret)
{
    // The text with any int filled in stays well below 128 characters, so snprintf does not cut
    // it.
    char buf[128];
    snprintf(buf, sizeof(buf), kSplitLine, ret);
    return buf;
}

// Fixture for INTF_UIA_CheckSysConfig. The configured values have to agree with what a default
// ScsiDisk carries, because the tests use an unedited disk as the passing case and change one
// thing at a time from there.
class TimeoutCheck : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        WriteFile("/etc/vxLinux.conf", "dev_loss_tmo = 5\nfast_io_fail_tmo = 4\nrecovery_tmo = 5\n"
                                       "scsi_timeout = 30\n");
    }
};

TEST_F(TimeoutCheck, OneDevice)
{
    struct Case {
        const char *what;
        ScsiDisk disk;
        MPI_RESULT_E ret;
        std::vector<std::string> lines;  // besides the closing line
    };
    // Returns an edited copy of a default disk, so each case spells out only how it departs from
    // the passing one. The parameter is auto because every lambda passed in has its own type.
    auto fc = [](auto edit) {
        ScsiDisk d;
        edit(d);
        return d;
    };
    // In the expected lines the first value of a pair is the device's and the second the
    // configured one. Values compare as text: "30 " fails against "30" though the number is the
    // same. With dev_loss_tmo 10 and fast_io_fail_tmo 9 both are off, yet only the first gets a
    // line, which shows that the comparison ends at the first mismatch.
    const Case cases[] = {
        {"FC device as configured", fc([](ScsiDisk &) {}), MPI_RET_OK, {}},
        {"timeout with a trailing blank", fc([](ScsiDisk &d) { d.timeout = "30 "; }),
         MPI_RET_WRONG_STATE, {"ERROR device{8:0} timeout{30 ,30} is not match."}},
        {"dev_loss_tmo differs: fast_io_fail_tmo not compared",
         fc([](ScsiDisk &d) { d.devLoss = "10"; d.fastIoFail = "9"; }), MPI_RET_WRONG_STATE,
         {"ERROR device{8:0} attr{dev_loss_tmo} val{10,5} is not match."}},
        {"fast_io_fail_tmo differs", fc([](ScsiDisk &d) { d.fastIoFail = "5"; }),
         MPI_RET_WRONG_STATE, {"ERROR device{8:0} attr{fast_io_fail_tmo} val{5,4} is not match."}},
        {"iSCSI session as configured", fc([](ScsiDisk &d) { d.transport = ScsiDisk::kIscsi; }),
         MPI_RET_OK, {}},
        {"iSCSI recovery_tmo differs",
         fc([](ScsiDisk &d) { d.transport = ScsiDisk::kIscsi; d.recovery = "120"; }),
         MPI_RET_WRONG_STATE,
         {"ERROR device{8:0} attr{recovery_tmo} val{120,5} is not match."}},
        {"SAS: neither FC nor iSCSI", fc([](ScsiDisk &d) { d.transport = ScsiDisk::kSas; }),
         MPI_RET_NOT_SUPPORT, {}},
        {"no SCSI target", fc([](ScsiDisk &d) { d.noTarget = true; }), MPI_RET_NOT_SUPPORT,
         {"WARN get device{8:0} scsi target fail."}},
        {"remote port without its class device", fc([](ScsiDisk &d) { d.noPortClass = true; }),
         MPI_RET_NOT_SUPPORT, {"ERROR device{8:0} port{rport-0:0-0} get udev device fail."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case adds its disk as 8:0, so each one needs a fresh bed and an empty log.
        NewBed();
        ClearTraceLog();
        tb_->AddScsi(c.disk);
        misc_.list = "8:0";
        EXPECT_EQ(INTF_UIA_CheckSysConfig(), c.ret);
        std::vector<std::string> want = c.lines;
        // The closing line appears only on failure, so a passing case expects a wholly empty log.
        if (c.ret != MPI_RET_OK) want.push_back(SplitLine(c.ret));
        EXPECT_EQ(Bodies(), want);
    }
}

// The bed stays the same and only the list changes. 8:0 passes, 8:16 is SAS and gives NOT_SUPPORT,
// 8:32 has timeout 60 against 30 and gives WRONG_STATE. Swapping the last two entries swaps the
// result, so the code returned is that of the first failing entry in list order.
TEST_F(TimeoutCheck, ListsAndTheFirstFailingDevice)
{
    ScsiDisk fcOk;
    tb_->AddScsi(fcOk);
    ScsiDisk sas;
    sas.host = 1;
    sas.transport = ScsiDisk::kSas;
    sas.name = "sdb";
    sas.minor = 16;
    tb_->AddScsi(sas);
    ScsiDisk slow;
    slow.host = 2;
    slow.timeout = "60";
    slow.name = "sdc";
    slow.minor = 32;
    tb_->AddScsi(slow);
    tb_->AddNvme("nvme0", "NOT A MODEL", "nvme0n1", 259, 0);
    struct Case {
        const char *list;
        MPI_RESULT_E ret;
    } cases[] = {
        {"", MPI_RET_OK},
        {"259:0", MPI_RET_OK},  // NVMe devices are not checked at all
        {"259:0 8:0", MPI_RET_OK},
        {"8:0 8:16 8:32", MPI_RET_NOT_SUPPORT},
        {"8:0 8:32 8:16", MPI_RET_WRONG_STATE},
        {"8:0 9:9", MPI_RET_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        misc_.list = c.list;
        EXPECT_EQ(INTF_UIA_CheckSysConfig(), c.ret);
    }
    // The log is not cleared between the cases, so the line left by the 9:9 entry can still be
    // found after the loop.
    EXPECT_TRUE(Logged("ERROR device{/sys/dev/block/9:9} get blk udev device fail."));
    EXPECT_THAT(Bodies(), Not(Contains(testing::HasSubstr("8:16 timeout"))));
}

// Both calls are made to fail on purpose: a passing check logs nothing, so a missing log file
// would then prove nothing.
TEST_F(TimeoutCheck, OnlyRootWritesTheTraceLog)
{
    ScsiDisk d;
    d.timeout = "31";
    tb_->AddScsi(d);
    misc_.list = "8:0";
    UIL_SetUidHook(uiatest::PlainUid);
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_WRONG_STATE);
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_FAIL);  // no rules file
    EXPECT_FALSE(std::filesystem::exists(Under("/opt/Varnex_NVMe/log/cli_uil_log.txt")));
}

TEST_F(TimeoutCheck, WhatTheCheckNeeds)
{
    tb_->AddScsi(ScsiDisk{});
    misc_.list = "8:0";
    misc_.openFails = true;
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_FAIL);
    misc_.openFails = false;
    // The same bed passes once the open works again, which pins the failure above on openFails
    // alone.
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_OK);
    std::filesystem::remove(Under("/etc/vxLinux.conf"));
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_FAIL);
    // A disk whose SCSI device lost its timeout attribute.
    NewBed();
    tb_->Add("block", "sdq", "", {{"dev", "65:0"}}, {{"DEVTYPE", "disk"}});
    // The file was removed above and has to be back, or the check would return FAIL before it got
    // as far as the disk.
    WriteFile("/etc/vxLinux.conf", "scsi_timeout = 30\n");
    misc_.list = "65:0";
    ClearTraceLog();
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_NOT_FOUND);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"ERROR get blk{65:0} device scsi parent fail.",
                                                  SplitLine(MPI_RET_NOT_FOUND)}));
}

// Fixture for INTF_UIA_CheckUnTakenOver. The rules file names one vendor and product pair as
// supported.
class UntakenOver : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        WriteFile("/etc/vx_plus.conf",
                  "[common]\nversion = \"2\";\n[vendors]\n"
                  "ruler_name = \"r1\", vendor_id = \"ACME\", product_id = \"FASTDISK\";\n");
    }
    // Vendor and product keep their ScsiDisk defaults, which must match the rule in SetUp, or the
    // disk would be passed over and never reported.
    static ScsiDisk Disk(int host, const std::string &name, int major, int minor)
    {
        ScsiDisk d;
        d.host = host;
        d.name = name;
        d.major = major;
        d.minor = minor;
        return d;
    }
};

TEST_F(UntakenOver, WholeEntriesOfTheList)
{
    tb_->AddScsi(Disk(0, "sdb", 8, 1));
    struct Case {
        const char *list;
        MPI_RESULT_E ret;
    } cases[] = {
        {"8:1", MPI_RET_OK},
        {"7:0 8:1", MPI_RET_OK},  // the last entry has no blank behind it
        {"8:1 7:0", MPI_RET_OK},
        {"18:1", MPI_RET_NOT_TAKEN_OVER},  // 8:1 is only the tail of that entry
        {"8:10 8:11", MPI_RET_NOT_TAKEN_OVER},
        {"", MPI_RET_NOT_TAKEN_OVER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        ClearTraceLog();
        misc_.list = c.list;
        EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), c.ret);
        // The three lines run from the disk that was missed, through the traversal, to the closing
        // line. The middle one carries its code as a literal 1055, so it does not follow a change
        // of the enum.
        if (c.ret == MPI_RET_NOT_TAKEN_OVER) {
            EXPECT_EQ(Bodies(), (std::vector<std::string>{
                                    "ERROR dev{8:1} not find in dev numbers{" + std::string(c.list) + "}.",
                                    "ERROR traverse subsystem block failed with ret{1055}.",
                                    SplitLine(MPI_RET_NOT_TAKEN_OVER)}));
        } else {
            EXPECT_TRUE(Bodies().empty());
        }
    }
}

// 8:32 and 7:0 are missing from the list, yet the check passes, since an unsupported vendor and a
// loop device are skipped. The vendor is set with trailing blanks but logged without them. The two
// warnings may come in either order.
TEST_F(UntakenOver, DevicesThatAreNotLookedAt)
{
    ScsiDisk part = Disk(0, "sda", 8, 0);
    part.partition = true;
    tb_->AddScsi(part);
    ScsiDisk other = Disk(1, "sdc", 8, 32);
    other.vendor = "OTHER   ";
    tb_->AddScsi(other);
    tb_->AddLoop("loop0", 7, 0);
    tb_->AddNvme("nvme0", "ACME-FASTDISK", "nvme0n1", 259, 0);
    misc_.list = "8:0 259:0";
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_OK);
    EXPECT_THAT(Bodies(), testing::UnorderedElementsAre(
                              "WARN device type{partition} is not suppurted.",
                              "WARN check the vendor{OTHER} product{FASTDISK} is not support."));
    // Only 259:0 is dropped from the list, so the new failure must come from the namespace, whose
    // model ACME-FASTDISK fits the rule.
    misc_.list = "8:0";
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_NOT_TAKEN_OVER);  // the NVMe namespace
}

TEST_F(UntakenOver, StopsAtTheFirstMissingDisk)
{
    // Creates sda, sdb and sdc as 8:0, 8:16 and 8:32. With only 8:16 listed, two disks are
    // missing, but just 8:0 may be reported.
    for (int i = 0; i < 3; ++i) tb_->AddScsi(Disk(i, std::string("sd") + char('a' + i), 8, 16 * i));
    misc_.list = "8:16";
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_NOT_TAKEN_OVER);
    std::vector<std::string> missing;
    for (const std::string &b : Bodies())
        if (b.find("not find") != std::string::npos) missing.push_back(b);
    EXPECT_EQ(missing, std::vector<std::string>{"ERROR dev{8:0} not find in dev numbers{8:16}."});
}

TEST_F(UntakenOver, WhatTheCheckNeeds)
{
    tb_->AddScsi(Disk(0, "sda", 8, 0));
    misc_.list = "8:0";
    misc_.openFails = true;
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_FAIL);
    misc_.openFails = false;
    std::filesystem::remove(Under("/etc/vx_plus.conf"));
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_FAIL);
    // The count covers both failing runs, so each has to give up before it reaches whatever raises
    // misc_.gets.
    EXPECT_EQ(misc_.gets, 0);
}

}  // namespace
}  // namespace udevtest

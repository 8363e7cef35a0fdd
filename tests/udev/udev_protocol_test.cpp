// Protocol steps on umockdev test beds: which devices are handled, the NVMe attach description
// and its failures, the WWN and the SAN-boot filter, empty protocol slots, and the SCSI set.
#include <gmock/gmock.h>

#include <cstring>

#include "udev_core_env.h"
#include "udev_event_queue.h"
#include "udev_protocol.h"
#include "udev_sanboot.h"
#include "util_rule_reader.h"

namespace udevcore {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;

// The tests build devices on a umockdev test bed and check how the protocol functions turn them
// into event nodes, along with the log lines written on the way. Describe runs the two steps of an
// add in order: the basic information first, then the protocol's own description, which relies on
// it. Most tests are tables in which each case clears the log first, so the lines compared are its
// own. The product rules and g_udevSanbootParam are shared by the whole process, so a case that
// changes them has to set up the state the next one expects.
class Protocol : public Env {
 protected:
    // Completion of an add as the handling thread does it for a udev device.
    MPI_RESULT_E Describe(const std::string &path, UdevEventNode *node)
    {
        struct udev_device *dev = Device(path);
        // ASSERT works only in functions returning void, so the missing device is reported here
        // and the return below ends the step.
        EXPECT_NE(dev, nullptr) << path;
        if (dev == nullptr) return MPI_RET_FAIL;
        MPI_RESULT_E ret = UDEV_InitEventNodeBasicInfo(dev, node);
        // The first failure ends the description and is the result; the second step never sees a
        // node without its basic information.
        if (ret == MPI_RET_OK) ret = UDEV_InitAddEventNode(dev, node);
        // The node's texts are arrays of its own and stay readable after the release.
        udev_device_unref(dev);
        return ret;
    }
};

TEST_F(Protocol, NvmeAddDescriptionAndItsFailures)
{
    struct Case {
        const char *what;
        std::function<std::string()> make;
        MPI_RESULT_E result;
        std::string devInfo;                  // when 1024
        // The list is compared whole and in order, so a case with no lines also proves that
        // nothing was logged.
        std::vector<std::string> lines;       // the whole log of the case
        // The case runs with the product list freed, which has its own message before the usual
        // refusal.
        bool emptyRules = false;
    } cases[] = {
        {"nsid and no cntlid",
         [&] { return Nvme(2, 1, 5, {{"nsid", "1"}}); }, MPI_RET_OK, "259:5 nvme VARNEX VX5600 2:0:1:1", {}},
        {"cntlid is the channel, nsid the lun",
         [&] { return Nvme(0, 3, 2, {{"nsid", "7"}, {"cntlid", "12"}}); }, MPI_RET_OK,
         "259:2 nvme VARNEX VX5600 0:12:3:7", {}},
        {"no nsid: lun 0",
         [&] { return Nvme(1, 4, 9); }, MPI_RET_OK, "259:9 nvme VARNEX VX5600 1:0:4:0", {}},
        {"blanks after the product are trimmed",
         [&] { return Nvme(3, 1, 6, {}, {}, "VARNEX-VX5600   "); }, MPI_RET_OK,
         "259:6 nvme VARNEX VX5600 3:0:1:0", {}},
        {"hidden path device",
         [&] { return Nvme(1, 2, 4, {{"hidden", "1"}}); }, MPI_RET_FAIL, "",
         {"WARN the udev device skips because hidden.", "ERROR  dev{259:4} filter not support."}},
        {"namespace below an nvme-subsystem",
         [&] {
             // The disk's parent is of subsystem nvme-subsystem, not nvme, so no controller is
             // found above it although its name looks like any namespace's.
             const std::string sub = tb_->Add("nvme-subsystem", "nvme-subsys0", "", {}, {});
             return tb_->Add("block", "nvme0n1", sub, {{"dev", "259:3"}},
                             {{"DEVTYPE", "disk"}, {"MAJOR", "259"}, {"MINOR", "3"}, {"ID_WWN", "eui.01"}});
         },
         MPI_RET_FAIL, "", {"WARN the nvme udev is not indentify.", "ERROR  dev{259:3} filter not support."}},
        {"name without namespace index",
         [&] {
             // Here the controller is a proper one with a supported model; it is the name, with c1
             // between controller and namespace, that gives no numbers.
             const std::string c = tb_->Add("nvme", "nvme5", "", {{"model", "VARNEX-VX5600"}}, {});
             return tb_->Add("block", "nvme5c1n1", c, {{"dev", "259:8"}},
                             {{"DEVTYPE", "disk"}, {"MAJOR", "259"}, {"MINOR", "8"}, {"ID_WWN", "eui.02"}});
         },
         MPI_RET_FAIL, "", {"ERROR can not achieve the hostid and channelid for nvme{nvme5c1n1}."}},
        {"array without a rule",
         [&] { return Nvme(0, 1, 0, {}, {}, "ACME-VX5600"); }, MPI_RET_FAIL, "",
         {"ERROR check the vendor{ACME} product{VX5600} is not support."}},
        {"no rule at all",
         [&] { return Nvme(0, 1, 0); }, MPI_RET_FAIL, "",
         {"ERROR list is NULL.", "ERROR check the vendor{VARNEX} product{VX5600} is not support."}, true},
        {"model without a dash",
         [&] { return Nvme(0, 1, 0, {}, {}, "VARNEX VX5600"); }, MPI_RET_FAIL, "",
         {"ERROR the model info {VARNEX VX5600} is invalid."}},
        {"a SCSI disk", [&] { return tb_->AddScsi({}); }, MPI_RET_FAIL, "",
         {"ERROR get the device name{sda} of udev device is not support."}},
        {"no MAJOR",
         [&] { return tb_->Add("block", "nvme9n1", "", {}, {{"DEVTYPE", "disk"}, {"MINOR", "1"}}); },
         MPI_RET_FAIL, "", {"ERROR get device major fail."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases reuse names such as nvme0n1, so each gets an empty test bed.
        NewBed();
        ctrls_.clear();
        ClearLog();
        // Done after the log is cleared and before the description, which is where the rules are
        // looked up.
        if (c.emptyRules) UDEV_FreeProductList();
        const std::string path = c.make();
        UdevEventNode *node = UDEV_AllocEventNode();
        EXPECT_EQ(Describe(path, node), c.result);
        // The texts are checked on success alone; after a failure the result and the log are what
        // counts.
        if (c.result == MPI_RET_OK) {
            EXPECT_STREQ(node->devInfo, c.devInfo.c_str());
            EXPECT_STREQ(node->action, "add");
            EXPECT_EQ(node->protocol, UDEV_PROTOCOL_NVME);
        }
        EXPECT_THAT(Bodies(), ElementsAreArray(c.lines));
        UDEV_DeleteEventNode(node);
        if (c.emptyRules) {
            // The rules are loaded again for the cases that follow, which would otherwise all be
            // refused.
            ASSERT_TRUE(UDEV_InitConfig());
        }
    }
}

TEST_F(Protocol, IdentityNumbersOfANamespace)
{
    UdevEventNode *node = UDEV_AllocEventNode();
    // The host is 2 from the controller's name and the target 1 from the namespace index. The
    // channel is 0 for want of a cntlid, the lun is the nsid 1, and the minor 5 ends the device
    // number.
    ASSERT_EQ(Describe(Nvme(2, 1, 5, {{"nsid", "1"}}), node), MPI_RET_OK);
    EXPECT_EQ(node->host, 2u);
    EXPECT_EQ(node->channel, 0u);
    EXPECT_EQ(node->target, 1u);
    EXPECT_EQ(node->lun, 1u);
    EXPECT_STREQ(node->devNum, "259:5");
    EXPECT_EQ(node->transport, 15u);  // NVMe has no transport of its own here
    UDEV_DeleteEventNode(node);
}

TEST_F(Protocol, NvmeWwnIsTheIdentifierAfterItsDot)
{
    struct Case {
        const char *idWwn;  // nullptr: no property
        const char *wwn;    // nullptr: none
    } cases[] = {
        {"eui.6afa7f922c37dfda2000000000000001", "6afa7f922c37dfda2000000000000001"},
        {"nvme.1234-5678", "1234-5678"},
        {"nodot", nullptr},
        {nullptr, nullptr},
    };
    int minor = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idWwn != nullptr ? c.idWwn : "(none)");
        ClearLog();
        // All cases share one test bed, so name and minor move on together: nvme0n1 with minor 0,
        // then nvme0n2 with minor 1.
        udevtest::Pairs props = {{"DEVTYPE", "disk"}, {"MAJOR", "259"}, {"MINOR", std::to_string(minor)}};
        if (c.idWwn != nullptr) props.push_back({"ID_WWN", c.idWwn});
        struct udev_device *dev = Device(tb_->Add("block", "nvme0n" + std::to_string(minor + 1), "", {}, props));
        ++minor;
        const char *wwn = UDEV_NvmeGetWwnByDevice(dev);
        if (c.wwn == nullptr) {
            EXPECT_EQ(wwn, nullptr);
        } else {
            EXPECT_STREQ(wwn, c.wwn);
        }
        // Only a missing property is logged. A value without a dot also has no WWN but is passed
        // over in silence.
        EXPECT_EQ(Has("ERROR get the wwn of udev device failed."), c.idWwn == nullptr);
        // Released after the comparison, so the check holds even where the WWN points into the
        // device's own property.
        udev_device_unref(dev);
    }
}

TEST_F(Protocol, SanBootFilterComparesOneForm)
{
    const std::string nguid = "6afa7f922c37dfda2000000000000001";
    // With no boot WWN set, or none known for the device, the device is taken. Otherwise the two
    // are compared without regard to case or to a leading 0x or 0X.
    struct Case {
        const char *boot;
        const char *wwn;
        bool taken;
    } cases[] = {
        {"", "6afa7f922c37dfda2000000000000002", true},
        {"0x6afa7f922c37dfda2000000000000001", nullptr, true},
        {"0x6afa7f922c37dfda2000000000000001", "6afa7f922c37dfda2000000000000001", true},
        {"0x6AFA7F922C37DFDA2000000000000001", "6afa7f922c37dfda2000000000000001", true},
        {"0x6afa7f922c37dfda2000000000000001", "6afa7f922c37dfda2000000000000002", false},
        {"6AFA7F922C37DFDA2000000000000001", "6afa7f922c37dfda2000000000000001", true},
        {"0X6afa7f922c37dfda2000000000000001", "6afa7f922c37dfda2000000000000001", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.boot) + " / " + (c.wwn != nullptr ? c.wwn : "(none)"));
        ClearLog();
        // The boot WWN is global, so it is reset for each case, and the first one runs with none
        // set.
        g_udevSanbootParam = {};
        if (c.boot[0] != '\0') {
            ASSERT_TRUE(UDEV_SetBootLunWwn(c.boot, strlen(c.boot)));
        }
        EXPECT_EQ(UDEV_FilterDeviceByWwn(c.wwn), c.taken);
        std::vector<std::string> want;
        if (!c.taken) {
            // The message quotes the boot WWN as it was configured, prefix included, and not the
            // form used for comparing.
            want.push_back(std::string("INFO specific the device of wwn{") + c.boot +
                           "} to take over, but current wwn {" + c.wwn + "} to filter.");
        }
        EXPECT_THAT(Bodies(), ElementsAreArray(want));
    }
    // Through the add description: another LUN is left alone, a namespace without ID_WWN is taken.
    g_udevSanbootParam = {};
    // The length is given without the terminator: 2 characters of prefix and 32 digits make 34.
    ASSERT_TRUE(UDEV_SetBootLunWwn(("0x" + nguid).c_str(), 34));
    UdevEventNode *boot = UDEV_AllocEventNode();
    UdevEventNode *other = UDEV_AllocEventNode();
    UdevEventNode *bare = UDEV_AllocEventNode();
    EXPECT_EQ(Describe(Nvme(0, 1, 0, {{"nsid", "1"}}, {{"ID_WWN", "eui." + nguid}}), boot), MPI_RET_OK);
    // This namespace is valid in every other respect; its WWN ends in 2 where the boot LUN's ends
    // in 1, and that alone makes the add fail.
    EXPECT_EQ(Describe(Nvme(0, 2, 1, {{"nsid", "2"}}, {{"ID_WWN", "eui.6afa7f922c37dfda2000000000000002"}}),
                       other),
              MPI_RET_FAIL);
    EXPECT_EQ(Describe(Nvme(0, 3, 2, {{"nsid", "3"}}, {{"ID_WWN", ""}}), bare), MPI_RET_OK);
    for (UdevEventNode *n : {boot, other, bare}) UDEV_DeleteEventNode(n);
}

TEST_F(Protocol, EmptyProtocolSlotDoesNothing)
{
    struct udev_device *dev = Device(tb_->AddScsi({}));
    UdevEventNode *node = UDEV_AllocEventNode();
    // The SCSI slot of the protocol table is empty here. Its calls give null or a failure, write
    // no log line and leave the node as it was.
    EXPECT_EQ(UDEV_ProtocolGetWwnByDevice(UDEV_PROTOCOL_SCSI, dev), nullptr);
    EXPECT_EQ(UDEV_ProtocolInitAddEventNode(UDEV_PROTOCOL_SCSI, dev, node), MPI_RET_FAIL);
    UDEV_ProtocolHandleAddFinish(UDEV_PROTOCOL_SCSI, node);
    EXPECT_STREQ(node->devInfo, "");
    EXPECT_STREQ(node->action, "");
    EXPECT_TRUE(Bodies().empty());
    // A protocol outside the table is a failed check.
    EXPECT_EQ(UDEV_ProtocolInitAddEventNode(2, dev, node), MPI_RET_FAIL);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_THAT(Lines()[0].body, ::testing::HasSubstr("exception \"protocol >= 0 && protocol < 2\""));
    UDEV_DeleteEventNode(node);
    udev_device_unref(dev);
}

TEST_F(Protocol, ScsiSetDescribesDisksBehindTheirTransport)
{
    // The SCSI cases need a rule for ACME FASTDISK, so a configuration with that one rule replaces
    // the fixture's.
    WriteFile("/etc/vx_plus.conf", "[common]\n[vendors]\nruler_name = \"Ruler_ACME_FASTDISK\", vendor_id = \"ACME\", product_id = \"FASTDISK\";\n");
    // The list in memory is freed first, so that loading builds it from the new file alone.
    UDEV_FreeProductList();
    ASSERT_TRUE(UDEV_InitConfig());
    struct Case {
        const char *what;
        udevtest::ScsiDisk disk;
        MPI_RESULT_E result;
        std::string devInfo;
        uint32_t transport;
        int32_t transportId;
        std::vector<std::string> lines;
    };
    // Other fields keep their defaults; the cases differ in host and transport, and two disks are
    // adjusted further below.
    auto disk = [](int host, udevtest::ScsiDisk::Transport t) {
        udevtest::ScsiDisk d;
        d.host = host;
        d.transport = t;
        return d;
    };
    udevtest::ScsiDisk noTarget = disk(2, udevtest::ScsiDisk::kSas);
    noTarget.noTarget = true;
    udevtest::ScsiDisk other = disk(0, udevtest::ScsiDisk::kFc);
    // The vendor is padded to eight characters; the expected message shows it trimmed.
    other.vendor = "OTHER   ";
    // Transport 0 stands for the FC case and 5 for iSCSI, whose id 1 is taken from the name
    // session1. Where no transport is found, 15 and -1 stay from the new node, and the add still
    // succeeds.
    Case cases[] = {
        {"FC remote port", disk(3, udevtest::ScsiDisk::kFc), MPI_RET_OK, "8:0 ACME FASTDISK 3:0:0:0", 0, 0, {}},
        {"iSCSI session", disk(1, udevtest::ScsiDisk::kIscsi), MPI_RET_OK, "8:0 ACME FASTDISK 1:0:0:0", 5, 1,
         {"INFO SCSI target session{1} in tgt name{session1}."}},
        {"no transport", disk(2, udevtest::ScsiDisk::kSas), MPI_RET_OK, "8:0 ACME FASTDISK 2:0:0:0", 15, -1, {}},
        {"no target", noTarget, MPI_RET_OK, "8:0 ACME FASTDISK 2:0:0:0", 15, -1,
         {"WARN get device{8:0} scsi target fail."}},
        {"array without a rule", other, MPI_RET_FAIL, "", 15, -1,
         {"ERROR check the vendor{OTHER} product{FASTDISK} is not support."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewBed();
        ClearLog();
        struct udev_device *dev = Device(tb_->AddScsi(c.disk));
        UdevEventNode *node = UDEV_AllocEventNode();
        // The SCSI function is called directly, so the test writes what the basic step would have
        // left. The description is appended to devInfo: "8:0 " becomes "8:0 ACME FASTDISK
        // 3:0:0:0".
        snprintf(node->devNum, sizeof(node->devNum), "8:0");
        snprintf(node->devInfo, sizeof(node->devInfo), "8:0 ");
        EXPECT_EQ(UDEV_ScsiInitAddEventNodeInfo(dev, node), c.result);
        if (c.result == MPI_RET_OK) {
            EXPECT_STREQ(node->devInfo, c.devInfo.c_str());
            EXPECT_STREQ(node->action, "add");
        }
        // Checked for failures too: the disk without a rule is on FC yet keeps 15 and -1, so the
        // rule is looked up before the transport is stored.
        EXPECT_EQ(node->transport, c.transport);
        EXPECT_EQ(node->transportId, c.transportId);
        EXPECT_THAT(Bodies(), ElementsAreArray(c.lines));
        UDEV_DeleteEventNode(node);
        udev_device_unref(dev);
    }
    NewBed();
    udevtest::ScsiDisk wwn;
    struct udev_device *dev = Device(tb_->Add("block", "sdz", "", {}, {{"ID_WWN_WITH_EXTENSION", "0x600a0b80001"}}));
    // SCSI reads another property than NVMe and returns it whole, with its 0x prefix.
    EXPECT_STREQ(UDEV_ScsiGetWwnByDevice(dev), "0x600a0b80001");
    udev_device_unref(dev);
    dev = Device(tb_->AddScsi(wwn));
    ClearLog();
    // A default SCSI disk lacks that property, so the result is null and the same error is logged
    // as for NVMe.
    EXPECT_EQ(UDEV_ScsiGetWwnByDevice(dev), nullptr);
    EXPECT_THAT(Bodies(), Contains("ERROR get the wwn of udev device failed."));
    udev_device_unref(dev);
}

}  // namespace
}  // namespace udevcore

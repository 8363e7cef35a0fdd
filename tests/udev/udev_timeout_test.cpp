// Host timeouts of an attached SCSI path written through sysfs, on umockdev test beds: written
// only when they differ, loss before fast-fail, the SCSI device's timeout whatever the transport.
#include <gmock/gmock.h>

#include "udev_core_env.h"
#include "udev_host_timeout.h"
#include "udev_protocol.h"
#include "util_host_timeout.h"
#include "util_rule_reader.h"

namespace udevcore {
namespace {

using ::testing::ElementsAreArray;

// Each test lets the tested code write timeouts into the test bed and then checks two things: the
// log lines, which tell what was written and in which order, and the attributes read back through
// udev, which tell that the value arrived at the right device.
class HostTimeouts : public Env {
 protected:
    // A missing device or attribute comes back as a text in parentheses. It equals no expected
    // timeout, so the comparison fails and its message says which of the two was missing.
    std::string Attr(const char *subsys, const std::string &name, const char *attr)
    {
        struct udev_device *d = udev_device_new_from_subsystem_sysname(udev_, subsys, name.c_str());
        if (d == nullptr) return "(no device)";
        const char *v = udev_device_get_sysattr_value(d, attr);
        // Copied before the unref below, because libudev owns the string and frees it with the
        // device.
        std::string out = v != nullptr ? v : "(none)";
        // The test bed's attributes are plain files: a shorter value written over a longer one
        // leaves the rest behind its line end, where sysfs would have replaced the value.
        out = out.substr(0, out.find('\n'));
        udev_device_unref(d);
        return out;
    }
};

// Each case gets a new bed and a new event node. The configured dev_loss_tmo is not part of
// either, so it is set in every round and put back after the loop.
TEST_F(HostTimeouts, WrittenOnlyWhereTheyDiffer)
{
    using T = udevtest::ScsiDisk;
    struct Case {
        const char *what;
        T::Transport transport;
        // What the attributes hold before the call; the want fields are what they must hold after
        // it.
        const char *devLoss, *fastIoFail, *recovery, *timeout;
        int confDevLoss;  // 0: the default
        // The complete log of the call, in order. An empty list demands that nothing is logged, so
        // a needless write of an equal value fails the case.
        std::vector<std::string> lines;
        // An empty string stands where the value is not compared: the first two are checked for FC
        // only, the third for iSCSI only.
        const char *wantDevLoss, *wantFastIoFail, *wantRecovery, *wantTimeout;
    } cases[] = {
        {"FC, all as configured", T::kFc, "5", "4", "5", "30", 0, {}, "5", "4", "", "30"},
        {"FC, fast-fail and timeout differ", T::kFc, "5", "9", "5", "60", 0,
         {"INFO set udev device's attr{fast_io_fail_tmo} val{9 to 4} success.",
          "INFO set udev device's attr{timeout} val{60 to 30} success."},
         "5", "4", "", "30"},
        {"FC, loss differs", T::kFc, "600", "4", "5", "30", 0,
         {"INFO set udev device's attr{dev_loss_tmo} val{600 to 5} success."}, "5", "4", "", "30"},
        {"FC, loss from the configuration file", T::kFc, "5", "4", "5", "30", 9,
         {"INFO set udev device's attr{dev_loss_tmo} val{5 to 9} success."}, "9", "4", "", "30"},
        {"iSCSI recovery", T::kIscsi, "5", "4", "120", "30", 0,
         {"INFO set udev device's attr{recovery_tmo} val{120 to 5} success."}, "", "", "5", "30"},
        {"no transport: the SCSI device only", T::kSas, "5", "4", "5", "45", 0,
         {"INFO set udev device's attr{timeout} val{45 to 30} success."}, "", "", "", "30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewBed();
        ClearLog();
        // Set for the default too: otherwise the 9 of the configuration file case would still be
        // in force in the cases after it.
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg("dev_loss_tmo", c.confDevLoss != 0 ? c.confDevLoss : 5), MPI_RET_OK);
        T d;
        d.transport = c.transport;
        d.devLoss = c.devLoss;
        d.fastIoFail = c.fastIoFail;
        d.recovery = c.recovery;
        d.timeout = c.timeout;
        struct udev_device *dev = Device(tb_->AddScsi(d));
        UdevEventNode *node = UDEV_AllocEventNode();
        snprintf(node->devNum, sizeof(node->devNum), "8:0");
        snprintf(node->devInfo, sizeof(node->devInfo), "8:0 ");
        WriteFile("/etc/vx_plus.conf", "[common]\n[vendors]\nruler_name = \"Ruler_ACME_FASTDISK\", vendor_id = \"ACME\", product_id = \"FASTDISK\";\n");
        // The product list is dropped first, so that UDEV_InitConfig builds it from the file just
        // written.
        UDEV_FreeProductList();
        ASSERT_TRUE(UDEV_InitConfig());
        // Fills the node from the device. Its transport, transport number and SCSI address select
        // what the timeouts are written to; the next test sets these fields by hand.
        ASSERT_EQ(UDEV_ScsiInitEventNodeInfo(dev, node), MPI_RET_OK);
        // The preparation may log as well; from here on only the lines of the tested call count.
        ClearLog();
        UDEV_ScsiHandleAddFinish(node);
        // The order matters: with fast_io_fail_tmo at 9 and timeout at 60, the line "9 to 4" must
        // come before "60 to 30", the transport's step before the SCSI device's.
        EXPECT_THAT(Bodies(), ElementsAreArray(c.lines));
        if (c.transport == T::kFc) {
            EXPECT_EQ(Attr("fc_remote_ports", "rport-0:0-0", "dev_loss_tmo"), c.wantDevLoss);
            EXPECT_EQ(Attr("fc_remote_ports", "rport-0:0-0", "fast_io_fail_tmo"), c.wantFastIoFail);
        }
        if (c.transport == T::kIscsi) {
            EXPECT_EQ(Attr("iscsi_session", "session0", "recovery_tmo"), c.wantRecovery);
        }
        // Outside the transport checks on purpose: the SCSI device's timeout ends at 30 in every
        // case, even for SAS, where no transport attribute is written.
        EXPECT_EQ(Attr("scsi", "0:0:0:0", "timeout"), c.wantTimeout);
        UDEV_DeleteEventNode(node);
        udev_device_unref(dev);
    }
    ASSERT_EQ(UDEV_UpdateVxLinuxCfg("dev_loss_tmo", 5), MPI_RET_OK);
}

// Three failures in turn: no remote port, a remote port lacking its first attribute, and neither
// session nor SCSI device. The same node is used throughout and changed between the calls.
TEST_F(HostTimeouts, FailuresEndTheTransportStepButNotTheDeviceStep)
{
    udevtest::ScsiDisk d;
    d.noPortClass = true;
    d.timeout = "45";
    const std::string disk = tb_->AddScsi(d);
    UdevEventNode *node = UDEV_AllocEventNode();
    snprintf(node->devNum, sizeof(node->devNum), "8:0");
    // Together these name the SCSI device 0:0:0:0, and with transport number 0 the remote port
    // rport-0:0-0.
    node->host = node->channel = node->target = node->lun = 0;
    node->transport = UDEV_TRANSPORT_FC;
    node->transportId = 0;
    UDEV_ScsiHandleAddFinish(node);
    // The missing port costs only the transport step; the device's timeout is still written, 45 to
    // 30.
    EXPECT_THAT(Bodies(), ElementsAreArray(std::vector<std::string>{
                              "ERROR device{8:0} port{rport-0:0-0} get udev device fail.",
                              "INFO set udev device's attr{timeout} val{45 to 30} success."}));

    // A remote port without dev_loss_tmo: fast_io_fail_tmo is not tried after it.
    const std::string rport = disk.substr(0, disk.find("/target"));
    // The port is added beneath the disk's host side, the path cut off before "/target", and has
    // only the second of the two attributes.
    tb_->Add("fc_remote_ports", "rport-0:0-0", rport, {{"fast_io_fail_tmo", "9"}}, {});
    ClearLog();
    UDEV_SetHbaTimeOut(node);
    EXPECT_THAT(Bodies(), ElementsAreArray(std::vector<std::string>{
                              "ERROR get udev device's attr{dev_loss_tmo} to val{5} fail.",
                              "ERROR device{8:0} set rport{rport-0:0-0} dev_loss_tmo fail."}));
    // The 9 differs from the configured 4, so an attempted write would have shown here.
    EXPECT_EQ(Attr("fc_remote_ports", "rport-0:0-0", "fast_io_fail_tmo"), "9");

    // No SCSI device of that number, no session of that number.
    node->lun = 5;
    // Transport number 4 now leads to session4, and LUN 5 to 0:0:0:5; the bed has neither. Both
    // errors must appear, which shows that the device step is tried even after the session lookup
    // failed.
    node->transport = UDEV_TRANSPORT_ISCSI;
    node->transportId = 4;
    ClearLog();
    UDEV_ScsiHandleAddFinish(node);
    EXPECT_THAT(Bodies(), ElementsAreArray(std::vector<std::string>{
                              "ERROR dev{8:0} get session{session4} udev device fail.",
                              "ERROR device{8:0,0:0:0:5} get udev device fail."}));
    UDEV_DeleteEventNode(node);
}

}  // namespace
}  // namespace udevcore

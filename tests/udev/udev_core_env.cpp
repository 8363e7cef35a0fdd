// Test environment of the device event monitor's core.
#include "udev_core_env.h"

#include <poll.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "udev_activate_lvm.h"
#include "udev_event_queue.h"
#include "udev_sanboot.h"
#include "util_dev_ops.h"
#include "util_log.h"
#include "util_misc_ioctl.h"
#include "util_rule_reader.h"
#include "util_waits.h"

namespace udevcore {
namespace {

// Puts the monitor's core on top of a scripted fake for the misc device and a umockdev test bed
// for devices and uevents. SetUp points g_base at the fixture's FakeBase and installs a table of
// plain functions, which reach the fake through that global because they carry no object pointer.
// Tests then script answers, raise events or build nodes, and judge the outcome by the recorded
// requests, the work list and the parsed log. Much of the state touched is process-wide, so SetUp
// and TearDown both reset it.
FakeBase *g_base = nullptr;
// Just a token: BaseIoctl ignores it and BaseClose does nothing, so no real descriptor with this
// number is touched.
constexpr int kMiscFd = 78;

int BaseOpen(const char *, int flags)
{
    g_base->openFlags = flags;
    return kMiscFd;
}
int BaseClose(int) { return 0; }
int BaseIoctl(int, unsigned long cmd, void *arg) { return g_base->Ioctl(cmd, arg); }
const UTIL_DEV_OPS_T kBaseOps = {BaseOpen, BaseIoctl, BaseClose};

}  // namespace

// The key joins both parts, as in "add 259:1", and a second call for the same pair replaces the
// first. A negative status is a negated errno value, so -EBUSY makes the ioctl return -1 with
// errno EBUSY.
void FakeBase::Answer(const std::string &action, const std::string &devNum, int status)
{
    std::lock_guard<std::mutex> g(mu_);
    answers_[action + " " + devNum] = status;
}

// Hands out a copy made under the lock, so a test can walk it while other threads add requests.
std::vector<FakeBase::Request> FakeBase::Requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

size_t FakeBase::Count() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_.size();
}

int FakeBase::Ioctl(unsigned long cmd, void *arg)
{
    auto *rec = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(arg);
    Request r;
    if (cmd == VX_MISC_ATTACH_CMD) {
        r.action = "add";
    } else if (cmd == VX_MISC_DETACH_CMD) {
        r.action = "remove";
    } else if (cmd == VX_MISC_CHANGE_CMD) {
        r.action = "change";
    } else if (cmd == VX_MISC_GET_CMD) {
        r.action = "get";
    } else if (cmd == VX_MISC_UPDATE_BIND_CMD) {
        std::lock_guard<std::mutex> g(mu_);
        // This request is recorded and answered right here, without reading rec or running
        // onRequest.
        requests_.push_back({"bind", ""});
        if (bindFails) {
            errno = ENOTTY;
            return -1;
        }
        return 0;
    } else {
        errno = ENOTTY;
        return -1;
    }
    // For a get, acData is the output buffer and holds no request text yet.
    if (r.action != "get") r.text = rec->acData;
    // Runs before the lock is taken, because mu_ is not recursive and the hook may call Answer,
    // Count or Requests. An answer set in the hook already applies to this request, which is
    // itself not yet recorded.
    if (onRequest) onRequest(r);
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(r);
    if (r.action == "get") {
        if (getFails) {
            errno = EFAULT;
            return -1;
        }
        // The size counts the terminating NUL: "259:1 259:2" has 11 characters and needs 12 bytes.
        // With a smaller buffer the ioctl still returns 0, but iResult is 1038 and uiNeedLen gives
        // the size required.
        const uint32_t need = list.empty() ? 0 : static_cast<uint32_t>(list.size() + 1);
        rec->uiNeedLen = need;
        if (rec->uiDataLen < need) {
            rec->iResult = 1038;
            return 0;
        }
        memcpy(rec->acData, list.c_str(), list.size() + 1);
        rec->uiRetLen = need;
        rec->iResult = 1024;
        return 0;
    }
    // The device number is the text up to the first blank; without a blank, find gives npos and
    // the whole text is taken.
    const std::string devNum = r.text.substr(0, r.text.find(' '));
    auto it = answers_.find(r.action + " " + devNum);
    const int status = it == answers_.end() ? 1024 : it->second;
    if (status < 0) {
        errno = -status;
        return -1;
    }
    rec->iResult = status;
    return 0;
}

void Env::SetUp()
{
    udevtest::Env::SetUp();
    UTIL_LogResetForTest();
    UTIL_LogSetLocalTimeHook(FixedLocalTime);
    ASSERT_EQ(UTIL_LogInit(kToolLog), 1024);
    WriteFile("/etc/vx_plus.conf",
              "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = "
              "\"VX5600\", driver = \"kq-default\";\n");
    ASSERT_TRUE(UDEV_InitConfig());
    // Must precede the table's installation, since both BaseOpen and BaseIoctl dereference g_base.
    g_base = &base_;
    UTIL_SetDevOps(&kBaseOps);
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    g_udevSanbootParam = {};
    UDEV_ClearVlunMajorCache();
    UDEV_ClearActivateLvm();
    ASSERT_TRUE(UDEV_InitEventQueues());
    udev_ = udev_new();
}

void Env::TearDown()
{
    UDEV_DestoryHandleThread();
    UDEV_UninitEventQueues();
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
    UDEV_FreeProductList();
    INTF_UTIL_MiscIoctlFini();
    UTIL_SetWaitMs(UTIL_WAIT_UDEV_RETRY, 0);
    UTIL_SetCurrentTimeHook(nullptr);
    UTIL_LogResetForTest();
    UTIL_LogSetLocalTimeHook(nullptr);
    g_udevSanbootParam = {};
    udevtest::Env::TearDown();
    // Cleared last, as the calls above may still reach the fake through the installed table.
    g_base = nullptr;
}

// Reads and parses the file afresh on each call, so format failures are reported each time. A
// missing file, as after ClearLog, yields no lines.
std::vector<ToolLine> Env::Lines() const
{
    std::ifstream in(Under(kToolLog));
    std::stringstream ss;
    ss << in.rdbuf();
    return ParseToolLog(ss.str());
}

std::vector<std::string> Env::Bodies() const
{
    std::vector<std::string> out;
    for (const ToolLine &l : Lines()) out.push_back(l.level + " " + l.body);
    return out;
}

bool Env::Has(const std::string &levelAndBody) const
{
    for (const std::string &b : Bodies()) {
        if (b == levelAndBody) return true;
    }
    return false;
}

void Env::ClearLog() const
{
    std::filesystem::remove(Under(kToolLog));
}

std::string Env::Nvme(int ctrl, int ns, int minor, const udevtest::Pairs &attrs,
                      const udevtest::Pairs &props, const std::string &model)
{
    std::string &c = ctrls_[ctrl];
    const std::string cname = "nvme" + std::to_string(ctrl);
    // The controller is added on the first call for this ctrl only, so a model passed in a later
    // call has no effect.
    if (c.empty()) c = tb_->Add("nvme", "virtual/nvme-fabrics/ctl/" + cname, "", {{"model", model}}, {});
    const std::string min = std::to_string(minor);
    udevtest::Pairs a = {{"dev", "259:" + min}};
    a.insert(a.end(), attrs.begin(), attrs.end());
    udevtest::Pairs p = {{"DEVTYPE", "disk"}, {"MAJOR", "259"}, {"MINOR", min}};
    p.insert(p.end(), props.begin(), props.end());
    bool wwn = false;
    // Looked up in props before the erase below: an empty ID_WWN is removed, yet still counts as
    // given and so suppresses the generated one.
    for (const auto &kv : props) wwn = wwn || kv.first == "ID_WWN";
    std::erase_if(p, [](const auto &kv) { return kv.first == "ID_WWN" && kv.second.empty(); });
    if (!wwn) {
        char id[40];
        // Unique per pair: ctrl 1 and ns 2 give an id ending in 000100000002.
        snprintf(id, sizeof(id), "eui.00000000000000000000%04x%08x", ctrl, ns);
        p.push_back({"ID_WWN", id});
    }
    return tb_->Add("block", cname + "n" + std::to_string(ns), c, a, p);
}

struct udev_device *Env::Device(const std::string &sysPath)
{
    return udev_device_new_from_syspath(udev_, sysPath.c_str());
}

struct udev_device *Env::Event(const std::string &sysPath, const std::string &action)
{
    // The monitor has to be receiving before the uevent is sent, or the event would be missed. It
    // is kept for later calls, and the caller owns the device returned.
    if (monitor_ == nullptr) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        EXPECT_NE(monitor_, nullptr);
        if (monitor_ == nullptr) return nullptr;
        EXPECT_EQ(udev_monitor_enable_receiving(monitor_), 0);
    }
    tb_->Uevent(sysPath, action);
    pollfd p = {udev_monitor_get_fd(monitor_), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return nullptr;
    return udev_monitor_receive_device(monitor_);
}

UdevEventNode *Env::Prepared(const std::string &action, const std::string &devNum,
                             const std::string &devInfo)
{
    UdevEventNode *node = UDEV_AllocEventNode();
    snprintf(node->action, sizeof(node->action), "%s", action.c_str());
    snprintf(node->devNum, sizeof(node->devNum), "%s", devNum.c_str());
    snprintf(node->devInfo, sizeof(node->devInfo), "%s",
             devInfo.empty() ? (devNum + " nvme VARNEX VX5600 0:0:1:1").c_str() : devInfo.c_str());
    node->protocol = UDEV_PROTOCOL_NVME;
    return node;
}

UdevEventNode *Env::Raw(struct udev_device *dev)
{
    UdevEventNode *node = UDEV_AllocEventNode();
    node->udevDev = dev;
    return node;
}

std::vector<std::string> Env::WorkList()
{
    std::vector<std::string> out;
    // The list is circular with g_udevWorkList as its head, so the walk ends on returning there,
    // at once when the list is empty.
    for (UdevEventNode *n = g_udevWorkList.next; n != &g_udevWorkList; n = n->next) {
        out.push_back(std::string(n->action) + " " + n->devNum + " " + std::to_string(n->retry));
    }
    return out;
}

// cond runs on the calling thread and is tested before the clock, so one that already holds
// succeeds even with ms 0.
bool Env::WaitFor(const std::function<bool()> &cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace udevcore

// Test environment of the device event monitor's core: the device tools' log at a fixed clock in
// a fresh root, a umockdev test bed with NVMe builders and uevents caught on a udev monitor, a
// fake base module behind the misc device, and the parsed lines of "vx_udev_log.txt".
#pragma once

#include <libudev.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udev_env.h"
#include "tool_log_lines.h"
#include "udev_event_node.h"

namespace udevcore {

// Attach, detach and change answered with scripted statuses, by action and device number.
class FakeBase {
 public:
    struct Request {
        std::string action;  // "add", "remove", "change", "get", "bind"
        std::string text;
    };
    // The status of every later request of that action and device number (default 1024); a
    // status below 0 makes the ioctl itself fail.
    void Answer(const std::string &action, const std::string &devNum, int status);
    std::vector<Request> Requests() const;
    size_t Count() const;
    // Runs inside each request, before it is answered, without the fake's lock.
    std::function<void(const Request &)> onRequest;
    std::string list;  // the device-number list of a get
    int openFlags = -1;  // the flags the misc device was opened with
    bool bindFails = false;  // the binding refresh request fails
    bool getFails = false;   // the device-number list request fails

    int Ioctl(unsigned long cmd, void *arg);

 private:
    mutable std::mutex mu_;
    std::map<std::string, int> answers_;
    std::vector<Request> requests_;
};

class Env : public udevtest::Env {
 protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<ToolLine> Lines() const;
    // "LEVEL body" of every line, in order.
    std::vector<std::string> Bodies() const;
    bool Has(const std::string &levelAndBody) const;
    void ClearLog() const;

    // An NVMe namespace nvme<ctrl>n<ns> of major 259 below its controller (made once per ctrl)
    // with model VARNEX-VX5600 unless told another, and an ID_WWN of its own unless props give
    // one (an empty one: none); answers its sys path.
    std::string Nvme(int ctrl, int ns, int minor, const udevtest::Pairs &attrs = {},
                     const udevtest::Pairs &props = {}, const std::string &model = "VARNEX-VX5600");
    // The device as a udev monitor receives it after a uevent of that action; NULL on timeout.
    struct udev_device *Event(const std::string &sysPath, const std::string &action);
    struct udev_device *Device(const std::string &sysPath);

 public:
    // A node as the start reconciliation makes it (complete, without udev device).
    static UdevEventNode *Prepared(const std::string &action, const std::string &devNum,
                                   const std::string &devInfo = "");
    // A node as the monitor queues it (the udev device's reference goes to the node).
    static UdevEventNode *Raw(struct udev_device *dev);
    // Nodes now in the work list: "action devNum retry".
    static std::vector<std::string> WorkList();
    // Until cond holds; the bound leaves room for a machine loaded several times over, where a
    // thread or a started program may wait seconds for its turn.
    static bool WaitFor(const std::function<bool()> &cond, int ms = 60000);

 protected:
    FakeBase base_;
    struct udev *udev_ = nullptr;
    struct udev_monitor *monitor_ = nullptr;
    std::map<int, std::string> ctrls_;
};

}  // namespace udevcore

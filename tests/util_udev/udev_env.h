// Test environment of the udev users: a umockdev test bed (mock /sys answered through the
// preload) with builders for the device trees a host shows, a fake misc device that answers the
// device-number list, and the root prefix and trace log of the user-space libraries.
#pragma once

#include <umockdev.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uia_test_env.h"

namespace udevtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One SCSI disk: host, transport (rport or iSCSI session or none), target, scsi_device with its
// inquiry texts and timeout, block disk and optionally one partition.
struct ScsiDisk {
    enum Transport { kFc, kIscsi, kSas };
    int host = 0;
    Transport transport = kFc;
    std::string vendor = "ACME    ";
    std::string model = "FASTDISK        ";
    std::string timeout = "30";
    std::string devLoss = "5";
    std::string fastIoFail = "4";
    std::string recovery = "5";
    std::string name = "sda";
    int major = 8;
    int minor = 0;
    bool partition = false;
    bool noTarget = false;     // the scsi_device sits right under its transport
    bool noPortClass = false;  // an rport without its fc_remote_ports device
};

class Testbed {
 public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // Adds a device below parent ("" for the top) and answers its sys path. A "dev" attribute
    // also gets its /sys/dev/block link.
    std::string Add(const std::string &subsystem, const std::string &name, const std::string &parent,
                    const Pairs &attrs, const Pairs &props);
    std::string AddScsi(const ScsiDisk &d);
    // NVMe controller with a model and one namespace.
    std::string AddNvme(const std::string &ctrl, const std::string &model, const std::string &ns,
                        int major, int minor);
    std::string AddLoop(const std::string &name, int major, int minor);
    std::string Root() const;
    // Sends a uevent of the device to the listeners of the test bed.
    void Uevent(const std::string &sysPath, const std::string &action);

 private:
    UMockdevTestbed *tb_;
};

// The device-number list the fake misc device answers; open fails while openFails is set.
struct FakeMisc {
    std::string list;
    bool openFails = false;
    int gets = 0;
};

class Env : public uiatest::Env {
 protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file under the test root.
    void WriteFile(const std::string &literal, const std::string &text) const;
    // Bodies of the trace-log lines (module and level kept), in order.
    std::vector<std::string> Bodies() const;
    bool Logged(const std::string &body) const;
    // A fresh, empty test bed; the old one goes first, since dropping it clears the preload's
    // pointer to its directory.
    void NewBed()
    {
        tb_.reset();
        tb_ = std::make_unique<Testbed>();
    }

    std::unique_ptr<Testbed> tb_;
    FakeMisc misc_;
};

}  // namespace udevtest

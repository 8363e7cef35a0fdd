// Management programs against the real base module and driver in khost: the common request
// through the transport before and after the driver is loaded, and physical devices of the
// simulated SAN attached and listed through the misc-device helpers.
#include <gmock/gmock.h>

#include <fstream>
#include <string>

#include "e2e_host.h"
#include "khost/chrdev.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

constexpr const char* kStarted = "The varnex-nvme started successfully.";
// The program's trace line for a common request that was not answered 1024.
constexpr const char* kCommonFailed = "Send Ioctl {2187349298} fail.";

// "major:minor", as the device event monitor names a device.
std::string DevNumber(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev));
}

class E2eDriver : public E2eHost {
 protected:
  void LoadSan() {
    std::string err;
    ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
    devices_ = sansim::san_devices();
    ASSERT_GE(devices_.size(), 2u);
  }
  // Lines of the programs' trace log that contain `text`.
  int TraceCount(const std::string& text) const {
    std::ifstream in(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt");
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  std::string Attach(const sansim::DeviceInfo& d) {
    return Client({"attach", DevNumber(d) + " " + d.name});
  }

  std::vector<sansim::DeviceInfo> devices_;
};

TEST_F(E2eDriver, CommonRequestIsAnsweredByTheLoadedDriverOnly) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  // No driver has registered: the base module refuses every management request.
  EXPECT_EQ(Client({"common", "48"}), "1031");
  EXPECT_EQ(LogCount(kStarted), 0);
  EXPECT_EQ(TraceCount(kCommonFailed), 1);

  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  EXPECT_EQ(Client({"common", "48"}), "1024");
  EXPECT_EQ(LogCount(kStarted), 1);
  EXPECT_EQ(TraceCount(kCommonFailed), 1);
  // The driver answers the reserved and an unknown sub-command 1028, which the library reports
  // as a failed request.
  EXPECT_EQ(Client({"common", "44"}), "1031");
  EXPECT_EQ(Client({"common", "99"}), "1031");
  EXPECT_EQ(LogCount(kStarted), 1);
  EXPECT_EQ(TraceCount(kCommonFailed), 3);

  ASSERT_EQ(Unload("varnex_b"), 0);
  EXPECT_EQ(Client({"common", "48"}), "1031");
  EXPECT_EQ(LogCount(kStarted), 1);
}

// With the real driver the base module keeps a device only when the driver took it over; the
// list must agree with the answer of the attach.
TEST_F(E2eDriver, DeviceListAgreesWithTheDriversAttachAnswer) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(LoadSan());
  EXPECT_EQ(Client({"list"}), "list:");

  const std::string answer = Attach(devices_[0]);
  ASSERT_THAT(answer, ::testing::AnyOf("1024", "1052"));  // taken over, or left to the system
  EXPECT_EQ(Client({"list"}), answer == "1024" ? "list:" + DevNumber(devices_[0]) : "list:");
}

// A driver that takes every device over (the base-module tests' stand-in): devices arrive and
// leave through the helpers, and the list names exactly those present.
TEST_F(E2eDriver, AttachedDevicesAreListedUntilDetached) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("basetest_drv_b", &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(LoadSan());
  const std::string first = DevNumber(devices_[0]);
  const std::string second = DevNumber(devices_[1]);

  EXPECT_EQ(Attach(devices_[0]), "1024");
  EXPECT_EQ(Client({"list"}), "list:" + first);
  EXPECT_EQ(Attach(devices_[1]), "1024");
  EXPECT_EQ(Client({"list"}), "list:" + first + " " + second);

  EXPECT_EQ(Client({"detach", first}), "1024");
  EXPECT_EQ(Client({"list"}), "list:" + second);
}

// The topology requests through the control device: with the default SAN's devices offered but no
// path attached yet, every list is empty and nothing waits for attach.
TEST_F(E2eDriver, TopologyRequestsOnTheControlDevice) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(LoadSan());
  for (const sansim::DeviceInfo& d : devices_) Attach(d);
  EXPECT_EQ(Client({"arrays"}), "arrays 0");
  EXPECT_EQ(Client({"disks"}), "disks 0");
  EXPECT_EQ(Client({"phypaths"}), "phypaths 0");
  EXPECT_EQ(Client({"paths", "0"}), "paths 0");
  EXPECT_EQ(Client({"attachstate"}), "1024 11");
  // No such physical path: refused (1026), which the library reports as a failed request.
  EXPECT_EQ(Client({"phystate", "1", "0"}), "1031 0");
}

}  // namespace
}  // namespace e2etest

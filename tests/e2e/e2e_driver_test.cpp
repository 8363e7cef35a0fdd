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

// Which rules take a LUN over: only a rule of its vendor and product (or vendor alone). A rule
// narrowed by `sn` matches the LUN's own WWN and one narrowed by `revision_id` the revision the LUN
// reports (an NVMe LUN reports none); such a rule never makes a device supported on its own.
struct TakeOver {
  const char* name;
  std::string rules;  // the [vendors] section
  const char* answer;
};
void PrintTo(const TakeOver& t, std::ostream* os) { *os << t.name; }

class E2eRules : public E2eDriver, public ::testing::WithParamInterface<TakeOver> {};

TEST_P(E2eRules, ALunIsTakenOverOnlyByARuleOfItsVendor) {
  // The installed rules give way to the case's.
  for (const char* path : {"/etc/vx_plus.conf", "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
    std::ifstream in(root_ + path);
    std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t vendors = conf.find("\n[vendors]\n");
    ASSERT_NE(vendors, std::string::npos);
    std::ofstream(root_ + path, std::ios::trunc) << conf.substr(0, vendors) + "\n[vendors]\n" + GetParam().rules;
  }
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(LoadSan());
  const sansim::DeviceInfo& d = devices_[0];
  ASSERT_EQ(d.lun, 1u);  // its WWN is 6afa7f922c37dfda2000000000000001
  // The attach text as the device event monitor gives it, with the vendor and product the rules match.
  const std::string answer =
      Client({"attach", DevNumber(d) + " " + d.protocol + " " + d.vendor + " " + d.product + " " + d.hctl});
  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_EQ(Client({"list"}), answer == "1024" ? "list:" + DevNumber(d) : "list:");
  if (answer == "1024") {
    EXPECT_EQ(Client({"detach", DevNumber(d)}), "1024");
  }
}

const std::string kArrayRule =
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", driver = \"kq-default\";\n";
const std::string kLunRule =
    "ruler_name = \"Ruler_VARNEX_LUN1\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "sn = \"6afa7f922c37dfda2000000000000001\", max_qdepth_per_disk = 256, driver = \"kq-default\";\n";
const std::string kArraySnRule =
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "sn = \"2102354VXS10N7000001\", driver = \"kq-default\";\n";
const std::string kRevisionRule =
    "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", revision_id = \"1000\", "
    "driver = \"kq-default\";\n";
const std::string kVendorRule = "ruler_name = \"Ruler_VARNEX\", vendor_id = \"VARNEX\", driver = \"kq-default\";\n";
const std::string kOtherLunRule =
    "ruler_name = \"Ruler_VARNEX_LUN2\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "sn = \"6afa7f922c37dfda2000000000000002\", driver = \"kq-default\";\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, E2eRules,
    ::testing::Values(TakeOver{"TheArraysRule", kArrayRule, "1024"},
                      TakeOver{"TheArraysRuleAndOneNarrowedToTheLun", kArrayRule + kLunRule, "1024"},
                      TakeOver{"TheArraysRuleAndOneNarrowedToAnotherLun", kArrayRule + kOtherLunRule, "1024"},
                      TakeOver{"TheVendorsRule", kVendorRule, "1024"},
                      TakeOver{"OnlyARuleNarrowedToTheLun", kLunRule, "1052"},
                      TakeOver{"OnlyARuleNarrowedByTheArraysSerial", kArraySnRule, "1052"},
                      TakeOver{"OnlyARuleNarrowedByARevision", kRevisionRule, "1052"}),
    [](const ::testing::TestParamInfo<TakeOver>& i) { return std::string(i.param.name); });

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

// The physical path adapter inside the loaded driver: the base module hands it the devices of
// the default SAN with their information strings. Until a path manager registers its hook a
// device that would be taken over fails its attach and leaves nothing behind: the base module
// keeps no device and the driver unloads.
#include <gmock/gmock.h>

#include <string>

#include "e2e_host.h"
#include "khost/chrdev.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

// The arrival text the device event monitor sends: number, protocol, vendor, product, HCTL.
std::string ArrivalText(const sansim::DeviceInfo& d, const std::string& protocol) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " " + protocol +
         " " + d.vendor + " " + d.product + " " + d.hctl;
}

class E2ePia : public E2eHost {};

TEST_F(E2ePia, DevicesOfTheDefaultSanReachTheAdapter) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
  const auto devices = sansim::san_devices();
  ASSERT_EQ(devices.size(), 32u);

  // A namespace of a supported array is ours, but no path manager takes its logical path yet.
  EXPECT_EQ(Client({"attach", ArrivalText(devices[0], "nvme")}), "1030");
  EXPECT_EQ(LogCount("attach path failed, device name{" + devices[0].name + "}."), 1);
  // Not ours: announced as SCSI while the switch is off, or of an unknown vendor.
  EXPECT_EQ(Client({"attach", ArrivalText(devices[1], "scsi")}), "1052");
  sansim::DeviceInfo other = devices[2];
  other.vendor = "OTHER";
  EXPECT_EQ(Client({"attach", ArrivalText(other, "nvme")}), "1052");
  EXPECT_EQ(Client({"list"}), "list:");

  // The failed attach gave its module reference back.
  EXPECT_EQ(Unload("varnex_b"), 0);
}

}  // namespace
}  // namespace e2etest

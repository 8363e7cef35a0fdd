// The physical path adapter inside the loaded driver: the base module hands it the devices of
// the default SAN with their information strings. A device that is taken over gets a logical
// path whose attach the path manager queues; devices that are not ours are refused.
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

  // A namespace of a supported array is ours: its logical path is queued for attach.
  EXPECT_EQ(Client({"attach", ArrivalText(devices[0], "nvme")}), "1024");
  // Not ours: announced as SCSI while the switch is off, or of an unknown vendor.
  EXPECT_EQ(Client({"attach", ArrivalText(devices[1], "scsi")}), "1052");
  sansim::DeviceInfo other = devices[2];
  other.vendor = "OTHER";
  EXPECT_EQ(Client({"attach", ArrivalText(other, "nvme")}), "1052");
  const std::string number =
      std::to_string(kh::MAJOR(devices[0].dev)) + ":" + std::to_string(kh::MINOR(devices[0].dev));
  EXPECT_EQ(Client({"list"}), "list:" + number);

  // Once the device is detached again the driver holds no module reference.
  EXPECT_EQ(Client({"detach", number}), "1024");
  EXPECT_EQ(Client({"list"}), "list:");
  EXPECT_EQ(Unload("varnex_b"), 0);
}

}  // namespace
}  // namespace e2etest

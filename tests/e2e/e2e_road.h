// Fixture of the I/O road tests: khost with the default SAN, both modules loaded and every NVMe
// path device attached through the misc device, so that the four vluns exist as block devices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e_host.h"
#include "khost/blk.h"
#include "sansim/san.h"

namespace e2etest {

class E2eRoad : public E2eHost {
 protected:
  void TearDown() override;
  // Loads the modules and the default SAN and attaches every device; the vluns' disk names in
  // alias order ("varnexa", ...). Returns once every path and every vlun has finished its attach;
  // fails the test when the road is not complete.
  // `san` replaces the default SAN's description; `driver` is the driver build loaded.
  void BuildRoad(const nlohmann::json* san = nullptr, const std::string& driver = "varnex_b");
  // Gives every device back through the misc device and waits until the vluns are removed.
  void DetachAll();
  // Waits (real time: attach and detach works run on their own workers) until `text` was logged
  // at least n times since the test began.
  bool WaitLog(const std::string& text, int n, int ms = 30000) const;
  // Opens a disk by name for reading and writing; nullptr (with a test failure) when it fails.
  kh::BlockDevice* Open(const std::string& name);
  void Close(kh::BlockDevice* bdev);
  // Every physical device of the SAN with its attach text "major:minor nvme vendor product hctl".
  static std::string AttachText(const sansim::DeviceInfo& d);
  // The devices of one LUN of the default array.
  static std::vector<sansim::DeviceInfo> LunDevices(uint32_t lun);
  // Writes n blocks through the disk from 8 threads at once (so that the paths have queues to
  // compare); the NVMe writes each controller's links carried, "A" and "B".
  std::map<std::string, uint64_t> WritesByController(const std::string& disk, uint32_t lun, int n);
  // The LUN id behind a vlun disk name (its WWN answers through every path of that LUN).
  uint32_t VlunLun(const std::string& name);
  // fio's JSON report written to `path` (after any lines fio printed first); a discarded value
  // when there is none.
  static nlohmann::json FioReport(const std::string& path);
  // The default SAN with a second array "2102354VXS10N7000002" whose LUN 1 pairs with LUN 1 of
  // array0 (`field`: "twin" for a TwinSite pair or "migrate_from" for a migration).
  static nlohmann::json PairedSan(const char* field);

  std::vector<std::string> vluns_;
  std::vector<kh::BlockDevice*> open_;
  bool built_ = false;
  // Device numbers ("major:minor") handed to the driver; a device the SAN has since removed
  // (its link down past dev_loss_tmo) still has its path in the driver until it is detached.
  std::vector<std::string> attached_;
  // Kernel threads and object caches before the driver was loaded.
  size_t base_threads_ = 0;
  size_t base_caches_ = 0;
};

}  // namespace e2etest

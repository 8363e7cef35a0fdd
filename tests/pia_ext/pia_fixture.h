// Fixture of the adapter tests: the configuration store with the default SAN's supported-array
// rule, the path list and protocol operations started, a fake path hook that records what the
// adapter asks of the path manager, and devices of a small simulated SAN opened as the base
// module opens them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "khost/blk.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "sansim/san.h"

namespace piatest {

// What the fake path manager was asked, and how it answers.
struct HookLog {
  std::mutex mu;
  std::vector<std::string> calls;  // "alloc", "free", "attach", "detach", "removing", "exec:0x2301"
  std::atomic<int> live_paths{0};  // allocated and not yet freed
  bool fail_alloc = false;
  bool fail_attach = false;
  MPI_RESULT_E exec_result = MPI_RET_OK;
  void add(const std::string& c);
  std::vector<std::string> take();
  int count(const std::string& c);
};
HookLog& hook_log();
extern const PIA_PATH_HOOK_DRIVER_T g_fakeHook;

// One array of the protocol, one LUN, controllers A/B with a target port each, one host port
// linked to both: two path devices of LUN 1.
nlohmann::json small_san(const std::string& protocol, const std::string& version = "2.17");

// An opened path device and the device information string the monitor would send for it.
struct Dev {
  kh::BlockDevice* bdev = nullptr;
  std::string name;
  std::string devnum;  // "major:minor"
  std::string info;
  PIA_ATTACH_INFO_T attach() const;
};
Dev open_dev(const sansim::DeviceInfo& d);
void close_dev(Dev& d);

class PiaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Restarts the store with [common] text before the default rule.
  void StartStore(const std::string& common);
  // Loads the SAN and opens every device.
  void LoadSan(const nlohmann::json& san);
  std::vector<Dev> devs_;
  bool store_ = false;
};

}  // namespace piatest

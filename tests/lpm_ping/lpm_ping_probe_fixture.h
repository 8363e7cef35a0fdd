// Fixture of the probe tests: the scheduler fixture over a scripted vendor driver and transport
// that answer every probe alike (what the array answers and what the driver makes of it).
#pragma once

#include <gtest/gtest.h>

#include "drvtest_cmd_double.h"
#include "lpm_path.h"
#include "lpm_ping_done.h"
#include "lpm_ping_fixture.h"
#include "lpm_ping_probe.h"
#include "vds_driver.h"

namespace pingtest {

// What the scripted array answers to every probe, and what the scripted driver makes of it.
struct Answer {
  uint8_t drv = VX_DRVRET_SUCCESS;
  uint8_t status = 0;
  uint8_t senseKey = 0;
  QRV_ACT_T action = QRV_ACT_SUCCESS;  // slot 32 for a failed probe
};

extern Answer g_answer;
extern int g_sends;
extern VDS_DRIVER_T g_driver;
// The transport: every probe gets g_answer.
MPI_RESULT_E Transport(VLM_CMD_T* cmd);

class ProbeTest : public PingTest {
 protected:
  void SetUp() override {
    PingTest::SetUp();
    g_answer = Answer{};
    g_sends = 0;
    g_pfnVdsPendingTransport = Transport;
  }
  void TearDown() override {
    g_pfnVdsPendingTransport = nullptr;
    PingTest::TearDown();
  }
  LPM_PATH_T* Path(uint8_t uuid = 1, const lpmtest::PortSpec& port = lpmtest::PortSpec{}) {
    if (disks_.size() < uuid) NewDisk(uuid - 1, "LUN-" + std::to_string(uuid), "ARRAY-SN-0001", uuid);
    LPM_PATH_T* p = AttachedPath(uuid, "ARRAY-SN-0001", 0, port);
    EXPECT_NE(p, nullptr);
    if (p != nullptr) p->pstVendorDriver = &g_driver;
    return p;
  }
  static uint32_t State(LPM_PATH_T* p) { return LPM_PathGetState(p); }
};

}  // namespace pingtest

// Fixture of the reliability tests: the scheduler fixture with the reliability rules switched on,
// their settings saved and restored, the link test's manager started, and paths of a version of
// choice.
#pragma once

#include <gtest/gtest.h>

#include "khost/clock.h"
#include "lpm_ping_fixture.h"
#include "lpm_reliab.h"

namespace pingtest {

constexpr uint64_t kSecond = 1000000000ULL;

class ReliabTest : public PingTest {
 protected:
  void SetUp() override {
    PingTest::SetUp();
    saved_ = g_lpmPathReliabilityCfg;
    LPM_SetReliabilityEnable(1);
    // The link test's manager, which a timeout on a code-stream array hands its path to.
    ASSERT_EQ(LPM_ReliabilityCSInit(), MPI_RET_OK);
  }
  void TearDown() override {
    LPM_ReliabilityCSFini();
    g_lpmPathReliabilityCfg = saved_;
    LPM_SetReliabilityEnable(1);
    PingTest::TearDown();
  }
  LPM_PATH_T* Path(uint8_t uuid = 1, uint8_t major = 2, uint8_t minor = 4) {
    if (disks_.size() < uuid) NewDisk(uuid - 1, "LUN-" + std::to_string(uuid), "ARRAY-SN-0001", uuid);
    LPM_PATH_T* p = AttachedPath(uuid, "ARRAY-SN-0001", 0);
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
      p->aucArrayVersion[0] = major;
      p->aucArrayVersion[2] = minor;
    }
    return p;
  }
  static uint32_t Io(LPM_PATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPathIoState)); }
  static uint32_t Io(LPM_PHYPATH_T* f) { return static_cast<uint32_t>(MPI_AtomicRead(&f->stPhyPathIoState)); }
  static void Step(uint64_t seconds) { kh::clock_step_ns(seconds * kSecond); }

  LPM_PATH_RELIABILITY_CFG_T saved_{};
};

}  // namespace pingtest

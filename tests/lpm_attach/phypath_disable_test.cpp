// Whether a physical path may be disabled: another enabled physical path of the array through a
// card of the same sharing class must exist, and every disk of the array must keep a good enabled
// path of that class without it.
#include <gtest/gtest.h>

#include "lpm_array.h"
#include "lpm_path_fixture.h"
#include "lpm_phypath_status.h"

namespace lpmtest {
namespace {

struct DisableCase {
  const char* name;
  uint32_t shared_a, shared_b;  // sharing class of the two physical paths
  uint8_t enable_b;             // the other physical path's switch
  bool lone_lun;                // a second LUN reached only through the first physical path
  uint8_t want;
  // The first physical path's own logical path: 0 usable, 1 failed, 2 disabled. Without a usable
  // one no disk needs it, so the array's rule alone decides.
  int own = 0;
};

class PhyDisableTest : public PathTest, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(PhyDisableTest, OnlyWithAnotherEnabledPathOfTheSameClassForEveryDisk) {
  const DisableCase& c = GetParam();
  PortSpec a, b;
  a.shared = c.shared_a;
  b.ini = "21000024ff3a1b02";
  b.shared = c.shared_b;
  LPM_PATH_T* pa = AttachedPath(1, "ARRAY-SN-0001", 0, a);
  LPM_PATH_T* pb = AttachedPath(1, "ARRAY-SN-0001", 0, b);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  ASSERT_NE(pa->uiPathId, pb->uiPathId);
  if (c.lone_lun) {
    ASSERT_NE(AttachedPath(2, "ARRAY-SN-0001", 0, a), nullptr);
  }
  if (c.own == 1) MPI_AtomicSet(&pa->stPathState, QRV_PATH_FAILED);
  if (c.own == 2) pa->bIsPathEnable = 0;
  LPM_PHYPATH_T* phy_b = PhyPath(pb->uiPathId);
  phy_b->bIsPhyPathEnable = c.enable_b;
  EXPECT_EQ(LPM_INTF_PhyPathIsCanDisabled(PhyPath(pa->uiPathId)->pstArray, PhyPath(pa->uiPathId)), c.want);
  phy_b->bIsPhyPathEnable = 1;
  pa->bIsPathEnable = 1;
  MPI_AtomicSet(&pa->stPathState, QRV_PATH_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhyDisableTest,
    ::testing::Values(DisableCase{"AnotherPathOfTheSameClass", 0, 0, 1, false, 1},
                      DisableCase{"BothThroughSharedCards", 1, 1, 1, false, 1},
                      DisableCase{"OtherPathThroughASharedCard", 0, 1, 1, false, 0},
                      DisableCase{"OnlySharedCardPathThroughADedicatedOne", 1, 0, 1, false, 0},
                      DisableCase{"OtherPathDisabled", 0, 0, 0, false, 0},
                      DisableCase{"ADiskWithoutAnotherPath", 0, 0, 1, true, 0},
                      DisableCase{"FailedOwnPathAnotherOfTheSameClass", 0, 0, 1, false, 1, 1},
                      DisableCase{"FailedOwnPathBothThroughSharedCards", 1, 1, 1, false, 1, 1},
                      DisableCase{"FailedOwnPathOtherDisabled", 0, 0, 0, false, 0, 1},
                      DisableCase{"FailedOwnPathOtherThroughASharedCard", 0, 1, 1, false, 0, 1},
                      DisableCase{"FailedOwnSharedPathOtherThroughADedicatedOne", 1, 0, 1, false, 0, 1},
                      DisableCase{"DisabledOwnPathOtherDisabled", 0, 0, 0, false, 0, 2},
                      DisableCase{"DisabledOwnPathAnotherOfTheSameClass", 0, 0, 1, false, 1, 2}),
    [](const ::testing::TestParamInfo<DisableCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lpmtest

// Refusals of the I/O state request of physical paths (common sub-command 24): only NORMAL may
// be set, on a physical path that exists and is enabled; a refused request changes nothing.
#include <gtest/gtest.h>

#include "lpm_ioctl_fixture.h"
#include "lpm_phypath.h"

namespace {

using lpmioctltest::Common;

struct IoStateCase {
  const char* name;
  uint32_t id;        // physical path asked for (1 exists)
  uint32_t state;     // state asked for
  uint8_t enabled;    // the physical path's switch
  MPI_RESULT_E answer;
  int32_t result;     // result word left in the record (0x5A5A5A5A: not written)
  uint32_t after;     // the physical path's I/O state afterwards
};

void PrintTo(const IoStateCase& c, std::ostream* os) { *os << c.name; }

class IoStateRefusalTest : public lpmioctltest::IoctlTest, public ::testing::WithParamInterface<IoStateCase> {};

TEST_P(IoStateRefusalTest, OnlyNormalOnAnEnabledPhysicalPath) {
  const IoStateCase& c = GetParam();
  ActiveDisk(0, {{0, 1}});
  LPM_PHYPATH_T* phy = PhyPath(Array(), 1, 0);
  MPI_AtomicSet(&phy->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
  phy->bIsPhyPathEnable = c.enabled;
  VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_PHYPATH_IOSTATE_SET);
  rec.unData.stPathState.uiId = c.id;
  rec.unData.stPathState.uiIoState = c.state;
  EXPECT_EQ(LPM_IoctlPhyPathIostateSet(&rec), c.answer);
  EXPECT_EQ(rec.iResult, c.result);
  EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&phy->stPhyPathIoState)), c.after);
  phy->bIsPhyPathEnable = 1;
}

constexpr int32_t kUnwritten = 0x5A5A5A5A;

INSTANTIATE_TEST_SUITE_P(
    Cases, IoStateRefusalTest,
    ::testing::Values(
        IoStateCase{"Normal", 1, QRV_PHYPATH_IO_NORMAL, 1, MPI_RET_OK, MPI_RET_OK, QRV_PHYPATH_IO_NORMAL},
        IoStateCase{"TimeoutIsNotSet", 1, QRV_PHYPATH_IO_TIMEOUT, 1, MPI_RET_FAIL, kUnwritten, QRV_PHYPATH_IO_TIMEOUT},
        IoStateCase{"FailbackIsNotSet", 1, QRV_PHYPATH_IO_FAILBACK, 1, MPI_RET_FAIL, kUnwritten,
                    QRV_PHYPATH_IO_TIMEOUT},
        IoStateCase{"BelowTheStatesIsNotSet", 1, QRV_PHYPATH_IO_STATE_MIN, 1, MPI_RET_FAIL, kUnwritten,
                    QRV_PHYPATH_IO_TIMEOUT},
        IoStateCase{"UnknownPhysicalPath", 7, QRV_PHYPATH_IO_NORMAL, 1, MPI_RET_FAIL, MPI_RET_FAIL,
                    QRV_PHYPATH_IO_TIMEOUT},
        IoStateCase{"DisabledPhysicalPath", 1, QRV_PHYPATH_IO_NORMAL, 0, MPI_RET_WRONG_STATE, MPI_RET_WRONG_STATE,
                    QRV_PHYPATH_IO_TIMEOUT}),
    [](const ::testing::TestParamInfo<IoStateCase>& i) { return std::string(i.param.name); });

}  // namespace

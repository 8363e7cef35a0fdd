// The TPG information of a disk applied by the vendor drivers: what a work or mirror change does
// with the disk's path sets and its failover state, under the force-failover tag, without an
// array version or while a trespass is due; and the owner byte of the NVMe own-work answer.
#include <cstring>

#include "lbs.h"
#include "mpi_test_env.h"
#include "vds_test_fixture.h"
#include "vds_tpg_group.h"

namespace vdstest {
namespace {

struct TpgCase {
  const char* name;
  bool version;        // the answering path has an array version
  uint8_t force;       // the disk's force-failover tag
  uint8_t trespass;    // the disk needs a trespass already
  uint32_t work, mirror;
  int prefer_owner;    // path set rebuilds preferring the owner TPG
  int prefer_work;     // and preferring none
  uint8_t trespass_after;
};

void PrintTo(const TpgCase& c, std::ostream* os) { *os << c.name; }

class VdsTpgUpdateTest : public VdsTest, public ::testing::WithParamInterface<TpgCase> {};

// The disk's record starts at owner 0, work 0, no mirror, with its path set (a path of TPG 0)
// built; the owner stays 0.
TEST_P(VdsTpgUpdateTest, WorkAndMirrorChanges) {
  const TpgCase& c = GetParam();
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  NvmePath(disk, 1, 2);
  auto* data = static_cast<VDS_VENDOR_DISK_DATA_T*>(disk->pVendorData);
  data->uiOwnerTpgId = 0;
  data->uiWorkTpgId = 0;
  data->uiMirrorTpgId = VDS_TPG_ID_NONE;
  INTF_LPM_LbSelectOptimalPathSet(disk, 1, 0);
  path->aucArrayVersion[0] = c.version ? 2 : 0;
  path->aucArrayVersion[2] = c.version ? 19 : 0;
  disk->bForceFailoverTag = c.force;
  disk->bNeedTrespass = c.trespass;

  VDS_VENDOR_DISK_DATA_T rec{};
  rec.uiOwnerTpgId = 0;
  rec.uiWorkTpgId = c.work;
  rec.uiMirrorTpgId = c.mirror;
  mpitest::KlogMark mark;
  VDS_UpdateTpgInfoInDisk(disk, path, &rec);
  EXPECT_EQ(mark.Count("perferownertpg{1}"), c.prefer_owner);
  EXPECT_EQ(mark.Count("perferownertpg{0}"), c.prefer_work);
  EXPECT_EQ(disk->bNeedTrespass, c.trespass_after);
  EXPECT_EQ(data->uiWorkTpgId, c.work);
  EXPECT_EQ(data->uiMirrorTpgId, c.mirror);
}

constexpr uint32_t kNone = VDS_TPG_ID_NONE;

INSTANTIATE_TEST_SUITE_P(
    Cases, VdsTpgUpdateTest,
    ::testing::Values(
        TpgCase{"WorkChangeRebuildsWithoutPreferringTheOwner", true, 0, 0, 1, kNone, 0, 1, 0},
        TpgCase{"WorkChangeWhileATrespassIsDueWaits", true, 0, 1, 1, kNone, 0, 0, 1},
        TpgCase{"WorkChangeUnderForceFailoverMarksTheFailoverFailed", true, 1, 0, 1, kNone, 0, 0, 1},
        TpgCase{"WorkChangeWithoutArrayVersionMarksTheFailoverFailed", false, 0, 0, 1, kNone, 0, 0, 1},
        TpgCase{"ForceFailoverWithThePathSetInTheWorkTpgChangesNothing", true, 1, 0, 0, kNone, 0, 0, 0},
        // The rebuild preferring the owner asks for a trespass back to it.
        TpgCase{"MirrorChangeRebuildsPreferringTheOwner", true, 0, 0, 0, 1, 1, 0, 1},
        TpgCase{"MirrorChangeUnderForceFailover", true, 1, 0, 0, 1, 1, 0, 1},
        TpgCase{"WithoutArrayVersionNothingChanged", false, 0, 0, 0, kNone, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TpgCase>& i) { return std::string(i.param.name); });

// The own-work answer of an NVMe disk: an owner byte outside the codes of TPGs 0 to 31 ends the
// handler with the check still running; a good one equal to the work ends the check.
TEST_F(VdsTest, OwnWorkAnswerWithAnOwnerByteOutOfRangeIsIgnored) {
  LPM_DISK_T* disk = NvmeDisk(0);
  LPM_PATH_T* path = NvmePath(disk, 0, 1);
  for (const uint8_t owner : {uint8_t{0}, uint8_t{'0'}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(owner));
    FillNsAnswer(g_array.ns, 504);
    g_array.ns[60] = owner;
    g_array.ns[72] = owner;
    MPI_AtomicSet(&disk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
    mpitest::KlogMark mark;
    VDS_NvmeAsyncHandleNsOwnWorkSame(path, g_array.ns, MPI_RET_OK);
    EXPECT_EQ(MPI_AtomicRead(&disk->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_RUNNING);
    EXPECT_EQ(mark.Count("all paths in failback state"), 0);
    EXPECT_EQ(mark.Count("will retry check"), 0);
  }
  FillNsAnswer(g_array.ns, 504);
  g_array.ns[60] = g_array.ns[72];
  VDS_NvmeAsyncHandleNsOwnWorkSame(path, g_array.ns, MPI_RET_OK);
  EXPECT_EQ(MPI_AtomicRead(&disk->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_IDLE);
}

}  // namespace
}  // namespace vdstest

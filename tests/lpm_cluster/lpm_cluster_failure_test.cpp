// Reservations under failures: a SCSI-2 reserve that fails after the registration takes this
// host's key off the LUN again, and what a persistent-reservation command does with each failed
// answer of the command layer: retried on the same path within its bound, tried on the next path,
// or ended.
#include "lpm_cluster_fixture.h"
#include "lpm_path.h"

namespace {

using namespace lpmcluster;

// The reserve is refused after every path registered the driver's key: the driver preempts its
// own key (type 6, as reservation and service action key), so that no other nexus keeps it, and
// the disk is unregistered again with its hold-on open. A conflict reaches the cluster as
// RESERVATION CONFLICT, another failure as no path.
TEST_F(ClusterTest, FailedReserveAfterRegistrationPreemptsItsOwnKey) {
  Path(disk_, 0, 1);
  Path(disk_, 1, 2);
  struct Case {
    uint8_t answer;  // SCSI status of the RESERVE
    uint8_t drv;     // what the cluster's command then carries
    uint8_t scsi;
  };
  for (const Case& k : {Case{0x02, VX_DRVRET_NO_PATH, 0}, Case{0x18, VX_DRVRET_SUCCESS, 0x18}}) {
    SCOPED_TRACE(static_cast<int>(k.answer));
    g_lun = PrLun{};
    g_lun.forced.push_back({0x5F, 0x01, kAnyNexus, 0, k.answer, -1});
    VLM_CMD_T* c = Cmd(disk_, {0x16, 0, 0, 0, 0, 0});
    ASSERT_EQ(LPM_INTF_LockProcessClusterCmd(c), 1u);
    EXPECT_EQ(c->ucDrvStatus, k.drv);
    EXPECT_EQ(c->stScsi.ucScsiStatus, k.scsi);
    EXPECT_EQ(Sent(0x5F, 0x06), 2) << "registered on both paths";
    EXPECT_EQ(Sent(0x5F, 0x01), 1) << "the reserve ends at its first answer";
    ASSERT_EQ(Sent(0x5F, 0x04), 1);
    const auto& preempt = g_lun.cdbs.back();
    EXPECT_EQ(preempt[2] & 0x0F, 6);
    // Only the preempting nexus may still carry the key (the array keeps the sender's own).
    EXPECT_LE(g_lun.regs.size(), 1u);
    EXPECT_FALSE(g_lun.reserved);
    EXPECT_EQ(LockState(disk_), QRV_PR_UNREGISTER);
    EXPECT_EQ(disk_->bDiskCanBeHoldOn, 1);
  }
}

struct PrFailure {
  const char* name;
  uint8_t drv;    // driver status of the first path's answers (0: the device answers)
  uint8_t scsi;   // its SCSI status
  int times;      // how many of its answers fail (below 0: all)
  int first;      // sends on the first path
  int second;     // sends on the second path
  uint64_t result;
  bool lun_fault;  // the first path is left with a LUN fault
};

void PrintTo(const PrFailure& f, std::ostream* os) { *os << f.name; }

class PrFailureTest : public ClusterTest, public ::testing::WithParamInterface<PrFailure> {};

// A reservation read that any path may answer (stop at the first good one).
TEST_P(PrFailureTest, ReadOnAnyPath) {
  const PrFailure& f = GetParam();
  LPM_PATH_T* first = Path(disk_, 0, 1);
  Path(disk_, 1, 2);
  g_lun.forced.push_back({0x5E, 0x01, 1, f.drv, f.scsi, f.times});
  VLM_CMD_T* cmd = LPM_LockBaseBuildPRInReadResevCmd();
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(LPM_LockBaseDispatchPRCmdForAnyPath(cmd, disk_, LPM_PR_GOOD), f.result);
  LPM_LockBaseFreePRCmd(cmd);
  EXPECT_EQ(Sent(0x5E, 0x01, 1), f.first);
  EXPECT_EQ(Sent(0x5E, 0x01, 2), f.second);
  EXPECT_EQ(MPI_AtomicRead(&first->stLunState) == QRV_PATH_LUN_STATE_FAULT, f.lun_fault);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrFailureTest,
    ::testing::Values(
        // Busy is retried on the same path; three busy answers and then a good one.
        PrFailure{"BusyThenGood", 0, 0x08, 3, 4, 0, LPM_PR_GOOD, false},
        // Busy to the end of the bound: the next path is tried.
        PrFailure{"BusyToTheBound", 0, 0x08, -1, 255, 1, LPM_PR_GOOD, false},
        // A bus reset maps to a retry, but not from the device: the next path.
        PrFailure{"BusReset", VX_DRVRET_BUS_RESET, 0, -1, 1, 1, LPM_PR_GOOD, false},
        // A lost link and a failed physical path move on to the next path.
        PrFailure{"LinkDown", VX_DRVRET_LINK_DOWN, 0, -1, 1, 1, LPM_PR_GOOD, false},
        PrFailure{"PhysicalPathError", VX_DRVRET_PHYPATH_ERROR, 0, -1, 1, 1, LPM_PR_GOOD, false},
        // A failed device path also faults the path's LUN.
        PrFailure{"DevicePathError", VX_DRVRET_DEV_PATH_ERROR, 0, -1, 1, 1, LPM_PR_GOOD, true},
        // A command error ends the dispatch with it.
        PrFailure{"IllegalParameter", VX_DRVRET_ILLEGAL_PARAMETER, 0, -1, 1, 0, LPM_PR_CMD_ERROR, false},
        // Outcomes that give no flag (a timeout, an unknown status) let the next path answer.
        PrFailure{"Timeout", VX_DRVRET_PHBA_TIMEOUT, 0, -1, 1, 1, LPM_PR_GOOD, false},
        PrFailure{"Unknown", VX_DRVRET_UNKNOWN, 0, -1, 1, 1, LPM_PR_GOOD, false}),
    [](const ::testing::TestParamInfo<PrFailure>& i) { return std::string(i.param.name); });

}  // namespace

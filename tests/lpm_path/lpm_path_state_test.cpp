// Path states: the setter's lines, events, reliability clearing and redundancy requests; the
// all-paths-failed event; the small state routines; the texts of iSCSI names; the probes.
#include <cstring>

#include "lpm_path_fixture.h"
#include "lpm_ping.h"
#include "vds_driver.h"

namespace lpmtest {
namespace {

// Tests here start from one disk with one hooked path and drive that path's fields directly. The
// path has not been through the physical path attach, so a test that reads pstPhyPath builds its
// paths with AttachedPath instead.
class PathStateTest : public PathTest {
 protected:
  // The alias set here is the LUN name that the event texts print, so the expected texts in the
  // tests contain {lun-a}.
  LPM_PATH_T* OnePath(uint32_t state) {
    LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
    std::snprintf(disk->szDiskAlias, sizeof(disk->szDiskAlias), "lun-a");
    return HookPath(1, "ARRAY-SN-0001", 0, PortSpec{}, state);
  }
};

// All four counters get the same nonzero value, so a clear shows as 0 and an untouched counter
// keeps the value. The setter test reads back the first and the last of them.
void SetCounters(LPM_PATH_T* p, int v) {
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdSuccessCount, v);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdBusyCount, v);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdTimeoutCount, v);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdUnknownErrorCount, v);
}

TEST_F(PathStateTest, SetterWritesLinesEventsClearsCountersAndAsksForRedundancyCheck) {
  struct Case {
    uint32_t from;
    uint32_t to;
    uint8_t flag;
    const char* level;  // state-change line, or "" for none
    const char* event;  // event number text, or "" for none
    bool cleared;
    bool task39;
  };
  // Moves between a state and its own checking state are no change: no line, no clearing, no task
  // 39. ACTIVE_CHECKING to FAILED counts like ACTIVE to FAILED, and FAILED_CHECKING to ACTIVE like
  // FAILED to ACTIVE. Flag 0 lowers the line to DEBUG and drops the event. FAILED to REMOVING
  // keeps the counters but still asks for the redundancy check, while ACTIVE to TIMEDOUT clears
  // them without asking.
  const Case cases[] = {
      {QRV_PATH_ACTIVE, QRV_PATH_FAILED, 1, "INFO", "[3][ARRAY-SN-0001][11]", true, true},
      {QRV_PATH_FAILED, QRV_PATH_ACTIVE, 1, "INFO", "[1][ARRAY-SN-0001][10]", true, true},
      {QRV_PATH_ACTIVE, QRV_PATH_FAILED, 0, "DEBUG", "", true, true},
      {QRV_PATH_INIT, QRV_PATH_ACTIVE, 1, "", "", true, true},
      {QRV_PATH_INIT, QRV_PATH_ACTIVE, 0, "DEBUG", "", true, true},
      {QRV_PATH_ACTIVE, QRV_PATH_ACTIVE_CHECKING, 1, "", "", false, false},
      {QRV_PATH_ACTIVE_CHECKING, QRV_PATH_ACTIVE, 1, "", "", false, false},
      {QRV_PATH_FAILED_CHECKING, QRV_PATH_FAILED, 1, "", "", false, false},
      {QRV_PATH_FAILED_CHECKING, QRV_PATH_ACTIVE, 1, "INFO", "[1][ARRAY-SN-0001][10]", true, true},
      {QRV_PATH_ACTIVE_CHECKING, QRV_PATH_FAILED, 1, "INFO", "[3][ARRAY-SN-0001][11]", true, true},
      {QRV_PATH_FAILED, QRV_PATH_FAILED, 1, "", "", false, false},
      {QRV_PATH_ACTIVE, QRV_PATH_REMOVING, 0, "DEBUG", "", true, true},
      {QRV_PATH_FAILED, QRV_PATH_REMOVING, 0, "DEBUG", "", false, true},
      {QRV_PATH_ACTIVE, QRV_PATH_TIMEDOUT, 1, "INFO", "", true, false},
      {QRV_PATH_REMOVING, QRV_PATH_ACTIVE, 1, "", "", false, false},
  };
  LPM_PATH_T* p = OnePath(QRV_PATH_ACTIVE);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LPM_GetPathStateName(c.from)) + " -> " + LPM_GetPathStateName(c.to) +
                 " flag " + std::to_string(c.flag));
    // The start state is written past the setter, so preparing a row gives no line, event or
    // clearing. It is also the way out of REMOVING, which the setter refuses to leave.
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.from));
    SetCounters(p, 5);
    // Without this reset, a redundancy request of an earlier row would still stand and Task39Ms
    // could not read 0 in the rows that expect none.
    LPM_INTF_PingResetTaskTimes();
    // The mark is taken after the preparation, so the counts below cover just the one setter call.
    mpitest::KlogMark mark;
    LPM_INTF_PathSetState(p, c.to, c.flag);
    // REMOVING is final: the last row asks for ACTIVE and the path must stay in REMOVING.
    const uint32_t expected = c.from == QRV_PATH_REMOVING ? QRV_PATH_REMOVING : c.to;
    EXPECT_EQ(LPM_PathGetState(p), expected);
    // Both levels are summed first, so a line at the wrong level, or one line at each level, is
    // caught as well as a missing one.
    const int lines = LogCount(mark, "DEBUG", "Logic path state becomes") +
                      LogCount(mark, "INFO", "Logic path state becomes");
    EXPECT_EQ(lines, c.level[0] ? 1 : 0);
    if (c.level[0]) {
      EXPECT_EQ(LogCount(mark, c.level, "Logic path state becomes"), 1);
    }
    // This prefix is common to the failed and the normal event, so an event of the wrong kind also
    // counts. The number text below then pins the kind.
    EXPECT_EQ(mark.Count("A path {"), c.event[0] ? 1 : 0);
    if (c.event[0]) {
      EXPECT_EQ(mark.Count(c.event), 1);
    }
    EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdSuccessCount), c.cleared ? 0 : 5);
    EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdUnknownErrorCount), c.cleared ? 0 : 5);
    // A request puts task 39 at the check delay; with no request it stays at the 0 left by the
    // reset.
    EXPECT_EQ(Task39Ms(), c.task39 ? LPM_REDUNDANCY_CHECK_DELAY_MS : 0u);
  }
}

TEST_F(PathStateTest, EventsNameThePortsAndMaskIscsiNames) {
  LPM_PATH_T* p = OnePath(QRV_PATH_ACTIVE);
  p->uiPathId = 42;
  mpitest::KlogMark fcMark;
  // This path still has the fixture's default port type, for which both WWNs are printed in full
  // and without IP, host or target numbers.
  LPM_INTF_PathSetState(p, QRV_PATH_FAILED, 1);
  EXPECT_EQ(fcMark.Count("A path {42} becomes failed: Initiator WWN {21000024ff3a1b01}, Target WWN "
                         "{2100f4e9d4a1c001}, LUN name {lun-a}."),
            1);
  // The whole field is cleared because the IP sits behind the name at a fixed offset. With just
  // four address bytes set and the rest zero, the address is printed as dotted IPv4.
  std::memset(p->szInitiatorWWN, 0, sizeof(p->szInitiatorWWN));
  std::strcpy(p->szInitiatorWWN, "iqn.1994-05.example:h1");  // 22 characters: 4 masked
  const uint8_t ip[4] = {192, 168, 10, 7};
  std::memcpy(p->szInitiatorWWN + LPM_PATH_PORT_NAME_LEN, ip, 4);
  std::memset(p->szTargetWWN, 0, sizeof(p->szTargetWWN));
  // Five characters give one masked character: "iqn.t" is shown as "*qn.t".
  std::strcpy(p->szTargetWWN, "iqn.t");
  p->ucPathPortType = LPM_PORT_TYPE_ISCSI;
  // For iSCSI the initiator text is name::IP::host number and the target text is name::target
  // number, hence the ::3 and ::4 expected below.
  p->uiHostId = 3;
  p->uiTgtId = 4;
  mpitest::KlogMark mark;
  // The first half left the path FAILED, so this call is a real change and writes the "becomes
  // normal" event.
  LPM_INTF_PathSetState(p, QRV_PATH_ACTIVE, 1);
  EXPECT_EQ(mark.Count("A path {42} becomes normal: Initiator WWN {****1994-05.example:h1::192.168.10.7::3}, "
                       "Target WWN {*qn.t::4}, LUN name {lun-a}."),
            1);
}

// The event belongs to the path that fails last, and only while the physical paths are not failed
// themselves. Round 0 has active physical paths and expects the event; round 1 has failed ones and
// expects none.
TEST_F(PathStateTest, AllPathsFailedEventOnlyWhenNotExplainedByFailedPhysicalPaths) {
  for (int phyFailed = 0; phyFailed < 2; ++phyFailed) {
    SCOPED_TRACE(phyFailed);
    // Each round uses its own disk number and uuid, because the disk of the first round is still
    // there in the second.
    const auto uuid = static_cast<uint8_t>(phyFailed + 1);
    LPM_DISK_T* disk = NewDisk(static_cast<uint32_t>(phyFailed), "LUN", "ARRAY-SN-0001", uuid);
    std::snprintf(disk->szDiskAlias, sizeof(disk->szDiskAlias), "lun-%d", phyFailed);
    // Another target port, together with TPG 1, gives the second path a physical path of its own.
    PortSpec second;
    second.tgt = "2100f4e9d4a1c0aa";
    LPM_PATH_T* a = AttachedPath(uuid, "ARRAY-SN-0001", 0);
    LPM_PATH_T* b = AttachedPath(uuid, "ARRAY-SN-0001", 1, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    disk->ullPLunId = 5;  // the attach took the disk's identity from its first path
    MPI_AtomicSet(&a->stPathState, QRV_PATH_ACTIVE);
    MPI_AtomicSet(&b->stPathState, QRV_PATH_ACTIVE);
    // Both physical paths get the same status, so the rounds differ only in whether failed
    // physical paths explain the loss.
    a->pstPhyPath->uiPhyPathState = phyFailed ? LPM_PHYPATH_STATUS_FAILED : LPM_PHYPATH_STATUS_ACTIVE;
    b->pstPhyPath->uiPhyPathState = a->pstPhyPath->uiPhyPathState;
    mpitest::KlogMark mark;
    LPM_INTF_PathSetState(a, QRV_PATH_FAILED, 1);
    EXPECT_EQ(mark.Count("All paths for LUN are failed"), 0) << "one path still active";
    LPM_INTF_PathSetState(b, QRV_PATH_FAILED, 1);
    EXPECT_EQ(mark.Count("All paths for LUN are failed"), phyFailed ? 0 : 1);
    if (!phyFailed) {
      // The alias lun-0 comes from this round's disk and the host LUN id 5 from the ullPLunId set
      // above.
      EXPECT_EQ(mark.Count("[2][ARRAY-SN-0001][4]"), 1);
      EXPECT_EQ(mark.Count("LUN name {lun-0}, Host Lun ID {5}."), 1);
    }
    DropPath(b);
    DropPath(a);
  }
}

TEST_F(PathStateTest, SmallStateRoutines) {
  LPM_PATH_T* p = OnePath(QRV_PATH_ACTIVE_CHECKING);
  // Reverting takes a path out of its checking state to the plain state below it: ACTIVE_CHECKING
  // to ACTIVE, FAILED_CHECKING to FAILED.
  LPM_INTF_RevertPathState(p);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
  MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED_CHECKING);
  LPM_INTF_RevertPathState(p);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  // A null path must be accepted; returning from the call is the whole check.
  LPM_INTF_RevertPathState(nullptr);

  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  uint32_t failed = QRV_PATH_FAILED;
  // The new state is passed by pointer, and besides setting it the routine also marks the LUN
  // fault in stLunFaultState.
  EXPECT_EQ(LPM_INTF_PathSyncFailed(p, &failed), MPI_RET_OK);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(p->stLunFaultState, 1);

  p->uiPathId = 9;
  // The message carries a path id and a flag. One meant for path 8 must leave path 9 untouched;
  // only the matching id sets bLinkDownFlag.
  LPM_LINKDOWN_SYNC_T other{8, 1};
  LPM_INTF_PathSyncLinkdown(p, &other);
  EXPECT_EQ(p->bLinkDownFlag, 0);
  LPM_LINKDOWN_SYNC_T mine{9, 1};
  LPM_INTF_PathSyncLinkdown(p, &mine);
  EXPECT_EQ(p->bLinkDownFlag, 1);

  LPM_INTF_PathSetLunState(p, QRV_PATH_LUN_STATE_FAULT);
  EXPECT_EQ(MPI_AtomicRead(&p->stLunState), static_cast<int32_t>(QRV_PATH_LUN_STATE_FAULT));
  // At this point the path is FAILED, its link-down flag is set and its LUN state is FAULT, and it
  // can still be selected for an inband command.
  EXPECT_EQ(INTF_LPM_PathCanSelectForInbandCommand(p), 1);
  // Named states have gaps: 16 has a name while 8, below it, has none. The lookup must therefore
  // handle holes as well as values past the end.
  EXPECT_STREQ(LPM_GetPathStateName(17), "unknown path state");
  EXPECT_STREQ(LPM_GetPathStateName(8), "unknown path state");
  EXPECT_STREQ(LPM_GetPathStateName(16), "QRV_PATH_FAILED_CHECKING");
}

// The cluster hook is a plain function pointer and can carry no state of its own, so the test
// passes the wanted answer through this variable before each call.
MPI_RESULT_E g_clusterRet = MPI_RET_OK;
MPI_RESULT_E ClusterOp(LPM_PATH_T*) { return g_clusterRet; }

TEST_F(PathStateTest, EnableProcessingActivatesANewPathOrFailsItOnAClusterRefusal) {
  LPM_PATH_T* p = OnePath(QRV_PATH_INIT);
  // The hook is replaced in a local copy, so the shared g_testVds stays as it is for other tests.
  VDS_DRIVER_T vds = g_testVds;
  vds.HandleClusterForNewPath = &ClusterOp;
  p->pstVendorDriver = &vds;
  g_clusterRet = MPI_RET_OK;
  mpitest::KlogMark mark;
  LPM_INTF_PathBeEnableProcess(p, 1);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
  EXPECT_EQ(mark.Count("Logic path state becomes"), 0) << "the first verdict is quiet";
  g_clusterRet = MPI_RET_FAIL;
  // The same call on the now active path, with the cluster refusing: the path goes to FAILED and a
  // warning says so.
  LPM_INTF_PathBeEnableProcess(p, 1);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(LogCount(mark, "WARN", "succeed but set the path status as {QRV_PATH_FAILED}"), 1);
  // The path outlives this test body but the local driver copy does not, so the pointer must go
  // back to the shared driver here.
  p->pstVendorDriver = &g_testVds;
}

TEST_F(PathStateTest, PortNameMaskingAndIpText) {
  struct MaskCase {
    const char* name;
    uint32_t size;
    uint8_t type;
    const char* shown;
  };
  // For type 3 a fifth of the name is masked, rounded down but at least one character: 20 gives 4,
  // while 5 and 3 give 1. Type 1 is shown as it is. The name must be shorter than the size to
  // leave room for the terminator, so 9 characters fit in 10 and 10 do not.
  const MaskCase masks[] = {
      {"iqn.2006-08.com.abcd", 64, 3, "****2006-08.com.abcd"},  // 20 characters: first 4
      {"abc", 64, 3, "*bc"},
      {"abcde", 64, 3, "*bcde"},
      {"", 64, 3, ""},
      {"21000024ff3a1b01", 64, 1, "21000024ff3a1b01"},
      {"0123456789", 10, 3, ""},  // as long as the room: shown empty
      {"012345678", 10, 3, "*12345678"},
  };
  for (const MaskCase& c : masks) {
    SCOPED_TRACE(c.name);
    char out[64];
    // The fill keeps an output that was never written from passing for the expected empty text.
    std::memset(out, 'x', sizeof(out));
    LPM_ConvertPortStrToSecure(out, c.size, c.name, c.type);
    EXPECT_STREQ(out, c.shown);
  }
  // A null output must be tolerated; there is no result to compare.
  LPM_ConvertPortStrToSecure(nullptr, 10, "abc", 3);

  struct IpCase {
    uint8_t bytes[16];
    const char* text;
  };
  // The short rows leave the remaining bytes zero and read as IPv4, even when all 16 are zero. The
  // last row is printed as eight upper-case hex groups without leading zeros and without
  // shortening the run of zero groups: 0x02 0x1b becomes 21B, 0x00 0x01 becomes 1.
  const IpCase ips[] = {
      {{10, 0, 0, 1}, "10.0.0.1"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x21, 0xff, 0xfe, 0x3a, 0x00, 0x01},
       "FE80:0:0:0:21B:21FF:FE3A:1"},
  };
  for (const IpCase& c : ips) {
    SCOPED_TRACE(c.text);
    char wwn[LPM_PATH_PORT_NAME_LEN + LPM_PORT_IP_LEN + 1] = {};
    std::memset(wwn, 'n', LPM_PATH_PORT_NAME_LEN);  // a full-length name: the IP still reads right
    std::memcpy(wwn + LPM_PATH_PORT_NAME_LEN, c.bytes, 16);
    char out[LPM_IP_TEXT_LEN];
    LPM_GetIPfromInitiatorWwn(wwn, out, sizeof(out));
    EXPECT_STREQ(out, c.text);
    char masked[LPM_PATH_PORT_NAME_LEN + 1];
    LPM_ConvertPortStrToSecure(masked, LPM_PATH_PORT_NAME_LEN, wwn, 3);
    EXPECT_STREQ(masked, "") << "a name without a terminator within its 225 characters is not read on";
  }
}

TEST_F(PathStateTest, ActivePathProbeDecision) {
  struct Case {
    uint32_t state;
    uint8_t enable;
    uint8_t activeIo;
    uint32_t ioState;
    bool probed;
  };
  // A path is probed only when it is ACTIVE and enabled, and when it either had no active IO or
  // its IO state is BUSY. ACTIVE_CHECKING is not enough.
  const Case cases[] = {
      {QRV_PATH_ACTIVE, 1, 0, QRV_PATH_IO_NORMAL, true},
      {QRV_PATH_ACTIVE, 1, 1, QRV_PATH_IO_NORMAL, false},
      {QRV_PATH_ACTIVE, 1, 1, QRV_PATH_IO_BUSY, true},
      {QRV_PATH_ACTIVE, 0, 0, QRV_PATH_IO_NORMAL, false},
      {QRV_PATH_FAILED, 1, 1, QRV_PATH_IO_NORMAL, false},
      {QRV_PATH_ACTIVE_CHECKING, 1, 0, QRV_PATH_IO_NORMAL, false},
  };
  LPM_PATH_T* p = OnePath(QRV_PATH_ACTIVE);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.state << " enable " << int(c.enable) << " io " << int(c.activeIo));
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.state));
    p->bIsPathEnable = c.enable;
    p->bIfHaveActiveIO = c.activeIo;
    MPI_AtomicSet(&p->stPathIoState, static_cast<int32_t>(c.ioState));
    mpitest::KlogMark mark;
    // The result is DONE whether or not a probe was tried, so the warning about the failed send is
    // what tells the cases apart.
    EXPECT_EQ(LPM_PingDetectActiveLogicPath(p), LPM_PING_DONE);
    // No command can be sent yet: a probed path says so and stays active.
    EXPECT_EQ(LogCount(mark, "WARN", "Sending test unit ready cmd fail"), c.probed ? 1 : 0);
    // Every run uses up the active-IO flag, even on a path it does not probe, as the FAILED row
    // shows. IO has to set it again before it can hold back the next probe.
    EXPECT_EQ(p->bIfHaveActiveIO, 0);
    EXPECT_EQ(LPM_PathGetState(p), c.state);
  }
}

TEST_F(PathStateTest, LunFaultProbeDecision) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  // An attached path is needed because the rows also set the state of its physical path.
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  struct Case {
    uint32_t state;
    uint32_t lun;
    uint8_t wwnBad;
    uint8_t twinNoPath;
    uint32_t phyStatus;
    uint8_t expected;
  };
  // One reason is enough for a path that is not active: a LUN fault, the twin-site flag, or
  // physical status 1. An inconsistent WWN overrides the LUN fault. Physical status 1 counts for
  // FAILED but not for FAILED_CHECKING, and an ACTIVE path is refused even with all three reasons
  // set.
  const Case cases[] = {
      {QRV_PATH_FAILED, QRV_PATH_LUN_STATE_FAULT, 0, 0, 0, 1},
      {QRV_PATH_FAILED, QRV_PATH_LUN_STATE_FAULT, 1, 0, 0, 0},
      {QRV_PATH_FAILED_CHECKING, QRV_PATH_LUN_STATE_NORMAL, 0, 1, 0, 1},
      {QRV_PATH_FAILED, QRV_PATH_LUN_STATE_NORMAL, 0, 0, 1, 1},
      {QRV_PATH_FAILED_CHECKING, QRV_PATH_LUN_STATE_NORMAL, 0, 0, 1, 0},
      {QRV_PATH_ACTIVE, QRV_PATH_LUN_STATE_FAULT, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.state));
    MPI_AtomicSet(&p->stLunState, static_cast<int32_t>(c.lun));
    p->bWwnInconsistent = c.wwnBad;
    p->bForTwinSiteNopath = c.twinNoPath;
    p->pstPhyPath->uiPhyPathState = c.phyStatus;
    EXPECT_EQ(LPM_PingIsDetectLunFaultLogicPath(p), c.expected);
    // The probe reports DONE for refused paths too, so it is run on every row and not just on
    // those expecting 1.
    EXPECT_EQ(LPM_PingDetectLunFaultLogicPath(p), LPM_PING_DONE);
  }
}

}  // namespace
}  // namespace lpmtest

// Physical paths: identity, creation with its events and enable entries, the LUN count and its
// remove delay, detach, the obsolete-path task, id allocation and a race of the task with attach.
#include <atomic>
#include <cstring>
#include <thread>

#include "khost/clock.h"
#include "lpm_path_fixture.h"
#include "lpm_path_release.h"
#include "lpm_ping.h"
#include "vds_driver.h"

namespace lpmtest {
namespace {

using PhyPathTest = PathTest;

// The remove delay is in seconds and the test clock steps in nanoseconds. The 64-bit type keeps
// their product from being computed in 32 bits.
constexpr uint64_t kSecond = 1000000000ULL;

// The list is circular with its head inside the array, so the walk ends on reaching the head
// again. An empty list or an unknown TPG gives null. The entry still belongs to the array.
LPM_TPG_ENABLE_T* TpgEntry(LPM_ARRAY_T* array, uint32_t tpgId) {
  for (USI_LIST_T* e = array->stTpgEnableList.pstNext; e != &array->stTpgEnableList; e = e->pstNext) {
    auto* entry = USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList);
    if (entry->uiTpgId == tpgId) return entry;
  }
  return nullptr;
}

// The lookup's reference is given back before returning, so the result is a bare pointer. That
// works here because an HBA entry stays in place even when its last physical path is detached.
LPM_HBA_ENABLE_T* HbaEntry(const std::string& name) {
  MPI_REF_T ref{};
  LPM_HBA_ENABLE_T* hba = LPM_PMHBALookup(name.c_str(), LPM_PHYPATH_PORT_NAME_LEN, &ref);
  LPM_HbaDeference(hba, &ref);
  return hba;
}

// A second LUN's path against a first one: which physical path it lands on.
struct IdentityCase {
  const char* name;
  PortSpec first;
  PortSpec second;
  // The first path is attached on TPG 0, so any other value here makes the two differ by TPG.
  uint32_t secondTpg;
  const char* secondArraySn;
  // True when the second path must land on the physical path of the first, false when it must get
  // a new one.
  bool shared;
};

TEST_F(PhyPathTest, IdentityDecidesBetweenSharedAndNewPhysicalPath) {
  PortSpec fc;
  PortSpec fcOtherNumbers = fc;
  // Both numbers are changed at once: for FC the port names decide and neither number counts.
  fcOtherNumbers.host = 7;
  fcOtherNumbers.target = 9;
  PortSpec iscsi;
  iscsi.portType = LPM_PORT_TYPE_ISCSI;
  iscsi.ini = "iqn.1994-05.com.example:host01";
  iscsi.tgt = "iqn.2006-08.com.example:array01.ctrl0";
  PortSpec iscsiOtherTarget = iscsi;
  iscsiOtherTarget.target = 1;
  PortSpec roce;
  roce.portType = LPM_PORT_TYPE_ROCE;
  PortSpec roceOtherHost = roce;
  roceOtherHost.host = 2;
  PortSpec roceOtherTarget = roce;
  roceOtherTarget.target = 5;
  PortSpec otherTargetPort = fc;
  otherTargetPort.tgt = "2100f4e9d4a1c002";
  // Port names, TPG and array decide for FC. The target number counts in addition for iSCSI and
  // the host number for RoCE, while the RoCE target number is ignored.
  const IdentityCase cases[] = {
      {"FC same ports", fc, fc, 0, "ARRAY-SN-0001", true},
      {"FC host and target numbers ignored", fc, fcOtherNumbers, 0, "ARRAY-SN-0001", true},
      {"iSCSI other target number", iscsi, iscsiOtherTarget, 0, "ARRAY-SN-0001", false},
      {"iSCSI same numbers", iscsi, iscsi, 0, "ARRAY-SN-0001", true},
      {"RoCE other host number", roce, roceOtherHost, 0, "ARRAY-SN-0001", false},
      {"RoCE target number ignored", roce, roceOtherTarget, 0, "ARRAY-SN-0001", true},
      {"other TPG", fc, fc, 1, "ARRAY-SN-0001", false},
      {"other array", fc, fc, 0, "ARRAY-SN-0002", false},
      {"other target port", fc, otherTargetPort, 0, "ARRAY-SN-0001", false},
  };
  uint32_t diskId = 0;
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uuid1 = static_cast<uint8_t>(diskId + 1);
    const auto uuid2 = static_cast<uint8_t>(diskId + 2);
    NewDisk(diskId, "LUN-A", "ARRAY-SN-0001", uuid1);
    NewDisk(diskId + 1, "LUN-B", c.secondArraySn, uuid2);
    diskId += 2;
    LPM_PATH_T* a = AttachedPath(uuid1, "ARRAY-SN-0001", 0, c.first);
    LPM_PATH_T* b = AttachedPath(uuid2, c.secondArraySn, c.secondTpg, c.second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->uiPathId == b->uiPathId, c.shared);
    EXPECT_EQ(a->pstPhyPath == b->pstPhyPath, c.shared);
    // A shared physical path carries both LUNs and counts 2; otherwise each path has a physical
    // path with a count of 1.
    EXPECT_EQ(a->pstPhyPath->uiLunNum, c.shared ? 2u : 1u);
    // The ids are copied first because the paths cannot be read after they are dropped.
    const uint32_t ids[] = {a->uiPathId, b->uiPathId};
    DropPath(b);
    DropPath(a);
    // Dropping a path leaves its physical path waiting for the remove delay, where the next row
    // could find it. Detaching by id clears it at once. In a shared row both ids are equal and the
    // second call finds nothing left to detach.
    for (uint32_t phyId : ids) LPM_INTF_PMPhyPathDetach(phyId, 0);
  }
}

TEST_F(PhyPathTest, NewPhysicalPathWritesVirtualDiskEventAndTakesArrayBySerial) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  disk->uiSpecialLun = 0x10 | 0x20;
  std::snprintf(disk->szDiskAlias, sizeof(disk->szDiskAlias), "lun-a");
  mpitest::KlogMark mark;
  // The path is only hooked here, so its special-LUN bits can still be set before the attach that
  // writes the event.
  LPM_PATH_T* p = HookPath(1, "ARRAY-SN-0001", 0);
  p->uiSpecialLun = 0x10 | 0x20;
  ASSERT_EQ(LPM_PMPhyPathAttach(p), MPI_RET_OK);
  EXPECT_EQ(mark.Count("[1][ARRAY-SN-0001][2]"), 1);
  EXPECT_EQ(mark.Count("Create virtual disk: LUN name {lun-a}"), 1);
  EXPECT_EQ(mark.Count("SpecialLun {command lun}"), 1);
  ASSERT_NE(p->pstPhyPath, nullptr);
  EXPECT_EQ(MPI_AtomicRead(&p->pstPhyPath->stPhyPathState), static_cast<int32_t>(QRV_PHYPATH_ATTACHED));
  // The attach also gives the disk its array, so the disk and the physical path must name the same
  // one.
  EXPECT_EQ(disk->uiArrayId, p->pstPhyPath->uiArrayId);
  EXPECT_EQ(LPM_GetPhyPathesCount(), 1u);
  EXPECT_STREQ(LPM_GetDiskSpecialLunName(0), "thick lun");
  EXPECT_STREQ(LPM_GetDiskSpecialLunName(0x1000000), "PE lun");
}

// Two ways lead to the WWN as serial: an empty serial (round 0) and a device marked by
// bIsQgwDevice (round 1), where even a filled-in serial must be ignored.
TEST_F(PhyPathTest, VirtualisationDeviceOrEmptySerialUsesWwnWithFourZeros) {
  for (int qgw = 0; qgw < 2; ++qgw) {
    SCOPED_TRACE(qgw);
    const auto uuid = static_cast<uint8_t>(10 + qgw);
    LPM_DISK_T* disk = NewDisk(static_cast<uint32_t>(qgw), "LUN", qgw ? "IGNORED-SN" : "", uuid);
    LPM_PATH_T* p = HookPath(uuid, qgw ? "IGNORED-SN" : "", 0);
    p->bIsQgwDevice = static_cast<uint8_t>(qgw);
    // Adding the round number makes the two WWNs differ, so the second round cannot pass on the
    // array of the first.
    for (uint32_t i = 0; i < LPM_ARRAY_WWN_LEN; ++i) p->aucArrayWWN[i] = static_cast<uint8_t>('a' + i + qgw);
    ASSERT_EQ(LPM_PMPhyPathAttach(p), MPI_RET_OK);
    // The buffer starts zeroed, so the bytes behind the copied WWN are the zeros the serial is
    // filled up with.
    char expected[LPM_ARRAY_SN_LEN + 1] = {};
    std::memcpy(expected, p->aucArrayWWN, LPM_ARRAY_WWN_LEN);
    // The comparison covers the full serial length as bytes, since a string compare would stop at
    // the first zero and miss the filling. The serial must be replaced in the disk, the path and
    // the array alike.
    EXPECT_EQ(std::memcmp(disk->aucArraySn, expected, LPM_ARRAY_SN_LEN), 0);
    EXPECT_EQ(std::memcmp(p->aucArraySn, expected, LPM_ARRAY_SN_LEN), 0);
    EXPECT_EQ(std::memcmp(p->pstPhyPath->pstArray->aucArraySn, expected, LPM_ARRAY_SN_LEN), 0);
  }
}

MPI_RESULT_E g_attrRet = MPI_RET_OK;
// The hook writes priority 2 even when it answers with a failure. The failing row expects 0, which
// shows that a value delivered along with an error is not used.
MPI_RESULT_E SpecialAttr(LPM_PATH_T*, uint32_t* priority) {
  *priority = 2;
  return g_attrRet;
}

TEST_F(PhyPathTest, TwinSitePriorityIsAskedAboveInterface26) {
  struct Case {
    uint8_t minor;
    MPI_RESULT_E answer;
    uint32_t priority;
    int errors;
  };
  // With minor version 6 the hook is not asked and the priority is 1. With 7 it is asked and its 2
  // is taken, and if it fails the priority is 0 with one error line.
  const Case cases[] = {{6, MPI_RET_OK, 1, 0}, {7, MPI_RET_OK, 2, 0}, {7, MPI_RET_FAIL, 0, 1}};
  VDS_DRIVER_T vds = g_testVds;
  vds.ReportPhypathSpecialAttr = &SpecialAttr;
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "2." << int(c.minor) << " answer " << c.answer);
    const auto uuid = static_cast<uint8_t>(id + 1);
    LPM_DISK_T* disk = NewDisk(id++, "LUN", "ARRAY-SN-0001", uuid);
    LPM_PATH_T* p = HookPath(uuid, "ARRAY-SN-0001", 0);
    p->aucArrayVersion[2] = c.minor;
    p->pstVendorDriver = &vds;
    g_attrRet = c.answer;
    mpitest::KlogMark mark;
    ASSERT_EQ(LPM_PMPhyPathAttach(p), MPI_RET_OK) << "a failed priority query does not fail the attach";
    EXPECT_EQ(p->pstPhyPath->twPriority, c.priority);
    EXPECT_EQ(MPI_AtomicRead(&disk->stTwPriority), static_cast<int32_t>(c.priority));
    EXPECT_EQ(LogCount(mark, "ERROR", "get twPriority for path"), c.errors);
    // The path goes back to the shared driver before it is dropped, so the local copy is in use
    // only during the attach.
    p->pstVendorDriver = &g_testVds;
    const uint32_t phyId = p->uiPathId;
    DropPath(p);
    LPM_INTF_PMPhyPathDetach(phyId, 0);
  }
}

// A disabled TPG or HBA disables a new physical path on it, a shared card excepted.
TEST_F(PhyPathTest, DisabledTpgOrHbaDisablesNewPhysicalPathExceptOnSharedCard) {
  struct Case {
    const char* name;
    bool tpgDisabled;
    bool hbaDisabled;
    uint32_t shared;
    uint8_t enabled;
  };
  // Either disabled entry is enough to disable the new physical path, and a shared card is exempt
  // from both.
  const Case cases[] = {
      {"all enabled", false, false, 0, 1}, {"TPG disabled", true, false, 0, 0},
      {"HBA disabled", false, true, 0, 0}, {"TPG disabled, shared card", true, false, 1, 1},
      {"HBA disabled, shared card", false, true, 1, 1},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uuid1 = static_cast<uint8_t>(id + 1);
    const auto uuid2 = static_cast<uint8_t>(id + 2);
    NewDisk(id, "LUN-A", "ARRAY-SN-0001", uuid1);
    NewDisk(id + 1, "LUN-B", "ARRAY-SN-0001", uuid2);
    id += 2;
    PortSpec first;
    // The first path creates the TPG and HBA entries that are disabled below. Disabling first
    // would find no entry to change.
    LPM_PATH_T* a = AttachedPath(uuid1, "ARRAY-SN-0001", 3, first);
    ASSERT_NE(a, nullptr);
    LPM_TPG_ENABLE_T* tpg = TpgEntry(a->pstPhyPath->pstArray, 3);
    ASSERT_NE(tpg, nullptr);
    tpg->bIsTpgEnbale = c.tpgDisabled ? 0 : 1;
    LPM_HBA_ENABLE_T* hba = HbaEntry(first.ini);
    ASSERT_NE(hba, nullptr);
    EXPECT_EQ(LPM_INTF_SetHbaStateById(c.hbaDisabled ? 0 : 1, hba->uiHbaId), 0);
    PortSpec second = first;
    second.tgt = "2100f4e9d4a1c0ff";  // another target port of the same TPG and HBA
    second.shared = c.shared;
    LPM_PATH_T* b = AttachedPath(uuid2, "ARRAY-SN-0001", 3, second);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->pstPhyPath, b->pstPhyPath);
    EXPECT_EQ(b->pstPhyPath->bIsPhyPathEnable, c.enabled);
    // Both physical paths are counted in the TPG and HBA entries, also when the second one starts
    // disabled.
    EXPECT_EQ(tpg->uiPathNum, 2u);
    EXPECT_EQ(hba->uiPathNum, 2u);
    // The HBA entry outlives the detach and is found again by the next row, so it must not stay
    // disabled. The TPG entry is put back as well.
    tpg->bIsTpgEnbale = 1;
    LPM_INTF_SetHbaStateById(1, hba->uiHbaId);
    const uint32_t ids[] = {a->uiPathId, b->uiPathId};
    DropPath(b);
    DropPath(a);
    for (uint32_t phyId : ids) LPM_INTF_PMPhyPathDetach(phyId, 0);
  }
}

TEST_F(PhyPathTest, DetachEnablesTheTpgEntryAgainAndKeepsTheHbaEntry) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 2);
  ASSERT_NE(p, nullptr);
  const uint32_t id = p->uiPathId;
  // The array and its TPG entry are looked up while the path still exists; after the drop they
  // could not be reached through it.
  LPM_ARRAY_T* array = p->pstPhyPath->pstArray;
  LPM_TPG_ENABLE_T* tpg = TpgEntry(array, 2);
  tpg->bIsTpgEnbale = 0;
  DropPath(p);  // the LUN count reaches 0; the physical path waits for its delay
  ASSERT_NE(PhyPath(id), nullptr);
  // A detach by id does not wait for the remove delay, unlike the obsolete-path task.
  LPM_INTF_PMPhyPathDetach(id, 0);
  EXPECT_EQ(PhyPath(id), nullptr);
  // When its last physical path goes, the TPG entry falls back to enabled, so a path added later
  // on that TPG does not start disabled. The HBA entry just drops to a count of 0.
  EXPECT_EQ(tpg->uiPathNum, 0u);
  EXPECT_EQ(tpg->bIsTpgEnbale, 1);
  LPM_HBA_ENABLE_T* hba = HbaEntry(PortSpec{}.ini);
  ASSERT_NE(hba, nullptr);
  EXPECT_EQ(hba->uiPathNum, 0u);
  EXPECT_EQ(LPM_GetPhyPathesCount(), 0u);
}

TEST_F(PhyPathTest, LastLunGoneFailsScsiPhysicalPathWithEventNvmeOnlyOnce) {
  struct Case {
    const char* name;
    uint8_t protocol;
    uint8_t portType;
    uint8_t notSteady;
    int events;
    uint32_t statusAfter;
    uint8_t released = 0;  // the module lets go of all its paths (unload, hand-over)
  };
  // Losing the last LUN fails a SCSI physical path and writes the event. An NVMe one writes the
  // event only while stateForNotSteady is 1 and keeps its ACTIVE status. A release of all paths is
  // silent for both protocols and changes no status.
  const Case cases[] = {
      {"SCSI FC", LPM_PROTOCOL_SCSI, 1, 1, 1, LPM_PHYPATH_STATUS_FAILED},
      {"SCSI iSCSI", LPM_PROTOCOL_SCSI, LPM_PORT_TYPE_ISCSI, 1, 1, LPM_PHYPATH_STATUS_FAILED},
      {"NVMe first", LPM_PROTOCOL_NVME, 1, 1, 1, LPM_PHYPATH_STATUS_ACTIVE},
      {"NVMe after a not-steady start", LPM_PROTOCOL_NVME, 1, 0, 0, LPM_PHYPATH_STATUS_ACTIVE},
      {"SCSI FC released", LPM_PROTOCOL_SCSI, 1, 1, 0, LPM_PHYPATH_STATUS_ACTIVE, 1},
      {"SCSI iSCSI released", LPM_PROTOCOL_SCSI, LPM_PORT_TYPE_ISCSI, 1, 0, LPM_PHYPATH_STATUS_ACTIVE, 1},
      {"NVMe released", LPM_PROTOCOL_NVME, 1, 1, 0, LPM_PHYPATH_STATUS_ACTIVE, 1},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uuid = static_cast<uint8_t>(id + 1);
    NewDisk(id++, "LUN", "ARRAY-SN-0001", uuid);
    PortSpec port;
    port.protocol = c.protocol;
    port.portType = c.portType;
    if (c.portType == LPM_PORT_TYPE_ISCSI) {
      port.ini = "iqn.1994-05.com.example:host01";
      port.tgt = "iqn.2006-08.com.example:array";
    }
    LPM_PATH_T* p = AttachedPath(uuid, "ARRAY-SN-0001", 0, port);
    ASSERT_NE(p, nullptr);
    // This pointer stays usable after the path is dropped, because the physical path waits for its
    // remove delay and is detached only at the end of the row.
    LPM_PHYPATH_T* phy = p->pstPhyPath;
    phy->stateForNotSteady = c.notSteady;
    const uint32_t phyId = p->uiPathId;
    mpitest::KlogMark mark;
    // The setting is global, so it is on just around the drop and is switched off before the next
    // row.
    LPM_INTF_SetReleasingAllPaths(c.released);
    DropPath(p);
    LPM_INTF_SetReleasingAllPaths(0);
    EXPECT_EQ(mark.Count("Physical path becomes failed"), c.events);
    EXPECT_EQ(mark.Count("[3][ARRAY-SN-0001][7]"), c.events);
    // A path let go of is not counted toward the intermittent-fault degradation either.
    EXPECT_EQ(phy->stateForNotSteady, c.protocol == LPM_PROTOCOL_NVME && c.released == 0 ? 0 : c.notSteady);
    if (c.portType == LPM_PORT_TYPE_ISCSI && c.events > 0) {
      // The 30-character name has 6 characters masked, a fifth of its length. The port has no IP
      // set, which prints as 0.0.0.0.
      EXPECT_EQ(mark.Count("Initiator WWN {******94-05.com.example:host01::0.0.0.0::1}"), 1);
    }
    EXPECT_EQ(phy->uiPhyPathState, c.statusAfter);
    EXPECT_EQ(phy->uiLunNum, 0u);
    // The failure count goes up exactly when the event is written, so an NVMe path can count a
    // failure while its status stays ACTIVE.
    EXPECT_EQ(phy->uiPhyPathFailedCount, static_cast<uint32_t>(c.events));
    LPM_INTF_PMPhyPathDetach(phyId, 0);
  }
}

TEST_F(PhyPathTest, ObsoleteTaskDetachesOnlyAfterTheWholeRemoveDelay) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  NewDisk(1, "LUN-B", "ARRAY-SN-0001", 2);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  const uint32_t id = p->uiPathId;
  LPM_ARRAY_T* array = p->pstPhyPath->pstArray;
  DropPath(p);
  EXPECT_EQ(PhyPath(id)->ulRemoveDelayTime, LPM_PHYPATH_REMOVE_DELAY_DEFAULT);
  // The test clock is stepped by hand, so the edge of the delay can be hit to the second without
  // waiting.
  kh::clock_step_ns((LPM_PHYPATH_REMOVE_DELAY_DEFAULT - 1) * kSecond);
  EXPECT_EQ(LPM_INTF_PMPingPhyPathDetach(array), LPM_PING_DONE);
  ASSERT_NE(PhyPath(id), nullptr) << "one second before the delay";
  // A LUN that comes back during the delay keeps the physical path.
  LPM_PATH_T* again = AttachedPath(2, "ARRAY-SN-0001", 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->uiPathId, id);
  // The first deadline was one second away and is now passed by nine, so only the LUN attached
  // again keeps the physical path.
  kh::clock_step_ns(10 * kSecond);
  LPM_INTF_PMPingPhyPathDetach(array);
  ASSERT_NE(PhyPath(id), nullptr) << "carries a LUN again";
  DropPath(again);
  // The delay starts over when the second LUN leaves. Counted from the first drop it would be long
  // over, yet the physical path must still be there.
  kh::clock_step_ns((LPM_PHYPATH_REMOVE_DELAY_DEFAULT - 1) * kSecond);
  LPM_INTF_PMPingPhyPathDetach(array);
  ASSERT_NE(PhyPath(id), nullptr);
  mpitest::KlogMark mark;
  kh::clock_step_ns(kSecond);
  LPM_INTF_PMPingPhyPathDetach(array);
  EXPECT_EQ(PhyPath(id), nullptr) << "at exactly the delay";
  EXPECT_EQ(mark.Count("will be detached"), 1);
  uint8_t needUpdate = 0;
  // The run that detached the physical path must leave the update flag set for this task.
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_PHYPATH_DETACH, nullptr, &needUpdate));
  EXPECT_EQ(needUpdate, 1);
}

TEST_F(PhyPathTest, HugeRemoveDelayNeverWrapsIntoADetach) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  const uint32_t id = p->uiPathId;
  LPM_ARRAY_T* array = p->pstPhyPath->pstArray;
  // So many seconds do not fit in 64 bits as nanoseconds. A wrapped product or deadline could look
  // already reached after the 100 seconds stepped below and detach a physical path meant to stay.
  LPM_SetPypathRemoveDelayTime(~0ULL);
  DropPath(p);
  kh::clock_step_ns(100 * kSecond);
  LPM_INTF_PMPingPhyPathDetach(array);
  EXPECT_NE(PhyPath(id), nullptr);
}

TEST_F(PhyPathTest, ObsoleteTaskDetachesAtMost128PerRun) {
  std::vector<uint32_t> ids;
  LPM_ARRAY_T* array = nullptr;
  for (uint32_t i = 0; i < 130; ++i) {
    const auto uuid = static_cast<uint8_t>(i + 1);
    NewDisk(i, "LUN", "ARRAY-SN-0001", uuid);
    PortSpec port;
    // Each path has its own target port and so its own physical path, while the common serial
    // keeps all 130 on one array.
    port.tgt = "2100f4e9d4a1" + std::to_string(1000 + i);
    LPM_PATH_T* p = AttachedPath(uuid, "ARRAY-SN-0001", 0, port);
    ASSERT_NE(p, nullptr);
    ids.push_back(p->uiPathId);
    array = p->pstPhyPath->pstArray;
    DropPath(p);
  }
  // One step passes the delay for all 130 at once. The first run takes 128 and leaves 2, and the
  // second run takes those.
  kh::clock_step_ns(LPM_PHYPATH_REMOVE_DELAY_DEFAULT * kSecond);
  LPM_INTF_PMPingPhyPathDetach(array);
  EXPECT_EQ(LPM_GetPhyPathesCount(), 2u);
  LPM_INTF_PMPingPhyPathDetach(array);
  EXPECT_EQ(LPM_GetPhyPathesCount(), 0u);
}

TEST_F(PhyPathTest, IdsComeFromTheRotatingIndexAndAreRefusedWhenAllAreInUse) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  // The id table is changed under the write lock of the arrays list, here and at each later
  // change.
  LPM_WriteLockForArraysListRwLock();
  for (uint32_t id = 0; id < LPM_PHYPATH_ID_COUNT; ++id) LPM_PhyPathIdTableSet(id, 1);
  LPM_UnLockForArraysListRwLock();
  mpitest::KlogMark mark;
  // With every id marked as used the attach fails and the path is not delivered, with one event
  // line as the trace.
  EXPECT_EQ(AttachedPath(1, "ARRAY-SN-0001", 0), nullptr);
  EXPECT_EQ(mark.Count("(LPM_EVENT) LPM get a available physical path id fail"), 1);
  // Free two ids below the index and one above it: the search goes up first, then wraps to
  // the lowest free id below the old index.
  LPM_WriteLockForArraysListRwLock();
  LPM_PhyPathIdTableSet(7, 0);
  LPM_PhyPathIdTableSet(3, 0);
  LPM_PhyPathIdTableSet(16000, 0);
  LPM_UnLockForArraysListRwLock();
  // From 9000 the search finds 16000 above the index and returns it, although 3 and 7 are free
  // below.
  g_uiLPMPhyPathId = 9000;
  uint32_t id = 0;
  ASSERT_EQ(LPM_GetAvailablePhyPathId(&id), MPI_RET_OK);
  EXPECT_EQ(id, 16000u);
  LPM_WriteLockForArraysListRwLock();
  // Handing out an id does not mark it, so the test marks 16000 itself to force the wrap in the
  // next search.
  LPM_PhyPathIdTableSet(16000, 1);
  LPM_UnLockForArraysListRwLock();
  ASSERT_EQ(LPM_GetAvailablePhyPathId(&id), MPI_RET_OK);
  EXPECT_EQ(id, 3u);
  // The index moves to the one after the id given out: 3 + 1 = 4.
  EXPECT_EQ(g_uiLPMPhyPathId, 4u);
  // Ids taken but not attached stay free; the attach marks one.
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  // The attach searches from index 4, so it passes over the free id 3 and takes 7.
  EXPECT_EQ(p->uiPathId, 7u);
  EXPECT_EQ(LPM_IsPathIdAlreadyInUse(7), 1);
  // Nothing above 7 is free, so the search wraps and finds 3 again.
  ASSERT_EQ(LPM_GetAvailablePhyPathId(&id), MPI_RET_OK);
  EXPECT_EQ(id, 3u) << "an id handed out but never attached is free again";
  LPM_WriteLockForArraysListRwLock();
  for (uint32_t i = 0; i < LPM_PHYPATH_ID_COUNT; ++i) {
    // Id 7 stays marked because its physical path is still attached; every other mark was made by
    // this test.
    if (i != 7) LPM_PhyPathIdTableSet(i, 0);
  }
  LPM_UnLockForArraysListRwLock();
}

// The obsolete-path task racing attaches that find the same physical path: the LUN is counted in
// the section that finds the physical path, so a found physical path is never freed under it.
TEST_F(PhyPathTest, ObsoleteTaskRacingAttachNeverFreesAFoundPhysicalPath) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  LPM_ARRAY_T* array = p->pstPhyPath->pstArray;
  LPM_SetPypathRemoveDelayTime(0);
  // Only the count is taken off; the path itself stays hooked and keeps its id. Clearing
  // pstPhyPath then lets the loop use the same path again and again for lookups.
  LPM_PhyPathLunNumDecrease(p->uiPathId, 0);  // the path's LUN is counted off: delay 0 runs out at once
  p->pstPhyPath = nullptr;
  std::atomic<bool> stop{false};
  std::thread task([&] {
    while (!stop.load()) LPM_INTF_PMPingPhyPathDetach(array);
  });
  for (int i = 0; i < 300; ++i) {
    MPI_REF_T ref{};
    // The lookup returns either the attached physical path, with the LUN already counted, or a
    // newly made one still in the ALLOC state.
    LPM_PHYPATH_T* phy = LPM_PMPhyPathLookupCreate(p, &ref);
    ASSERT_NE(phy, nullptr);
    if (MPI_AtomicRead(&phy->stPhyPathState) == static_cast<int32_t>(QRV_PHYPATH_ALLOC)) {
      // Lost the race: the old one was detached; attach the new one as the path manager would.
      LPM_PhyPathDeference(phy, &ref);
      LPM_WriteLockForArraysListRwLock();
      // The new physical path is given up before it was attached, so its LUN count is put back to
      // 0 before it is freed.
      phy->uiLunNum = 0;
      LPM_UnLockForArraysListRwLock();
      LPM_PMPhyPathFree(phy);
      ASSERT_EQ(LPM_PMPhyPathAttach(p), MPI_RET_OK);
      // The attach made a lookup and a count of its own. Clearing the pointer and taking the count
      // off returns to the state the loop started from, with an attached physical path due for
      // detach at once.
      p->pstPhyPath = nullptr;
      LPM_PhyPathLunNumDecrease(p->uiPathId, 0);
      continue;
    }
    EXPECT_GE(phy->uiLunNum, 1u);  // still counted while found
    EXPECT_NE(MPI_AtomicRead(&phy->stPhyPathState), static_cast<int32_t>(QRV_PHYPATH_REMOVED));
    LPM_PhyPathDeference(phy, &ref);
    // This takes back the count made by the lookup. The count reaches 0 and, with a delay of 0,
    // the task may detach the physical path before the next turn.
    LPM_PhyPathLunNumDecrease(p->uiPathId, 0);
  }
  stop.store(true);
  // The task is joined before the delay is restored, so it never runs with the default value. The
  // delay is a global setting and must not stay 0 for later tests.
  task.join();
  LPM_SetPypathRemoveDelayTime(LPM_PHYPATH_REMOVE_DELAY_DEFAULT);
}

}  // namespace
}  // namespace lpmtest

// The rebuild of a disk's path sets and the per-command choices outside driver commands.
#include <cstring>

#include "lbs_fixture.h"
#include "mpi_test_env.h"

namespace lbstest {
namespace {

using PathSetTest = LbsTest;

// Keeps the argument order, so comparing its result checks the order of a set as well as its
// members.
std::vector<uint32_t> Ids(std::initializer_list<LPM_PATH_T*> paths)
{
    std::vector<uint32_t> ids;
    for (LPM_PATH_T* p : paths) {
        ids.push_back(p->uiPathId);
    }
    return ids;
}

TEST_F(PathSetTest, OwnerTpgNarrowsThePathSetUnlessTheDiskBalancesBetweenControllers)
{
    // The vendor data below names TPG 1 as owner and TPG 0 as work. Either flag alone is enough to
    // keep both TPGs in the set: only the 0/0 row ends with {o1, o2}.
    struct {
        uint8_t lbController;
        uint8_t activeActive;
        bool narrowed;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
    for (const auto& tc : cases) {
        TestDisk d(1, 0);
        // Paths alternate between the TPGs, so the walking order o1, o2, x1, x2 differs from the
        // order of creation and the comparison can tell them apart.
        LPM_PATH_T* o1 = d.AddPath(1);
        LPM_PATH_T* x1 = d.AddPath(0);
        LPM_PATH_T* o2 = d.AddPath(1);
        LPM_PATH_T* x2 = d.AddPath(0);
        d.SetVendorData(0, 1, 0);
        d.disk->bLbController = tc.lbController;
        d.disk->bActiveActive = tc.activeActive;
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
        // Walking order is TPG list order (TPG 1 was made first), then path order.
        std::vector<uint32_t> all = Ids({o1, o2, x1, x2});
        EXPECT_EQ(d.PathSetIds(), tc.narrowed ? Ids({o1, o2}) : all);
        // Narrowing touches the path set alone; the round-robin list and the all-path set keep the
        // paths of both TPGs in each case.
        EXPECT_EQ(d.RRListIds(), all);
        EXPECT_EQ(d.AllPathSetIds(), all);
        EXPECT_EQ(MPI_AtomicRead(&d.disk->stDiskPriority), 1);
        EXPECT_EQ(d.disk->pstCurrentPath, o1);
        // In the wide set o1 and o2 take indexes 0 and 1, so x1 lands at 2. Left out of a narrowed
        // set, it must carry the marker and not an index.
        EXPECT_EQ(x1->uiPathSetIndex, tc.narrowed ? LPM_PATH_NOT_IN_SET : 2u);
        // The failover part is told of the new set.
        EXPECT_EQ(d.disk->bNeedTrespass, 1);
    }
}

TEST_F(PathSetTest, RebuildCasesTable)
{
    // Paths: {TPG, io state}; vendor data {work, owner, mirror, valid}; prefer-owner flag.
    struct PathSpec {
        uint32_t tpg;
        uint32_t io;
    };
    // The wanted sets are indexes into the row's own paths, because path ids exist only once
    // AddPath has run. They are turned into ids just before the comparison.
    struct Case {
        const char* name;
        std::vector<PathSpec> paths;
        uint32_t work, owner, mirror, valid;
        uint8_t preferOwner;
        std::vector<int> want;  // indexes into paths
        int priority;
        std::vector<int> wantAll;
    };
    const uint32_t N = QRV_PATH_IO_NORMAL, F = QRV_PATH_IO_FAILBACK, B = QRV_PATH_IO_BUSY,
                   T = QRV_PATH_IO_TIMEOUT, S = QRV_PATH_IO_SENSITIVE_DELAYED,
                   R = QRV_PATH_IO_NOT_READY;
    // Columns: paths, work, owner, mirror, valid, prefer-owner, wanted set, wanted class, wanted
    // all-path set. The TPG is tried in the order owner, work, mirror: with paths on TPGs 2 and 3,
    // work 5 and owner 1 match nothing, so mirror 2 selects index 0. In the last row the normal
    // and failback paths (1, 3) precede the timed-out and busy ones (0, 2), each pair in walking
    // order.
    const Case cases[] = {
        {"work first without prefer-owner", {{0, N}, {1, N}}, 1, 0, 0, 1, 0, {1}, 1, {0, 1}},
        {"owner missing: work", {{2, N}, {3, N}}, 3, 1, 0, 1, 1, {1}, 1, {0, 1}},
        {"owner and work missing: mirror", {{2, N}, {3, N}}, 5, 1, 2, 1, 1, {0}, 1, {0, 1}},
        // Only failback on the owner, normal elsewhere: the QGW step keeps the normal paths, the
        // owner has none left, the work TPG (1) has the normal ones.
        {"failback owner", {{0, F}, {1, N}, {1, N}}, 1, 0, 0, 1, 1, {1, 2}, 1, {0, 1, 2}},
        {"normal before failback", {{0, F}, {0, N}}, 0, 0, 0, 1, 1, {1}, 1, {0, 1}},
        {"all busy", {{0, B}, {0, B}}, 0, 0, 0, 1, 1, {0, 1}, 2, {0, 1}},
        {"sensitive before degraded", {{0, T}, {0, S}}, 0, 0, 0, 1, 1, {1}, 2, {0, 1}},
        {"not ready only in the last class", {{0, R}, {0, B}}, 0, 0, 0, 1, 1, {1}, 2, {0, 1}},
        {"not ready alone", {{0, R}}, 0, 0, 0, 1, 1, {0}, 2, {0}},
        {"invalid vendor data keeps the class", {{0, N}, {1, N}}, 1, 1, 1, 0, 1, {0, 1}, 1, {0, 1}},
        {"good paths first in the all-path set", {{0, T}, {0, N}, {1, B}, {1, F}}, 0, 0, 0, 0, 1,
         {1}, 1, {1, 3, 0, 2}},
    };
    for (const Case& tc : cases) {
        TestDisk d(1, 0);
        std::vector<LPM_PATH_T*> paths;
        for (const PathSpec& ps : tc.paths) {
            paths.push_back(d.AddPath(ps.tpg, ps.io));
        }
        d.SetVendorData(tc.work, tc.owner, tc.mirror, tc.valid);
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), tc.preferOwner, 0);
        std::vector<uint32_t> want, wantAll;
        for (int i : tc.want) {
            want.push_back(paths[static_cast<size_t>(i)]->uiPathId);
        }
        for (int i : tc.wantAll) {
            wantAll.push_back(paths[static_cast<size_t>(i)]->uiPathId);
        }
        // A failed EXPECT lets the loop go on, so the row's name in the message is what tells the
        // cases apart.
        EXPECT_EQ(d.PathSetIds(), want) << tc.name;
        EXPECT_EQ(d.AllPathSetIds(), wantAll) << tc.name;
        EXPECT_EQ(MPI_AtomicRead(&d.disk->stDiskPriority), tc.priority) << tc.name;
    }
}

TEST_F(PathSetTest, NoUsablePathLeavesEmptySetsWithClassThree)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(0);
    // The first rebuild fills the set with both paths, so the empty results further down prove
    // that a later rebuild clears old members and not merely that nothing was ever added.
    INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
    ASSERT_EQ(d.disk->uiNumInPathSet, 2u);
    // The two paths drop out for different reasons, one through its state and the other through
    // its enable flag; either must be enough to exclude a path.
    MPI_AtomicSet(&a->stPathState, QRV_PATH_FAILED);
    b->bIsPathEnable = 0;
    INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
    EXPECT_EQ(d.disk->uiNumInPathSet, 0u);
    EXPECT_EQ(d.disk->uiNumInAllPathSet, 0u);
    EXPECT_TRUE(d.RRListIds().empty());
    EXPECT_EQ(d.disk->pstCurrentPath, nullptr);
    EXPECT_EQ(a->uiPathSetIndex, LPM_PATH_NOT_IN_SET);
    EXPECT_EQ(MPI_AtomicRead(&d.disk->stDiskPriority), 3);
    MPI_REF_T ref{"t", 0, 0};
    uint8_t slot = 0;
    // With no member to choose from, the direct road returns null, and there is then no path to
    // end or leave.
    EXPECT_EQ(INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 512, 0, &ref, 0, &slot), nullptr);
}

TEST_F(PathSetTest, AtMost128PathsAreTakenWithAWarning)
{
    TestDisk d(1, 0);
    for (int i = 0; i < 130; ++i) {
        d.AddPath(static_cast<uint32_t>(i % 2));
    }
    // The paths are split over two TPGs. Balancing between controllers keeps both, so the limit of
    // 128 is what cuts the set and not the TPG choice, which would leave 65.
    d.disk->bLbController = 1;
    mpitest::KlogMark mark;
    INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 1);
    EXPECT_EQ(d.disk->uiNumInPathSet, 128u);
    EXPECT_EQ(d.disk->uiNumInAllPathSet, 128u);
    // The logged number is one past the limit, not the 130 paths the disk has.
    EXPECT_TRUE(mark.Has("Filter path real number {129} exceeds max number {128}."));
    // The id text is cut at 512 characters and never written past its buffer.
    char text[1024];
    // The buffer holds 1024 bytes, so the cut at 512 comes from the formatter's own limit and not
    // from the size passed in.
    LBS_FormatPathIds(text, sizeof(text), d.disk->apstPathSet, d.disk->uiNumInPathSet);
    EXPECT_EQ(std::strlen(text), 512u);
    char small[11];
    std::memset(small, 'x', sizeof(small));
    // The size passed is 7 although the array has 11 bytes: six characters and the terminator fill
    // indexes 0 to 6, and index 7 must still hold its 'x'.
    LBS_FormatPathIds(small, 7, d.disk->apstPathSet, d.disk->uiNumInPathSet);
    std::string want = std::to_string(d.disk->apstPathSet[0]->uiPathId) + "." +
                       std::to_string(d.disk->apstPathSet[1]->uiPathId);
    EXPECT_EQ(std::string(small), want.substr(0, 6));
    EXPECT_EQ(small[7], 'x');
}

TEST_F(PathSetTest, TpgPairOfOlderArraysWhenTheArrayAsks)
{
    struct {
        uint32_t cap;
        uint8_t major, minor;
        int want;
    } cases[] = {
        {0x1000000, 2, 6, 0},  // owner 3 missing: its pair 2
        {0x1000000, 2, 7, 1},  // 2.7: no pair step, the work TPG 4
        {0, 2, 6, 1},
    };
    // The array has the id that the disks below are made with, 7, which ties its capability word
    // to them.
    LPM_ARRAY_T* array = AddArray(7);
    for (const auto& tc : cases) {
        array->capabilityExt = tc.cap;
        TestDisk d(1, 7);
        LPM_PATH_T* p2 = d.AddPath(2);
        LPM_PATH_T* p4 = d.AddPath(4);
        // The version is read from the paths: byte 0 takes the major number and byte 2 the minor
        // one. Both paths get the same values, so the result does not depend on which one is
        // looked at.
        for (LPM_PATH_T* p : {p2, p4}) {
            p->aucArrayVersion[0] = tc.major;
            p->aucArrayVersion[2] = tc.minor;
        }
        // Work is 4, owner 3 and mirror 9. Only TPGs 2 and 4 have paths, so the owner never
        // matches directly and the choice lies between its pair and the work TPG.
        d.SetVendorData(4, 3, 9);
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
        EXPECT_EQ(d.PathSetIds(), Ids({tc.want == 0 ? p2 : p4}));
    }
}

TEST_F(PathSetTest, LeastLoadedTpgCountsOtherDisksOfTheArray)
{
    // Two other disks work on TPG 2; TPG 3 is free. Owner 0 (group 1 has TPGs 2 and 3), work 5
    // and mirror 6 have no paths.
    TestDisk d(1, 0);
    d.Tpg(0, 1);
    LPM_PATH_T* p2 = d.AddPath(2);
    LPM_PATH_T* p3 = d.AddPath(3);
    d.Tpg(2)->uiTpgGroup = 1;
    d.Tpg(3)->uiTpgGroup = 1;
    d.SetVendorData(5, 0, 6);
    d.Publish();
    TestDisk o1(2, 0), o2(3, 0), otherArray(4, 1);
    for (TestDisk* o : {&o1, &o2, &otherArray}) {
        o->SetVendorData(2, 2, 3);
        o->Publish();
    }
    // This disk belongs to another array and now works on TPG 3. Were it counted, TPG 3 would
    // still win with 1 against 2, so the check that load[3] is 0 is the one that would notice.
    otherArray.SetVendorData(3, 3, 3);
    INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
    EXPECT_EQ(d.PathSetIds(), Ids({p3}));
    EXPECT_EQ(p2->uiPathSetIndex, LPM_PATH_NOT_IN_SET);

    uint32_t load[LPM_TPG_ID_COUNT] = {};
    LPM_LbGetPerTpgLoadWorktpgNum(d.disk.get(), load);
    EXPECT_EQ(load[2], 2u);
    EXPECT_EQ(load[3], 0u);
    // A member on a TPG beyond the table is no candidate.
    TestDisk big(9, 5);
    LPM_PATH_T* p40 = big.AddPath(40);
    LPM_PATH_T* p1 = big.AddPath(1);
    big.SetPathSet({p40, p1});
    EXPECT_EQ(LPM_LbGetLeastLoadTpgId(big.disk.get(), load, LBS_ANY_TPG_GROUP), 1u);
    // With the member on TPG 40 alone there is no candidate left, and the result is the no-TPG
    // marker and not an index into the load table.
    big.SetPathSet({p40});
    EXPECT_EQ(LPM_LbGetLeastLoadTpgId(big.disk.get(), load, LBS_ANY_TPG_GROUP), LBS_NO_TPG);
}

TEST_F(PathSetTest, OnePathServicesForTheDriversOwnCommands)
{
    MPI_REF_T ref{"t", 0, 0};
    // In balance: disk id modulo the set size.
    for (uint32_t id : {7u, 8u}) {
        TestDisk d(id, 0);
        LPM_PATH_T* p[3] = {d.AddPath(0), d.AddPath(0), d.AddPath(0)};
        d.SetPathSet({p[0], p[1], p[2]});
        LPM_PATH_T* got = LPM_LbSelectUseablePathInBalance(d.disk.get(), &ref);
        EXPECT_EQ(got, p[id % 3]);
        // The selection returns its path held under the reference, so each one in this test is
        // paired with a leave.
        LBS_LeavePath(got, &ref);
    }
    // One usable: the first good path, else the last usable, else the last one in INIT.
    TestDisk d(1, 0);
    // The timed-out path is added first, so getting the other one shows that health goes before
    // walking order.
    LPM_PATH_T* bad = d.AddPath(0, QRV_PATH_IO_TIMEOUT);
    LPM_PATH_T* good = d.AddPath(1);
    LPM_PATH_T* got = INTF_LPM_LbSelectOneUseablePath(d.disk.get(), &ref);
    EXPECT_EQ(got, good);
    LBS_LeavePath(got, &ref);
    // A path in INIT ranks below a timed-out one that is still usable; it is returned only after
    // the other path has failed.
    MPI_AtomicSet(&good->stPathState, QRV_PATH_INIT);
    got = INTF_LPM_LbSelectOneUseablePath(d.disk.get(), &ref);
    EXPECT_EQ(got, bad);
    LBS_LeavePath(got, &ref);
    MPI_AtomicSet(&bad->stPathState, QRV_PATH_FAILED);
    got = INTF_LPM_LbSelectOneUseablePath(d.disk.get(), &ref);
    EXPECT_EQ(got, good);
    LBS_LeavePath(got, &ref);
    // Abnormal: a failed logical path whose physical path is healthy.
    MPI_AtomicSet(&good->stPathState, QRV_PATH_FAILED);
    MPI_AtomicSet(&bad->pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
    got = INTF_LPM_LbSelectOneAbnormalPath(d.disk.get(), &ref);
    EXPECT_EQ(got, good);
    LBS_LeavePath(got, &ref);
    good->pstPhyPath->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
    got = INTF_LPM_LbSelectOneAbnormalPath(d.disk.get(), &ref);
    EXPECT_EQ(got, good);  // the last path walked
    LBS_LeavePath(got, &ref);
}

TEST_F(PathSetTest, DirectReadWriteCountsAndStartsTheSensitiveDelayClock)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    d.SetPathSet({a});
    // A stream of 5 with 3 commands left is set up by hand, so any change to the count by the call
    // would show.
    d.disk->ulLBStreamThreshold = 5;
    MPI_AtomicSet(&d.disk->stLBStreamCount, 3);
    d.disk->bHadActiveIO = 0;
    MPI_REF_T ref{"t", 0, 0};
    uint8_t slot = 0xFF;
    LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 65536, 100, &ref, 0, &slot);
    ASSERT_EQ(p, a);
    // One member: used directly, the stream left alone.
    EXPECT_EQ(MPI_AtomicRead(&d.disk->stLBStreamCount), 3);
    EXPECT_EQ(d.disk->pstCurrentPath, a);
    EXPECT_EQ(d.disk->bHadActiveIO, 1);
    EXPECT_LT(slot, LPM_INFLIGHT_SLOTS);
    EXPECT_EQ(LPM_PathInFlightIo(a), 1);
    EXPECT_EQ(LPM_PathInFlightBytes(a), 65536);
    EXPECT_EQ(LPM_PhyPathInFlightIo(a->pstPhyPath), 1);
    EXPECT_EQ(LPM_PhyPathInFlightBytes(a->pstPhyPath), 65536);
    EXPECT_EQ(LPM_PathSDIoCount(a), 1);
    // The comparison is exact: it needs the tick value to stay the same between the start of the
    // command and this line.
    EXPECT_EQ(LPM_PathSDStart(a), MPI_GetPowerOnTicks());
    // End takes the same length and slot that Start worked with and gives back the counts. The
    // hold on the path is separate and goes with LBS_LeavePath; a lock count of 1 is the idle
    // value.
    INTF_LPM_DirectRwCmdSelectPathEnd(p, 65536, slot);
    LBS_LeavePath(p, &ref);
    EXPECT_EQ(LPM_PathSDIoCount(a), 0);
    EXPECT_EQ(LPM_PathSDStart(a), UINT64_MAX) << "nothing in flight: no delay";
    EXPECT_EQ(LPM_PathInFlightIo(a), 0);
    EXPECT_EQ(LPM_PathInFlightBytes(a), 0);
    EXPECT_EQ(LPM_PhyPathInFlightIo(a->pstPhyPath), 0);
    EXPECT_EQ(LPM_PhyPathInFlightBytes(a->pstPhyPath), 0);
    EXPECT_EQ(MPI_DiyRemoveLockCount(&a->stRemoveLock), 1);
}

}  // namespace
}  // namespace lbstest

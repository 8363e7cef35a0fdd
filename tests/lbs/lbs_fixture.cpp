// The in-process topology of the path selection tests.
#include "lbs_fixture.h"

#include "lpm_array.h"
#include "lpm_disk.h"
#include "lbs_path_snap.h"

namespace lbstest {
namespace {

// Reads through pVendorData on each call. The constructor points that at TestDisk::vendor, so a
// later SetVendorData shows at the next call with nothing to register again.
void GetVendorData(LPM_DISK_T* pstDisk, uint32_t* puiValid, uint32_t* puiWork, uint32_t* puiOwner,
                   uint32_t* puiMirror)
{
    auto* pstData = static_cast<LPM_VENDOR_DISK_DATA_T*>(pstDisk->pVendorData);
    *puiWork = pstData->uiWorkTpgId;
    *puiOwner = pstData->uiOwnerTpgId;
    *puiMirror = pstData->uiMirrorTpgId;
    *puiValid = pstData->uiValid;
}

// Shared by all disks and not reset between tests, so a path's id depends on what ran earlier:
// compare with uiPathId, not with a literal such as 100.
uint32_t g_uiNextPathId = 100;

}  // namespace

TestDisk::TestDisk(uint32_t uiDiskId, uint32_t uiArrayId) : disk(new LPM_DISK_T())
{
    disk->uiDiskId = uiDiskId;
    disk->uiArrayId = uiArrayId;
    // The lists are circular and an empty head points to itself, so the heads must be initialised
    // before a TPG or path is linked.
    USI_ListInit(&disk->stList);
    USI_ListInit(&disk->stTpgList);
    USI_ListInit(&disk->stRRPathSetList);
    EXPECT_EQ(MPI_FlagRwLockInit(&disk->stDiskRwLock, MPI_SITE), MPI_RET_OK);
    EXPECT_EQ(MPI_DiyRemoveLockInit(&disk->stRemoveLock), MPI_RET_OK);
    MPI_AtomicSet(&disk->stDiskPriority, QRV_DISK_PRIORITY_NO_PATH);
    disk->ulLBStreamThreshold = 1;
    disk->lb = &g_lbsMinQueueDepth;
    // The disk record points at the vendor and vds members of this object, so it is usable only
    // while the TestDisk lives.
    disk->pVendorData = &vendor;
    vds.GetVendorData = GetVendorData;
    disk->pstVendorDriver = &vds;
    (void)LPM_INTF_FailoverDiskAlloc(disk.get());
}

TestDisk::~TestDisk()
{
    // The published copy is freed while the disk and its paths still exist; the members holding
    // them are destroyed after this body. A published disk must also leave the global list here,
    // or the list would keep a node in freed memory.
    LBS_PathSnapFree(disk.get());
    if (published_) {
        LPM_WriteLockForDisksListRwLock();
        USI_ListDelInit(&disk->stList);
        LPM_DecreaseDisksCount();
        LPM_UnLockForDisksListRwLock();
    }
}

// Call it once at most: the record has a single list node, and the destructor takes out one link
// and one count. Both change under the same write lock, so a reader holding the lock sees a list
// and a count that agree.
void TestDisk::Publish()
{
    LPM_WriteLockForDisksListRwLock();
    USI_ListAddTail(&disk->stList, LPM_GetDisksList());
    LPM_IncreaseDisksCount();
    LPM_UnLockForDisksListRwLock();
    published_ = true;
}

// The group counts only when the TPG is created. AddPath(1) creates TPG 1 with group 0, and a
// later Tpg(1, 5) returns it unchanged, so a test that needs a group calls Tpg first.
LPM_TPG_T* TestDisk::Tpg(uint32_t uiTpgId, uint32_t uiGroup)
{
    for (auto& t : tpgs_) {
        if (t->uiTpgId == uiTpgId) {
            return t.get();
        }
    }
    auto t = std::make_unique<LPM_TPG_T>();
    t->uiTpgId = uiTpgId;
    t->uiTpgGroup = uiGroup;
    t->pstDisk = disk.get();
    USI_ListInit(&t->stPathList);
    EXPECT_EQ(MPI_SpinLockInitialize(&t->stTpgLock), MPI_RET_OK);
    EXPECT_EQ(MPI_DiyRemoveLockInit(&t->stRemoveLock), MPI_RET_OK);
    MPI_AtomicSet(&t->stTpgState, QRV_TPG_ATTACHED);
    USI_ListAddTail(&t->stList, &disk->stTpgList);
    // Moving the owner leaves the record where it is on the heap, so the list node linked above
    // and the pointers handed out stay valid as the vector grows.
    tpgs_.push_back(std::move(t));
    return tpgs_.back().get();
}

LPM_PATH_T* TestDisk::AddPath(uint32_t uiTpgId, uint32_t uiIoState, bool bNoPhy)
{
    LPM_TPG_T* pstTpg = Tpg(uiTpgId);
    auto p = std::make_unique<TestPath>();
    LPM_PATH_T* pstPath = &p->stPath;
    pstPath->uiPathId = g_uiNextPathId++;
    pstPath->uiTpgId = uiTpgId;
    pstPath->pstTpg = pstTpg;
    // Zero is a real position in a set, so a path outside the sets needs this marker. AddPath
    // leaves the path set alone; a path joins through SetPathSet or a rebuild.
    pstPath->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
    pstPath->uiAllPathSetIndex = LPM_PATH_NOT_IN_SET;
    pstPath->bIsPathEnable = 1;
    pstPath->aucArrayVersion[0] = 2;
    pstPath->aucArrayVersion[2] = 8;
    USI_ListInit(&pstPath->stPathSetList);
    MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_ACTIVE);
    MPI_AtomicSet(&pstPath->stPathIoState, static_cast<int32_t>(uiIoState));
    EXPECT_EQ(MPI_DiyRemoveLockInit(&pstPath->stRemoveLock), MPI_RET_OK);
    if (!bNoPhy) {
        // The physical path sits in the same TestPath as the path and takes its id and TPG, so the
        // two live and die together. With bNoPhy, pstPhyPath stays null.
        LPM_PHYPATH_T* pstPhy = &p->stPhy;
        pstPhy->uiPhyPathId = pstPath->uiPathId;
        pstPhy->uiTpgId = uiTpgId;
        pstPhy->bIsPhyPathEnable = 1;
        pstPhy->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
        MPI_AtomicSet(&pstPhy->stPhyPathState, QRV_PHYPATH_ATTACHED);
        MPI_AtomicSet(&pstPhy->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
        pstPath->pstPhyPath = pstPhy;
    }
    USI_ListAddTail(&pstPath->stTpgList, &pstTpg->stPathList);
    pstTpg->uiNumOfPaths++;
    paths_.push_back(std::move(p));
    return pstPath;
}

// Keeps four records in step: the array, each path's own index, the round-robin list and the
// count. For {p0, p1, p2} the indices become 0, 1, 2 and the list has the same order. A path must
// not appear twice, since it has one index and one list node.
void TestDisk::SetPathSet(const std::vector<LPM_PATH_T*>& paths)
{
    // Clears the whole array and not just the counted part, and marks each path that leaves, so
    // none keeps a position from the earlier set.
    for (uint32_t i = 0; i < LPM_MAX_PATH_IN_SET; ++i) {
        if (disk->apstPathSet[i] != nullptr) {
            disk->apstPathSet[i]->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
            disk->apstPathSet[i] = nullptr;
        }
    }
    // The nodes must be unlinked before the loop below links them again, because a path may belong
    // to both the old set and the new one.
    while (!USI_ListIsEmpty(&disk->stRRPathSetList)) {
        USI_ListDelInit(disk->stRRPathSetList.pstNext);
    }
    for (uint32_t i = 0; i < paths.size(); ++i) {
        disk->apstPathSet[i] = paths[i];
        paths[i]->uiPathSetIndex = i;
        USI_ListAddTail(&paths[i]->stPathSetList, &disk->stRRPathSetList);
    }
    disk->uiNumInPathSet = static_cast<uint32_t>(paths.size());
    // Selectors read the published copy: publish the set as the rebuild would.
    LBS_PathSnapRefresh(disk.get());
}

void TestDisk::SetVendorData(uint32_t uiWork, uint32_t uiOwner, uint32_t uiMirror, uint32_t uiValid)
{
    vendor.uiWorkTpgId = uiWork;
    vendor.uiOwnerTpgId = uiOwner;
    vendor.uiMirrorTpgId = uiMirror;
    vendor.uiValid = uiValid;
}

std::vector<uint32_t> TestDisk::PathSetIds() const
{
    // Reads the disk's own array, not the published copy that selectors use, and takes no lock, so
    // no rebuild may run meanwhile.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < disk->uiNumInPathSet; ++i) {
        ids.push_back(disk->apstPathSet[i]->uiPathId);
    }
    return ids;
}

std::vector<uint32_t> TestDisk::AllPathSetIds() const
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < disk->uiNumInAllPathSet; ++i) {
        ids.push_back(disk->apstAllPathSet[i]->uiPathId);
    }
    return ids;
}

std::vector<uint32_t> TestDisk::RRListIds() const
{
    std::vector<uint32_t> ids;
    USI_LIST_T* pstHead = &disk->stRRPathSetList;
    // Follows the list's links until it is back at the head, so it checks the turn order apart
    // from the array; an empty list gives no ids.
    for (USI_LIST_T* pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        ids.push_back(USI_LIST_ENTRY(pos, LPM_PATH_T, stPathSetList)->uiPathId);
    }
    return ids;
}

void LbsTest::SetUp()
{
    ASSERT_EQ(LPM_INTF_DiskInit(), MPI_RET_OK);
    ASSERT_EQ(LPM_INTF_ArrayInit(), MPI_RET_OK);
    ASSERT_EQ(LPM_LbsInit(), MPI_RET_OK);
}

void LbsTest::TearDown()
{
    // The array records are freed with the fixture, after this method, so they leave the global
    // list first. The layers then stop in the reverse of the order in which SetUp started them.
    LPM_WriteLockForArraysListRwLock();
    for (auto& a : arrays_) {
        USI_ListDelInit(&a->stList);
    }
    LPM_UnLockForArraysListRwLock();
    LPM_LbsFini();
    LPM_INTF_ArrayFini();
    LPM_INTF_DiskFini();
}

LPM_ARRAY_T* LbsTest::AddArray(uint32_t uiArrayId, uint32_t uiCapExt)
{
    auto a = std::make_unique<LPM_ARRAY_T>();
    a->uiArrayId = uiArrayId;
    a->capabilityExt = uiCapExt;
    EXPECT_EQ(MPI_DiyRemoveLockInit(&a->stRemoveLock), MPI_RET_OK);
    LPM_WriteLockForArraysListRwLock();
    USI_ListAddTail(&a->stList, LPM_GetArraysList());
    LPM_UnLockForArraysListRwLock();
    arrays_.push_back(std::move(a));
    return arrays_.back().get();
}

LPM_PRIVATE_CMD_T MakeContext(LPM_DISK_T* pstDisk, LPM_PATH_T* pstPrev)
{
    LPM_PRIVATE_CMD_T stCtx{};
    stCtx.pstDisk = pstDisk;
    stCtx.pstPrevPath = pstPrev;
    // Zeroed keys would name TPG 0 and CPU 0, so a context that has not been aligned carries the
    // explicit no-key values.
    stCtx.usTpgKey = LPM_ALIGN_NO_TPG_KEY;
    stCtx.usCpuKey = LPM_ALIGN_NO_CPU_KEY;
    return stCtx;
}

}  // namespace lbstest

/*
 * Backs the aggregate tests with a table of extra per-disk data keyed by disk pointer, and with an
 * operations table copied from the base fixture's fake one. Four callbacks in that copy read or
 * update the extras, so a test steers the vlun module by changing them. SetUp has to build the
 * extras table before a disk is made, because LunDisk writes into it. Create and Join then pass
 * the same operations table to the module, and Select asks it for a member under the vlun's lock.
 */
#include "aggre_fixture.h"

#include <cstddef>
#include <map>

#include "drv_test_util.h"
#include "lpm_pm.h"

namespace aggretest {
namespace {

std::map<LPM_DISK_T *, DiskExtra> *g_extra = nullptr;

const char *ExtraArraySn(LPM_DISK_T *pstDisk) { return Extra(pstDisk).arraySn.c_str(); }
uint32_t ExtraAttr(LPM_DISK_T *pstDisk) { return Extra(pstDisk).attr; }
uint32_t ExtraTwPriority(LPM_DISK_T *pstDisk) { return Extra(pstDisk).twPriority; }
void ExtraSync(LPM_DISK_T *pstJoining, LPM_DISK_T *) { Extra(pstJoining).syncedFrom++; }

}  // namespace

VLM_VLUN_OPS_T g_aggreOps;

// Usable only between SetUp and TearDown, as the table pointer is null outside them. A disk's
// first lookup inserts a default entry, and references stay valid while others are added.
DiskExtra &Extra(LPM_DISK_T *pstDisk) { return (*g_extra)[pstDisk]; }

std::string ArraySn(char last) { return std::string("2102350000ARRAYSN00") + last; }

void AggreTest::SetUp()
{
    VlmTest::SetUp();
    {
        // Aggregate transitions run on the path manager's queue; it is made while time runs.
        drvtest::ClockSpeed fast(drvtest::kFastClock);
        ASSERT_EQ(LPM_INTF_PMInit(), MPI_RET_OK);
    }
    g_extra = new std::map<LPM_DISK_T *, DiskExtra>();
    g_aggreOps = vlmtest::g_fakeOps;
    g_aggreOps.pfnGetDiskArraySn = ExtraArraySn;
    g_aggreOps.pfnGetSpecialLunAttr = ExtraAttr;
    g_aggreOps.pfnGetDiskTwPriority = ExtraTwPriority;
    g_aggreOps.pfnSyncDataForDisk = ExtraSync;
}

void AggreTest::TearDown()
{
    // Module stop frees the vluns; records of vluns still aggregated go with them here.
    for (uint32_t id = 0; id < 8; ++id) {
        VLM_VLUN_T *v = VLM_GetVLMVLunsById(id);
        if (v != nullptr && v->pstAggreInfo != nullptr) {
            VLM_INTF_AggreInfoClear(v);
        }
    }
    {
        drvtest::ClockSpeed fast(drvtest::kFastClock);
        LPM_INTF_PMFini();
    }
    VlmTest::TearDown();
    // Freed last, since the callbacks dereference the table without a null check and must find it
    // throughout the base teardown.
    delete g_extra;
    g_extra = nullptr;
}

FakeDisk *AggreTest::LunDisk(const std::string &sn, char arrayLast, uint32_t special, uint32_t attr,
                             uint32_t twPriority)
{
    FakeDisk *d = Disk(sn);
    d->special = special;
    d->stDisk.ulLBStreamThreshold = 1;
    DiskExtra &e = Extra(&d->stDisk);
    e.arraySn = ArraySn(arrayLast);
    e.attr = attr;
    e.twPriority = twPriority;
    return d;
}

VLM_VLUN_T *AggreTest::Create(FakeDisk *disk)
{
    if (INTF_VLM_VLunCreate(&g_aggreOps, 0, &disk->stDisk, vlmtest::FakeCreateDone) != MPI_RET_OK) {
        return nullptr;
    }
    MPI_REF_T ref{};
    VLM_VLUN_T *v = VLM_INTF_LookupVlunBySn(disk->sn.c_str(), VLM_VLUN_SN_LEN, &ref);
    if (v == nullptr) {
        return nullptr;
    }
    // Both lookup references are given back here, so the caller holds a plain pointer and no
    // count.
    INTF_VLM_VLunDeference(v);
    MPI_Ref_PutItem(ref.uiSno);
    EXPECT_TRUE(WaitState(v, VLUN_ACTIVE));
    EXPECT_TRUE(drvtest::WaitUntil([&] { return v->bCmdCheckArmed == 1; }));
    return v;
}

// The creation call's own return value is dropped; the result is read from the newest callback
// record. A 0 means that this record is absent or belongs to another disk.
uint32_t AggreTest::Join(FakeDisk *disk)
{
    (void)INTF_VLM_VLunCreate(&g_aggreOps, 0, &disk->stDisk, vlmtest::FakeCreateDone);
    std::lock_guard<std::mutex> g(vlmtest::Fake().mu);
    auto &done = vlmtest::Fake().createDone;
    return done.empty() || done.back().first != &disk->stDisk ? 0u : done.back().second;
}

VLM_VLUN_T *AggreTest::TwPair(FakeDisk *a, FakeDisk *b)
{
    VLM_VLUN_T *v = Create(a);
    if (v == nullptr || Join(b) != MPI_RET_OK) {
        return nullptr;
    }
    return v;
}

LPM_DISK_T *AggreTest::Select(VLM_VLUN_T *v, uint64_t offset)
{
    MPI_SpinLockEnter(&v->stVLunLock);
    LPM_DISK_T *d = VLM_INTF_AggreSelectDiskForCmd(v, offset);
    MPI_SpinLockLeave(&v->stVLunLock);
    return d;
}

}  // namespace aggretest

/*
 * Stands in for both neighbours of the vlun manager: the path manager below it and the
 * virtual-disk layer above it. A test makes disks and queues answers; the manager then calls the
 * operations and hook tables, whose functions find the FakeDisk behind each LPM_DISK_T and record
 * what they see in one shared FakeState. The manager's work queues call in from other threads, so
 * the lists there are guarded by its mutex and the counters are atomic. SetUp must create that
 * state before the manager starts, and TearDown frees it only after the manager has stopped.
 */
#include "vlm_fixture.h"

#include <cstring>

#include "kls_log.h"
#include "usi.h"
#include "khost/clock.h"

namespace vlmtest {
namespace {

// Set only between SetUp and TearDown; Fake() dereferences it without a check.
FakeState *g_state = nullptr;

// Steps back from the embedded stDisk to its FakeDisk, so it may only be given disks that live
// inside one.
FakeDisk *AsFake(LPM_DISK_T *pstDisk)
{
    return reinterpret_cast<FakeDisk *>(reinterpret_cast<char *>(pstDisk) - offsetof(FakeDisk, stDisk));
}

MPI_RESULT_E FakeStart(VLM_CMD_T *pstCmd, uint64_t ullArg, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    // Nothing completes the command here: its completion routine stays pushed and the command is
    // kept in started for the test.
    VLM_CmdPushDone(pstCmd, ullArg, pfnDone);
    std::lock_guard<std::mutex> g(Fake().mu);
    Fake().started.push_back(pstCmd);
    return MPI_RET_OK;
}

MPI_RESULT_E FakeDirect(void *pDirect, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    (void)pDirect;
    (void)pfnDone;
    return Fake().directAnswer;
}

void FakeVLunInit(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    // strncpy fills the rest of the field with zeros when the serial is shorter than
    // VLM_VLUN_SN_LEN.
    std::strncpy(pstVLun->aucSn, AsFake(pstDisk)->sn.c_str(), VLM_VLUN_SN_LEN);
    std::memcpy(pstVLun->aucVendorId, "VENDOR  ", 8);
    pstVLun->ullSectors = AsFake(pstDisk)->stDisk.ullSectors;
}

uint8_t FakeReserved(LPM_DISK_T *) { return 0; }

MPI_RESULT_E FakeCtor(VLM_VLUN_T *, VLM_CMD_T *)
{
    Fake().constructed++;
    return MPI_RET_OK;
}

void FakeDtor(VLM_VLUN_T *, VLM_CMD_T *) { Fake().destructed++; }

MPI_RESULT_E FakeForEach(LPM_DISK_T *, VLM_PATH_ROUTINE_T, void *) { return MPI_RET_OK; }
void FakeHold(VLM_VLUN_T *) {}
const char *FakeSn(LPM_DISK_T *pstDisk) { return AsFake(pstDisk)->sn.c_str(); }
uint32_t FakeId(LPM_DISK_T *pstDisk) { return AsFake(pstDisk)->id; }

// Overwrites the outputs with four different values, so a caller that mixes up or fails to add the
// counts is noticed.
MPI_RESULT_E FakePathCount(LPM_DISK_T *, uint64_t *c1, uint64_t *c2, uint64_t *c3, uint64_t *c4)
{
    *c1 = 1;
    *c2 = 2;
    *c3 = 3;
    *c4 = 4;
    return MPI_RET_OK;
}

MPI_RESULT_E FakeCluster(VLM_VLUN_T *, LPM_DISK_CLUSTER_DATA_T *) { return MPI_RET_OK; }
void FakeSetName(const char *pcName, LPM_DISK_T *pstDisk) { AsFake(pstDisk)->deviceName = pcName; }
void FakeSync(LPM_DISK_T *, LPM_DISK_T *) {}
uint32_t FakePriority(LPM_DISK_T *pstDisk) { return AsFake(pstDisk)->priority; }
const char *FakeArraySn(LPM_DISK_T *) { return "ARRAY"; }
uint32_t FakeZero(LPM_DISK_T *) { return 0; }
void FakeCtrlHold(LPM_DISK_T *, int32_t) {}
void FakeHoldInfo(LPM_DISK_T *, uint32_t *a, uint32_t *b) { *a = *b = 0; }
uint32_t FakeSpecial(LPM_DISK_T *pstDisk) { return AsFake(pstDisk)->special; }
uint8_t FakeRemoveLock(LPM_DISK_T *pstDisk, uint8_t ucEnter)
{
    // Only entering is refused during removal; leaving still counts down, so a hold taken earlier
    // can be given back.
    if (ucEnter != 0 && AsFake(pstDisk)->removing) {
        return 0;
    }
    AsFake(pstDisk)->removeLockHeld += ucEnter != 0 ? 1 : -1;
    return 1;
}
void FakeDiskOnly(LPM_DISK_T *) {}
void FakeSetAll(LPM_DISK_T *, const char *) {}
void FakeSetCtx(LPM_DISK_T *, VLM_VLUN_T *) {}

// Takes the next queued answer, or success once the queue is empty: two queued failures make the
// third call succeed. It locks the mutex itself, so callers must not hold it.
MPI_RESULT_E Next(std::deque<MPI_RESULT_E> &answers)
{
    std::lock_guard<std::mutex> g(Fake().mu);
    if (answers.empty()) {
        return MPI_RET_OK;
    }
    MPI_RESULT_E e = answers.front();
    answers.pop_front();
    return e;
}

MPI_RESULT_E HookAttach(VLM_VLUN_T *)
{
    Fake().attachCalls++;
    return Next(Fake().attachAnswers);
}

MPI_RESULT_E HookDetach(VLM_VLUN_T *)
{
    {
        // The inner scope releases the mutex before Next locks it again; std::mutex is not
        // recursive. The time is stored before the counter rises, so a test that has seen the
        // count also finds the time.
        std::lock_guard<std::mutex> g(Fake().mu);
        Fake().detachAtMs.push_back(kh::uptime_ns() / 1000000);
    }
    Fake().detachCalls++;
    return Next(Fake().detachAnswers);
}

void HookApd(VLM_VLUN_T *, uint8_t *pucMode, uint32_t *puiMs)
{
    std::lock_guard<std::mutex> g(Fake().mu);
    // Null arguments become -1 and 0, which shows whether the mode or the timeout was being set.
    Fake().apd.emplace_back(pucMode != nullptr ? *pucMode : -1, puiMs != nullptr ? *puiMs : 0);
}

}  // namespace

FakeState &Fake() { return *g_state; }

// Filled by position, so the entries must keep the order of the fields in VLM_VLUN_OPS_T.
VLM_VLUN_OPS_T g_fakeOps = {
    "FAKE-LPM", FakeStart, FakeDirect, nullptr, FakeVLunInit, FakeReserved, FakeCtor, FakeDtor,
    FakeForEach, FakeForEach, FakeHold, FakeHold, FakeSn, FakeId, FakePathCount, FakeCluster,
    FakeCluster, FakeSetName, FakeSync, FakePriority, FakeArraySn, FakeZero, FakeCtrlHold, FakeZero,
    FakeHoldInfo, FakeSpecial, FakeRemoveLock, FakeDiskOnly, FakeSetAll, FakeSetCtx, FakeZero,
};

VLM_VLUN_HOOK_T g_fakeHook = {HookAttach, HookDetach, nullptr, nullptr, nullptr, nullptr,
                              HookApd,    nullptr,    nullptr, nullptr, nullptr, nullptr};

void FakeCreateDone(VLM_VLUN_T *, LPM_DISK_T *pstDisk, uint32_t uiResult)
{
    std::lock_guard<std::mutex> g(Fake().mu);
    Fake().createDone.emplace_back(pstDisk, uiResult);
}

void FakeRemoveDone(LPM_DISK_T *pstDisk)
{
    std::lock_guard<std::mutex> g(Fake().mu);
    Fake().removeDone.push_back(pstDisk);
}

void VlmTest::SetUp()
{
    g_state = new FakeState();
    INTF_KLS_SetLevel(KLS_LOG_DEBUG);
    {
        // The inner block ends this clock setting before clock_ stops time for the test body.
        drvtest::ClockSpeed fast(drvtest::kFastClock);  // queues are created while time runs
        ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
        ASSERT_EQ(INTF_VLM_Init(), MPI_RET_OK);
        ASSERT_EQ(INTF_VLM_VLunHookRegister(&g_fakeHook), MPI_RET_OK);
    }
    clock_ = std::make_unique<drvtest::ClockSpeed>(0.0);
}

void VlmTest::TearDown()
{
    // Lets go of the stopped clock first, so that the stop below runs with time moving.
    clock_.reset();
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    INTF_VLM_VLunHookUnRegister(&g_fakeHook);
    INTF_VLM_Fini();
    INTF_USI_Fini();
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    // Disks and state go last, because vluns point into the disks and the fakes use both until the
    // manager has stopped.
    disks_.clear();
    delete g_state;
    g_state = nullptr;
}

FakeDisk *VlmTest::Disk(const std::string &sn)
{
    // Each disk is allocated on its own, so its address stays valid when the vector grows. The id
    // is its index: 0 for the first disk, 1 for the second.
    disks_.push_back(std::make_unique<FakeDisk>());
    FakeDisk *d = disks_.back().get();
    d->sn = sn;
    d->id = static_cast<uint32_t>(disks_.size() - 1);
    d->stDisk.ullSectors = 2048;
    return d;
}

// Returns null when the creation is refused or the lookup fails; a wait that times out fails the
// test but still returns the vlun.
VLM_VLUN_T *VlmTest::CreateActive(FakeDisk *disk)
{
    if (INTF_VLM_VLunCreate(&g_fakeOps, 0, &disk->stDisk, FakeCreateDone) != MPI_RET_OK) {
        return nullptr;
    }
    MPI_REF_T ref{};
    VLM_VLUN_T *v = VLM_INTF_LookupVlunBySn(disk->sn.c_str(), VLM_VLUN_SN_LEN, &ref);
    if (v == nullptr) {
        return nullptr;
    }
    // Gives back the hold and the reference item from the lookup at once, since a leftover hold
    // would keep a later removal waiting.
    INTF_VLM_VLunDeference(v);
    MPI_Ref_PutItem(ref.uiSno);
    EXPECT_TRUE(WaitState(v, VLUN_ACTIVE));
    // The attach task's last steps: its record recycled and the trim work armed.
    EXPECT_TRUE(drvtest::WaitUntil([&] { return v->bCmdCheckArmed == 1; }));
    return v;
}

// Does not step the clock, so it suits a detach that succeeds at first try; a retry would wait for
// time that stands still.
void VlmTest::RemoveAndWait(VLM_VLUN_T *pstVLun, FakeDisk *disk)
{
    INTF_VLM_VLunRemove(pstVLun, &disk->stDisk, FakeRemoveDone);
    EXPECT_TRUE(WaitState(pstVLun, VLUN_REMOVED));
}

}  // namespace vlmtest

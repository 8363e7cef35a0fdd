// Vlun objects and their notification tasks: creation, joining, reviving, removal and the cancels,
// lookups, retry timing on the stepped clock and the attach work status.
#include <cstring>

#include "khost/mem.h"

#include "vlm_fixture.h"

namespace vlmtest {
namespace {

using drvtest::StepMs;
using drvtest::WaitUntil;

class VlmVlunTest : public VlmTest {
 protected:
    void Answers(std::deque<MPI_RESULT_E> &q, std::initializer_list<MPI_RESULT_E> list)
    {
        std::lock_guard<std::mutex> g(Fake().mu);
        q.assign(list);
    }
    std::vector<std::pair<LPM_DISK_T *, uint32_t>> CreateDone()
    {
        std::lock_guard<std::mutex> g(Fake().mu);
        return Fake().createDone;
    }
    std::vector<LPM_DISK_T *> RemoveDone()
    {
        std::lock_guard<std::mutex> g(Fake().mu);
        return Fake().removeDone;
    }
    // Vlun 0's first task waits on the queue with this delay.
    static bool Requeued(uint64_t delayMs)
    {
        VLM_VLUN_NOTIFY_T *t = FirstTask(0);
        return t != nullptr && t->ulDelayMs == delayMs && !USI_ListIsEmpty(&t->stWork.stList);
    }
    static VLM_VLUN_NOTIFY_T *FirstTask(uint32_t id)
    {
        USI_LIST_T *head = VLM_GetVLunsOutstandingTask(id);
        return USI_ListIsEmpty(head) ? nullptr : USI_LIST_ENTRY(head->pstNext, VLM_VLUN_NOTIFY_T, stTaskNode);
    }
};

TEST_F(VlmVlunTest, ANewDiskGetsTheFirstFreeSlotAndIsAttached)
{
    mpitest::KlogMark mark;
    FakeDisk *a = Disk("SN-A");
    FakeDisk *b = Disk("SN-B");
    VLM_VLUN_T *va = CreateActive(a);
    VLM_VLUN_T *vb = CreateActive(b);
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(va->uiVLunId, 0u);
    EXPECT_EQ(vb->uiVLunId, 1u);
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 2);
    EXPECT_EQ(va->pstDiskCtx, &a->stDisk);
    EXPECT_EQ(va->ucType, VLM_VLUN_TYPE_COMMON);
    EXPECT_EQ(va->uiClusterStateLock, 1u);
    auto done = CreateDone();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], std::make_pair(&a->stDisk, 1024u));
    EXPECT_TRUE(mark.Has("VLunID {0} attach succeed.VI{VENDOR  }"));
    EXPECT_TRUE(mark.Has("VLun ID {1} Task {Attach}"));
    EXPECT_STREQ(VLM_VLunStateStr(VLUN_ACTIVE), "VLUN_ACTIVE");
    EXPECT_STREQ(VLM_VLunStateStr(99), "unknown_VLun_State");
}

TEST_F(VlmVlunTest, ADiskWithTheSerialOfALiveVlunNeverTakesANewSlot)
{
    FakeDisk *a = Disk("SN-SAME");
    VLM_VLUN_T *va = CreateActive(a);
    ASSERT_NE(va, nullptr);
    FakeDisk *twin = Disk("SN-SAME");
    // No aggregate can be built for a second disk: the join is refused.
    EXPECT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &twin->stDisk, FakeCreateDone), MPI_RET_NOTHING_DONE);
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 1);
    EXPECT_EQ(CreateDone().back(), std::make_pair(&twin->stDisk, 1052u));
    EXPECT_EQ(va->pstDiskCtx, &a->stDisk);
    EXPECT_EQ(State(VLM_GetVLMVLunsById(1)), VLUN_REMOVED);
}

TEST_F(VlmVlunTest, RemovalDetachesWaitsForHoldersAndFreesTheSlot)
{
    FakeDisk *a = Disk("SN-RM");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    MPI_REF_T ref{};
    ASSERT_EQ(INTF_VLM_VLunLookup(0, &ref), v);  // a holder
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    ASSERT_TRUE(WaitUntil([] { return Fake().detachCalls.load() == 1; }));
    EXPECT_FALSE(WaitUntil([&] { return State(v) == VLUN_REMOVED; }, 0.3));
    EXPECT_EQ(INTF_VLM_VLunLookup(0, nullptr), nullptr);  // removing: not found
    INTF_VLM_VLunDeference(v);
    MPI_Ref_PutItem(ref.uiSno);
    ASSERT_TRUE(drvtest::StepUntil([&] { return State(v) == VLUN_REMOVED; }));
    EXPECT_EQ(RemoveDone(), std::vector<LPM_DISK_T *>{&a->stDisk});
    EXPECT_EQ(v->pstRemoveLock, nullptr);
    EXPECT_EQ(v->pstDiskCtx, nullptr);
    EXPECT_EQ(v->aucSn[0], '\0');
    EXPECT_EQ(v->stCmdStack.uiNumOfFreeCmds, 0u);
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 0);
    EXPECT_EQ(INTF_VLM_VLunNotifyIsFinish(), 1);
    // The slot is taken again by the next creation.
    EXPECT_EQ(CreateActive(Disk("SN-NEXT")), v);
}

// Slots are found by serial number and free slots from the lowest that may be free: a slot freed
// below taken ones is the next taken, and it answers to its new serial number only.
TEST_F(VlmVlunTest, AFreedSlotBelowTakenOnesIsTakenFirstAndAnswersToItsNewSerialOnly)
{
    FakeDisk *a = Disk("SN-FIRST");
    VLM_VLUN_T *va = CreateActive(a);
    VLM_VLUN_T *vb = CreateActive(Disk("SN-SECOND"));
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(CreateActive(Disk("SN-THIRD")), nullptr);
    RemoveAndWait(va, a);
    VLM_VLUN_T *vd = CreateActive(Disk("SN-FOURTH"));
    VLM_VLUN_T *ve = CreateActive(Disk("SN-FIFTH"));
    ASSERT_NE(vd, nullptr);
    ASSERT_NE(ve, nullptr);
    EXPECT_EQ(vd->uiVLunId, 0u);
    EXPECT_EQ(ve->uiVLunId, 3u);
    EXPECT_EQ(VLM_INTF_LookupVlunBySn("SN-FIRST", 32, nullptr), nullptr);
    for (VLM_VLUN_T *v : {vb, vd, ve}) {
        VLM_VLUN_T *found = VLM_INTF_LookupVlunBySn(v->aucSn, 32, nullptr);
        EXPECT_EQ(found, v) << v->aucSn;
        INTF_VLM_VLunDeference(found);
    }
    // A prefix shared by several serial numbers finds the lowest slot.
    VLM_VLUN_T *byPrefix = VLM_INTF_LookupVlunBySn("SN-F", 32, nullptr);
    EXPECT_EQ(byPrefix, vd);
    INTF_VLM_VLunDeference(byPrefix);
}

TEST_F(VlmVlunTest, ADiskOfARemovingVlunRevivesItAndTheOldDiskIsFinished)
{
    FakeDisk *oldDisk = Disk("SN-REVIVE");
    VLM_VLUN_T *v = CreateActive(oldDisk);
    ASSERT_NE(v, nullptr);
    Answers(Fake().detachAnswers, {MPI_RET_FAIL, MPI_RET_FAIL});
    INTF_VLM_VLunRemove(v, &oldDisk->stDisk, FakeRemoveDone);
    ASSERT_TRUE(WaitUntil([] { return Fake().detachCalls.load() == 1; }));
    ASSERT_EQ(State(v), VLUN_REMOVING);
    FakeDisk *newDisk = Disk("SN-REVIVE");
    EXPECT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &newDisk->stDisk, FakeCreateDone), MPI_RET_OK);
    EXPECT_EQ(State(v), VLUN_ACTIVE);
    EXPECT_EQ(v->uiVLunId, 0u);
    EXPECT_EQ(v->pstDiskCtx, &newDisk->stDisk);
    EXPECT_EQ(RemoveDone(), std::vector<LPM_DISK_T *>{&oldDisk->stDisk});
    EXPECT_EQ(CreateDone().back(), std::make_pair(&newDisk->stDisk, 1024u));
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 1);
    // The withdrawn Detach never runs again.
    StepMs(20000);
    EXPECT_FALSE(WaitUntil([] { return Fake().detachCalls.load() != 1; }, 0.3));
}

TEST_F(VlmVlunTest, CancellingACreationWithdrawsAWaitingAttachOnly)
{
    FakeDisk *a = Disk("SN-CANCEL");
    Answers(Fake().attachAnswers, {MPI_RET_FAIL});
    ASSERT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &a->stDisk, FakeCreateDone), MPI_RET_OK);
    ASSERT_TRUE(WaitUntil([] { return Fake().attachCalls.load() == 1; }));
    VLM_VLUN_T *v = VLM_GetVLMVLunsById(0);
    EXPECT_EQ(State(v), VLUN_INIT);
    EXPECT_EQ(INTF_VLM_VLunCreateCancel(&a->stDisk), MPI_RET_OK);
    EXPECT_EQ(State(v), VLUN_REMOVED);
    EXPECT_EQ(v->pstRemoveLock, nullptr);
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 0);
    EXPECT_TRUE(CreateDone().empty());
    FakeDisk *stranger = Disk("SN-NONE");
    EXPECT_EQ(INTF_VLM_VLunCreateCancel(&stranger->stDisk), MPI_RET_INVALID_PARAM);
    // After the attach has run there is nothing to withdraw.
    FakeDisk *b = Disk("SN-LATE");
    ASSERT_NE(CreateActive(b), nullptr);
    EXPECT_EQ(INTF_VLM_VLunCreateCancel(&b->stDisk), MPI_RET_FAIL);
}

TEST_F(VlmVlunTest, WithEverySlotInUseACreationFailsAndChangesNothing)
{
    for (uint32_t id = 0; id < VLM_MAX_VLUN_NUM; ++id) {
        MPI_AtomicSet(&VLM_GetVLMVLunsById(id)->stState, VLUN_INIT);
    }
    mpitest::KlogMark mark;
    EXPECT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &Disk("SN-FULL")->stDisk, FakeCreateDone), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("can not create new vlun because of over max num {16384}."));
    EXPECT_EQ(INTF_VLM_GetVlunCount(), 0);
    for (uint32_t id = 0; id < VLM_MAX_VLUN_NUM; ++id) {
        EXPECT_EQ(State(VLM_GetVLMVLunsById(id)), VLUN_INIT);
        MPI_AtomicSet(&VLM_GetVLMVLunsById(id)->stState, VLUN_REMOVED);
    }
}

TEST_F(VlmVlunTest, LookupsTellAnInvalidIdAFreeSlotAndARemovingVlunApart)
{
    FakeDisk *a = Disk("0123456789ABCDEF0123456789ABCDEF");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    mpitest::KlogMark mark;
    EXPECT_EQ(INTF_VLM_VLunLookup(VLM_MAX_VLUN_NUM, nullptr), nullptr);
    EXPECT_TRUE(mark.Has("The LookUp VLun ID {16384} is invalid."));
    EXPECT_EQ(INTF_VLM_VLunLookup(5, nullptr), nullptr);
    // A prefix finds it; a text is never read past its end.
    char prefix[4] = {'0', '1', '2', '3'};
    MPI_REF_T ref{};
    VLM_VLUN_T *bySn = VLM_INTF_LookupVlunBySn(prefix, sizeof(prefix), &ref);
    EXPECT_EQ(bySn, v);
    INTF_VLM_VLunDeference(bySn);
    EXPECT_EQ(VLM_INTF_LookupVlunBySn("0123456789ABCDEF0123456789ABCDEX", 32, nullptr), nullptr);
    MPI_AtomicSet(&v->stState, VLUN_REMOVING);
    EXPECT_EQ(INTF_VLM_VLunLookup(0, nullptr), nullptr);
    EXPECT_EQ(VLM_INTF_LookupVlunBySn(a->sn.c_str(), 32, nullptr), nullptr);
    VLM_VLUN_T *stillThere = INTF_VLM_VLunLookupWithStatus(0, nullptr, 0);
    EXPECT_EQ(stillThere, v);
    INTF_VLM_VLunDeference(stillThere);
    MPI_AtomicSet(&v->stState, VLUN_ACTIVE);
    EXPECT_EQ(MPI_PercpuRead(&v->stVLunRefCnt), 0);
    EXPECT_EQ(mark.Count("Acquire RemoveLock failed"), 0);
    uint64_t active = 0;
    VLM_VLunsEnumerateActive(&active);
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(INTF_VLM_VLunIoIsFinish(0), 1);
}

TEST_F(VlmVlunTest, AFailingDetachIsRetriedWithAGrowingDelayOf5sSteps)
{
    FakeDisk *a = Disk("SN-DETACH");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    Answers(Fake().detachAnswers, {MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_FAIL});
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    auto calls = [] { return Fake().detachCalls.load(); };
    ASSERT_TRUE(WaitUntil([&] { return calls() == 1; }));
    EXPECT_EQ(g_vlmVLunDetachRetryInterval, 5000u);
    ASSERT_TRUE(WaitUntil([&] { return FirstTask(0) != nullptr && FirstTask(0)->ulDelayMs == 5000u; }));
    // Fails 1, 2, 3 are followed by 5, 10 and 15 seconds.
    for (auto [wait, expectCalls] : std::vector<std::pair<uint64_t, int>>{{5000, 2}, {10000, 3}, {15000, 4}}) {
        // The failed run has queued the task again with this delay.
        ASSERT_TRUE(WaitUntil([wait = wait] { return Requeued(wait); }));
        StepMs(wait - 100);
        EXPECT_FALSE(WaitUntil([&] { return calls() == expectCalls; }, 0.2)) << wait;
        // The retry is armed just after its delay is written; one armed a moment late falls due
        // within another delay.
        ASSERT_TRUE(drvtest::StepUntil([&] { return calls() == expectCalls; }, wait + 200, 50)) << wait;
    }
    ASSERT_TRUE(WaitState(v, VLUN_REMOVED));
}

TEST_F(VlmVlunTest, TheDetachDelayNeverExceedsFiveMinutes)
{
    FakeDisk *a = Disk("SN-CAP");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    Answers(Fake().detachAnswers, {MPI_RET_FAIL, MPI_RET_FAIL});
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    ASSERT_TRUE(WaitUntil([] { return Fake().detachCalls.load() == 1; }));
    ASSERT_TRUE(WaitUntil([] { return Requeued(5000); }));
    VLM_VLUN_NOTIFY_T *task = FirstTask(0);
    task->uiRetryCount = 70;  // queued again, waiting on the stopped clock
    ASSERT_TRUE(drvtest::StepUntil([] { return Fake().detachCalls.load() == 2; }, 6000, 100));
    EXPECT_TRUE(WaitUntil([&] { return task->ulDelayMs == 300000u; }));
    EXPECT_EQ(task->uiRetryCount, 71u);
    // The retry is armed just after its delay is written: step in small rounds, so a timer armed
    // a moment late still falls due, and a delay above five minutes would not.
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_REMOVED; }, 310000, 100));
}

// A Detach that failed more than 10 times may be cancelled even when its work was already taken
// for running; that run then only recycles the record.
TEST_F(VlmVlunTest, ALateCancelDetachAfterElevenFailuresEndsTheRemovalSafely)
{
    FakeDisk *a = Disk("SN-LATECANCEL");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    Answers(Fake().detachAnswers, {MPI_RET_FAIL});
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    ASSERT_TRUE(WaitUntil([] { return Requeued(5000); }));
    VLM_VLUN_NOTIFY_T *task = FirstTask(0);
    // As if the worker had taken the work for its batch.
    ASSERT_EQ(INTF_USI_WorkKill(&task->stWork), MPI_RET_OK);
    for (auto [failures, expect] : std::vector<std::pair<uint32_t, MPI_RESULT_E>>{{10, MPI_RET_FAIL}, {11, MPI_RET_OK}}) {
        task->uiRetryCount = failures;
        EXPECT_EQ(INTF_VLM_VLunRemoveCancel(v), expect) << failures;
    }
    EXPECT_EQ(State(v), VLUN_ACTIVE);
    EXPECT_EQ(FirstTask(0), nullptr);
    // The batch runs the work after all: nothing is detached and the record is recycled.
    INTF_USI_WorkQueueSchedule(g_vlmVLunNotifyWkq, &task->stWork);
    EXPECT_FALSE(WaitUntil([] { return Fake().detachCalls.load() != 1; }, 0.3));
    EXPECT_EQ(State(v), VLUN_ACTIVE);
    EXPECT_TRUE(RemoveDone().empty());
    EXPECT_EQ(INTF_VLM_VLunRemoveCancel(v), MPI_RET_FAIL);  // nothing left to cancel
}

TEST_F(VlmVlunTest, AttachesAreRetriedEvery5sAnd1056CountsAsDoneWithHistory)
{
    mpitest::KlogMark mark;
    Answers(Fake().attachAnswers, {MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_NOT_FOUND});
    FakeDisk *a = Disk("SN-ATTACH");
    ASSERT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &a->stDisk, FakeCreateDone), MPI_RET_OK);
    VLM_VLUN_T *v = VLM_GetVLMVLunsById(0);
    ASSERT_TRUE(WaitUntil([] { return Fake().attachCalls.load() == 1; }));
    EXPECT_EQ(INTF_VLM_CheckVlunAttachWorkStatus(3), VLM_ATTACH_STATUS_IN_PROGRESS);
    EXPECT_EQ(INTF_VLM_CheckVlunAttachWorkStatus(0), VLM_ATTACH_STATUS_OVER_LIMIT);
    StepMs(4900);
    EXPECT_FALSE(WaitUntil([] { return Fake().attachCalls.load() == 2; }, 0.2));
    // A retry armed a moment after the step still falls due within another interval.
    ASSERT_TRUE(drvtest::StepUntil([] { return Fake().attachCalls.load() == 2; }, 5200, 50));
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_AtomicRead(&v->stState) == VLUN_ACTIVE; }, 5200, 50));
    EXPECT_EQ(v->bHistoryRemain, 1);
    EXPECT_TRUE(mark.Has("attach fail with ret{1056}."));
    EXPECT_TRUE(mark.Has("attach fail for notify OS fail. Retry time is {2}."));
    EXPECT_EQ(CreateDone().back(), std::make_pair(&a->stDisk, 1024u));
    EXPECT_TRUE(WaitUntil([] { return INTF_VLM_CheckVlunAttachWorkStatus(3) == VLM_ATTACH_STATUS_NONE; }));
    // The module-wide attach takes it again.
    INTF_VLM_VLunVhbaAttach();
    ASSERT_TRUE(WaitUntil([&] { return v->bHistoryRemain == 0; }));
    INTF_VLM_VLunVhbaDetach();
    ASSERT_TRUE(WaitUntil([&] { return v->bHistoryRemain == 1; }));
}

// The trim work keeps a hold on the vlun; when the hold cannot be had the work is not armed, so
// no entry that was never taken is given back later.
TEST_F(VlmVlunTest, ARefusedRemoveLockLeavesTheTrimWorkUnarmed)
{
    Answers(Fake().attachAnswers, {MPI_RET_FAIL});
    FakeDisk *a = Disk("SN-REFUSED");
    ASSERT_EQ(INTF_VLM_VLunCreate(&g_fakeOps, 0, &a->stDisk, FakeCreateDone), MPI_RET_OK);
    VLM_VLUN_T *v = VLM_GetVLMVLunsById(0);
    ASSERT_TRUE(WaitUntil([] { return Fake().attachCalls.load() == 1; }));
    v->pstRemoveLock->ucRemoving.store(1);
    mpitest::KlogMark mark;
    ASSERT_TRUE(drvtest::StepUntil([&] { return State(v) == VLUN_ACTIVE; }, 6000, 100));
    EXPECT_TRUE(WaitUntil([&] { return mark.Has("Acquire RemoveLock failed."); }));
    EXPECT_EQ(v->bCmdCheckArmed, 0);
    EXPECT_EQ(MPI_PercpuRemoveLockCount(v->pstRemoveLock), 1);
    v->pstRemoveLock->ucRemoving.store(0);
}

// Without a notification record a removal is not dropped: it is logged and queued again later.
TEST_F(VlmVlunTest, ARemovalWithoutARecordIsRetriedAfterTheDetachInterval)
{
    FakeDisk *a = Disk("SN-NORECORD");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    std::vector<VLM_VLUN_NOTIFY_T *> taken;
    while (VLM_VLunNotifyStackIsEmpty() == 0) {
        taken.push_back(VLM_VLunNotifyPop());
    }
    for (auto cls : {kh::MemClass::kSleeping, kh::MemClass::kAtomic, kh::MemClass::kLarge}) {
        kh::mem_fail_inject(cls, 0, -1);
    }
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    kh::mem_fail_reset();
    EXPECT_EQ(State(v), VLUN_REMOVING);
    EXPECT_EQ(v->bRemoveRetryPending, 1);
    for (VLM_VLUN_NOTIFY_T *n : taken) {
        VLM_VLunNotifyPush(n);
    }
    EXPECT_EQ(Fake().detachCalls.load(), 0);
    ASSERT_TRUE(drvtest::StepUntil([&] { return State(v) == VLUN_REMOVED; }, 6000, 100));
    EXPECT_EQ(RemoveDone(), std::vector<LPM_DISK_T *>{&a->stDisk});
}

TEST_F(VlmVlunTest, HookRegistrationRefusesNull)
{
    mpitest::KlogMark mark;
    EXPECT_EQ(INTF_VLM_VLunHookRegister(nullptr), MPI_RET_INVALID_PARAM);
    EXPECT_TRUE(mark.Has("The input VLun Hook is NULL."));
    EXPECT_EQ(VLM_GetVLMVLunHook(), &g_fakeHook);
}

}  // namespace
}  // namespace vlmtest

namespace vlmtest {
namespace {

// The module stops while a detach keeps failing: its retries are withdrawn, not run forever.
TEST_F(VlmTest, StoppingWithAFailingDetachWithdrawsItsRetries)
{
    FakeDisk *a = Disk("SN-STOPPING");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    {
        std::lock_guard<std::mutex> g(Fake().mu);
        Fake().detachAnswers.assign(50, MPI_RET_FAIL);
    }
    INTF_VLM_VLunRemove(v, &a->stDisk, FakeRemoveDone);
    ASSERT_TRUE(drvtest::WaitUntil([] { return Fake().detachCalls.load() == 1; }));
    // The fixture's stop follows; the environment checks that nothing is left allocated.
}

}  // namespace
}  // namespace vlmtest

// Driver commands: the vlun and non-vlun stacks, the trim on the stepped clock, the completion
// stack, synchronous and failover-retry sends and the cluster state lock.
#include <cstring>

#include "vlm_fixture.h"

namespace vlmtest {
namespace {

using drvtest::StepMs;
using drvtest::WaitUntil;

class VlmCmdTest : public VlmTest {};

uint32_t Free(VLM_VLUN_T *v) { return v->stCmdStack.uiNumOfFreeCmds; }
// Counts the commands handed out as well as the free ones.
uint32_t Total(VLM_VLUN_T *v) { return v->stCmdStack.uiTotalCmds; }

TEST_F(VlmCmdTest, AVlunStackStartsWithTheDefaultSizeAndGrowsWhenEmpty)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-GROW"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(VLM_GetVLMVLunStackSize(), 256u);
    EXPECT_EQ(Free(v), 256u);
    std::vector<VLM_CMD_T *> out;
    // One more than the stack holds: the first 256 empty it and the last makes it grow.
    for (int i = 0; i < 257; ++i) {
        out.push_back(INTF_VLM_VLunCmdAlloc(v));
        ASSERT_NE(out.back(), nullptr);
    }
    EXPECT_EQ(Free(v), 0u);
    EXPECT_EQ(Total(v), 257u);
    // Serials count per vlun; the grown command is an ordinary member of the stack.
    EXPECT_EQ(out[256]->ulSerial, out[0]->ulSerial + 256);
    EXPECT_EQ(out[256]->usFlags, VLM_CMD_FLAG_VLUN);
    for (VLM_CMD_T *c : out) {
        INTF_VLM_VLunCmdFree(v, c);
    }
    // The grown command stays in the stack when it is returned, so the free count ends at 257 and
    // not at 256.
    EXPECT_EQ(Free(v), 257u);
    EXPECT_EQ(Total(v), 257u);
}

TEST_F(VlmCmdTest, AHandedOutVlunCommandCarriesNothingOfItsPreviousUse)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-REUSE"));
    ASSERT_NE(v, nullptr);
    // With one command free, the next take returns the same one.
    std::vector<VLM_CMD_T *> held;
    for (uint32_t i = 0; i + 1 < 256; ++i) {
        held.push_back(INTF_VLM_VLunCmdAlloc(v));
    }
    VLM_CMD_T *c = INTF_VLM_VLunCmdAlloc(v);
    // These values differ from what a fresh command carries, so a field that the next take failed
    // to reset would show below.
    c->stScsi.ucScsiStatus = 2;
    c->stScsi.ucSenseLen = 18;
    c->uiRealLen = 4096;
    c->uiUpperStatus = VLM_CMD_UPPER_NO_WRITE_SAME | 10;
    c->ucDrvStatus = VX_DRVRET_NO_PATH;
    c->ucDoneDepth = 3;
    c->usFlags = VLM_CMD_FLAG_NVME;
    c->uiSenseFormat = 1;
    c->uiDeferred = 1;
    INTF_VLM_VLunCmdFree(v, c);
    VLM_CMD_T *again = INTF_VLM_VLunCmdAlloc(v);
    ASSERT_EQ(again, c);
    EXPECT_EQ(again->pstVLun, v);
    EXPECT_EQ(again->stScsi.ucScsiStatus, 0);
    EXPECT_EQ(again->stScsi.ucSenseLen, 0);
    EXPECT_EQ(again->uiRealLen, 0u);
    EXPECT_EQ(again->uiUpperStatus, 0u);
    EXPECT_EQ(again->ucDrvStatus, VX_DRVRET_SUCCESS);
    EXPECT_EQ(again->ucDoneDepth, 0);
    EXPECT_EQ(again->usFlags, VLM_CMD_FLAG_VLUN);
    EXPECT_EQ(again->uiSenseFormat, 0u);
    EXPECT_EQ(again->uiDeferred, 0u);
    // This field starts at 0xFF, not at zero, so clearing the command's memory alone would not be
    // enough.
    EXPECT_EQ(again->ucOsHostStatus, 0xFF);
    held.push_back(again);
    for (VLM_CMD_T *h : held) {
        INTF_VLM_VLunCmdFree(v, h);
    }
}

TEST_F(VlmCmdTest, TheNonVlunStackIsFirstInFirstOutAndATemporaryCommandGoesBackToTheCache)
{
    uint64_t size = VLM_GetNonVLunCmdStackSize();
    ASSERT_EQ(size, 256u);
    std::vector<VLM_CMD_T *> all;
    for (uint64_t i = 0; i < size; ++i) {
        all.push_back(INTF_VLM_NonVLunCmdAlloc());
        ASSERT_NE(all.back(), nullptr);
        EXPECT_EQ(all.back()->ucKind, VLM_CMD_KIND_NON_VLUN);
        EXPECT_EQ(all.back()->ucDrvStatus, 0);
        EXPECT_EQ(all.back()->stSgl.ucEntryCount, 1);
        EXPECT_EQ(all.back()->usFlags & VLM_CMD_FLAG_TEMPORARY, 0);
    }
    // The stack is empty now, so this command is a temporary one. It still takes the next serial
    // of the same count.
    VLM_CMD_T *temp = INTF_VLM_NonVLunCmdAlloc();
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp->usFlags & VLM_CMD_FLAG_TEMPORARY, 0);
    EXPECT_EQ(temp->ulSerial, all.back()->ulSerial + 1);
    INTF_VLM_NonVLunCmdFree(temp);  // to the cache, not the stack
    // With the stack empty, the order of these two returns fixes the order of the next two takes:
    // 5 and then 9. A last-in, first-out stack would hand out 9 first.
    INTF_VLM_NonVLunCmdFree(all[5]);
    INTF_VLM_NonVLunCmdFree(all[9]);
    EXPECT_EQ(INTF_VLM_NonVLunCmdAlloc(), all[5]);
    EXPECT_EQ(INTF_VLM_NonVLunCmdAlloc(), all[9]);
    // Temporary again: the two returned commands are out once more, and had the first temporary
    // one gone to the stack, it would have been handed out by now.
    VLM_CMD_T *temp2 = INTF_VLM_NonVLunCmdAlloc();
    EXPECT_NE(temp2->usFlags & VLM_CMD_FLAG_TEMPORARY, 0);
    INTF_VLM_NonVLunCmdFree(temp2);
    for (VLM_CMD_T *c : all) {
        INTF_VLM_NonVLunCmdFree(c);
    }
}

// 1500 free commands held above 1024 for more than 3000 jiffies: one run trims 1024, the next the
// rest down to the configured size; a return that leaves 1024 or fewer free cancels the trim.
TEST_F(VlmCmdTest, TheTrimWorkGivesBackABurstInRunsOfAtMost1024)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-TRIM"));
    ASSERT_NE(v, nullptr);
    std::vector<VLM_CMD_T *> out;
    for (int i = 0; i < 1500; ++i) {
        out.push_back(INTF_VLM_VLunCmdAlloc(v));
    }
    for (VLM_CMD_T *c : out) {
        INTF_VLM_VLunCmdFree(v, c);
    }
    ASSERT_EQ(Free(v), 1500u);
    ASSERT_NE(v->stCmdStack.ullExcessStartTime, 0u);
    // The first run (5 s after the attach) is within 3000 jiffies of the burst: nothing goes.
    StepMs(5000);
    // Checks that nothing changes, so it has to sit out the whole wait; a trim that came too early
    // would end it at once.
    EXPECT_FALSE(WaitUntil([&] { return Free(v) != 1500u; }, 0.3));
    StepMs(30000);
    // The first run takes its full 1024: 1500 - 1024 = 476. The second needs only 220 more to
    // reach the configured 256, and stops there.
    ASSERT_TRUE(drvtest::StepUntil([&] { return Free(v) == 476u; }, 6000, 100));
    EXPECT_EQ(Total(v), 476u);
    ASSERT_TRUE(drvtest::StepUntil([&] { return Free(v) == 256u; }, 6000, 100));
    EXPECT_EQ(Total(v), 256u);
}

TEST_F(VlmCmdTest, AReturnThatLeaves1024FreeClearsTheExcessTime)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-NOTRIM"));
    ASSERT_NE(v, nullptr);
    std::vector<VLM_CMD_T *> out;
    for (int i = 0; i < 1500; ++i) {
        out.push_back(INTF_VLM_VLunCmdAlloc(v));
    }
    for (VLM_CMD_T *c : out) {
        INTF_VLM_VLunCmdFree(v, c);
    }
    std::vector<VLM_CMD_T *> again;
    // Taking 500 of the 1500 leaves 1000 free, and the return below makes it 1001, which is within
    // the limit of 1024.
    for (int i = 0; i < 500; ++i) {
        again.push_back(INTF_VLM_VLunCmdAlloc(v));
    }
    INTF_VLM_VLunCmdFree(v, again.back());  // 1001 free now
    again.pop_back();
    EXPECT_EQ(v->stCmdStack.ullExcessStartTime, 0u);
    StepMs(40000);
    // Total is watched and not Free, because the 499 commands still out keep Free at 1001 even
    // without a trim.
    EXPECT_FALSE(WaitUntil([&] { return Total(v) != 1500u; }, 0.3));
    for (VLM_CMD_T *c : again) {
        INTF_VLM_VLunCmdFree(v, c);
    }
}

TEST_F(VlmCmdTest, ARemovingVlunStopsItsTrimWorkAndGivesBackTheHold)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-STOP"));
    ASSERT_NE(v, nullptr);
    // The hold counted below is taken when the trim work is armed, so the count is read only after
    // that.
    ASSERT_TRUE(WaitUntil([&] { return v->bCmdCheckArmed == 1; }));
    // The trim hold is one entry beyond the object's own.
    EXPECT_EQ(MPI_PercpuRemoveLockCount(v->pstRemoveLock), 2);
    // Only the state is changed and no removal is started, so the drop of the hold seen below
    // comes from the trim work alone.
    MPI_AtomicSet(&v->stState, VLUN_REMOVING);
    mpitest::KlogMark mark;
    StepMs(5000);
    ASSERT_TRUE(WaitUntil([&] { return v->bCmdCheckArmed == 0; }));
    EXPECT_TRUE(mark.Has("is in removing stat, no longer to schedule."));
    EXPECT_EQ(MPI_PercpuRemoveLockCount(v->pstRemoveLock), 1);
    // No removal ran, so the state set by hand is put back before the fixture takes the vlun down.
    MPI_AtomicSet(&v->stState, VLUN_ACTIVE);
}

TEST_F(VlmCmdTest, CompletionEntriesArePoppedInReverseOrderAndVlmCountsTheCommand)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-DONE"));
    ASSERT_NE(v, nullptr);
    VLM_CMD_T *c = INTF_VLM_VLunCmdAlloc(v);
    // The completion routine is a plain function pointer, so the lambda can capture nothing and
    // has to reach the list through a static. It is cleared because a static outlives a single run
    // of the test.
    static std::vector<uint64_t> order;
    order.clear();
    auto rec = [](VLM_CMD_T *cmd, uint64_t arg) {
        order.push_back(arg);
        // Each routine passes the completion on to the entry pushed before it; at depth 0 there is
        // nothing left to pop.
        if (cmd->ucDoneDepth > 0) {
            VLM_CmdPopDone(cmd);
        }
    };
    VLM_CmdPushDone(c, 1, rec);
    ASSERT_EQ(INTF_VLM_AsynchronousScsiCmd(c, 2, rec), MPI_RET_OK);
    EXPECT_EQ(MPI_PercpuRead(&v->stIoCount), 1);
    EXPECT_EQ(c->ucDoneDepth, 3);  // two pushed here, VLM's own by the start slot
    // This single pop runs the whole chain: VLM's own entry drops the I/O count and goes on to the
    // entry with 2, which pops the one with 1.
    VLM_CmdPopDone(c);             // the layer below completes
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(MPI_PercpuRead(&v->stIoCount), 0);
    INTF_VLM_VLunCmdFree(v, c);
}

TEST_F(VlmCmdTest, PushingAnEighthCompletionEntryStopsTheKernel)
{
    VLM_CMD_T cmd{};
    for (uint64_t i = 0; i < VLM_CMD_DONE_STACK_DEPTH; ++i) {
        VLM_CmdPushDone(&cmd, i, VLM_CmdDone);
    }
    // The death test makes the push in a child process, so the panic does not end the test
    // program.
    EXPECT_DEATH(VLM_CmdPushDone(&cmd, 7, VLM_CmdDone), "System panic");
    EXPECT_EQ(cmd.ucDoneDepth, VLM_CMD_DONE_STACK_DEPTH);
}

TEST_F(VlmCmdTest, ASynchronousSendWaitsForTheCompletion)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-SYNC"));
    ASSERT_NE(v, nullptr);
    VLM_CMD_T *c = INTF_VLM_VLunCmdAlloc(v);
    std::atomic<bool> returned{false};
    // The send blocks until the command completes, so it needs a thread of its own while this one
    // plays the layer below.
    std::thread sender([&] {
        EXPECT_EQ(INTF_VLM_SynchronousScsiCmd(c), MPI_RET_OK);
        returned = true;
    });
    // The command may be completed only once the start slot has it, as its completion entries are
    // not all pushed before that. The list is filled on the sender's thread, hence the lock.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(Fake().mu);
        return !Fake().started.empty();
    }));
    EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, 0.2));
    // A failing status shows that the send's own result only says the command was sent and
    // completed. How it ended is left in ucDrvStatus for the caller.
    c->ucDrvStatus = VX_DRVRET_CMD_TIMEOUT;
    VLM_CmdPopDone(c);
    // The sender still uses the command until it has returned, so the join comes before the free.
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(c->ucDrvStatus, VX_DRVRET_CMD_TIMEOUT);
    INTF_VLM_VLunCmdFree(v, c);
}

TEST_F(VlmCmdTest, AFailoverRetryListOf250IsRestartedInRunsOfAtMost100)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-RETRY"));
    ASSERT_NE(v, nullptr);
    static std::atomic<int> ended{0};
    ended = 0;
    std::vector<VLM_CMD_T *> cmds;
    for (int i = 0; i < 250; ++i) {
        VLM_CMD_T *c = INTF_VLM_VLunCmdAlloc(v);
        VLM_CmdPushDone(c, 0, [](VLM_CMD_T *, uint64_t) { ended++; });
        cmds.push_back(c);
    }
    // Queued from one locked section as the failover actions would, before the work runs.
    MPI_SpinLockEnter(&v->stVLunLock);
    // Set by hand together with the list, since the commands bypass
    // VLM_INTF_CmdAddToFailoverRetry. The work is then scheduled once for all 250, which take at
    // least three runs of at most 100.
    v->bFailoverRetryPending = 1;
    for (VLM_CMD_T *c : cmds) {
        c->uiDeferred = 1;
        USI_ListAddTail(&c->stNode, &v->stFailoverRetryList);
    }
    MPI_SpinLockLeave(&v->stVLunLock);
    mpitest::KlogMark mark;
    INTF_USI_ImmedateSchedule(&v->stFailoverRetryWork);
    ASSERT_TRUE(WaitUntil([&] { return ended.load() == 250; }));
    // The last completion can come before the work has finished, so the flag is waited for too
    // before the list is read without the lock.
    ASSERT_TRUE(WaitUntil([&] { return v->bFailoverRetryPending == 0; }));
    EXPECT_TRUE(USI_ListIsEmpty(&v->stFailoverRetryList));
    for (VLM_CMD_T *c : cmds) {
        EXPECT_EQ(c->ucDrvStatus, VX_DRVRET_NO_PATH);
        INTF_VLM_VLunCmdFree(v, c);
    }
    // One more queued command starts its own run.
    VLM_CMD_T *one = INTF_VLM_VLunCmdAlloc(v);
    VLM_CmdPushDone(one, 0, [](VLM_CMD_T *, uint64_t) { ended++; });
    // Nothing is set by hand this time: the call itself marks the command deferred, queues it and
    // gets the work going.
    VLM_INTF_CmdAddToFailoverRetry(one);
    ASSERT_TRUE(WaitUntil([&] { return ended.load() == 251; }));
    EXPECT_EQ(one->uiDeferred, 1u);
    INTF_VLM_VLunCmdFree(v, one);
}

TEST_F(VlmCmdTest, TheClusterStateLockIsTakenOnceUntilCleared)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-CLUSTER"));
    ASSERT_NE(v, nullptr);
    // 1 means that this caller took the lock, 0 that it was already taken; a null vlun gives
    // 0xFFFFFFFF, which a plain test for nonzero would mistake for success.
    EXPECT_EQ(INTF_VLM_VlunClusterChangeStateLock(v), 1u);
    EXPECT_EQ(INTF_VLM_VlunClusterChangeStateLock(v), 0u);
    INTF_VLM_VlunClusterClearStateLock(v);
    EXPECT_EQ(INTF_VLM_VlunClusterChangeStateLock(v), 1u);
    EXPECT_EQ(INTF_VLM_VlunClusterChangeStateLock(nullptr), 0xFFFFFFFFu);
    INTF_VLM_VlunClusterClearStateLock(nullptr);
}

TEST_F(VlmCmdTest, DirectSendsCountTheVlunOnlyWhileTheyAreOut)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-DIRECT"));
    ASSERT_NE(v, nullptr);
    // The send gets no vlun argument and finds the one to count through the pointer at the start
    // of the record.
    struct {
        VLM_VLUN_T *pstVLun;
        uint64_t pad;
    } rec{v, 0};
    auto done = [](VLM_CMD_T *, uint64_t) {};
    EXPECT_EQ(INTF_VLM_DirectAsyncSendRwCmd(nullptr, done), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_VLM_DirectAsyncSendRwCmd(&rec, nullptr), MPI_RET_INVALID_PARAM);
    Fake().directAnswer = MPI_RET_NO_RESOURCE;
    EXPECT_EQ(INTF_VLM_DirectAsyncSendRwCmd(&rec, done), MPI_RET_NO_RESOURCE);
    // A refused send must leave no count behind, because no completion will come to take it back.
    EXPECT_EQ(MPI_PercpuRead(&v->stIoCount), 0);
    Fake().directAnswer = MPI_RET_OK;
    EXPECT_EQ(INTF_VLM_DirectAsyncSendRwCmd(&rec, done), MPI_RET_OK);
    EXPECT_EQ(MPI_PercpuRead(&v->stIoCount), 1);
    // The count drops here and not when the send returns, so an accepted direct send needs exactly
    // one such call.
    INTF_VLM_DirectRwCmdDone(v, 0, done);
    EXPECT_EQ(MPI_PercpuRead(&v->stIoCount), 0);
}

TEST(VlmDrvStatus, NamesArePrintedOnlyFor1To23)
{
    // The comparison is exact, and the trailing space is part of the name.
    EXPECT_STREQ(VLM_DrvStatusName(1), "VX_DRVRET_SUCCESS ");
    EXPECT_STREQ(VLM_DrvStatusName(23), "VX_DRVRET_BUSY_RETRY");
    // 0 and 24 lie just outside the range on either side, and 255 is the largest value the type
    // can hold.
    for (uint8_t s : {0, 24, 25, 27, 255}) {
        EXPECT_STREQ(VLM_DrvStatusName(s), "unknown driver status");
    }
}

}  // namespace
}  // namespace vlmtest

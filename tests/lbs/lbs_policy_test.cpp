// The policy registry, the four policies, the stream rule and the counting of a command from
// load-balance start to end.
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <thread>

#include "lbs_fixture.h"
#include "mpi_test_env.h"
#include "vlm_cmd.h"

namespace lbstest {
namespace {

using PolicyTest = LbsTest;

TEST_F(PolicyTest, RegistryHoldsTheThreeNamedPoliciesInOrderAndFallsBack)
{
    // The fixture has already registered the policies, so the test begins with a full registry and
    // takes it apart step by step.
    EXPECT_EQ(LPM_LoadBalanceDriverCount(), 3u);
    EXPECT_EQ(LPM_LoadBalanceDriverLookup("round-robin"), &g_lbsRoundRobin);
    EXPECT_EQ(LPM_LoadBalanceDriverLookup("min-task"), &g_lbsMinTask);
    {
        // rr-pathset is not registered: the default comes back with a WARN line.
        mpitest::KlogMark mark;
        EXPECT_EQ(LPM_LoadBalanceDriverLookup("rr-pathset"), &g_lbsMinQueueDepth);
        EXPECT_TRUE(mark.Has("get LBS driver fail, use default min-queue-depth driver."));
    }
    // With the default gone, an unknown name falls through to the first record still registered,
    // which is round-robin.
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsMinQueueDepth);
    {
        mpitest::KlogMark mark;
        EXPECT_EQ(LPM_LoadBalanceDriverLookup("none"), &g_lbsRoundRobin);
        EXPECT_TRUE(mark.Has("use the first LBS {round-robin} driver."));
    }
    // A linked record is refused instead of being linked twice.
    EXPECT_EQ(INTF_LPM_LoadBalanceDriverRegister(&g_lbsRoundRobin), MPI_RET_ALREADY_EXIST);
    EXPECT_EQ(LPM_LoadBalanceDriverCount(), 2u);
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsRoundRobin);
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsMinTask);
    // An empty registry has nothing to fall back on, so even a known name gives null and a caller
    // has to expect that.
    EXPECT_EQ(LPM_LoadBalanceDriverLookup("round-robin"), nullptr);
    // Unregistering twice changes nothing; the fini of the fixture does it once more.
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsMinTask);
    EXPECT_EQ(LPM_LoadBalanceDriverCount(), 0u);
}

TEST_F(PolicyTest, RoundRobinStartsOnePastThePreviousPathAndHonoursTheFilter)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(0);
    LPM_PATH_T* c = d.AddPath(1);
    LPM_PATH_T* outside = d.AddPath(1);
    d.SetPathSet({a, b, c});
    // The walk starts one past the previous path and wraps: c leads to a. A previous path outside
    // the set starts at the first member. With only b allowed and b as the previous path, the walk
    // goes c, a, b, so the previous path itself is still tried last. A filter that refuses
    // everything leaves null.
    struct {
        LPM_PATH_T* prev;
        bool onlyB;
        bool none;
        LPM_PATH_T* want;
    } cases[] = {
        {nullptr, false, false, a}, {a, false, false, b},   {c, false, false, a},
        {outside, false, false, a}, {c, true, false, b},    {b, true, false, b},
        {a, false, true, nullptr},
    };
    for (const auto& tc : cases) {
        LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get(), tc.prev);
        LBS_PATH_FILTER_T filter = nullptr;
        if (tc.onlyB) {
            // The lambda captures nothing, so it finds b through the context's disk, as index 1 of
            // the set {a, b, c}. MPI_RET_OK accepts a path and any other result here refuses it.
            filter = [](LPM_PRIVATE_CMD_T* pstCtx, LPM_PATH_T* p) {
                return p == pstCtx->pstDisk->apstPathSet[1] ? MPI_RET_OK : MPI_RET_FAIL;
            };
        } else if (tc.none) {
            filter = [](LPM_PRIVATE_CMD_T*, LPM_PATH_T*) { return MPI_RET_FAIL; };
        }
        g_lbsRoundRobin.pfnSelect(d.disk.get(), &ctx, filter);
        EXPECT_EQ(ctx.pstPath, tc.want);
    }
}

TEST_F(PolicyTest, QueueDepthPoliciesPickTheLeastLoadedMemberFirstMetFromStart)
{
    TestDisk d(1, 0);
    LPM_PATH_T* p[3] = {d.AddPath(0), d.AddPath(0), d.AddPath(1)};
    d.SetPathSet({p[0], p[1], p[2]});
    // The counters of the physical paths are written directly, which gives exact loads without any
    // command in flight.
    auto setPhy = [&](int32_t a, int32_t b, int32_t c) {
        int32_t v[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            MPI_AtomicSet(&p[i]->pstPhyPath->stPhyPathLBSData.stCmdIoCount, v[i]);
        }
    };
    // Ties go to the member met first. With loads 5, 2, 2 and p[0] as previous path the walk is 1,
    // 2, 0 and takes 1; after p[1] it is 2, 0, 1 and takes 2; after p[2] it is 0, 1, 2, where 5
    // loses and 1 wins.
    struct {
        int32_t a, b, c;
        LPM_PATH_T* prev;
        int want;
    } cases[] = {
        {5, 2, 2, p[0], 1}, {5, 2, 2, p[1], 2}, {5, 2, 2, p[2], 1},
        {-1, 3, 3, nullptr, 1},  // -1 widens to all ones and never wins
        {0, 0, 0, p[0], 1},      // equal loads are taken in turn
    };
    d.UsePolicy(&g_lbsMinQueueDepth);
    for (const auto& tc : cases) {
        setPhy(tc.a, tc.b, tc.c);
        LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get(), tc.prev);
        g_lbsMinQueueDepth.pfnSelect(d.disk.get(), &ctx, nullptr);
        EXPECT_EQ(ctx.pstPath, p[tc.want]) << tc.a << "," << tc.b << "," << tc.c;
    }
    // The command counts go back to zero so that only the bytes in flight differ in the min-task
    // part.
    setPhy(0, 0, 0);

    // min-task: equal command counts, 64 KiB and 4 KiB in flight.
    d.UsePolicy(&g_lbsMinTask);
    p[0]->pstPhyPath->stPhyPathLBSData.stCmdBlockSize = 65536;
    p[1]->pstPhyPath->stPhyPathLBSData.stCmdBlockSize = 4096;
    p[2]->pstPhyPath->stPhyPathLBSData.stCmdBlockSize = 65536;
    // The walk starts at p[2] and reaches p[1] last, so p[1] wins by its 4096 bytes and not by its
    // position.
    LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get(), p[1]);
    g_lbsMinTask.pfnSelect(d.disk.get(), &ctx, nullptr);
    EXPECT_EQ(ctx.pstPath, p[1]);
    // More than 2 GiB in flight on one port must not turn into a negative, winning count.
    p[1]->pstPhyPath->stPhyPathLBSData.stCmdBlockSize = 3LL << 30;
    ctx = MakeContext(d.disk.get(), nullptr);
    g_lbsMinTask.pfnSelect(d.disk.get(), &ctx, nullptr);
    EXPECT_EQ(ctx.pstPath, p[0]);
}

TEST_F(PolicyTest, WithoutAPhysicalPathTheLogicalPassDecides)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0, QRV_PATH_IO_NORMAL, true);
    LPM_PATH_T* b = d.AddPath(0);
    LPM_PATH_T* c = d.AddPath(0);
    d.SetPathSet({a, b, c});
    // The logical counts are 4, 3 and 1, while the physical counts of b and c are untouched and
    // equal. Had the physical pass gone on past a, b would have been met first; the choice of c
    // shows that the logical counts decided.
    MPI_AtomicSet(&a->stPathLBSData.stCmdIoCount, 4);
    MPI_AtomicSet(&b->stPathLBSData.stCmdIoCount, 3);
    MPI_AtomicSet(&c->stPathLBSData.stCmdIoCount, 1);
    // The physical pass stops at the first member, even though b and c qualified there.
    LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get(), nullptr);
    g_lbsMinQueueDepth.pfnSelect(d.disk.get(), &ctx, nullptr);
    EXPECT_EQ(ctx.pstPath, c);
}

TEST_F(PolicyTest, RrPathSetTakesTheListMemberAfterTheCurrentPath)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(0, QRV_PATH_IO_NORMAL, true);
    LPM_PATH_T* outside = d.AddPath(1);
    d.SetPathSet({a, b});
    // Kind 1 means that the member after the current path was taken. Kind 2 means that the choice
    // came from the head of the list: no current path, a current path at the end, or one outside
    // the set. Member b has no physical path and is still chosen, since this step does not look at
    // load.
    struct {
        LPM_PATH_T* current;
        LPM_PATH_T* want;
        uint8_t kind;
    } cases[] = {{nullptr, a, 2}, {a, b, 1}, {b, a, 2}, {outside, a, 2}};
    for (const auto& tc : cases) {
        d.disk->pstCurrentPath = tc.current;
        LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get());
        EXPECT_EQ(LPM_LoadBalanceInRRPathSet(d.disk.get(), &ctx), tc.kind);
        EXPECT_EQ(ctx.pstPath, tc.want);
    }
    // An empty set gives kind 0 and no path, the only result here without a choice.
    d.SetPathSet({});
    LPM_PRIVATE_CMD_T ctx = MakeContext(d.disk.get());
    EXPECT_EQ(LPM_LoadBalanceInRRPathSet(d.disk.get(), &ctx), 0);
    EXPECT_EQ(ctx.pstPath, nullptr);
}

// A command of the disk with its private part.
struct TestCmd {
    explicit TestCmd(LPM_DISK_T* pstDisk, uint32_t uiLen = 4096)
    {
        cmd.pstLpmCmd = &priv;
        priv.pstCmd = &cmd;
        priv.pstDisk = pstDisk;
        priv.uiPathBind = LPM_PATH_BIND_NONE;
        cmd.uiDataLen = uiLen;
        cmd.uiRefItem = VLM_CMD_REF_NONE;
    }
    VLM_CMD_T cmd{};
    LPM_PRIVATE_CMD_T priv{};
};

// Each command is ended before the next one starts, so the load counts are back where they were
// and the sequence of ids depends only on the policy and the stream.
std::vector<uint32_t> RunStream(TestDisk& d, int n)
{
    std::vector<uint32_t> ids;
    MPI_REF_T ref{"stream", 0, 0};
    for (int i = 0; i < n; ++i) {
        TestCmd c(d.disk.get());
        INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
        EXPECT_NE(c.priv.pstPath, nullptr);
        // ASSERT macros need a function that returns void, so the helper records the failure and
        // leaves the loop by hand. The short list then also fails the caller's comparison.
        if (c.priv.pstPath == nullptr) {
            break;
        }
        ids.push_back(c.priv.pstPath->uiPathId);
        INTF_LPM_LoadBalanceEnd(&c.cmd);
    }
    return ids;
}

// Keeps the calling thread on the processor it runs on until the end of the scope: streams are kept
// per processor, so a sequence of one thread's commands is one stream only while it stays there.
class OnOneProcessor {
 public:
  OnOneProcessor()
  {
      // The old mask is restored only if it was read; otherwise the destructor would set an empty
      // one.
      bSaved_ = pthread_getaffinity_np(pthread_self(), sizeof(stSaved_), &stSaved_) == 0;
      cpu_set_t stOne;
      CPU_ZERO(&stOne);
      CPU_SET(sched_getcpu(), &stOne);
      EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(stOne), &stOne), 0);
  }
  ~OnOneProcessor()
  {
      if (bSaved_) {
          (void)pthread_setaffinity_np(pthread_self(), sizeof(stSaved_), &stSaved_);
      }
  }

 private:
  cpu_set_t stSaved_{};
  bool bSaved_ = false;
};

TEST_F(PolicyTest, StreamThresholdKeepsAChoiceForThresholdMinusOneCommands)
{
    OnOneProcessor stPin;
    // A choice is kept for threshold minus one further commands. With 3, the policy's choice and
    // two more go to a, then three to b, then a again. With 1 nothing is left to keep, so the
    // paths alternate.
    struct {
        uint64_t threshold;
        std::vector<int> want;
    } cases[] = {
        {3, {0, 0, 0, 1, 1, 1, 0}},
        {1, {0, 1, 0, 1}},
        {0, {0, 1, 0, 1}},  // the count of -1 never starts a stream
    };
    for (const auto& tc : cases) {
        TestDisk d(1, 0);
        LPM_PATH_T* a = d.AddPath(0);
        LPM_PATH_T* b = d.AddPath(1);
        d.SetPathSet({a, b});
        d.UsePolicy(&g_lbsRoundRobin);
        d.disk->ulLBStreamThreshold = tc.threshold;
        std::vector<uint32_t> want;
        for (int i : tc.want) {
            want.push_back(i == 0 ? a->uiPathId : b->uiPathId);
        }
        EXPECT_EQ(RunStream(d, static_cast<int>(tc.want.size())), want) << "threshold " << tc.threshold;
    }
}

// The disk's stream count and current path, which the aggregate vlun and the locked road read, change
// when a stream starts and when its last command is chosen, not with every command; a rebuild ends
// the stream.
TEST_F(PolicyTest, TheDisksStreamCountShowsAStreamFromItsStartToItsLastCommand)
{
    OnOneProcessor stPin;
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(1);
    d.SetPathSet({a, b});
    d.UsePolicy(&g_lbsRoundRobin);
    d.disk->ulLBStreamThreshold = 3;
    // With a threshold of 3 the count becomes 2 when the stream starts, still reads 2 after the
    // second command and drops to 0 when the third, its last, is chosen. The fourth command starts
    // a new stream on b.
    struct {
        LPM_PATH_T* path;
        int32_t count;
    } steps[] = {{a, 2}, {a, 2}, {a, 0}, {b, 2}};
    for (const auto& st : steps) {
        EXPECT_EQ(RunStream(d, 1), std::vector<uint32_t>{st.path->uiPathId});
        EXPECT_EQ(MPI_AtomicRead(&d.disk->stLBStreamCount), st.count);
        EXPECT_EQ(d.disk->pstCurrentPath, st.path);
    }
    // Republished mid-stream: the next command is the policy's, one past the current path.
    d.SetPathSet({a, b});
    EXPECT_EQ(RunStream(d, 2), (std::vector<uint32_t>{a->uiPathId, a->uiPathId}));
    EXPECT_EQ(d.disk->pstCurrentPath, a);
}

TEST_F(PolicyTest, StartCountsWhatEndUndoesAndTheRrFlagIsUsedOnce)
{
    // The byte counters move only under min-task, while the command counters move under each
    // policy. Without a physical path only the logical side is counted, and the last two columns
    // are not compared.
    struct {
        LBS_DRIVER_T* policy;
        bool noPhy;
        int64_t pathBytes, phyBytes;
        int32_t phyCount;
    } cases[] = {
        {&g_lbsMinQueueDepth, false, 0, 0, 1},
        {&g_lbsMinTask, false, 8192, 8192, 1},
        {&g_lbsMinTask, true, 8192, 0, 0},
        {&g_lbsRoundRobin, false, 0, 0, 1},
    };
    for (const auto& tc : cases) {
        TestDisk d(1, 0);
        LPM_PATH_T* a = d.AddPath(0, QRV_PATH_IO_NORMAL, tc.noPhy);
        LPM_PATH_T* b = d.AddPath(0, QRV_PATH_IO_NORMAL, tc.noPhy);
        d.SetPathSet({a, b});
        d.UsePolicy(tc.policy);
        d.disk->bHadActiveIO = 0;
        TestCmd c(d.disk.get(), 8192);
        MPI_REF_T ref{"count", 0, 0};
        INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
        LPM_PATH_T* p = c.priv.pstPath;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(c.priv.uiPathBind, LPM_PATH_BIND_LB);
        // The command remembers the policy it was counted under. End has to go by this record and
        // not by the policy the disk has at that moment.
        EXPECT_EQ(c.priv.pstLb, tc.policy);
        EXPECT_EQ(d.disk->bHadActiveIO, 1);
        EXPECT_EQ(MPI_AtomicRead(&p->stPathLBSData.stCmdIoCount), 1);
        EXPECT_EQ(p->stPathLBSData.stCmdBlockSize, tc.pathBytes);
        // A path at rest has a lock count of 1; the second one is the command's hold, which keeps
        // the path from going away until End.
        EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 2);
        if (!tc.noPhy) {
            EXPECT_EQ(MPI_AtomicRead(&p->pstPhyPath->stPhyPathLBSData.stCmdIoCount), tc.phyCount);
            EXPECT_EQ(p->pstPhyPath->stPhyPathLBSData.stCmdBlockSize, tc.phyBytes);
        }
        // Changing the disk's policy in flight must not unbalance the end.
        d.UsePolicy(&g_lbsRoundRobin);
        INTF_LPM_LoadBalanceEnd(&c.cmd);
        EXPECT_EQ(MPI_AtomicRead(&p->stPathLBSData.stCmdIoCount), 0);
        EXPECT_EQ(p->stPathLBSData.stCmdBlockSize, 0);
        EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 1);
        if (!tc.noPhy) {
            EXPECT_EQ(MPI_AtomicRead(&p->pstPhyPath->stPhyPathLBSData.stCmdIoCount), 0);
            EXPECT_EQ(p->pstPhyPath->stPhyPathLBSData.stCmdBlockSize, 0);
        }
        // End also clears the command's link to the path, so the same command can be started
        // again, as the flag part below does.
        EXPECT_EQ(c.priv.pstPath, nullptr);
        EXPECT_EQ(c.priv.ucPathKind, 0);
    }

    // The rr-pathset flag: used by one balancing, then cleared.
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(0);
    d.SetPathSet({a, b});
    d.UsePolicy(&g_lbsMinQueueDepth);
    // With a as the current path and b loaded with 10 commands, the policy and the flag disagree:
    // min-queue-depth would take a, the list member after a is b.
    d.disk->pstCurrentPath = a;
    MPI_AtomicSet(&b->pstPhyPath->stPhyPathLBSData.stCmdIoCount, 10);
    TestCmd c(d.disk.get());
    c.cmd.ucPathSetMode = 1;
    MPI_REF_T ref{"rr", 0, 0};
    INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
    EXPECT_EQ(c.priv.pstPath, b);
    EXPECT_EQ(c.cmd.ucPathSetMode, 0);
    EXPECT_EQ(d.disk->pstCurrentPath, b);
    INTF_LPM_LoadBalanceEnd(&c.cmd);
    // The same command goes through again with its flag now cleared, so the load decides and the
    // idle a is taken.
    INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
    EXPECT_EQ(c.priv.pstPath, a);
    INTF_LPM_LoadBalanceEnd(&c.cmd);
}

TEST_F(PolicyTest, APathBeingRemovedIsNeverHandedOut)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    d.SetPathSet({a});
    d.UsePolicy(&g_lbsRoundRobin);
    // Nothing holds the path yet, so the removal succeeds at once. The path stays a member of the
    // set, which means that the refusal below comes from its lock and not from a missing member.
    ASSERT_EQ(MPI_DiyRemoveLockRemove(&a->stRemoveLock), MPI_RET_OK);
    mpitest::KlogMark mark;
    TestCmd c(d.disk.get());
    MPI_REF_T ref{"removed", 0, 0};
    INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
    // Start reports the failure only through the null path, so a caller has to check it before
    // using the command's path.
    EXPECT_EQ(c.priv.pstPath, nullptr);
    EXPECT_EQ(d.disk->pstCurrentPath, nullptr);
    uint8_t slot = 0;
    EXPECT_EQ(INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 512, 0, &ref, 0, &slot), nullptr);
    EXPECT_TRUE(mark.Has("Acquire RemoveLock failed."));
}

TEST_F(PolicyTest, EightThreadsLeaveEveryCounterAtZero)
{
    TestDisk d(1, 0);
    std::vector<LPM_PATH_T*> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(d.AddPath(static_cast<uint32_t>(i % 2)));
    }
    d.SetPathSet(paths);
    d.disk->ulLBStreamThreshold = 4;
    LBS_DRIVER_T* policies[] = {&g_lbsRoundRobin, &g_lbsMinQueueDepth, &g_lbsMinTask};
    for (LBS_DRIVER_T* policy : policies) {
        // The policy changes only between rounds, after all threads of the previous round have
        // been joined.
        d.UsePolicy(policy);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&d, t] {
                MPI_REF_T ref{"mt", 0, 0};
                for (int i = 0; i < 2000; ++i) {
                    // Even sums take the balanced road and odd ones the direct road. At the same
                    // i, threads with even and odd t therefore use different roads, and both kinds
                    // of counting meet on the same paths.
                    if ((i + t) % 2 == 0) {
                        TestCmd c(d.disk.get(), static_cast<uint32_t>(512 * (1 + i % 8)));
                        // Every seventh value of i asks for the rr-pathset choice, so commands
                        // with and without the flag mix under each policy. The lengths vary from
                        // 512 to 4096 bytes here and from 4096 to 16384 on the direct road, so an
                        // End with another length would leave a remainder.
                        c.cmd.ucPathSetMode = (i % 7 == 0) ? 1 : 0;
                        INTF_LPM_LoadBalanceStart(&c.cmd, &ref);
                        // A failed ASSERT returns from the lambda only: it ends this thread's
                        // loop, while the other threads run on and are still joined.
                        ASSERT_NE(c.priv.pstPath, nullptr);
                        INTF_LPM_LoadBalanceEnd(&c.cmd);
                    } else {
                        uint32_t len = static_cast<uint32_t>(4096 * (1 + i % 4));
                        uint8_t slot = 0;
                        LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(
                            d.disk.get(), len, static_cast<uint64_t>(i) * 8, &ref, 0, &slot);
                        ASSERT_NE(p, nullptr);
                        INTF_LPM_DirectRwCmdSelectPathEnd(p, len, slot);
                        LBS_LeavePath(p, &ref);
                    }
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        // The counters are read after the join, when no command is in flight. A lost update, or an
        // End charged to another path than its Start, would leave a value other than zero, and a
        // missed leave would leave a lock count above 1.
        for (LPM_PATH_T* p : paths) {
            EXPECT_EQ(LPM_PathInFlightIo(p), 0);
            EXPECT_EQ(LPM_PathInFlightBytes(p), 0);
            EXPECT_EQ(LPM_PhyPathInFlightIo(p->pstPhyPath), 0);
            EXPECT_EQ(LPM_PhyPathInFlightBytes(p->pstPhyPath), 0);
            EXPECT_EQ(LPM_PathSDIoCount(p), 0);
            EXPECT_EQ(MPI_DiyRemoveLockCount(&p->stRemoveLock), 1);
        }
    }
}

}  // namespace
}  // namespace lbstest

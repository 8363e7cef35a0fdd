// Selection without the disk's lock while the path set is rebuilt: a path the rebuild took out is
// never chosen, never touched and never left current once the rebuild returned, so the caller may
// then let it go away.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lbs_fixture.h"
#include "lbs_path_snap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LBS_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LBS_TEST_ASAN 1
#endif
#ifdef LBS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace lbstest {
namespace {

using LockFreeSelectTest = LbsTest;

// Stands for the path's memory going away: under the address sanitizer any later touch fails.
void Poison(LPM_PATH_T* pstPath, bool bOn)
{
#ifdef LBS_TEST_ASAN
    if (bOn) {
        ASAN_POISON_MEMORY_REGION(pstPath, sizeof(*pstPath));
    } else {
        ASAN_UNPOISON_MEMORY_REGION(pstPath, sizeof(*pstPath));
    }
#else
    (void)pstPath;
    (void)bOn;
#endif
}

// Bounded wait for a condition other threads make true: bounded in time, not in yields, since
// on a loaded machine a yield can come back long before the selectors have run at all.
template <typename F>
bool WaitFor(F&& fnDone)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fnDone() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return fnDone();
}

TEST_F(LockFreeSelectTest, APathTakenOutIsNeitherChosenNorCurrentOnceTheRebuildReturned)
{
    struct {
        LBS_DRIVER_T* policy;
        uint64_t threshold;
    } cases[] = {{&g_lbsRoundRobin, 1}, {&g_lbsRoundRobin, 100}, {&g_lbsMinQueueDepth, 1}, {&g_lbsMinTask, 1}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.policy->acName) + " threshold " + std::to_string(tc.threshold));
        TestDisk d(1, 0);
        for (uint32_t i = 0; i < 4; ++i) {
            d.AddPath(i % 2);
        }
        d.SetVendorData(0, 0, 0);
        d.UsePolicy(tc.policy);
        d.disk->bLbController = 1;
        d.disk->ulLBStreamThreshold = tc.threshold;
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
        ASSERT_EQ(d.disk->uiNumInPathSet, 4u);
        LPM_PATH_T* gone = d.path(1);

        std::atomic<bool> removed{false};
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> selections{0};
        std::atomic<uint64_t> goneAfter{0};
        std::atomic<uint64_t> noPath{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                MPI_REF_T ref{"lockfree", 0, 0};
                uint64_t sector = static_cast<uint64_t>(t) << 32;
                while (!stop.load()) {
                    bool after = removed.load();
                    uint8_t slot = 0;
                    LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 4096, sector, &ref, 0, &slot);
                    sector += 8;
                    if (p == nullptr) {
                        noPath.fetch_add(1);
                    } else {
                        if (after && p == gone) {
                            goneAfter.fetch_add(1);
                        }
                        INTF_LPM_DirectRwCmdSelectPathEnd(p, 4096, slot);
                        LBS_LeavePath(p, &ref);
                    }
                    selections.fetch_add(1);
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return selections.load() > 2000; }));
        // As a detach does: the path stops being usable, the set is rebuilt without it, then its
        // holders drain and it goes away.
        gone->bIsPathEnable = 0;
        INTF_LPM_LbSelectOptimalPathSet(d.disk.get(), 1, 0);
        removed.store(true);
        EXPECT_NE(LBS_CurrentPath(d.disk.get()).load(), gone);
        EXPECT_EQ(MPI_DiyRemoveLockRemove(&gone->stRemoveLock), MPI_RET_OK);
        Poison(gone, true);
        uint64_t atRemoval = selections.load();
        EXPECT_TRUE(WaitFor([&] { return selections.load() > atRemoval + 20000; }));
        stop.store(true);
        for (auto& th : threads) {
            th.join();
        }
        Poison(gone, false);
        EXPECT_EQ(goneAfter.load(), 0u);
        EXPECT_EQ(noPath.load(), 0u);
        EXPECT_NE(LBS_CurrentPath(d.disk.get()).load(), gone);
        EXPECT_EQ(d.disk->uiNumInPathSet, 3u);
        // Every start was ended: the in-flight counts are back to zero.
        for (size_t i = 0; i < d.count(); ++i) {
            EXPECT_EQ(LPM_PathInFlightIo(d.path(i)), 0) << i;
            EXPECT_EQ(LPM_PathSDIoCount(d.path(i)), 0) << i;
        }
    }
}

// A disk whose path set was never published (or whose copy could not be made) is served under
// the lock, with the same choice.
TEST_F(LockFreeSelectTest, WithoutAPublishedCopyTheLockedRoadChoosesTheSame)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    LPM_PATH_T* b = d.AddPath(0);
    d.UsePolicy(&g_lbsRoundRobin);
    d.SetPathSet({a, b});
    MPI_REF_T ref{"lockfree", 0, 0};
    std::vector<LPM_PATH_T*> withCopy;
    std::vector<LPM_PATH_T*> withoutCopy;
    for (auto* out : {&withCopy, &withoutCopy}) {
        if (out == &withoutCopy) {
            LBS_PathSnapFree(d.disk.get());
        }
        LBS_CurrentPath(d.disk.get()).store(nullptr);
        for (int i = 0; i < 4; ++i) {
            uint8_t slot = 0;
            LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 512, 0, &ref, 0, &slot);
            out->push_back(p);
            if (p != nullptr) {
                INTF_LPM_DirectRwCmdSelectPathEnd(p, 512, slot);
                LBS_LeavePath(p, &ref);
            }
        }
    }
    EXPECT_EQ(withCopy, (std::vector<LPM_PATH_T*>{a, b, a, b}));
    EXPECT_EQ(withoutCopy, withCopy);
}

// Many selectors at once: round-robin still spreads the commands evenly, and the queue-depth
// policies keep away from a path other processors loaded, although each selector reads the other
// processors' counts as it last summed them.
TEST_F(LockFreeSelectTest, ManySelectorsSpreadEvenlyAndAvoidTheLoadedPath)
{
    constexpr int kThreads = 8;
    constexpr int kTurns = 3000;
    struct {
        LBS_DRIVER_T* policy;
        bool holdFirst;
    } cases[] = {{&g_lbsRoundRobin, false}, {&g_lbsMinQueueDepth, true}, {&g_lbsMinTask, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.policy->acName);
        TestDisk d(1, 0);
        std::vector<LPM_PATH_T*> paths;
        for (int i = 0; i < 4; ++i) {
            paths.push_back(d.AddPath(0));
        }
        d.UsePolicy(tc.policy);
        MPI_REF_T ref{"many", 0, 0};
        // Commands held on the first path, started on this thread's processor.
        std::vector<uint8_t> held;
        if (tc.holdFirst) {
            d.SetPathSet({paths[0]});
            for (int i = 0; i < 20; ++i) {
                uint8_t slot = 0;
                ASSERT_EQ(INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 4096, 0, &ref, 0, &slot), paths[0]);
                held.push_back(slot);
            }
        }
        d.SetPathSet(paths);
        std::vector<std::atomic<uint64_t>> chosen(paths.size());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                MPI_REF_T tref{"many", 0, 0};
                for (int i = 0; i < kTurns; ++i) {
                    uint8_t slot = 0;
                    LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(
                        d.disk.get(), 4096, static_cast<uint64_t>(t * kTurns + i) * 8, &tref, 0, &slot);
                    ASSERT_NE(p, nullptr);
                    for (size_t k = 0; k < paths.size(); ++k) {
                        if (paths[k] == p) {
                            chosen[k].fetch_add(1);
                        }
                    }
                    INTF_LPM_DirectRwCmdSelectPathEnd(p, 4096, slot);
                    LBS_LeavePath(p, &tref);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        if (tc.holdFirst) {
            EXPECT_EQ(chosen[0].load(), 0u) << "20 held commands against at most 8 elsewhere";
            EXPECT_EQ(LPM_PathInFlightIo(paths[0]), 20);
            EXPECT_EQ(LPM_PhyPathInFlightBytes(paths[0]->pstPhyPath), 20 * 4096);
            for (uint8_t slot : held) {
                INTF_LPM_DirectRwCmdSelectPathEnd(paths[0], 4096, slot);
                LBS_LeavePath(paths[0], &ref);
            }
        } else {
            // Every selector walks the whole set in turn: each path within a tenth of its share.
            for (size_t k = 0; k < paths.size(); ++k) {
                EXPECT_NEAR(static_cast<double>(chosen[k].load()), kThreads * kTurns / 4.0,
                            kThreads * kTurns / 40.0)
                    << k;
            }
        }
        for (LPM_PATH_T* p : paths) {
            EXPECT_EQ(LPM_PathInFlightIo(p), 0);
            EXPECT_EQ(LPM_PathInFlightBytes(p), 0);
            EXPECT_EQ(LPM_PhyPathInFlightIo(p->pstPhyPath), 0);
            EXPECT_EQ(LPM_PathSDIoCount(p), 0);
        }
    }
}

// The sensitive-delay start of a path busy on several processors is the earliest busy slot's, and
// a slot that went idle no longer counts.
TEST_F(LockFreeSelectTest, SensitiveDelayStartsAtTheEarliestBusySlot)
{
    TestDisk d(1, 0);
    LPM_PATH_T* a = d.AddPath(0);
    d.SetPathSet({a});
    MPI_REF_T ref{"sd", 0, 0};
    EXPECT_EQ(LPM_PathSDStart(a), UINT64_MAX);
    uint8_t s1 = 0;
    ASSERT_EQ(INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 512, 0, &ref, 700, &s1), a);
    // Another processor's slot rises later.
    uint8_t s2 = static_cast<uint8_t>((s1 + 1) % LPM_INFLIGHT_SLOTS);
    LPM_INFLIGHT_SLOT_T* other = LPM_InFlightSlot(&a->stInFlight, s2);
    a->stInFlight.uiUsed |= 1u << s2;
    other->ullIoBytes = LPM_InFlightWord(512);
    other->ullBusySince = 900;
    EXPECT_EQ(LPM_PathSDIoCount(a), 2);
    EXPECT_EQ(LPM_PathSDStart(a), 700u);
    INTF_LPM_DirectRwCmdSelectPathEnd(a, 512, s1);
    LBS_LeavePath(a, &ref);
    EXPECT_EQ(LPM_PathSDStart(a), 900u);
    // The driver-command road's marker counts while its commands are in flight.
    MPI_AtomicSet(&a->stSDIoCount, 1);
    a->ulSDIoStartTime = 800;
    EXPECT_EQ(LPM_PathSDStart(a), 800u);
    other->ullIoBytes = 0;
    MPI_AtomicSet(&a->stSDIoCount, 0);
    EXPECT_EQ(LPM_PathSDStart(a), UINT64_MAX);
}

}  // namespace
}  // namespace lbstest

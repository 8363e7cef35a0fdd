// Selection without the disk's lock while the path set is rebuilt: a path the rebuild took out is
// never chosen, never touched and never left current once the rebuild returned, so the caller may
// then let it go away.
#include <atomic>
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

// Bounded wait for a condition other threads make true.
template <typename F>
bool WaitFor(F&& fnDone)
{
    for (int i = 0; i < 200000 && !fnDone(); ++i) {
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
                    LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 4096, sector, &ref, &slot);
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
            LPM_PATH_T* p = INTF_LPM_DirectRwCmdSelectPathStart(d.disk.get(), 512, 0, &ref, &slot);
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

}  // namespace
}  // namespace lbstest

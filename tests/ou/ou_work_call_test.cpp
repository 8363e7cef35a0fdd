// Dispatch counting against the working index: once the switch's drain of the old index has
// returned, no dispatch counted against it is still inside, however the dispatches race the
// switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "ou_internal.h"
#include "ou_work_call.h"

// The working index the dispatch counting reads (the base module's lives with its state).
std::atomic<uint32_t> g_ouWorkModIndex{0};

namespace {

using vxtest::PinTo;

TEST(OuWorkCallTest, ADispatchCountsAgainstTheIndexItReadUntilItLeaves) {
  g_ouWorkModIndex = 1;
  const uint32_t uiIndex = OU_WorkCallEnter();
  EXPECT_EQ(uiIndex, 1u);
  EXPECT_EQ(OU_WorkCallCount(1), 1u);
  EXPECT_EQ(OU_WorkCallCount(0), 0u);
  OU_WorkCallLeave(uiIndex);
  EXPECT_EQ(OU_WorkCallCount(1), 0u);
  g_ouWorkModIndex = OU_EXT_MOD_COUNT;  // no working driver: nothing is counted
  EXPECT_EQ(OU_WorkCallEnter(), OU_EXT_MOD_COUNT);
  OU_WorkCallLeave(OU_EXT_MOD_COUNT);
  EXPECT_EQ(OU_WorkCallCount(OU_EXT_MOD_COUNT), 0u);
}

// Dispatchers on every processor enter and leave while the index switches back and forth for a
// fixed time. After a drain of index i returns, i is marked closed until the index is about to
// switch back to it: a dispatcher inside with i must never see it closed.
TEST(OuWorkCallTest, NoDispatchIsInsideTheOldIndexOnceTheDrainHasReturned) {
  const std::vector<int> cpus = vxtest::AllowedCpus();
  const size_t dispatchers = cpus.size() < 2 ? 4 : cpus.size();
  g_ouWorkModIndex = 0;
  std::atomic<bool> closed[2] = {false, true};
  std::atomic<int> late{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < dispatchers; ++i) {
    threads.emplace_back([&, i] {
      if (!cpus.empty()) PinTo(cpus[i % cpus.size()]);
      while (!stop.load()) {
        const uint32_t uiIndex = OU_WorkCallEnter();
        if (closed[uiIndex].load()) ++late;
        for (int k = 0; k < 50; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
        if (closed[uiIndex].load()) ++late;
        OU_WorkCallLeave(uiIndex);
        ++calls;
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  uint32_t switches = 0;
  while (std::chrono::steady_clock::now() < until) {
    const uint64_t seen = calls.load();
    while (calls.load() < seen + dispatchers) std::this_thread::yield();
    const uint32_t uiOld = g_ouWorkModIndex.load();
    const uint32_t uiNew = 1 - uiOld;
    closed[uiNew] = false;
    g_ouWorkModIndex.exchange(uiNew);
    OU_WorkCallsDrain(uiOld);
    closed[uiOld] = true;
    ++switches;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(late.load(), 0) << "over " << switches << " switches";
  EXPECT_EQ(OU_WorkCallCount(0) + OU_WorkCallCount(1), 0u);
}

}  // namespace

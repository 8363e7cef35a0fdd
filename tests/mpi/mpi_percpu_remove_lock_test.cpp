// Per-processor remove lock: a removal waits for entries taken and given back on other
// processors, refuses every entry once it has begun, and the lock opens again for the object's
// next life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "khost/clock.h"
#include "mpi_percpu_remove_lock.h"
#include "mpi_test_env.h"

namespace {

using mpitest::FrozenClock;

using vxtest::PinTo;

class MpiPercpuRemoveLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MPI_PercpuRemoveLockInit(&lock_), MPI_RET_OK); }
  void TearDown() override { MPI_PercpuRemoveLockDestroy(&lock_); }

  MPI_PERCPU_REMOVE_LOCK_T lock_{};
};

// The holder enters on one processor and leaves on another; the remover runs on a third.
TEST_F(MpiPercpuRemoveLockTest, RemovalWaitsForAHolderOnAnotherProcessor) {
  FrozenClock frozen;  // the holder's wake-up ends the wait, not a timeout
  const std::vector<int> cpus = vxtest::AllowedCpus(3);
  std::atomic<bool> entered{false};
  std::atomic<bool> leave{false};
  std::thread holder([&] {
    if (!cpus.empty()) PinTo(cpus[0]);
    ASSERT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_TRUE);
    entered = true;
    while (!leave.load()) std::this_thread::yield();
    if (cpus.size() > 1) PinTo(cpus[1]);
    MPI_PercpuRemoveLockRelease(&lock_);
  });
  while (!entered.load()) std::this_thread::yield();
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 2);  // the object's own entry and the holder's

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    if (cpus.size() > 2) PinTo(cpus[2]);
    EXPECT_EQ(MPI_PercpuRemoveLockRemove(&lock_), MPI_RET_OK);
    removed = true;
  });
  while (!MPI_PercpuRemoveLockRemoving(&lock_)) std::this_thread::yield();
  EXPECT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_FALSE);
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(removed.load());

  leave = true;
  holder.join();
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 0);
}

// Threads on every processor enter and leave while the removal runs: once it has begun no entry
// is granted, and when it returns nobody is inside.
TEST_F(MpiPercpuRemoveLockTest, NoEntryIsGrantedOnceRemovalHasBegun) {
  const std::vector<int> cpus = vxtest::AllowedCpus(8);
  const size_t threads = cpus.size() < 2 ? 4 : cpus.size();
  std::atomic<int> inside{0};
  std::atomic<int> lateEntries{0};
  std::atomic<bool> stop{false};
  std::atomic<size_t> running{0};
  std::vector<std::thread> users;
  for (size_t i = 0; i < threads; ++i) {
    users.emplace_back([&, i] {
      if (!cpus.empty()) PinTo(cpus[i % cpus.size()]);
      ++running;
      while (!stop.load()) {
        const bool before = MPI_PercpuRemoveLockRemoving(&lock_);
        if (MPI_PercpuRemoveLockAcquire(&lock_) != MPI_TRUE) {
          std::this_thread::yield();
          continue;
        }
        if (before) ++lateEntries;
        ++inside;
        --inside;
        MPI_PercpuRemoveLockRelease(&lock_);
      }
    });
  }
  while (running.load() < threads) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  ASSERT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_TRUE);
  std::thread remover([&] {
    EXPECT_EQ(MPI_PercpuRemoveLockReleaseAndWait(&lock_), MPI_RET_OK);
    EXPECT_EQ(inside.load(), 0);
    EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 0);
  });
  remover.join();
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(lateEntries.load(), 0);
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 0);
}

TEST_F(MpiPercpuRemoveLockTest, ASecondRemoverLeavesTheObjectToTheFirstAndTheLockOpensAgain) {
  ASSERT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_TRUE);  // a holder
  ASSERT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_TRUE);  // the late remover's entry
  std::thread first([&] { EXPECT_EQ(MPI_PercpuRemoveLockRemove(&lock_), MPI_RET_OK); });
  while (!MPI_PercpuRemoveLockRemoving(&lock_)) std::this_thread::yield();
  EXPECT_EQ(MPI_PercpuRemoveLockReleaseAndWait(&lock_), MPI_RET_WRONG_STATE);
  EXPECT_EQ(MPI_PercpuRemoveLockRemove(&lock_), MPI_RET_WRONG_STATE);
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 1);  // only the holder is left
  MPI_PercpuRemoveLockRelease(&lock_);
  first.join();
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 0);

  MPI_PercpuRemoveLockReopen(&lock_);
  EXPECT_FALSE(MPI_PercpuRemoveLockRemoving(&lock_));
  EXPECT_EQ(MPI_PercpuRemoveLockCount(&lock_), 1);
  ASSERT_EQ(MPI_PercpuRemoveLockAcquire(&lock_), MPI_TRUE);
  MPI_PercpuRemoveLockRelease(&lock_);
  EXPECT_EQ(MPI_PercpuRemoveLockRemove(&lock_), MPI_RET_OK);
}

// The object is freed the moment the remover returns: every release's last touch is over by then.
TEST(MpiPercpuRemoveLockRaceTest, TheObjectIsFreedAsSoonAsTheRemoverReturns) {
  constexpr int kRounds = 200;
  constexpr int kHolders = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto* lock = new MPI_PERCPU_REMOVE_LOCK_T{};
    ASSERT_EQ(MPI_PercpuRemoveLockInit(lock), MPI_RET_OK);
    for (int i = 0; i < kHolders; ++i) ASSERT_EQ(MPI_PercpuRemoveLockAcquire(lock), MPI_TRUE);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.emplace_back([&ready, &go, lock] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        MPI_PercpuRemoveLockRelease(lock);
      });
    }
    while (ready.load() < kHolders) std::this_thread::yield();
    go = true;
    ASSERT_EQ(MPI_PercpuRemoveLockRemove(lock), MPI_RET_OK);
    MPI_PercpuRemoveLockDestroy(lock);
    delete lock;
    for (std::thread& t : holders) t.join();
  }
}

// Holders on every processor enter and leave while removals run, round after round for a fixed
// time: no holder is ever inside once the remover has returned (each holder checks a flag the
// test clears the moment the removal returns, on entering and again before it leaves).
TEST(MpiPercpuRemoveLockRaceTest, NoHolderIsInsideOnceTheRemoverHasReturned) {
  const std::vector<int> cpus = vxtest::AllowedCpus(8);
  const size_t holders = cpus.size() < 2 ? 4 : cpus.size();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  std::atomic<int> late{0};
  while (std::chrono::steady_clock::now() < until) {
    ++rounds;
    auto lock = std::make_unique<MPI_PERCPU_REMOVE_LOCK_T>();
    ASSERT_EQ(MPI_PercpuRemoveLockInit(lock.get()), MPI_RET_OK);
    std::atomic<bool> alive{true};
    std::atomic<bool> stop{false};
    std::atomic<size_t> entered{0};
    std::vector<std::thread> users;
    for (size_t i = 0; i < holders; ++i) {
      users.emplace_back([&, i] {
        if (!cpus.empty()) PinTo(cpus[i % cpus.size()]);
        while (!stop.load()) {
          if (MPI_PercpuRemoveLockAcquire(lock.get()) != MPI_TRUE) {
            std::this_thread::yield();
            continue;
          }
          ++entered;
          if (!alive.load()) ++late;
          for (int k = 0; k < 50; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
          if (!alive.load()) ++late;
          MPI_PercpuRemoveLockRelease(lock.get());
        }
      });
    }
    // The removal starts once the holders are busy, at a moment that changes from round to round.
    while (entered.load() < holders * 4) std::this_thread::yield();
    for (int k = 0; k < rounds % 200; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
    ASSERT_EQ(MPI_PercpuRemoveLockRemove(lock.get()), MPI_RET_OK);
    alive = false;
    for (int k = 0; k < 2000; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
    stop = true;
    for (std::thread& t : users) t.join();
    EXPECT_EQ(MPI_PercpuRemoveLockCount(lock.get()), 0);
    MPI_PercpuRemoveLockDestroy(lock.get());
  }
  EXPECT_EQ(late.load(), 0) << "in " << rounds << " rounds";
}

// The objects holding per-processor counts come from an allocator that aligns to 8 bytes only.
// At every such alignment, the cache lines a slot's counts lie in hold no other slot's counts,
// nothing of the object around a count, and not the lock's removing flag that every entry reads.
struct Span {
  size_t first, last;  // byte offsets from the object's start, inclusive
};

std::vector<size_t> Lines(Span s, size_t base) {
  std::vector<size_t> lines;
  for (size_t l = (base + s.first) / 64; l <= (base + s.last) / 64; ++l) lines.push_back(l);
  return lines;
}

bool ShareALine(Span a, Span b, size_t base) {
  for (size_t la : Lines(a, base))
    for (size_t lb : Lines(b, base))
      if (la == lb) return true;
  return false;
}

template <class T, class Slot>
std::vector<Span> SlotSpans(const T &obj, size_t counts) {
  std::vector<Span> spans;
  const auto *start = reinterpret_cast<const char *>(&obj);
  for (const Slot &slot : obj.astSlot) {
    const size_t at = size_t(reinterpret_cast<const char *>(&slot) - start);
    spans.push_back({at, at + counts * sizeof(uint64_t) - 1});
  }
  return spans;
}

TEST(MpiPercpuLayoutTest, NoCacheLineHoldsTheCountsOfTwoProcessorsAtAnyAlignment) {
  MPI_PERCPU_COUNT_T count{};
  const std::vector<Span> countSlots = SlotSpans<MPI_PERCPU_COUNT_T, MPI_PERCPU_SLOT_T>(count, 2);
  MPI_PERCPU_REMOVE_LOCK_T lock{};
  const std::vector<Span> lockSlots = SlotSpans<MPI_PERCPU_REMOVE_LOCK_T, MPI_PERCPU_LOCK_SLOT_T>(lock, 3);
  const size_t flag = size_t(reinterpret_cast<const char *>(&lock.ucRemoving) - reinterpret_cast<const char *>(&lock));
  // The 8 bytes just before and just after a count, in the object holding it (the bases start at
  // 64, so that the offset before the count, taken modulo 2^64, lands at base - 8).
  const Span before{size_t(-8), size_t(-1)};
  const Span after{sizeof(count), sizeof(count) + 7};
  for (size_t base = 64; base < 128; base += 8) {
    SCOPED_TRACE(base);
    for (size_t i = 0; i < countSlots.size(); ++i) {
      for (size_t j = i + 1; j < countSlots.size(); ++j) {
        EXPECT_FALSE(ShareALine(countSlots[i], countSlots[j], base)) << i << " " << j;
        EXPECT_FALSE(ShareALine(lockSlots[i], lockSlots[j], base)) << i << " " << j;
      }
      EXPECT_FALSE(ShareALine(countSlots[i], before, base)) << i;
      EXPECT_FALSE(ShareALine(countSlots[i], after, base)) << i;
      EXPECT_FALSE(ShareALine(lockSlots[i], {flag, flag}, base)) << i;
    }
  }
}

}  // namespace

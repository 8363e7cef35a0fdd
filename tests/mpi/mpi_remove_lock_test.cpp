// Remove lock: entries refused once removal began, the remover's drain with real holder threads,
// bounded wait rounds on the khost clock, and a second remover that must not drain twice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "khost/clock.h"
#include "mpi_percpu_remove_lock.h"
#include "mpi_remove_lock.h"
#include "mpi_test_env.h"

namespace {

using mpitest::FrozenClock;

class MpiRemoveLockTest : public ::testing::Test {
 protected:
  virtual bool Percpu() const { return false; }
  void SetUp() override {
    ASSERT_EQ(Percpu() ? MPI_DiyRemoveLockInitPercpu(&lock_) : MPI_DiyRemoveLockInit(&lock_), MPI_RET_OK);
  }

  int32_t Count() const { return static_cast<int32_t>(MPI_DiyRemoveLockCount(&lock_)); }
  bool Removing() const {
    if (lock_.pstPercpu != nullptr) return MPI_PercpuRemoveLockRemoving(lock_.pstPercpu);
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(lock_.ucRemoving)).load() != 0;
  }

  MPI_DIY_REMOVE_LOCK_T lock_;
};

// The same behaviour from the plain routines whether the lock counts in shared words or, for
// objects every I/O enters, per processor.
class MpiRemoveLockModesTest : public MpiRemoveLockTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool Percpu() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(SharedAndPerProcessor, MpiRemoveLockModesTest, ::testing::Bool());

TEST_P(MpiRemoveLockModesTest, RemovalWithoutHoldersReturnsAtOnce) {
  EXPECT_EQ(lock_.uiMagic, 0xAABBCCDDu);
  EXPECT_EQ(Count(), 1);
  ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);
  EXPECT_EQ(MPI_DiyRemoveLockReleaseAndWait(&lock_), MPI_RET_OK);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_FALSE);
  EXPECT_EQ(Count(), 0);
  MPI_DiyRemoveLockDestroy(&lock_);
  EXPECT_EQ(lock_.uiMagic, 0x55443322u);
  EXPECT_EQ(lock_.stRemoveEvent.uiMagic, ~0x8899u);
}

TEST_P(MpiRemoveLockModesTest, TheRemoverWaitsForEveryHolder) {
  FrozenClock frozen;  // the last holder's wake-up ends the wait, not a timeout
  constexpr int kHolders = 4;
  std::atomic<int> entered{0};
  std::atomic<bool> leave{false};
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.emplace_back([&] {
      ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);
      ++entered;
      while (!leave.load()) std::this_thread::yield();
      MPI_DiyRemoveLockRelease(&lock_);
    });
  }
  while (entered.load() < kHolders) std::this_thread::yield();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_OK);
    removed = true;
  });
  while (!Removing()) std::this_thread::yield();
  EXPECT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_FALSE);  // new entries are refused
  EXPECT_FALSE(removed.load());

  leave = true;
  for (std::thread& t : holders) t.join();
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(Count(), 0);
  MPI_DiyRemoveLockDestroy(&lock_);
}

TEST_F(MpiRemoveLockTest, ALostWakeUpCostsOneRound) {
  FrozenClock frozen;
  ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);  // a holder that will vanish silently
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_OK);
    removed = true;
  });
  while (!Removing()) std::this_thread::yield();
  MPI_AtomicDec(&lock_.stCount);  // leaves without signalling
  while (!removed.load()) {
    kh::clock_step_ticks(1);
    for (int i = 0; i < 1000 && !removed.load(); ++i) std::this_thread::yield();
  }
  remover.join();
  EXPECT_EQ(Count(), 0);
  MPI_DiyRemoveLockDestroy(&lock_);
}

TEST_P(MpiRemoveLockModesTest, ASecondRemoverLeavesTheObjectToTheFirst) {
  ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);  // a holder
  ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);  // the late remover's entry
  std::atomic<bool> removed{false};
  std::thread first([&] {
    EXPECT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_OK);
    removed = true;
  });
  while (!Removing()) std::this_thread::yield();

  // A remover that entered before the removal began gives its entry back and stops.
  EXPECT_EQ(MPI_DiyRemoveLockReleaseAndWait(&lock_), MPI_RET_WRONG_STATE);
  // A remover whose entry is refused stops without touching the count.
  int32_t before = Count();
  EXPECT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_WRONG_STATE);
  EXPECT_EQ(Count(), before);
  EXPECT_FALSE(removed.load());

  MPI_DiyRemoveLockRelease(&lock_);  // the holder leaves
  first.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(Count(), 0);
  MPI_DiyRemoveLockDestroy(&lock_);
}

// Holders leave all at once while the remover drains, and the object is freed the moment the
// remover returns: the last holder's wake-up must be over by then (ASan sees any touch of the
// freed lock, a destroyed event's magic stops the kernel).
TEST(MpiRemoveLockRaceTest, TheObjectIsFreedAsSoonAsTheRemoverReturns) {
  struct Object {
    MPI_DIY_REMOVE_LOCK_T lock;
  };
  constexpr int kRounds = 300;
  constexpr int kHolders = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto* obj = new Object;
    const bool percpu = round % 2 != 0;
    ASSERT_EQ(percpu ? MPI_DiyRemoveLockInitPercpu(&obj->lock) : MPI_DiyRemoveLockInit(&obj->lock), MPI_RET_OK);
    for (int i = 0; i < kHolders; ++i) ASSERT_EQ(MPI_DiyRemoveLockAcquire(&obj->lock), MPI_TRUE);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.emplace_back([&ready, &go, lock = &obj->lock] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        MPI_DiyRemoveLockRelease(lock);
      });
    }
    while (ready.load() < kHolders) std::this_thread::yield();
    go = true;
    ASSERT_EQ(MPI_DiyRemoveLockRemove(&obj->lock), MPI_RET_OK);
    MPI_DiyRemoveLockDestroy(&obj->lock);
    delete obj;
    for (std::thread& t : holders) t.join();
  }
}

// A path detached and attached again reuses its lock: reopening keeps the per-processor counts
// and lets entries in again, and destroying frees the per-processor part.
TEST_F(MpiRemoveLockTest, APerProcessorLockReopensAfterItsRemoval) {
  MPI_DiyRemoveLockDestroy(&lock_);
  ASSERT_EQ(MPI_DiyRemoveLockInitPercpu(&lock_), MPI_RET_OK);
  ASSERT_NE(lock_.pstPercpu, nullptr);
  ASSERT_EQ(MPI_DiyRemoveLockReopen(&lock_), MPI_RET_OK);  // still open: nothing changes
  EXPECT_EQ(Count(), 1);
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_OK);
  EXPECT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_FALSE);
  EXPECT_EQ(Count(), 0);

  ASSERT_EQ(MPI_DiyRemoveLockReopen(&lock_), MPI_RET_OK);
  EXPECT_FALSE(Removing());
  EXPECT_EQ(Count(), 1);
  ASSERT_EQ(MPI_DiyRemoveLockAcquire(&lock_), MPI_TRUE);
  EXPECT_EQ(Count(), 2);
  MPI_DiyRemoveLockRelease(&lock_);
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&lock_), MPI_RET_OK);
  EXPECT_EQ(Count(), 0);
  MPI_DiyRemoveLockDestroy(&lock_);
  EXPECT_EQ(lock_.pstPercpu, nullptr);
  EXPECT_EQ(lock_.uiMagic, 0x55443322u);
}

TEST(MpiTraceHookTest, DormantCommandTrace) {
  EXPECT_EQ(MPI_Cmd_GetCmdTraceItem(1, 2, 0x12, 0x80), MPI_TRACE_NONE);  // not switched on
  ASSERT_EQ(MPI_TraceModuleInit(), MPI_RET_OK);
  EXPECT_EQ(MPI_TraceModuleInit(), MPI_RET_NOTHING_DONE);
  EXPECT_EQ(MPI_Cmd_GetCmdTraceItem(1, 2, 0x12, 0x80), 0u);
  EXPECT_EQ(MPI_Cmd_GetCmdTraceItem(3, 4, 0x12, 0x83), 1u);
  mpitest::KlogMark mark;
  MPI_Cmd_PrintTrace(1);
  EXPECT_TRUE(mark.Has("cmd (opcode{12}, pagecode{83})  in stage{3} on disk{3} path{4}."));
  EXPECT_EQ(MPI_Cmd_GetTracer(), MPI_TRACE_NONE);
  MPI_TraceModuleFinish();
}

}  // namespace

// Atomic sections: a sleeping call made while a spin lock is held stops the process.
#include <gtest/gtest.h>

#include "khost/context.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "khost/sync.h"

namespace {

TEST(ContextDeathTest, SleepingUnderSpinLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kh::SpinLock lock;
  EXPECT_DEATH(
      {
        lock.lock();
        kh::msleep(10);
      },
      "sleeping function called from invalid context: schedule_timeout");
  EXPECT_DEATH(
      {
        unsigned long f = kh::local_irq_save();
        void* p = kh::kmalloc(16, kh::GFP_KERNEL);
        kh::kfree(p);
        kh::local_irq_restore(f);
      },
      "kmalloc\\(GFP_KERNEL\\)");
}

TEST(Context, AtomicAllocationIsAllowedUnderSpinLock) {
  kh::SpinLock lock;
  lock.lock();
  EXPECT_TRUE(kh::in_atomic());
  void* p = kh::kmalloc(16, kh::GFP_ATOMIC);
  EXPECT_NE(p, nullptr);
  kh::kfree(p);
  lock.unlock();
  EXPECT_FALSE(kh::in_atomic());
}

TEST(Context, ActAsChangesTheCurrentTaskForItsScope) {
  kh::Task t = kh::current();
  t.pid = 4242;
  t.uid = 1000;
  {
    kh::ActAs as(t);
    EXPECT_EQ(kh::current().pid, 4242);
    EXPECT_EQ(kh::current().uid, 1000u);
  }
  EXPECT_EQ(kh::current().pid, getpid());
}

TEST(Context, KernelThreadRunsAndIsJoined) {
  std::atomic<int> ran{0};
  kh::KThread* t = kh::kthread_run(
      [](void* a) {
        ++*static_cast<std::atomic<int>*>(a);
        return 0;
      },
      &ran, "test_kthread");
  EXPECT_GT(kh::kthread_tid(t), 0);
  kh::kthread_wait(t);
  EXPECT_EQ(ran.load(), 1);
  kh::kthread_join_all();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(kh::kthread_count(), 0u);
}

TEST(Context, SoftIrqRunsInAtomicSection) {
  std::atomic<int> depth{-1};
  kh::raise_softirq([&] { depth = kh::atomic_depth(); });
  kh::softirq_drain();
  EXPECT_EQ(depth.load(), 1);
}

}  // namespace

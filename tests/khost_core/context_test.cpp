// Execution contexts: a sleeping call made while a spin lock is held stops the process; the task a
// thread acts for, and which tasks hold the administration privilege.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Root holds the administration privilege, and so does khost's own user (the machine is that
// user's when khost does not run as root); any other user does not, whatever its group.
TEST(Context, OnlyRootAndKhostsOwnUserAreCapable) {
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  struct Case {
    uid_t uid;
    gid_t gid;
    bool capable;
  } cases[] = {{0, 0, true}, {geteuid(), 100, true}, {other, 0, false}, {other, 65534, false}};
  for (const Case& c : cases) {
    kh::Task t = kh::current();
    t.uid = c.uid;
    t.gid = c.gid;
    kh::ActAs as(t);
    EXPECT_EQ(kh::capable(kh::CAP_SYS_ADMIN), c.capable) << c.uid << ":" << c.gid;
  }
  int capable = -1;
  kh::KThread* k = kh::kthread_run(
      [](void* a) {
        *static_cast<int*>(a) = kh::capable(kh::CAP_SYS_ADMIN) ? 1 : 0;
        return 0;
      },
      &capable, "test_capable");
  kh::kthread_wait(k);
  kh::kthread_join_all();
  EXPECT_EQ(capable, 1) << "a kernel thread acts as root";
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

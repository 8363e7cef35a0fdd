// The khost clock: timers and timed waits fire when the clock is stepped past them, not before.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "khost/clock.h"
#include "khost/sched.h"
#include "khost/sync.h"

namespace {

class FrozenClock : public ::testing::Test {
 protected:
  void SetUp() override { kh::clock_set_factor(0.0); }
  void TearDown() override { kh::clock_set_factor(1.0); }
};

TEST_F(FrozenClock, UptimeMovesOnlyWhenStepped) {
  uint64_t t0 = kh::jiffies();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(kh::jiffies(), t0);
  kh::clock_step_ticks(7);
  EXPECT_EQ(kh::jiffies(), t0 + 7);
}

TEST_F(FrozenClock, TimerFiresAtItsDeadlineAndNotBefore) {
  std::atomic<int> fired{0};
  kh::Timer* t = kh::timer_create([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &fired);
  kh::mod_timer(t, kh::jiffies() + 10);
  kh::clock_step_ticks(9);
  EXPECT_EQ(fired.load(), 0);
  EXPECT_TRUE(kh::timer_pending(t));
  kh::clock_step_ticks(1);  // returns after due timers ran
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(kh::timer_pending(t));

  kh::mod_timer(t, kh::jiffies() + 5);
  EXPECT_TRUE(kh::del_timer(t));
  kh::clock_step_ticks(10);
  EXPECT_EQ(fired.load(), 1);
  kh::timer_destroy(t);
}

TEST_F(FrozenClock, TimersRunInDeadlineOrder) {
  struct Rec {
    std::atomic<int> n{0};
    int order[3] = {};
  } rec;
  struct Arg {
    Rec* r;
    int id;
  } args[3] = {{&rec, 0}, {&rec, 1}, {&rec, 2}};
  auto fn = [](void* a) {
    auto* x = static_cast<Arg*>(a);
    x->r->order[x->r->n++] = x->id;
  };
  kh::Timer* t[3];
  const uint64_t base = kh::jiffies();
  const uint64_t when[3] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    t[i] = kh::timer_create(fn, &args[i]);
    kh::mod_timer(t[i], base + when[i]);
  }
  kh::clock_step_ticks(30);
  ASSERT_EQ(rec.n.load(), 3);
  EXPECT_EQ(rec.order[0], 1);
  EXPECT_EQ(rec.order[1], 2);
  EXPECT_EQ(rec.order[2], 0);
  for (auto* x : t) kh::timer_destroy(x);
}

// Steps the frozen clock one tick at a time until `done` holds (the waiter may start its wait late
// on a loaded machine, so no single step can be known to pass its deadline).
template <typename Done>
void StepUntil(Done done) {
  for (int i = 0; i < 20000 && !done(); ++i) {
    kh::clock_step_ticks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(FrozenClock, TimedWaitEndsOnlyWhenStepPassesTheDeadline) {
  kh::Semaphore sem(0);
  std::atomic<int> result{1};
  std::atomic<uint64_t> waited{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    const uint64_t start = kh::jiffies();
    result = sem.down_timeout(50);
    waited = kh::jiffies() - start;
    done = true;
  });
  StepUntil([&] { return done.load(); });
  waiter.join();
  EXPECT_EQ(result.load(), -ETIME);
  EXPECT_GE(waited.load(), 50u) << "woke before its deadline";
}

TEST_F(FrozenClock, WaitQueueReturnsAtOnceWhenConditionAlreadyTrue) {
  kh::WaitQueue wq;
  bool flag = true;
  EXPECT_GE(wq.wait_timeout([&] { return flag; }, 100), 1u);
}

TEST_F(FrozenClock, WaitQueueWakesOnConditionAndTimesOutOnStep) {
  kh::WaitQueue wq;
  std::atomic<bool> flag{false};
  std::atomic<int64_t> left{-1};
  std::thread w([&] { left = static_cast<int64_t>(wq.wait_timeout([&] { return flag.load(); }, 100)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flag = true;
  wq.wake_up_all();
  w.join();
  EXPECT_EQ(left.load(), 100);

  flag = false;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> waited{0};
  std::thread w2([&] {
    const uint64_t start = kh::jiffies();
    left = static_cast<int64_t>(wq.wait_timeout([&] { return flag.load(); }, 3));
    waited = kh::jiffies() - start;
    done = true;
  });
  StepUntil([&] { return done.load(); });
  w2.join();
  EXPECT_EQ(left.load(), 0);
  EXPECT_GE(waited.load(), 3u);
}

TEST_F(FrozenClock, WallClockFollowsUptimeFromWhatWasSet) {
  kh::clock_set_wall(951782400, 250);  // 2000-02-29 00:00:00 UTC
  kh::WallTime w = kh::wall_clock();
  EXPECT_EQ(w.sec, 951782400);
  EXPECT_EQ(w.usec, 250);
  kh::clock_step_ns(1500000000ull);
  w = kh::wall_clock();
  EXPECT_EQ(w.sec, 951782401);
  EXPECT_EQ(w.usec, 500250);
}

// One round of a sleeping kernel thread's loop per call: the step ends its sleep, the call returns
// once it sleeps again.
TEST_F(FrozenClock, StepSleeperRunsOneRoundOfTheThreadsLoop) {
  struct Loop {
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
  } loop;
  kh::KThread* t = kh::kthread_run(
      [](void* a) {
        auto* l = static_cast<Loop*>(a);
        while (!l->stop.load()) {
          ++l->rounds;
          kh::msleep(100);
        }
        return 0;
      },
      &loop, "SleepLoop_1");
  ASSERT_TRUE(kh::clock_step_sleeper("SleepLoop"));
  const int after = loop.rounds.load();
  EXPECT_EQ(after, 2) << "the first round ran at start";
  ASSERT_TRUE(kh::clock_step_sleeper("SleepLoop"));
  EXPECT_EQ(loop.rounds.load(), after + 1);
  EXPECT_FALSE(kh::clock_step_sleeper("NoSuchThread", 50));
  loop.stop.store(true);
  kh::clock_step_ticks(20);
  kh::kthread_wait(t);
}

TEST(ClockSpeed, FactorScalesTime) {
  kh::clock_set_factor(50.0);
  uint64_t t0 = kh::uptime_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t d = kh::uptime_ns() - t0;
  kh::clock_set_factor(1.0);
  EXPECT_GE(d, 20ull * 50 * 1000000);  // at least 1 s of khost time in 20 ms
}

// The speed factor is 0 (frozen) or within its bounds; anything else is refused and changes
// nothing (a factor of 1e10 once overflowed the uptime arithmetic, 1e308 froze it).
TEST(ClockSpeed, FactorsOutsideTheBoundsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double factor;
    int rc;
  } cases[] = {{0.0, 0},         {kh::kClockFactorMin, 0}, {1.0, 0},      {kh::kClockFactorMax, 0},
               {-1.0, -EINVAL},  {kh::kClockFactorMin / 2, -EINVAL},     {1e7, -EINVAL},
               {1e10, -EINVAL},  {1e308, -EINVAL},       {inf, -EINVAL}, {nan, -EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    ASSERT_EQ(kh::clock_set_factor(2.0), 0);
    EXPECT_EQ(kh::clock_set_factor(c.factor), c.rc);
    EXPECT_EQ(kh::clock_factor(), c.rc == 0 ? c.factor : 2.0);
  }
  kh::clock_set_factor(1.0);
}

// Readers on several threads never see time go back while the factor jumps between its bounds
// and frozen, and the clock is stepped.
TEST(ClockSpeed, ReadingsNeverDecreaseAtTheBounds) {
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      uint64_t last = kh::uptime_ns();
      uint64_t last_tick = kh::jiffies();
      while (!stop.load()) {
        const uint64_t now = kh::uptime_ns();
        const uint64_t tick = kh::jiffies();
        if (now < last || tick < last_tick) ++backwards;
        last = now;
        last_tick = tick;
      }
    });
  }
  const double factors[] = {kh::kClockFactorMax, 0.0, kh::kClockFactorMin, kh::kClockFactorMax, 1.0};
  for (int round = 0; round < 200; ++round) {
    kh::clock_set_factor(factors[round % std::size(factors)]);
    if (round % 7 == 0) kh::clock_step_ns(1000000);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  kh::clock_set_factor(1.0);
  EXPECT_EQ(backwards.load(), 0);
}

// At real speed the tick count may come from a coarser clock: it still follows the uptime
// within a tick, takes steps at once, and a timer finds its deadline's tick reached.
TEST(ClockSpeed, TicksAtRealSpeedFollowUptimeStepsAndTimers) {
  ASSERT_EQ(kh::clock_set_factor(1.0), 0);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = kh::uptime_ns() / kh::kNsPerTick;
    const uint64_t tick = kh::jiffies();
    const uint64_t after = kh::uptime_ns() / kh::kNsPerTick;
    ASSERT_LE(tick, after);
    ASSERT_GE(tick + 1, before);
  }
  const uint64_t t0 = kh::jiffies();
  kh::clock_step_ticks(500);
  EXPECT_GE(kh::jiffies(), t0 + 500);

  struct Seen {
    uint64_t expires = 0;
    std::atomic<uint64_t> tick{0};
    std::atomic<bool> fired{false};
  } seen;
  kh::Timer* t = kh::timer_create(
      [](void* a) {
        auto* s = static_cast<Seen*>(a);
        s->tick = kh::jiffies();
        s->fired = true;
      },
      &seen);
  for (int round = 0; round < 20; ++round) {
    seen.fired = false;
    seen.expires = kh::jiffies() + 1;
    kh::mod_timer(t, seen.expires);
    for (int i = 0; i < 5000 && !seen.fired.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen.fired.load());
    EXPECT_GE(seen.tick.load(), seen.expires);
  }
  kh::timer_destroy(t);
}

// At the end of its range the clock stays there: steps and a fast factor saturate, nothing wraps
// back to small values, and a deadline past the end is "never" rather than "at once". In a child
// process, since the clock is the process's.
TEST(ClockSpeed, TimeSaturatesInsteadOfWrapping) {
  // A fresh process: a forked one would lack the parent's timer thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = kh::clock_set_factor(0.0) == 0;
        kh::clock_step_ns(UINT64_MAX - kh::uptime_ns() - 1000);
        ok = ok && kh::uptime_ns() == UINT64_MAX - 1000;
        std::atomic<int> fired{0};
        kh::Timer* t =
            kh::timer_create([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &fired);
        kh::mod_timer(t, kh::jiffies() + UINT64_MAX / 2);  // wraps if added plainly
        kh::clock_step_ns(UINT64_MAX);
        ok = ok && kh::uptime_ns() == UINT64_MAX && kh::jiffies() == UINT64_MAX / kh::kNsPerTick;
        ok = ok && kh::clock_set_factor(kh::kClockFactorMax) == 0;
        for (int i = 0; i < 1000; ++i) ok = ok && kh::uptime_ns() == UINT64_MAX;
        ok = ok && kh::wall_clock().sec > 0;
        kh::clock_set_factor(0.0);
        ok = ok && fired.load() == 1;  // due at the saturated end, run once by the step
        kh::timer_destroy(t);
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

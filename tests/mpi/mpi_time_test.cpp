// Power-on time and ticks, calendar time with the time-zone offset rule, timers, threads and
// decimal parsing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "khost/clock.h"
#include "khost/log.h"
#include "khost/sched.h"
#include "mpi_lock.h"
#include "mpi_test_env.h"
#include "mpi_thread.h"
#include "mpi_time.h"

namespace {

using mpitest::FrozenClock;
using mpitest::KlogMark;

// One calendar conversion: the wall clock in seconds since 1970 UTC, the offset to apply, and the
// local date and time expected back. An offset from -24 to 24 counts as hours, anything beyond
// that as minutes.
struct CalendarCase {
  int64_t wall;
  int32_t offset;
  uint16_t year, month, day, hour, minute, second;
};

// The clock is frozen so that the time set for a case is still exactly the time read back, down to
// the microsecond.
TEST(MpiCalendarTest, LocalTimeFollowsTheWallClockAndTheOffsetRule) {
  FrozenClock frozen;
  const CalendarCase cases[] = {
      {951768000, 8, 2000, 2, 29, 4, 0, 0},        // 2000-02-28 20:00 UTC, hours
      {951768000, 480, 2000, 2, 29, 4, 0, 0},      // the same shift in minutes
      {951782400, 24, 2000, 3, 1, 0, 0, 0},        // 2000-02-29 00:00, +24 is hours
      {951782400, -24, 2000, 2, 28, 0, 0, 0},      // -24 is hours
      {951781200, 25, 2000, 2, 29, 0, 5, 0},       // 2000-02-28 23:40, +25 is minutes
      {951869400, -25, 2000, 2, 29, 23, 45, 0},    // 2000-03-01 00:10, -25 is minutes
      {4107538800, 1, 2100, 3, 1, 0, 0, 0},        // 2100 is not a leap year
      {0, 0, 1970, 1, 1, 0, 0, 0},
      {1735689599, 0, 2024, 12, 31, 23, 59, 59},   // day 366 of a leap year
      {1735689599, -480, 2024, 12, 31, 15, 59, 59},
      {95649037261, 0, 5000, 12, 31, 1, 1, 1},     // the last year counted
      {95649123661, 0, 1970, 1, 1, 1, 1, 1},       // beyond it: the first day, time kept
  };
  for (const CalendarCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.wall) + " offset " + std::to_string(c.offset));
    kh::clock_set_wall(c.wall, 123456);
    INTF_MPI_SetTimeZoneOffset(c.offset);
    MPI_DATETIME_T t{};
    MPI_GetTimeEx(&t);
    EXPECT_EQ(t.usYear, c.year);
    EXPECT_EQ(t.usMonth, c.month);
    EXPECT_EQ(t.usDay, c.day);
    EXPECT_EQ(t.usHour, c.hour);
    EXPECT_EQ(t.usMinute, c.minute);
    EXPECT_EQ(t.usSecond, c.second);
    EXPECT_EQ(t.uiMicroSecond, 123456u);
  }
  // The offset is state of the module and outlives the test, so it goes back to zero for the tests
  // that follow.
  INTF_MPI_SetTimeZoneOffset(0);
  EXPECT_EQ(INTF_MPI_GetTimeZoneOffset(), 0);
}

// A null in one output position makes the step return 0, and the check on a shows that a valid
// output beside it keeps its old value.
TEST(MpiCalendarTest, StepsWithoutAnOutputDoNothing) {
  uint32_t a = 7, b = 7;
  EXPECT_EQ(um_time_get_year_days(10, &a, &b, nullptr), 0u);
  EXPECT_EQ(um_time_get_monthday(2000, 10, &a, nullptr), 0u);
  EXPECT_EQ(um_time_get_hour_min_sec(10, nullptr, &a, &b), 0u);
  EXPECT_EQ(a, 7u);
  uint32_t year, yday, wday;
  ASSERT_EQ(um_time_get_year_days(0, &year, &yday, &wday), 1u);
  // Weekdays count from Sunday as 0, and day zero is 1 January 1970.
  EXPECT_EQ(wday, 4u);  // Thursday
}

TEST(MpiPowerOnTimeTest, TicksAndTheirConversions) {
  FrozenClock frozen;
  // Steps by what is left of the current tick, or by one full tick when already on an edge, so
  // that no part of a tick blurs the microseconds checked below.
  kh::clock_step_ns(kh::kNsPerTick - kh::uptime_ns() % kh::kNsPerTick);  // onto a tick edge
  // The remainder is at most 99, so the step stays positive. With jiffies at 1230 it is 12345 - 30
  // = 12315, which leads to 13545.
  kh::clock_step_ticks(12345 - kh::jiffies() % 100);  // ...ending in 45 ticks
  uint64_t ticks = MPI_GetPowerOnTicks();
  EXPECT_EQ(ticks % 100, 45u);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(now.ullSeconds, ticks / 100);
  // A tick is 10 ms, so 45 ticks past the whole second are 450000 microseconds.
  EXPECT_EQ(now.ullMicroSeconds, 450000u);
  EXPECT_EQ(MPI_TicksToMilliSec(ticks), ticks * 10);
  // 250 ticks are 2.5 seconds, and the half is dropped.
  EXPECT_EQ(MPI_TicksToSecond(250), 2u);
}

TEST(MpiPowerOnTimeTest, Differences) {
  struct Case {
    MPI_TIME_T a, b;
    int64_t ms, us;
  };
  // Milliseconds come from the seconds times 1000 plus the difference of the microsecond parts,
  // each divided by 1000 first. For the last case that is 10000 - 999 = 9001, although 9000001
  // microseconds divided at the end would give 9000.
  const Case cases[] = {
      {{2, 0}, {1, 500000}, 500, 500000},
      {{1, 500000}, {2, 0}, -500, -500000},
      {{1, 0}, {0, 999999}, 1, 1},  // milliseconds: the parts are truncated separately
      {{5, 1999}, {5, 0}, 1, 1999},
      {{10, 0}, {0, 999999}, 9001, 9000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MPI_GetTimeDifferenceMs(&c.a, &c.b), c.ms);
    EXPECT_EQ(MPI_GetTimeDifferenceUs(&c.a, &c.b), c.us);
  }
  EXPECT_EQ(MPI_GetTimeDifferenceMs(nullptr, &cases[0].b), 0);
  EXPECT_EQ(MPI_GetTimeDifferenceUs(&cases[0].a, nullptr), 0);
}

TEST(MpiSleepTest, SleepsWholeTicksOfAtLeastOne) {
  FrozenClock frozen;
  // Pairs of milliseconds asked for and the fewest ticks slept: 25 ms is cut to 2 ticks, while 0
  // and 5 ms are raised to 1.
  const std::pair<uint64_t, uint64_t> cases[] = {{5, 1}, {0, 1}, {10, 1}, {25, 2}, {100, 10}};
  for (const auto& [ms, ticks] : cases) {
    SCOPED_TRACE(ms);
    std::atomic<bool> done{false};
    // Read before the sleeper exists, so that steps made before it reaches its sleep are counted
    // too.
    uint64_t start = MPI_GetPowerOnTicks();
    std::thread sleeper([&] {
      MPI_Sleep(ms);
      done = true;
    });
    uint64_t stepped = 0;
    while (!done.load()) {
      // Gives the sleeper a chance to wake before time moves again. A sleeper scheduled late may
      // still see extra steps, so the count of steps is only checked from below.
      for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::yield();
      if (!done.load()) {
        kh::clock_step_ticks(1);
        ++stepped;
      }
    }
    sleeper.join();
    // The clock is frozen: only the steps move it, and the sleep ends no earlier than its ticks.
    EXPECT_GE(stepped, ticks);
    EXPECT_EQ(MPI_GetPowerOnTicks() - start, stepped);
  }
}

// Timer callback; the argument is the counter handed over at initialization.
void CountFiring(void* arg) { ++*static_cast<std::atomic<int>*>(arg); }

TEST(MpiTimerTest, FiresOnceAfterItsTicks) {
  FrozenClock frozen;
  std::atomic<int> fired{0};
  MPI_TIMER_T timer{};
  ASSERT_EQ(MPI_TimerInitialize(&timer, CountFiring, &fired), MPI_RET_OK);
  // 100 ms are 10 ticks, so nine steps must leave the timer silent and the tenth must fire it. The
  // counter is read straight after each step, which relies on due timers having run by the time
  // the step returns.
  __MPI_TimerStart(&timer, 100);
  EXPECT_EQ(timer.uiIntervalMs, 100u);
  kh::clock_step_ticks(9);
  EXPECT_EQ(fired.load(), 0);
  kh::clock_step_ticks(1);
  EXPECT_EQ(fired.load(), 1);
  kh::clock_step_ticks(20);
  EXPECT_EQ(fired.load(), 1);

  // The timer that has fired is armed again without a new initialization. It would be due after 5
  // ticks, so 10 ticks without a firing show that the kill took effect.
  __MPI_TimerStart(&timer, 50);
  __MPI_TimerKill(&timer);
  kh::clock_step_ticks(10);
  EXPECT_EQ(fired.load(), 1);
  __MPI_TimerDestroy(&timer);
  EXPECT_EQ(timer.uiMagic, ~4660u);
}

// Shared between the test and the thread it creates: the routine fills in tid and value, and done
// tells the test that both may be read.
struct ThreadProbe {
  MPI_SEMAPHORE_T done;
  int32_t tid;
  int value;
};

void ProbeRoutine(void* data) {
  auto* p = static_cast<ThreadProbe*>(data);
  p->tid = MPI_GetCurrentThreadID();
  p->value = 42;
  // Signalled last, because the test reads the results as soon as it gets through.
  MPI_MutexLeave(&p->done);
}

TEST(MpiThreadTest, RunsTheRoutineOnAKernelThread) {
  ThreadProbe probe{};
  // Starts at 0, so that entering blocks until the routine has signalled.
  ASSERT_EQ(MPI_SemaphareInitialize(&probe.done, 0), MPI_RET_OK);
  KlogMark mark;
  MPI_THREAD_T* t = MPI_ThreadCreate("mpi_probe", 7, ProbeRoutine, &probe);
  ASSERT_NE(t, nullptr);
  MPI_MutexEnter(&probe.done);
  EXPECT_EQ(probe.value, 42);
  EXPECT_EQ(probe.tid, t->iThreadId);
  EXPECT_NE(probe.tid, MPI_GetCurrentThreadID());
  EXPECT_STREQ(t->acName, "mpi_probe");
  EXPECT_EQ(t->iFlags, 7);
  EXPECT_TRUE(mark.Has("thread create.[name:mpi_probe,id:" + std::to_string(t->iThreadId) + "]"));
  // The signal comes from inside the routine, so the thread may still be running here; joining
  // comes before its descriptor is destroyed.
  kh::kthread_join_all();
  MPI_ThreadDestroy(t);
  EXPECT_TRUE(mark.Has("thread destroy.[name:mpi_probe,id:"));
}

TEST(MpiProcessorTest, CountsAreLogged) {
  KlogMark mark;
  uint32_t active = MPI_GetActiveProcessorCount();
  uint32_t possible = MPI_GetAllPossibleProcessorCount();
  EXPECT_GE(active, 1u);
  EXPECT_GE(possible, active);
  EXPECT_TRUE(mark.Has("cpu count is " + std::to_string(active)));
  EXPECT_TRUE(mark.Has("all possible cpu count is " + std::to_string(possible)));
}

// Both bounds can be returned, and a range of a single value gives that value.
TEST(MpiRandomTest, StaysWithinItsBounds) {
  for (int i = 0; i < 200; ++i) {
    int32_t r = MPI_GenRand(1, 6);
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 6);
    EXPECT_EQ(MPI_GenRand(-3, -3), -3);
  }
  (void)MPI_GenRand(INT32_MIN, INT32_MAX);  // the whole range: no division by zero
}

// Leading spaces are skipped, one sign is accepted, and digits are read up to the first other
// character; with no digits the result is 0. Overflow wraps instead of saturating: 4294967301 is
// 2^32 + 5, so the 32-bit result is 5.
TEST(MpiDecimalTest, ParsesLikeTheKernelHelpers) {
  struct Case {
    const char* text;
    int32_t i;
    int64_t l;
  };
  const Case cases[] = {
      {"  -12abc", -12, -12},
      {"+ 5", 0, 0},
      {"", 0, 0},
      {"\t7", 0, 0},  // only the space character is skipped
      {"+0042", 42, 42},
      {"--3", 0, 0},
      {"2147483647", INT32_MAX, 2147483647},
      {"2147483648", INT32_MIN, 2147483648LL},                // wraps in 32 bits
      {"4294967301", 5, 4294967301LL},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"9223372036854775808", 0, INT64_MIN},                  // wraps in 64 bits
      {"-9223372036854775808", 0, INT64_MIN},
      {"18446744073709551617", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MPI_atoi(c.text), c.i);
    EXPECT_EQ(MPI_atol(c.text), c.l);
  }
  EXPECT_EQ(MPI_atoi(nullptr), 0);
}

}  // namespace

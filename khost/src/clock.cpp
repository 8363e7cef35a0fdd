// The khost clock and its timers. Uptime advances at a speed factor from an anchor on the
// monotonic clock; steps move it forward by hand. One timer thread runs due timers in order.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include "clock_internal.h"
#include "khost/uaccess.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/log.h"

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

// The steady clock's coarse reading (the last tick of the system, no hardware counter read),
// or -1 when it is not fine enough to count khost ticks with.
int64_t coarse_steady_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return -1;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool coarse_fits_ticks() {
  static const bool fits = [] {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return false;
    return res.tv_sec == 0 && uint64_t(res.tv_nsec) <= kNsPerTick;
  }();
  return fits;
}

// A non-negative double as an integer, saturated (a plain cast is undefined past the range).
uint64_t to_u64_sat(double x) {
  if (!(x > 0)) return 0;
  return x >= 18446744073709549568.0 ? UINT64_MAX : static_cast<uint64_t>(x);
}

// The uptime on the line (b, a, f) at steady time s: saturates, never wraps.
uint64_t line_at(uint64_t b, int64_t a, double f, int64_t s) {
  if (f == 0.0 || s <= a) return b;
  return add_sat(b, to_u64_sat(static_cast<double>(s - a) * f));
}

// The longest single wait of the timer thread, so that a slow clock never asks for a wait the
// steady clock cannot represent; it simply looks again.
constexpr int64_t kMaxTimerWaitNs = 60ll * 1000000000;

struct Clock {
  // Parameters of the uptime line, published under a sequence counter so readers take no lock.
  std::atomic<uint32_t> seq{0};
  std::atomic<uint64_t> base_ns{0};   // uptime at the anchor
  std::atomic<int64_t> anchor_ns{0};  // steady clock at the anchor
  std::atomic<double> factor{1.0};
  std::atomic<int64_t> wall_base_us{0};  // wall clock at uptime 0, in microseconds
  // The least tick count a reader may see now: the latest count the fine clock gave and the
  // tick of the latest deadline a timer fired at, so that code run by a timer (or woken by one)
  // sees its deadline reached.
  std::atomic<uint64_t> tick_floor{0};

  std::mutex m;  // writers of the parameters and the timer queue
  std::condition_variable tick_cv;  // wakes the timer thread
  std::condition_variable idle_cv;  // wakes steppers and del_timer_sync
  std::multimap<std::pair<uint64_t, uint64_t>, Timer*> queue;
  uint64_t next_seq = 0;
  Timer* running = nullptr;
  std::thread thread;
  std::thread::id thread_id;
  bool stop = false;

  Clock() {
    anchor_ns.store(steady_ns());
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    wall_base_us.store(int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
  }

  uint64_t now() const {
    for (;;) {
      uint32_t s1 = seq.load(std::memory_order_acquire);
      if (s1 & 1) continue;
      uint64_t b = base_ns.load(std::memory_order_relaxed);
      int64_t a = anchor_ns.load(std::memory_order_relaxed);
      double f = factor.load(std::memory_order_relaxed);
      // The steady reading belongs to the snapshot: taken after a re-anchor, it must be read
      // against the new line, or the old line (with a larger factor) runs ahead of the new one.
      const int64_t now_steady = f == 0.0 ? a : steady_ns();
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq.load(std::memory_order_relaxed) != s1) continue;
      return line_at(b, a, f, now_steady);
    }
  }

  // Ticks at real speed from the coarse steady clock, which lags the fine one by less than a
  // tick: the uptime line continues from the fine reading at its anchor, so the count includes
  // every step. It never reads below tick_floor, so it never goes back behind a count the fine
  // clock gave (near an anchor, or at another factor) nor behind a fired timer's tick.
  uint64_t ticks() {
    if (coarse_fits_ticks()) {
      for (;;) {
        const uint32_t s1 = seq.load(std::memory_order_acquire);
        if (s1 & 1) continue;
        const uint64_t b = base_ns.load(std::memory_order_relaxed);
        const int64_t a = anchor_ns.load(std::memory_order_relaxed);
        const double f = factor.load(std::memory_order_relaxed);
        if (f != 1.0) break;
        const int64_t coarse = coarse_steady_ns();
        if (coarse < 0) break;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) != s1) continue;
        const uint64_t t = line_at(b, a, f, coarse) / kNsPerTick;
        const uint64_t floor = tick_floor.load(std::memory_order_acquire);
        return t > floor ? t : floor;
      }
    }
    const uint64_t t = now() / kNsPerTick;
    return raise_floor(t);
  }

  // Raises tick_floor to t (stored only when it moves) and returns the floor.
  uint64_t raise_floor(uint64_t t) {
    uint64_t cur = tick_floor.load(std::memory_order_acquire);
    while (t > cur) {
      if (tick_floor.compare_exchange_weak(cur, t, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
        return t;
    }
    return cur;
  }

  // Re-anchors the uptime line with a new factor, continuing from where the old line is at the
  // anchor instant (so no reading before it exceeds the new base), plus step_ns. Caller holds m.
  // Returns the new base.
  uint64_t reanchor(double f, uint64_t step_ns) {
    seq.fetch_add(1, std::memory_order_acq_rel);
    const int64_t s = steady_ns();
    const uint64_t at = add_sat(line_at(base_ns.load(std::memory_order_relaxed),
                                        anchor_ns.load(std::memory_order_relaxed),
                                        factor.load(std::memory_order_relaxed), s),
                                step_ns);
    base_ns.store(at, std::memory_order_relaxed);
    anchor_ns.store(s, std::memory_order_relaxed);
    factor.store(f, std::memory_order_relaxed);
    seq.fetch_add(1, std::memory_order_release);
    return at;
  }

  bool due_pending(uint64_t t) const {
    return running != nullptr || (!queue.empty() && queue.begin()->first.first <= t);
  }

  void ensure_thread() {  // caller holds m
    if (thread.joinable() || stop) return;
    thread = std::thread([this] { run(); });
    thread_id = thread.get_id();
  }

  void run() {
    pthread_setname_np(pthread_self(), "ktimer");
    set_kernel_thread();
    std::unique_lock<std::mutex> lk(m);
    while (!stop) {
      if (queue.empty()) {
        idle_cv.notify_all();
        tick_cv.wait(lk);
        continue;
      }
      auto first = queue.begin();
      uint64_t t = now();
      if (first->first.first <= t) {
        Timer* tm = first->second;
        raise_floor(first->first.first / kNsPerTick);
        queue.erase(first);
        tm->pending = false;
        running = tm;
        lk.unlock();
        {
          AtomicSection atomic;
          tm->fn(tm->arg);
        }
        lk.lock();
        running = nullptr;
        idle_cv.notify_all();
        continue;
      }
      idle_cv.notify_all();
      double f = factor.load();
      if (f == 0.0) {
        tick_cv.wait(lk);
      } else {
        const double real = static_cast<double>(first->first.first - t) / f;
        const int64_t ns = real >= static_cast<double>(kMaxTimerWaitNs)
                               ? kMaxTimerWaitNs
                               : static_cast<int64_t>(real) + 1;
        tick_cv.wait_for(lk, std::chrono::nanoseconds(ns));
      }
    }
  }
};

Clock& clk() {
  static Clock* c = new Clock();  // lives for the process: timers may fire during exit
  return *c;
}

}  // namespace

uint64_t uptime_ns() { return clk().now(); }
uint64_t jiffies() { return clk().ticks(); }

WallTime wall_clock() {
  // Uptime in microseconds fits an int64 (at most 1.8e13); the sum is kept from overflowing.
  const int64_t up = static_cast<int64_t>(clk().now() / 1000);
  const int64_t base = clk().wall_base_us.load();
  const int64_t us = base > INT64_MAX - up ? INT64_MAX : base + up;
  return WallTime{us / 1000000, us % 1000000};
}

int clock_set_wall(int64_t sec, int64_t usec) {
  if (sec < 0 || sec > kWallMaxSec || usec < 0 || usec >= 1000000) return -EINVAL;
  Clock& c = clk();
  c.wall_base_us.store(sec * 1000000 + usec - static_cast<int64_t>(c.now() / 1000));
  return 0;
}

int clock_set_factor(double factor) {
  if (!clock_factor_valid(factor)) return -EINVAL;
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  c.reanchor(factor, 0);
  c.tick_cv.notify_all();
  return 0;
}

bool clock_factor_valid(double factor) {
  return factor == 0.0 || (factor >= kClockFactorMin && factor <= kClockFactorMax);
}

double clock_factor() { return clk().factor.load(); }

void clock_step_ns(uint64_t ns) {
  Clock& c = clk();
  std::unique_lock<std::mutex> lk(c.m);
  const uint64_t target = c.reanchor(c.factor.load(), ns);
  c.tick_cv.notify_all();
  if (std::this_thread::get_id() == c.thread_id) return;  // a timer stepping the clock
  c.idle_cv.wait(lk, [&] { return !c.due_pending(target) || c.stop || !c.thread.joinable(); });
}

void timer_arm_ns(Timer* t, uint64_t expires_ns) {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  if (t->pending) c.queue.erase(t->where);
  t->where = c.queue.emplace(std::make_pair(expires_ns, c.next_seq++), t);
  t->pending = true;
  c.ensure_thread();
  if (t->where == c.queue.begin()) c.tick_cv.notify_all();
}

Timer* timer_create(void (*fn)(void* arg), void* arg) {
  auto* t = new Timer();
  t->fn = fn;
  t->arg = arg;
  return t;
}

bool mod_timer(Timer* t, uint64_t expires) {
  bool was;
  {
    std::lock_guard<std::mutex> g(clk().m);
    was = t->pending;
  }
  timer_arm_ns(t, ticks_to_ns(expires));
  return was;
}

void mod_timer_ns(Timer* t, uint64_t expires_ns) { timer_arm_ns(t, expires_ns); }

bool del_timer(Timer* t) {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  if (!t->pending) return false;
  c.queue.erase(t->where);
  t->pending = false;
  return true;
}

bool del_timer_sync(Timer* t) {
  Clock& c = clk();
  std::unique_lock<std::mutex> lk(c.m);
  bool was = t->pending;
  if (was) {
    c.queue.erase(t->where);
    t->pending = false;
  }
  if (std::this_thread::get_id() != c.thread_id) c.idle_cv.wait(lk, [&] { return c.running != t; });
  return was;
}

bool timer_pending(const Timer* t) {
  std::lock_guard<std::mutex> g(clk().m);
  return t->pending;
}

void timer_destroy(Timer* t) {
  if (!t) return;
  del_timer_sync(t);
  delete t;
}

void timer_thread_stop() {
  Clock& c = clk();
  std::thread th;
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!c.thread.joinable()) return;
    c.stop = true;
    c.tick_cv.notify_all();
    th = std::move(c.thread);
  }
  th.join();
  std::lock_guard<std::mutex> g(c.m);
  c.stop = false;
  c.thread_id = std::thread::id();
  c.idle_cv.notify_all();
}

}  // namespace kh

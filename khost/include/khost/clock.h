// khost clock: the only time source of kernel-side code.
// Time since power-on advances at a speed factor (1 = real time, 0 = frozen) and can be stepped by
// hand; stepping runs every timer and wakes every timed wait whose deadline has passed before it
// returns. Ticks run at kHz per second.
#pragma once

#include <cstdint>

namespace kh {

constexpr uint32_t kHz = 100;
constexpr uint64_t kNsPerTick = 1000000000ull / kHz;

// Time since power-on, in nanoseconds and in ticks.
uint64_t uptime_ns();
uint64_t jiffies();

inline uint64_t ms_to_ticks(uint64_t ms) { return ms / (1000 / kHz); }
// Saturates: a deadline too far to express is "never" rather than a wrapped, early one.
inline uint64_t ticks_to_ns(uint64_t ticks) {
  return ticks > UINT64_MAX / kNsPerTick ? UINT64_MAX : ticks * kNsPerTick;
}
// a + b, or the largest value when the sum would wrap.
inline uint64_t add_sat(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Wall clock: seconds and microseconds since 1970-01-01 UTC. It is the real wall clock at power-on
// plus the khost uptime, unless a test set it.
struct WallTime {
  int64_t sec;
  int64_t usec;
};
WallTime wall_clock();
// The latest wall clock that may be set: the end of the year 9999.
constexpr int64_t kWallMaxSec = 253402300799;
// 0, or -EINVAL for a negative time, one past kWallMaxSec or usec outside 0..999999.
int clock_set_wall(int64_t sec, int64_t usec);

// Speed of the clock: 1.0 real time, 0.0 frozen (stepped by hand only), anything else a factor
// from kClockFactorMin to kClockFactorMax. Uptime never goes backwards and, should it ever reach
// the end of its range, stays there instead of wrapping. 0, or -EINVAL for another factor.
constexpr double kClockFactorMin = 1e-3;
constexpr double kClockFactorMax = 1e6;
bool clock_factor_valid(double factor);
int clock_set_factor(double factor);
double clock_factor();

// Advances time by ns (saturating); returns after every timer due by the new time has run.
void clock_step_ns(uint64_t ns);
// The latest uptime a step asked from outside may lead to (2^62 ns, about 146 years): far from the
// end of the range, so that a deadline a timer computes from "now" still lies ahead of it. At the
// end of the range every such deadline is due at once and periodic timers run for ever.
constexpr uint64_t kClockStepLimitNs = 1ull << 62;
inline void clock_step_ticks(uint64_t ticks) { clock_step_ns(ticks_to_ns(ticks)); }

}  // namespace kh

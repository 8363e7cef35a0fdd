// Helpers of the driver base-service tests: waiting for another thread's effect in real time,
// running khost's clock at a chosen speed, and the files of the khost root.
#ifndef DRV_TEST_UTIL_H
#define DRV_TEST_UTIL_H

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "khost/clock.h"

namespace drvtest {

// Polls until pred() holds or `seconds` of real time passed; true when it held. Waits for the
// effect of other threads, never for a time window of the code under test.
template <class Pred>
bool WaitUntil(Pred pred, double seconds = 20.0)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs khost's clock at `factor` until the guard leaves scope (0 freezes it).
class ClockSpeed {
 public:
  explicit ClockSpeed(double factor) : saved_(kh::clock_factor()) { kh::clock_set_factor(factor); }
  ~ClockSpeed() { kh::clock_set_factor(saved_); }
  ClockSpeed(const ClockSpeed&) = delete;
  ClockSpeed& operator=(const ClockSpeed&) = delete;

 private:
  double saved_;
};

// Fast enough that the services' second-long sleeps take milliseconds.
constexpr double kFastClock = 50.0;

inline void StepMs(uint64_t ms) { kh::clock_step_ns(ms * 1000000ull); }

// Advances the stopped clock in small steps until pred() holds, as time would pass; false when
// it did not hold within maxMs and a grace of real time after the last step. A sleeper computes its timeout before it starts to wait, so one
// large step can land between the two and leave it waiting for a later step.
template <class Pred>
bool StepUntil(Pred pred, uint64_t maxMs = 10000, uint64_t stepMs = 10)
{
    for (uint64_t done = 0;; done += stepMs) {
        if (WaitUntil(pred, 0.002)) {
            return true;
        }
        if (done >= maxMs) {
            // Work that fell due during the last steps may still be waiting for a busy
            // machine's scheduler: give it real time before calling the condition false.
            return WaitUntil(pred);
        }
        StepMs(stepMs);
    }
}

// Whole contents of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace drvtest

#endif

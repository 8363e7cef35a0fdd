// A work that holds the path manager's queue until it is let go: the works queued behind it
// wait, so a test lines works up in the order it wants before any of them runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lpm_pm.h"
#include "usi.h"

namespace lpmtest {

class QueueGate {
 public:
  QueueGate() { INTF_USI_SetWork(&work_, 0, 0, this, Run); }
  QueueGate(const QueueGate&) = delete;
  QueueGate& operator=(const QueueGate&) = delete;
  // A gate left closed by a failed test is opened; one never run is taken off the queue.
  ~QueueGate() {
    Open();
    if (queued_ && !WaitDone() && INTF_USI_WorkKill(&work_) != MPI_RET_OK) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return done_; });
    }
  }

  void Queue() {
    queued_ = true;
    INTF_USI_WorkQueueSchedule(INTF_LPM_GetPathManagerWkq(), &work_);
  }
  // True once the queue's worker stands in the gate.
  bool WaitHeld() { return WaitFlag(held_); }
  bool WaitDone() { return WaitFlag(done_); }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static void Run(void* arg) {
    auto* gate = static_cast<QueueGate*>(arg);
    std::unique_lock<std::mutex> lock(gate->mutex_);
    gate->held_ = true;
    gate->cv_.notify_all();
    gate->cv_.wait(lock, [gate] { return gate->open_; });
    gate->done_ = true;
    gate->cv_.notify_all();
  }
  bool WaitFlag(const bool& flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&flag] { return flag; });
  }

  USI_WORK_T work_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool queued_ = false;
  bool held_ = false;
  bool open_ = false;
  bool done_ = false;
};

}  // namespace lpmtest

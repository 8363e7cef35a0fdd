// One epoll poller for every listening socket of khost (device nodes, block device nodes, the
// control socket): thousands of nodes cost one thread, one epoll descriptor and one wake-up
// descriptor, not a thread and a wake-up descriptor each. Its one-shot timers run on real time
// for what must be bounded whatever khost's clock does. Its thread starts with the first watch or
// timer and stays.
#pragma once

#include <cstdint>
#include <functional>

namespace kh {

class Poller {
 public:
  static Poller& get();

  // Calls ready() on the poller thread each time fd becomes readable (level-triggered; ready
  // must not block). Returns a watch id (above 0) or -errno.
  int64_t watch(int fd, std::function<void()> ready);
  // Stops the watch. On return ready() is not running (unless the caller is ready() itself) and
  // never runs again; the descriptor stays open, it belongs to the caller.
  void unwatch(int64_t id);
  // Pauses (false) or resumes (true) the calls of a watch without dropping it: a descriptor that
  // stays readable but cannot be served now (accept short of descriptors) is not spun on.
  // 0 or -errno.
  int enable(int64_t id, bool on);
  // Calls fire() once on the poller thread when ms of real time (the monotonic clock) have
  // passed; fire must not block. Returns a timer id (above 0) or -errno.
  int64_t after(int64_t ms, std::function<void()> fire);
  // Drops a timer. On return fire() is not running (unless the caller is fire() itself) and
  // never runs.
  void cancel(int64_t id);
  // Number of descriptors watched now.
  size_t watched() const;

 private:
  Poller() = default;
  int start_locked();
  void loop();
  void finished();
  struct Impl;
  Impl* impl();
};

}  // namespace kh

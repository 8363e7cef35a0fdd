// One epoll poller for every listening socket of khost (device nodes, block device nodes, the
// control socket): thousands of nodes cost one thread and one epoll descriptor, not a thread and
// a wake-up descriptor each. Its thread starts with the first watched descriptor and stays.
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
  // Number of descriptors watched now.
  size_t watched() const;

 private:
  Poller() = default;
  void loop();
  struct Impl;
  Impl* impl();
};

}  // namespace kh

// The epoll poller shared by every listening socket, with one-shot timers of real time.
#include "poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "khost/log.h"

namespace kh {

namespace {
// The epoll key of the wake-up descriptor; watches and timers have ids above it.
constexpr uint64_t kWakeKey = 0;
}  // namespace

struct Poller::Impl {
  std::mutex mu;
  std::condition_variable cv;  // a callback finished
  int ep = -1;
  int wake = -1;  // an eventfd that makes the loop look at its timers again
  std::thread thread;
  bool started = false;
  int64_t next_id = 1;
  struct Watch {
    int fd;
    std::shared_ptr<std::function<void()>> ready;
  };
  std::map<int64_t, Watch> watches;
  struct Timer {
    std::chrono::steady_clock::time_point when;
    std::function<void()> fire;
  };
  std::map<int64_t, Timer> timers;
  int64_t running = 0;  // id whose callback runs now, 0 when none
  std::thread::id poller_tid;
};

Poller& Poller::get() {
  static Poller* p = new Poller();
  return *p;
}

Poller::Impl* Poller::impl() {
  static Impl* i = new Impl();
  return i;
}

int Poller::start_locked() {
  Impl* m = impl();
  if (m->started) return 0;
  m->ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (m->ep < 0) return -errno;
  m->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (m->wake < 0 || ::epoll_ctl(m->ep, EPOLL_CTL_ADD, m->wake, &ev) != 0) {
    const int rc = -errno;
    if (m->wake >= 0) ::close(m->wake);
    ::close(m->ep);
    m->wake = m->ep = -1;
    return rc;
  }
  m->thread = std::thread([this] { loop(); });
  m->poller_tid = m->thread.get_id();
  m->thread.detach();
  m->started = true;
  return 0;
}

int64_t Poller::watch(int fd, std::function<void()> ready) {
  Impl* m = impl();
  std::lock_guard<std::mutex> g(m->mu);
  if (int rc = start_locked(); rc != 0) return rc;
  const int64_t id = m->next_id++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = static_cast<uint64_t>(id);
  if (::epoll_ctl(m->ep, EPOLL_CTL_ADD, fd, &ev) != 0) return -errno;
  m->watches[id] = Impl::Watch{fd, std::make_shared<std::function<void()>>(std::move(ready))};
  return id;
}

void Poller::unwatch(int64_t id) {
  Impl* m = impl();
  std::unique_lock<std::mutex> lk(m->mu);
  auto it = m->watches.find(id);
  if (it == m->watches.end()) return;
  ::epoll_ctl(m->ep, EPOLL_CTL_DEL, it->second.fd, nullptr);
  m->watches.erase(it);
  // An event of this id already taken from epoll finds no watch and is dropped; one whose
  // callback runs now is waited for, except by that callback itself.
  if (std::this_thread::get_id() == m->poller_tid) return;
  m->cv.wait(lk, [&] { return m->running != id; });
}

int Poller::enable(int64_t id, bool on) {
  Impl* m = impl();
  std::lock_guard<std::mutex> g(m->mu);
  auto it = m->watches.find(id);
  if (it == m->watches.end()) return -ENOENT;
  epoll_event ev{};
  ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
  ev.data.u64 = static_cast<uint64_t>(id);
  return ::epoll_ctl(m->ep, EPOLL_CTL_MOD, it->second.fd, &ev) == 0 ? 0 : -errno;
}

int64_t Poller::after(int64_t ms, std::function<void()> fire) {
  Impl* m = impl();
  std::lock_guard<std::mutex> g(m->mu);
  if (int rc = start_locked(); rc != 0) return rc;
  const int64_t id = m->next_id++;
  m->timers[id] = Impl::Timer{std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                              std::move(fire)};
  // The loop may be waiting with a later deadline, or none.
  if (std::this_thread::get_id() != m->poller_tid) {
    const uint64_t one = 1;
    (void)!::write(m->wake, &one, sizeof(one));
  }
  return id;
}

void Poller::cancel(int64_t id) {
  if (id <= 0) return;
  Impl* m = impl();
  std::unique_lock<std::mutex> lk(m->mu);
  m->timers.erase(id);
  if (std::this_thread::get_id() == m->poller_tid) return;
  m->cv.wait(lk, [&] { return m->running != id; });
}

size_t Poller::watched() const {
  Impl* m = const_cast<Poller*>(this)->impl();
  std::lock_guard<std::mutex> g(m->mu);
  return m->watches.size();
}

// After a callback returned on the poller thread: unwatch and cancel waiting for it may go on.
void Poller::finished() {
  Impl* m = impl();
  {
    std::lock_guard<std::mutex> g(m->mu);
    m->running = 0;
  }
  m->cv.notify_all();
}

void Poller::loop() {
  Impl* m = impl();
  epoll_event evs[64];
  for (;;) {
    int timeout_ms = -1;
    {
      std::lock_guard<std::mutex> g(m->mu);
      const auto now = std::chrono::steady_clock::now();
      for (const auto& [id, t] : m->timers) {
        // Rounded up, so that a timer due within the millisecond is not spun on.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.when - now).count();
        const int ms = left <= 0 ? 0 : left > 3600000 ? 3600000 : static_cast<int>(left);
        if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
      }
    }
    const int n = ::epoll_wait(m->ep, evs, 64, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      printk(KERN_ERR, "khost: poller: epoll_wait failed: %s", std::strerror(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.u64 == kWakeKey) {
        uint64_t count;
        (void)!::read(m->wake, &count, sizeof(count));
        continue;
      }
      const int64_t id = static_cast<int64_t>(evs[i].data.u64);
      std::shared_ptr<std::function<void()>> ready;
      {
        std::lock_guard<std::mutex> g(m->mu);
        auto it = m->watches.find(id);
        if (it == m->watches.end()) continue;
        ready = it->second.ready;
        m->running = id;
      }
      (*ready)();
      finished();
    }
    for (;;) {
      std::function<void()> fire;
      int64_t id = 0;
      {
        std::lock_guard<std::mutex> g(m->mu);
        const auto now = std::chrono::steady_clock::now();
        for (auto& [tid, t] : m->timers) {
          if (t.when > now) continue;
          id = tid;
          fire = std::move(t.fire);
          break;
        }
        if (id == 0) break;
        m->timers.erase(id);
        m->running = id;
      }
      fire();
      finished();
    }
  }
}

}  // namespace kh

// The epoll poller shared by every listening socket.
#include "poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "khost/log.h"

namespace kh {

struct Poller::Impl {
  std::mutex mu;
  std::condition_variable cv;  // a callback finished
  int ep = -1;
  std::thread thread;
  bool started = false;
  int64_t next_id = 1;
  struct Watch {
    int fd;
    std::shared_ptr<std::function<void()>> ready;
  };
  std::map<int64_t, Watch> watches;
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

int64_t Poller::watch(int fd, std::function<void()> ready) {
  Impl* m = impl();
  std::lock_guard<std::mutex> g(m->mu);
  if (!m->started) {
    m->ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (m->ep < 0) return -errno;
    m->thread = std::thread([this] { loop(); });
    m->poller_tid = m->thread.get_id();
    m->thread.detach();
    m->started = true;
  }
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

size_t Poller::watched() const {
  Impl* m = const_cast<Poller*>(this)->impl();
  std::lock_guard<std::mutex> g(m->mu);
  return m->watches.size();
}

void Poller::loop() {
  Impl* m = impl();
  epoll_event evs[64];
  for (;;) {
    const int n = ::epoll_wait(m->ep, evs, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      printk(KERN_ERR, "khost: poller: epoll_wait failed: %s", std::strerror(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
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
      {
        std::lock_guard<std::mutex> g(m->mu);
        m->running = 0;
      }
      m->cv.notify_all();
    }
  }
}

}  // namespace kh

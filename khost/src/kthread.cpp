// Kernel threads and the completion (soft-IRQ) context.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "khost/uaccess.h"
#include "khost/context.h"
#include "khost/sched.h"

namespace kh {

// Runs kernel threads and a single worker for deferred completions. kthread_run records a thread
// in a shared registry and starts it with a task of uid 0; when its function returns, the thread
// marks itself done and lowers the running count under the registry lock, which is what
// kthread_wait and kthread_join_all wait for. raise_softirq queues functions that one thread,
// started on demand, runs in order inside an atomic section, so they must not sleep.
struct KThread {
  std::thread thread;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::string name;
};

namespace {

struct ThreadRegistry {
  std::mutex m;
  std::condition_variable cv;
  std::list<std::unique_ptr<KThread>> threads;
  size_t running = 0;
};

std::atomic<void (*)(const char*)> g_start_hook{nullptr};

ThreadRegistry& registry() {
  static ThreadRegistry* r = new ThreadRegistry();
  return *r;
}

void join_all(std::list<std::unique_ptr<KThread>>& l) {
  // Destroying a joinable std::thread ends the process and a thread cannot join itself, so the
  // caller's own entry is detached.
  for (auto& t : l)
    if (t->thread.joinable() && t->thread.get_id() != std::this_thread::get_id()) t->thread.join();
    else if (t->thread.joinable()) t->thread.detach();
}

}  // namespace

KThread* kthread_run(int (*fn)(void* data), void* data, const char* name) {
  might_sleep("kthread_run");
  ThreadRegistry& r = registry();
  auto rec = std::make_unique<KThread>();
  KThread* t = rec.get();
  t->name = name ? name : "kthread";
  {
    // Records stay until kthread_join_all so that callers may still ask for the tid.
    std::lock_guard<std::mutex> g(r.m);
    // Counted before the thread exists, so kthread_join_all cannot see zero while one is starting.
    ++r.running;
    r.threads.push_back(std::move(rec));
  }
  std::mutex start_m;
  std::condition_variable start_cv;
  t->thread = std::thread([t, fn, data, &start_m, &start_cv] {
    pthread_setname_np(pthread_self(), t->name.substr(0, 15).c_str());
    set_kernel_thread();
    Task task = current();
    task.uid = 0;
    task.gid = 0;
    std::memset(task.comm, 0, sizeof(task.comm));
    std::strncpy(task.comm, t->name.c_str(), sizeof(task.comm) - 1);
    ActAs as(task);
    {
      // start_m and start_cv live on the stack of kthread_run, which waits for the tid. Notifying
      // under the lock keeps it from returning while start_cv is still being notified.
      std::lock_guard<std::mutex> g(start_m);
      t->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
      start_cv.notify_all();
    }
    if (auto hook = g_start_hook.load()) hook(t->name.c_str());
    fn(data);
    ThreadRegistry& reg = registry();
    // Setting done under the lock means a waiter cannot test it, miss the notify and then sleep
    // for good.
    std::lock_guard<std::mutex> g(reg.m);
    t->done.store(true);
    --reg.running;
    reg.cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(start_m);
  start_cv.wait(lk, [t] { return t->tid.load() != 0; });
  return t;
}

void set_kthread_start_hook(void (*hook)(const char* name)) { g_start_hook.store(hook); }

pid_t kthread_tid(const KThread* t) { return t ? t->tid.load() : -1; }

void kthread_wait(KThread* t) {
  if (!t) return;
  might_sleep("kthread_wait");
  ThreadRegistry& r = registry();
  std::unique_lock<std::mutex> lk(r.m);
  // A record that kthread_join_all took is of a thread that has ended already.
  bool known = false;
  for (const auto& rec : r.threads) known = known || rec.get() == t;
  if (!known) return;
  r.cv.wait(lk, [t] { return t->done.load(); });
}

namespace {
std::atomic<void (*)()> g_resched_hook{nullptr};
}  // namespace

void cond_resched() {
  // Loaded once, so a hook cleared meanwhile cannot become null between the test and the call.
  if (auto hook = g_resched_hook.load()) hook();
  std::this_thread::yield();
}

void set_cond_resched_hook(void (*hook)()) { g_resched_hook.store(hook); }

int set_user_nice(int nice) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return -errno;
  return 0;
}

// Waits for the running functions to return, then joins the threads and frees their records, so
// KThread pointers are invalid afterwards.
void kthread_join_all() {
  ThreadRegistry& r = registry();
  std::list<std::unique_ptr<KThread>> all;
  {
    std::unique_lock<std::mutex> lk(r.m);
    r.cv.wait(lk, [&] { return r.running == 0; });
    all.swap(r.threads);
  }
  join_all(all);
}

size_t kthread_count() {
  ThreadRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  return r.running;
}

namespace {

struct SoftIrq {
  std::mutex m;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  bool busy = false;
  bool stop = false;
  std::thread thread;

  void run() {
    pthread_setname_np(pthread_self(), "ksoftirqd");
    set_kernel_thread();
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return stop || !queue.empty(); });
      // Reached with an empty queue only when stop is set, so work queued before a stop still
      // runs.
      if (queue.empty()) break;
      auto fn = std::move(queue.front());
      queue.pop_front();
      // The lock is dropped during the call so that fn may itself use raise_softirq; busy tells
      // softirq_drain that a function already popped is still running.
      busy = true;
      lk.unlock();
      {
        AtomicSection atomic;
        fn();
      }
      lk.lock();
      busy = false;
      if (queue.empty()) idle.notify_all();
    }
    idle.notify_all();
  }
};

SoftIrq& softirq() {
  static SoftIrq* s = new SoftIrq();
  return *s;
}

}  // namespace

void raise_softirq(std::function<void()> fn) {
  SoftIrq& s = softirq();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.thread.joinable()) {
    // An earlier softirq_stop leaves this true, and the new thread would then exit once its queue
    // ran empty.
    s.stop = false;
    s.thread = std::thread([&s] { s.run(); });
  }
  s.queue.push_back(std::move(fn));
  s.cv.notify_one();
}

// Must not be called from a queued function, which would wait for its own busy flag to clear.
void softirq_drain() {
  SoftIrq& s = softirq();
  std::unique_lock<std::mutex> lk(s.m);
  if (!s.thread.joinable()) return;
  s.idle.wait(lk, [&] { return s.queue.empty() && !s.busy; });
}

void softirq_stop() {
  SoftIrq& s = softirq();
  std::thread th;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.thread.joinable()) return;
    s.stop = true;
    s.cv.notify_all();
    // The join happens outside the lock because the worker needs it to finish. The emptied handle
    // makes a later raise_softirq start a new thread.
    th = std::move(s.thread);
  }
  th.join();
}

}  // namespace kh

// Folders deleted by a thread of their own once moved out of their place (tree_removal.h).
#include "khost/tree_removal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "internal.h"
#include "vx_root.h"

namespace kh {
namespace {

// Deletes folders in the background: a folder is first renamed into a trash directory, which frees
// its old place at once, and one thread, started with the first queued path, then deletes the
// renamed folders in order. The mutex guards the queue and the flags; one condition wakes the
// thread, the other tells removals_finish that nothing is left. Folders still in the trash from an
// earlier run are queued by removals_resume.
struct Removals {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::string> queue;
  bool busy = false;
  bool started = false;
  uint64_t seq = 0;
  std::atomic<uint64_t> finish_limit_ms{UINT64_MAX};
};

Removals& removals() {
  static auto* r = new Removals();  // never destroyed: the thread may run while the process exits
  return *r;
}

std::string trash_dir() { return vxroot::path("/sys/.removed"); }

void run(Removals& r) {
  pthread_setname_np(pthread_self(), "kremove");
  std::unique_lock<std::mutex> lk(r.mu);
  for (;;) {
    r.work.wait(lk, [&] { return !r.queue.empty(); });
    const std::string path = std::move(r.queue.front());
    r.queue.pop_front();
    // The path has left the queue but may still exist, so an empty queue alone does not mean that
    // all is deleted.
    r.busy = true;
    lk.unlock();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    kh_internal_note_teardown();  // a stop that waits for the deletions sees them go on
    lk.lock();
    r.busy = false;
    if (r.queue.empty()) r.idle.notify_all();
  }
}

// Under r.mu.
void queue_locked(Removals& r, std::string path) {
  if (!r.started) {
    // Signals meant for the process stay with its other threads.
    sigset_t block, old;
    sigfillset(&block);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread([&r] { run(r); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    r.started = true;
  }
  r.queue.push_back(std::move(path));
  r.work.notify_one();
}

}  // namespace

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  const std::string trash = trash_dir();
  if (::mkdir(trash.c_str(), 0700) == 0) ::chmod(trash.c_str(), 0700);
  Removals& r = removals();
  std::lock_guard<std::mutex> g(r.mu);
  // The process id and a counter keep the names apart, such as 812.1 and 812.2.
  const std::string to = trash + "/" + std::to_string(::getpid()) + "." + std::to_string(++r.seq);
  // When the move fails, the folder is deleted here, before the call returns.
  if (::rename(path.c_str(), to.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return;
  }
  queue_locked(r, to);
}

void removals_resume() {
  std::error_code ec;
  std::filesystem::directory_iterator it(trash_dir(), ec);
  if (ec) return;
  Removals& r = removals();
  std::lock_guard<std::mutex> g(r.mu);
  for (const auto& e : it) queue_locked(r, e.path().string());
}

void removals_finish() {
  Removals& r = removals();
  const uint64_t limit = r.finish_limit_ms.load();
  std::unique_lock<std::mutex> lk(r.mu);
  const auto done = [&] { return r.queue.empty() && !r.busy; };
  // UINT64_MAX means no limit and cannot go to wait_for: as a signed millisecond count it would
  // turn negative and end the wait at once.
  if (limit == UINT64_MAX)
    r.idle.wait(lk, done);
  else
    r.idle.wait_for(lk, std::chrono::milliseconds(limit), done);
}

void removals_set_finish_limit_ms(uint64_t ms) { removals().finish_limit_ms.store(ms); }

}  // namespace kh

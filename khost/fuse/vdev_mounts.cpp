// Each data file's own FUSE mount and connection, made and let go on one thread. A mount is made
// by a libfuse session of its own (so that a khost that is not root mounts through fusermount3
// as the folder does), whose descriptor is kept and whose session then goes: the folder's session
// serves the connection (vdev_mux.h). A file's connection ends when the kernel ends it (the mount
// gone, its last file closed) or when the whole session ends.
#include "vdev_mounts.h"

#define FUSE_USE_VERSION 312
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vdev_io.h"
#include "vdev_mux.h"
#include "vdev_workers.h"
#include "khost/log.h"
#include "vx_escape.h"

extern char** environ;

namespace kh::vdevmounts {
namespace {

// How long the thread waits for the folder's INIT before it serves every file by the folder.
constexpr auto kInitWait = std::chrono::seconds(30);

enum class Job : uint8_t { kAdd, kRemove, kEnded };

struct Item {
  Job job;
  uint32_t dev = 0;
  unsigned slot = 0;
  std::string name;
};

struct Mounts {
  std::mutex mu;  // the queue and the maps
  std::condition_variable cv;
  std::deque<Item> queue;
  bool busy = false;      // an item is being done
  bool stopping = false;  // no more mounts; the thread ends
  std::thread thread;
  Setup setup;
  std::unordered_map<uint32_t, unsigned> by_dev;     // mounted files
  std::unordered_map<unsigned, std::string> paths;   // slot: its mount's path (live ones)
  std::mutex mount_mu;    // a mount being made, against abort_all
  bool aborted = false;   // under mount_mu
  bool said_full = false;
  bool said_unmounted = false;
};

Mounts& mounts() {
  static Mounts* m = new Mounts();
  return *m;
}

void hold(void* ctx, bool stop) {
  const unsigned slot = static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx));
  if (vdevmux::Conn* c = vdevmux::conn(slot)) {
    const int fd = c->fd.load();
    if (fd >= 0) vdevworkers::hold(fd, slot, stop);
  }
}

// The kernel ended a file's connection: its descriptor leaves the wait set at once (it would be
// ready for ever) and the thread lets it go.
void ended(unsigned slot) {
  if (vdevmux::Conn* c = vdevmux::conn(slot)) {
    const int fd = c->fd.load();
    if (fd >= 0) vdevworkers::unwatch(fd);
  }
  Mounts& m = mounts();
  std::lock_guard<std::mutex> g(m.mu);
  m.queue.push_back({Job::kEnded, 0, slot, {}});
  m.cv.notify_all();
}

// Takes a mount away lazily (files open keep it until they are closed). Never the folder: a name
// with nothing mounted on it is refused (EINVAL).
void unmount(const std::string& path) {
  if (::geteuid() == 0) {
    ::umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    return;
  }
  const char* argv[] = {"fusermount3", "-u", "-q", "-z", "--", path.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0)
    return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Mounts a connection on the file's name: its descriptor (non-blocking), or -1.
int mount_file(const std::string& path) {
  const Setup& s = mounts().setup;
  std::vector<std::string> words = {"khost-vdev", "-o", s.options};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  static const fuse_lowlevel_ops none{};
  fuse_session* se = fuse_session_new(&args, &none, sizeof(none), nullptr);
  fuse_opt_free_args(&args);
  if (!se) return -1;
  errno = 0;
  int fd = -1;
  int err = EIO;
  if (fuse_session_mount(se, path.c_str()) == 0) {
    fd = ::fcntl(fuse_session_fd(se), F_DUPFD_CLOEXEC, 0);
    err = errno;
    if (fd < 0) unmount(path);
  } else if (errno != 0) {
    err = errno;
  }
  fuse_session_destroy(se);  // closes its descriptor, not the connection: ours holds it
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  errno = err;
  return fd;
}

void do_add(uint32_t dev, const std::string& name) {
  Mounts& m = mounts();
  {
    std::lock_guard<std::mutex> g(m.mu);
    if (m.by_dev.count(dev)) return;
  }
  const std::string path = m.setup.folder + "/" + name;
  std::lock_guard<std::mutex> g(m.mount_mu);
  if (m.aborted) return;
  const int fd = mount_file(path);
  const int err = errno;
  if (fd < 0) {
    // Said once a session: past the descriptor limit every later disk would say it again.
    if (!m.said_unmounted)
      printk(KERN_WARNING, "vdev: %s cannot be mounted on its own (%s); it and any other file "
             "that cannot is served by the folder's connection", VX_ESC(name.c_str()),
             std::strerror(err));
    m.said_unmounted = true;
    return;
  }
  vdevio::Queue* q = vdevio::queue_new(m.setup.held_bound, hold, nullptr);
  const int slot = vdevmux::add(fd, vdevmux::kDiskIno | dev, m.setup.background, q, dev);
  if (slot < 0) {
    unmount(path);
    ::close(fd);
    vdevio::queue_retire(q);
    if (!m.said_full)
      printk(KERN_WARNING, "vdev: no connection left for %s and the files after it; served by "
             "the folder's", VX_ESC(name.c_str()));
    m.said_full = true;
    return;
  }
  q->ctx = reinterpret_cast<void*>(static_cast<uintptr_t>(slot));
  if (vdevworkers::watch(fd, static_cast<unsigned>(slot)) != 0) {
    unmount(path);
    vdevmux::retire(static_cast<unsigned>(slot));
    vdevio::queue_retire(q);
    ::close(vdevmux::release(static_cast<unsigned>(slot)));
    return;
  }
  std::lock_guard<std::mutex> l(m.mu);
  m.by_dev[dev] = static_cast<unsigned>(slot);
  m.paths[static_cast<unsigned>(slot)] = path;
}

void do_remove(uint32_t dev) {
  Mounts& m = mounts();
  std::string path;
  {
    std::lock_guard<std::mutex> g(m.mu);
    auto it = m.by_dev.find(dev);
    if (it == m.by_dev.end()) return;
    path = m.paths[it->second];
    m.by_dev.erase(it);
  }
  unmount(path);
}

// Lets a connection go: no worker is in it, its files are given back, the answers it is owed
// dropped, and its descriptor closed.
void let_go(unsigned slot) {
  vdevmux::Conn* c = vdevmux::conn(slot);
  if (!c) return;
  vdevmux::retire(slot);
  vdevio::Queue* q = c->queue;
  if (q) {
    vdevio::files_give_back(q);
    vdevio::drop_answers(q);
    vdevio::queue_retire(q);
  }
  const int fd = vdevmux::release(slot);
  if (fd >= 0) ::close(fd);
}

void do_ended(unsigned slot) {
  Mounts& m = mounts();
  {
    std::lock_guard<std::mutex> g(m.mu);
    if (!m.paths.erase(slot)) return;
    for (auto it = m.by_dev.begin(); it != m.by_dev.end(); ++it) {
      if (it->second == slot) {
        m.by_dev.erase(it);
        break;
      }
    }
  }
  let_go(slot);
}

void run() {
  Mounts& m = mounts();
  const auto until = std::chrono::steady_clock::now() + kInitWait;
  while (!vdevmux::init_ready() && std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> g(m.mu);
      if (m.stopping) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool ready = vdevmux::init_ready();
  if (!ready) printk(KERN_WARNING, "vdev: the folder's connection was not set up; no file has its own");
  for (;;) {
    Item it;
    {
      std::unique_lock<std::mutex> g(m.mu);
      m.busy = false;
      m.cv.notify_all();
      m.cv.wait(g, [&] { return m.stopping || !m.queue.empty(); });
      if (m.stopping) return;
      it = std::move(m.queue.front());
      m.queue.pop_front();
      m.busy = true;
    }
    if (it.job == Job::kAdd && ready) do_add(it.dev, it.name);
    if (it.job == Job::kRemove) do_remove(it.dev);
    if (it.job == Job::kEnded) do_ended(it.slot);
  }
}

void push(Item it) {
  Mounts& m = mounts();
  std::lock_guard<std::mutex> g(m.mu);
  if (m.stopping || !m.thread.joinable()) return;
  m.queue.push_back(std::move(it));
  m.cv.notify_all();
}

}  // namespace

void start(const Setup& setup) {
  Mounts& m = mounts();
  std::lock_guard<std::mutex> g(m.mu);
  if (m.thread.joinable()) return;
  m.setup = setup;
  m.stopping = false;
  m.busy = true;  // until the thread has looked at its queue
  m.said_full = false;
  m.said_unmounted = false;
  {
    std::lock_guard<std::mutex> a(m.mount_mu);
    m.aborted = false;
  }
  vdevmux::on_ended(ended);
  m.thread = std::thread(run);
}

void add(uint32_t dev, const char* name) { push({Job::kAdd, dev, 0, name}); }

void remove(uint32_t dev) { push({Job::kRemove, dev, 0, {}}); }

bool settle(int ms) {
  Mounts& m = mounts();
  std::unique_lock<std::mutex> g(m.mu);
  return m.cv.wait_for(g, std::chrono::milliseconds(ms),
                       [&] { return m.stopping || (m.queue.empty() && !m.busy); });
}

void abort_all() {
  Mounts& m = mounts();
  std::lock_guard<std::mutex> a(m.mount_mu);
  m.aborted = true;
  std::vector<unsigned> slots;
  {
    std::lock_guard<std::mutex> g(m.mu);
    for (const auto& [slot, path] : m.paths) slots.push_back(slot);
  }
  // The descriptor becomes /dev/null: the connection goes with it (every request in the kernel
  // fails), and its number stays ours until the connection is let go.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (unsigned slot : slots) {
    vdevmux::Conn* c = vdevmux::conn(slot);
    const int fd = c ? c->fd.load() : -1;
    if (fd < 0 || null < 0) continue;
    vdevworkers::unwatch(fd);
    ::dup3(null, fd, O_CLOEXEC);
  }
  if (null >= 0) ::close(null);
}

void stop() {
  Mounts& m = mounts();
  {
    std::lock_guard<std::mutex> g(m.mu);
    m.stopping = true;
    m.cv.notify_all();
  }
  if (m.thread.joinable()) m.thread.join();
  std::vector<unsigned> slots;
  {
    std::lock_guard<std::mutex> g(m.mu);
    for (const auto& [slot, path] : m.paths) slots.push_back(slot);
    m.paths.clear();
    m.by_dev.clear();
    m.queue.clear();
    m.busy = false;
  }
  for (unsigned slot : slots) let_go(slot);
  vdevmux::on_ended(nullptr);
}

}  // namespace kh::vdevmounts

// Start and stop of the kernel stand-in.
#include "khost/host.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core_internal.h"
#include "internal.h"
#include "khost/blk.h"
#include "khost/log.h"
#include "khost/sched.h"
#include "khost/tree_removal.h"
#include "vx_escape.h"
#include "vx_root.h"

// Defaults for builds without the loader or device servers; their own definitions replace them.
__attribute__((weak)) void kh_internal_modules_unload_all() {}
__attribute__((weak)) void kh_internal_devices_stop_all() {}

namespace kh {
namespace {

std::mutex g_host_lock;
std::atomic<bool> g_running{false};

int make_dir(const std::string& p) {
  if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
  return 0;
}

// Each open device is a connection and the connections of users other than root may take all but
// a reserve kept for root (peer_quota.h): the soft limit is raised to the hard one so that the
// reserve and their share are as large as the host allows.
void raise_descriptor_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  const rlim_t old = rl.rlim_cur;
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    printk(KERN_WARNING, "khost: descriptor limit stays %llu", static_cast<unsigned long long>(old));
}

}  // namespace

int host_start(const std::string& root) {
  std::lock_guard<std::mutex> g(g_host_lock);
  if (g_running) return -EBUSY;
  if (root.empty() || root.front() != '/') return -EINVAL;
  if (int rc = make_dir(root); rc != 0) return rc;
  vxroot::set_root(root);
  for (const char* d : {"/dev", "/proc", "/sys", "/sys/block", "/sys/class", "/run", "/var",
                        "/var/log", "/etc", "/vdev"}) {
    if (int rc = make_dir(vxroot::path(d)); rc != 0) return rc;
  }
  std::string devices = vxroot::path("/proc/devices");
  struct stat st{};
  if (stat(devices.c_str(), &st) != 0) {
    if (FILE* f = fopen(devices.c_str(), "w")) {
      fputs("Character devices:\n\nBlock devices:\n", f);
      fclose(f);
    }
  }
  log_reopen();
  raise_descriptor_limit();
  removals_resume();
  g_running = true;
  printk(KERN_INFO, "khost: started under %s", VX_ESC(root.c_str()));
  return 0;
}

void host_stop() {
  std::lock_guard<std::mutex> g(g_host_lock);
  if (!g_running) return;
  kh_internal_modules_unload_all();
  vdev_serve_stop();
  blk_stop_all();
  kh_internal_devices_stop_all();
  softirq_drain();
  kthread_join_all();
  softirq_stop();
  timer_thread_stop();
  removals_finish();
  printk(KERN_INFO, "khost: stopped");
  g_running = false;
}

bool host_running() { return g_running; }

namespace {
std::atomic<uint64_t> g_teardown{0};
}  // namespace

uint64_t host_teardown_progress() { return g_teardown.load(std::memory_order_relaxed); }

}  // namespace kh

void kh_internal_note_teardown() { kh::g_teardown.fetch_add(1, std::memory_order_relaxed); }

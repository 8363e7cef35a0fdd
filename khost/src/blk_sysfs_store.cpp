// Writable attributes of a disk's device/ directory: plain files that programs write, noticed
// through one inotify descriptor on khost's poller when a writer closes them. The store routine
// runs under the registry lock, so removing a disk's attributes waits for a store in progress.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "blk_internal.h"
#include "khost/log.h"
#include "poller.h"
#include "vx_escape.h"

namespace kh {
namespace {

struct StoreAttr {
  Gendisk* disk;
  std::string path;
  AttrStoreFn store;
  void* ctx;
};

struct Registry {
  std::mutex mu;
  int fd = -1;
  int64_t watch = 0;
  std::map<int, StoreAttr> attrs;  // by inotify watch descriptor
  // Each disk's watch descriptors, so that removing one disk of thousands is not a walk of all.
  std::map<Gendisk*, std::vector<int>> by_disk;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives as long as the poller thread may call it
  return *r;
}

// The bytes written since the last store; the file is emptied for the next writer.
std::string take_written(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[kAttrBufSize];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0 && text.size() < kAttrBufSize)
    text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Emptied without opening it for writing, which would be noticed as another write.
  if (::truncate(path.c_str(), 0) != 0) {
    printk(KERN_WARNING, "blk: cannot empty %s (%d)", VX_ESC(path.c_str()), -errno);
  }
  return text;
}

void on_events() {
  Registry& r = registry();
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(r.fd, buf, sizeof(buf));
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      std::lock_guard<std::mutex> g(r.mu);
      auto it = r.attrs.find(ev->wd);
      if (it == r.attrs.end()) continue;
      if ((ev->mask & IN_IGNORED) != 0) {
        r.attrs.erase(it);
        continue;
      }
      if ((ev->mask & IN_CLOSE_WRITE) == 0) continue;
      const std::string text = take_written(it->second.path);
      it->second.store(it->second.disk, text.data(), text.size(), it->second.ctx);
    }
  }
}

// The inotify descriptor and its poller watch, made on first use (caller holds the lock).
int ensure_watching(Registry& r) {
  if (r.fd >= 0) return 0;
  r.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (r.fd < 0) return -errno;
  const int64_t id = Poller::get().watch(r.fd, on_events);
  if (id < 0) {
    ::close(r.fd);
    r.fd = -1;
    return static_cast<int>(id);
  }
  r.watch = id;
  return 0;
}

}  // namespace

int disk_device_attr_writable(Gendisk* disk, const char* name, AttrStoreFn store, void* ctx) {
  if (!disk || !name || !*name || std::strchr(name, '/') || !store) return -EINVAL;
  std::string dir;
  {
    std::lock_guard<std::mutex> g(disk->impl->attr_mu);
    dir = disk->impl->sysfs_dir;
  }
  if (dir.empty()) return -ENOENT;
  const std::string devdir = dir + "/device";
  (void)::mkdir(devdir.c_str(), 0755);
  const std::string path = devdir + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0200);
  if (fd < 0) return -errno;
  ::close(fd);
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  if (int rc = ensure_watching(r); rc != 0) return rc;
  const int wd = inotify_add_watch(r.fd, path.c_str(), IN_CLOSE_WRITE);
  if (wd < 0) return -errno;
  r.attrs[wd] = StoreAttr{disk, path, store, ctx};
  r.by_disk[disk].push_back(wd);
  return 0;
}

void disk_store_attrs_remove(Gendisk* disk) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto wds = r.by_disk.find(disk);
  if (wds == r.by_disk.end()) return;
  for (int wd : wds->second) {
    // A watch the kernel already dropped (its file went) may have left the table.
    auto it = r.attrs.find(wd);
    if (it == r.attrs.end() || it->second.disk != disk) continue;
    (void)inotify_rm_watch(r.fd, wd);
    r.attrs.erase(it);
  }
  r.by_disk.erase(wds);
}

}  // namespace kh

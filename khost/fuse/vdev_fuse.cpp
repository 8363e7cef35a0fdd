// <root>/vdev: every gendisk as a regular file served through FUSE. Reads and writes become
// requests on the disk's queue (direct I/O, no page cache in khost); opening the file opens the
// block device, so its "is open" count sees programs that hold the file. As on a block device,
// O_TRUNC at open changes nothing and truncate(2) fails with EINVAL. `losetup` on such a file
// gives a real block device. The files belong to khost's user (and, as a host's block devices, to
// group "disk" when khost runs as root) and the kernel judges every open by the mode they show
// (default_permissions), as it judges a block device node's.
#define FUSE_USE_VERSION 312
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <grp.h>
#include <linux/falloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fuse_wire.h"
#include "vdev_workers.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/log.h"
#include "khost/vdev.h"
#include "vx_root.h"
#include "vx_escape.h"

namespace kh {
namespace {

// Workers of the FUSE session (vdev_workers.cpp): a processor's worth, and two more that take the
// next requests while others write their replies, serve the files; up to 64 in all while requests
// are held. With more workers than requests, each request wakes a sleeping worker instead of being
// taken by one that has just replied: fio at QD32 ran at about 0.6 of the rate of 10 workers with
// 16 or more.
unsigned worker_count() {
  const unsigned cpus = std::thread::hardware_concurrency();
  return std::max(10u, cpus + 2);
}
constexpr unsigned kMostWorkers = 64;

// An open data file: the block device it holds open.
struct VFile {
  BlockDevice* bdev;
  uint32_t mode;
};

struct Server {
  std::mutex mu;  // start and stop
  struct fuse* fuse = nullptr;
  // The session while mounted, for a detach that must not wait for mu (a stop stuck on a
  // request); the first of stop and detach to take `unmounted` unmounts.
  std::atomic<struct fuse*> mounted{nullptr};
  std::atomic<bool> unmounted{false};
  std::thread loop;
  std::string mountpoint;
  std::mutex rmw_mu;  // read-modify-write of unaligned writes
  // Files still open. The kernel sends a release after close() returns, so files closed just
  // before the server stops may never see theirs, and none comes once the session has ended: the
  // end of the session gives their block devices back.
  std::mutex files_mu;
  std::unordered_set<VFile*> files;
};
Server& server() {
  static Server* s = new Server();
  return *s;
}

// Gives back the block device of every file still open. Only once no worker serves a request:
// a request in service uses its file's device.
void give_back_files() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.files_mu);
  for (VFile* f : s.files) {
    std::unique_ptr<VFile> own(f);
    blkdev_put(own->bdev, own->mode);
  }
  s.files.clear();
}

VFile* vfile(const fuse_file_info* fi) { return reinterpret_cast<VFile*>(fi->fh); }

// The disk a file name stands for, with a reference (put_disk), or nullptr.
Gendisk* disk_of(const char* path) {
  if (!path || path[0] != '/' || std::strchr(path + 1, '/')) return nullptr;
  const uint32_t dev = name_to_dev_t(path + 1);
  if (!dev || std::strchr(path + 1, ':')) return nullptr;
  Gendisk* g = get_gendisk(dev);
  if (g && (g->flags & GENHD_FL_NO_VDEV)) {
    put_disk(g);
    return nullptr;
  }
  return g;
}

uint32_t block_size(const BlockDevice* b) {
  const uint32_t lbs = b->bd_queue ? b->bd_queue->limits.logical_block_size : 512;
  return lbs ? lbs : 512;
}

// The directory belongs to khost's user and group, as its device nodes do: the kernel judges
// opens by these, so khost running as another user than root still opens its own files.
void owned(struct stat* st) {
  st->st_uid = ::geteuid();
  st->st_gid = ::getegid();
}

// The group of the data files: as a host's block devices, group "disk" when khost runs as root
// and the host has that group (root's own group would hand every LUN to whoever has gid 0);
// otherwise khost's group. Read once, when the files begin to be served.
std::atomic<gid_t> g_file_gid{0};

gid_t host_disk_group() {
  if (::geteuid() != 0) return ::getegid();
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  group grp{};
  group* found = nullptr;
  while (::getgrnam_r("disk", &grp, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found ? found->gr_gid : ::getegid();
}

// A data file's attributes, from its disk.
void disk_stat(Gendisk* g, struct stat* st) {
  st->st_mode = S_IFREG | (get_disk_ro(g) ? 0440 : 0660);
  st->st_nlink = 1;
  st->st_uid = ::geteuid();
  st->st_gid = g_file_gid.load(std::memory_order_relaxed);
  BlockDevice* b = bdget_disk(g, 0);
  const uint64_t bytes = b ? bdev_size_bytes(b) : 0;
  bdput(b);
  st->st_size = static_cast<off_t>(bytes);
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>(bytes >> 9);
  st->st_rdev = disk_devt(g);
}

// The session runs with nullpath_ok: calls on an open file (fstat here) come without a path
// and name the file by its handle, so reads and writes skip the name lookup and its lock.
int vdev_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  std::memset(st, 0, sizeof(*st));
  if (!path) {
    if (!fi || !vfile(fi)) return -EBADF;
    disk_stat(vfile(fi)->bdev->bd_disk, st);  // the open file holds its disk
    return 0;
  }
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    owned(st);
    return 0;
  }
  Gendisk* g = disk_of(path);
  if (!g) return -ENOENT;
  disk_stat(g, st);
  put_disk(g);
  return 0;
}

int vdev_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
  if (path && std::strcmp(path, "/") != 0) return -ENOTDIR;  // no path: the one directory
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  std::vector<std::array<char, 32>> names(disk_list(nullptr, 0) + 16);
  const size_t n =
      disk_list(reinterpret_cast<char(*)[32]>(names.data()), names.size());
  for (size_t i = 0; i < n && i < names.size(); ++i) {
    const std::string p = std::string("/") + names[i].data();
    Gendisk* g = disk_of(p.c_str());
    if (!g) continue;
    put_disk(g);
    fill(buf, names[i].data(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int vdev_open(const char* path, fuse_file_info* fi) {
  Gendisk* g = disk_of(path);
  if (!g) return -ENOENT;
  const uint32_t dev = disk_devt(g);
  put_disk(g);
  const int acc = fi->flags & O_ACCMODE;
  const uint32_t mode = acc == O_RDONLY ? uint32_t(FMODE_READ)
                        : acc == O_WRONLY ? uint32_t(FMODE_WRITE)
                                          : uint32_t(FMODE_READ | FMODE_WRITE);
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(dev, mode, nullptr, &err);
  if (!b) return err;
  auto f = std::make_unique<VFile>(VFile{b, mode});
  {
    Server& s = server();
    std::lock_guard<std::mutex> g(s.files_mu);
    s.files.insert(f.get());
  }
  fi->fh = reinterpret_cast<uint64_t>(f.release());
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int vdev_release(const char*, fuse_file_info* fi) {
  std::unique_ptr<VFile> f(vfile(fi));
  {
    Server& s = server();
    std::lock_guard<std::mutex> g(s.files_mu);
    s.files.erase(f.get());
  }
  blkdev_put(f->bdev, f->mode);
  return 0;
}

// Reads [off, off+len) of the disk, whatever the alignment.
int read_any(BlockDevice* b, char* buf, uint64_t off, size_t len) {
  const uint32_t lbs = block_size(b);
  if (off % lbs == 0 && len % lbs == 0) return blkdev_issue_rw(b, REQ_OP_READ, off >> 9, buf, len);
  const uint64_t start = off - off % lbs;
  const uint64_t end = (off + len + lbs - 1) / lbs * lbs;
  std::vector<char> bounce(end - start);
  int rc = blkdev_issue_rw(b, REQ_OP_READ, start >> 9, bounce.data(), bounce.size());
  if (rc == 0) std::memcpy(buf, bounce.data() + (off - start), len);
  return rc;
}

int vdev_read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  BlockDevice* b = vfile(fi)->bdev;
  const uint64_t total = bdev_size_bytes(b);
  if (off < 0) return -EINVAL;
  if (static_cast<uint64_t>(off) >= total) return 0;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(size, total - off));
  const int rc = read_any(b, buf, static_cast<uint64_t>(off), len);
  return rc == 0 ? static_cast<int>(len) : rc;
}

int vdev_write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  VFile* f = vfile(fi);
  if (!(f->mode & FMODE_WRITE)) return -EBADF;
  BlockDevice* b = f->bdev;
  const uint64_t total = bdev_size_bytes(b);
  if (off < 0) return -EINVAL;
  if (static_cast<uint64_t>(off) >= total) return -ENOSPC;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(size, total - off));
  const uint32_t lbs = block_size(b);
  const uint64_t o = static_cast<uint64_t>(off);
  int rc;
  if (o % lbs == 0 && len % lbs == 0) {
    rc = blkdev_issue_rw(b, REQ_OP_WRITE, o >> 9, const_cast<char*>(buf), len);
  } else {
    // Partial blocks: read them, change the bytes, write them back.
    std::lock_guard<std::mutex> g(server().rmw_mu);
    const uint64_t start = o - o % lbs;
    const uint64_t end = (o + len + lbs - 1) / lbs * lbs;
    std::vector<char> bounce(end - start);
    rc = blkdev_issue_rw(b, REQ_OP_READ, start >> 9, bounce.data(), bounce.size());
    if (rc == 0) {
      std::memcpy(bounce.data() + (o - start), buf, len);
      rc = blkdev_issue_rw(b, REQ_OP_WRITE, start >> 9, bounce.data(), bounce.size());
    }
  }
  return rc == 0 ? static_cast<int>(len) : rc;
}

int vdev_fsync(const char*, int, fuse_file_info* fi) {
  const int rc = blkdev_issue_flush(vfile(fi)->bdev);
  return rc == -EOPNOTSUPP ? 0 : rc;
}

int vdev_truncate(const char* path, off_t, fuse_file_info* fi) {
  if (!path) return fi ? -EINVAL : -ENOENT;  // ftruncate(2) on an open file
  Gendisk* g = disk_of(path);
  if (!g) return -ENOENT;
  put_disk(g);
  return -EINVAL;  // as truncate(2) on a block device: its size is the disk's
}

int vdev_fallocate(const char*, int mode, off_t off, off_t len, fuse_file_info* fi) {
  if (mode != (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE)) return -EOPNOTSUPP;
  VFile* f = vfile(fi);
  if (!(f->mode & FMODE_WRITE)) return -EBADF;
  const uint32_t lbs = block_size(f->bdev);
  if (off < 0 || len <= 0 || off % lbs || len % lbs) return -EINVAL;
  return blkdev_issue_discard(f->bdev, static_cast<uint64_t>(off) >> 9,
                              static_cast<uint64_t>(len) >> 9);
}

int vdev_create(const char*, mode_t, fuse_file_info*) { return -EACCES; }

void* vdev_init(fuse_conn_info* conn, fuse_config* cfg) {
  // New and removed disks show at once; data never stays in the kernel's page cache.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->nullpath_ok = 1;
  conn->max_write = 1u << 20;
  printk(KERN_INFO, "vdev: kernel FUSE 7.%u, parallel direct writes %s", fusewire::kernel_minor(),
         fusewire::parallel_direct_writes() ? "on" : "off");
  return nullptr;
}

const fuse_operations* operations() {
  static const fuse_operations ops = [] {
    fuse_operations o{};
    o.getattr = vdev_getattr;
    o.readdir = vdev_readdir;
    o.open = vdev_open;
    o.release = vdev_release;
    o.read = vdev_read;
    o.write = vdev_write;
    o.fsync = vdev_fsync;
    o.truncate = vdev_truncate;
    o.fallocate = vdev_fallocate;
    o.create = vdev_create;
    o.init = vdev_init;
    return o;
  }();
  return &ops;
}

}  // namespace

int vdev_serve_start() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.fuse) return 0;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    printk(KERN_WARNING, "vdev: /dev/fuse is not usable (%s); disks stay in-process",
           std::strerror(errno));
    return -ENODEV;
  }
  g_file_gid.store(host_disk_group(), std::memory_order_relaxed);
  s.mountpoint = vxroot::path("/vdev");
  ::mkdir(s.mountpoint.c_str(), 0755);
  struct stat st{};
  if (::stat(s.mountpoint.c_str(), &st) != 0 && errno == ENOTCONN) {
    // A mount left behind by a khost that ended without unmounting.
    ::umount2(s.mountpoint.c_str(), MNT_DETACH);
  }
  // Other users reach the files (allow_other) only as the mode getattr gives lets them: the
  // kernel then checks every open, access(2), truncate and attribute change against the file's
  // owner, group (supplementary groups too) and mode, and root passes as on any device node.
  // Without it no mode would be checked at all: each open would reach vdev_open unjudged.
  std::vector<std::string> words = {"khost-vdev", "-o",
                                    "fsname=khost-vdev,subtype=khost,default_permissions"};
  if (::geteuid() == 0) words.back() += ",allow_other";
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  struct fuse* f = fuse_new(&args, operations(), sizeof(fuse_operations), nullptr);
  fuse_opt_free_args(&args);
  if (!f) {
    printk(KERN_WARNING, "vdev: FUSE session not made; disks stay in-process");
    return -EIO;
  }
  if (fuse_mount(f, s.mountpoint.c_str()) != 0) {
    printk(KERN_WARNING, "vdev: cannot mount %s; disks stay in-process", VX_ESC(s.mountpoint.c_str()));
    fuse_destroy(f);
    return -EIO;
  }
  // The session's own /dev/fuse I/O, so that open replies can allow parallel direct writes.
  // Requests are then read with read(2) rather than spliced (measured no slower at 4 KiB).
  fuse_session* se = fuse_get_session(f);
  fusewire::reset();
  fuse_custom_io io{};
  io.read = &fusewire::read;
  io.writev = &fusewire::writev;
  if (fuse_session_custom_io(se, &io, fuse_session_fd(se)) != 0) {
    printk(KERN_WARNING, "vdev: own FUSE I/O not set; direct writes to one file run one at a time");
  }
  s.fuse = f;
  s.unmounted.store(false);
  s.mounted.store(f);
  s.loop = std::thread([f] {
    // The workers share the session's descriptor: a clone per worker measured no faster.
    vdevworkers::serve(fuse_get_session(f), worker_count(), kMostWorkers);
    // The session ended (a stop, or a detach that did not wait) and its last request is done:
    // the disks are no longer open through their files, so a driver may remove them, also while
    // the stop that detached the files waits for that driver to unload.
    give_back_files();
  });
  printk(KERN_INFO, "vdev: disks served as files under %s", VX_ESC(s.mountpoint.c_str()));
  return 0;
}

void vdev_internal_stop() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.fuse) return;
  fuse_exit(s.fuse);
  if (!s.unmounted.exchange(true)) fuse_unmount(s.fuse);  // wakes the loop's readers
  if (s.loop.joinable()) s.loop.join();
  s.mounted.store(nullptr);
  fuse_destroy(s.fuse);
  s.fuse = nullptr;
}

void vdev_serve_stop() { vdev_internal_stop(); }

void vdev_serve_detach() {
  Server& s = server();
  struct fuse* f = s.mounted.load();
  if (!f || s.unmounted.exchange(true)) return;
  // The mount goes at once (a lazy unmount), whatever requests are still being served.
  fuse_exit(f);
  fuse_unmount(f);
  printk(KERN_INFO, "vdev: %s unmounted", VX_ESC(s.mountpoint.c_str()));
}

bool vdev_serving() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  return s.fuse != nullptr;
}

}  // namespace kh

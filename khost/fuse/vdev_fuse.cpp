// <root>/vdev: every gendisk as a regular file served through FUSE (libfuse's low-level API: the
// root directory, inode 1, and one regular file per disk, whose inode carries the disk's number).
// Each file also has a FUSE mount of its own on its name (vdev_mounts.h): a kernel connection with
// its own allowance of background requests, as each block device has its own queue, so that one
// disk holding its requests never makes another's submitters wait; one session serves every
// connection (vdev_mux.h) on one pool of workers.
// Reads and writes become requests on the disk's queue (direct I/O, no page cache in khost),
// answered when the disk has answered, with no thread waiting meanwhile (vdev_io.cpp); opening the
// file opens the block device, so its "is open" count sees programs that hold the file. As on a
// block device, O_TRUNC at open changes nothing and truncate(2) fails with EINVAL. `losetup` on
// such a file gives a real block device. The files belong to khost's user (and, as a host's
// block devices, to group "disk" when khost runs as root) and the kernel judges every open by the
// mode they show (default_permissions), as it judges a block device node's. Names are looked up
// only to open or stat a file: requests on an open file name it by its handle.
#define FUSE_USE_VERSION 312
#include <errno.h>
#include <fcntl.h>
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuse_wire.h"
#include "vdev_io.h"
#include "vdev_mounts.h"
#include "vdev_mux.h"
#include "vdev_workers.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/log.h"
#include "khost/vdev.h"
#include "vx_root.h"
#include "vx_escape.h"

namespace kh {
namespace {

// Workers of the FUSE session (vdev_workers.cpp): a processor's worth, and two more that take the
// next requests while others write their replies. With more workers than requests, each request
// wakes a sleeping worker instead of being taken by one that has just replied: fio at QD32 ran at
// about 0.6 of the rate of 10 workers with 16 or more.
unsigned worker_count() {
  const unsigned cpus = std::thread::hardware_concurrency();
  return std::max(10u, cpus + 2);
}

// The most background requests the protocol lets a connection have (a 16-bit field): the
// folder's connection, which serves a file only until its own mount is there.
constexpr unsigned kMostBackground = 0xffff;
// A file's own connection: its queue in the kernel, as deep as a disk's. A submitter past it
// waits in the kernel for that disk alone.
constexpr unsigned kDiskQueue = 1024;
// The bytes the requests in service of one connection may hold in khost (their data): a disk
// queue's depth times its largest request bounds what a kernel pins, no more than this. Past it
// khost takes no more of that connection's requests until some have ended.
constexpr int64_t kMostHeldBytes = 256ll << 20;

// Figures a test may lower (0: the defaults above).
std::atomic<unsigned> g_background{0};
std::atomic<int64_t> g_held_bound{0};

unsigned folder_background() {
  const unsigned b = g_background.load();
  return b ? b : kMostBackground;
}
unsigned file_background() {
  const unsigned b = g_background.load();
  return b ? b : kDiskQueue;
}
int64_t held_bound() {
  const int64_t b = g_held_bound.load();
  return b ? b : kMostHeldBytes;
}

struct Server {
  std::mutex mu;      // start and stop
  std::mutex end_mu;  // the session's end (a stop or a detach); no request is waited for under it
  fuse_session* se = nullptr;  // written under both locks
  bool ended = false;          // under end_mu: exited, unmounted, the workers told
  std::atomic<uint32_t> ending{0};  // the workers' end, for vdevworkers::serve
  std::atomic<bool> serving{false};  // disks that come are mounted as files
  // The folder's reads and answers go through a descriptor of our own. libfuse closes its own at
  // the unmount, after which that number may name another file while answers to held requests
  // are still to come; ours stays (moved onto /dev/null when the session ends, so the connection
  // goes with libfuse's) until the session is destroyed and nothing can answer any more.
  std::atomic<int> fd{-1};
  vdevio::Queue* queue = nullptr;  // the folder's connection's
  std::thread loop;
  std::string mountpoint;
};
Server& server() {
  static Server* s = new Server();
  return *s;
}

ssize_t session_read(int fd, void* buf, size_t len, void* userdata) {
  Server& s = server();
  // Ended: as the kernel says when the mount has gone (a read of /dev/null would give 0).
  if (s.ending.load(std::memory_order_acquire) != 0) {
    errno = ENODEV;
    return -1;
  }
  return vdevmux::read(fd, buf, len, userdata);
}

// The folder's connection takes no more requests while its own are at their bound.
void hold_folder(void*, bool stop) {
  const int fd = server().fd.load();
  if (fd >= 0) vdevworkers::hold(fd, vdevmux::kFolder, stop);
}

constexpr fuse_ino_t kDiskIno = vdevmux::kDiskIno;

fuse_ino_t ino_of(uint32_t dev) { return kDiskIno | dev; }

Gendisk* served(Gendisk* g) {
  if (g && (g->flags & GENHD_FL_NO_VDEV)) {
    put_disk(g);
    return nullptr;
  }
  return g;
}

// The disk a file name stands for, with a reference (put_disk), or nullptr.
Gendisk* disk_named(const char* name) {
  if (!name || std::strchr(name, '/') || std::strchr(name, ':')) return nullptr;
  const uint32_t dev = name_to_dev_t(name);
  return dev ? served(get_gendisk(dev)) : nullptr;
}

// The disk of a file's inode, with a reference, or nullptr (the directory, a disk gone).
Gendisk* disk_of(fuse_ino_t ino) {
  if ((ino & ~0xffffffffull) != kDiskIno) return nullptr;
  return served(get_gendisk(static_cast<uint32_t>(ino)));
}

vdevio::VFile* vfile(const fuse_file_info* fi) { return reinterpret_cast<vdevio::VFile*>(fi->fh); }

// The directory belongs to khost's user and group, as its device nodes do: the kernel judges
// opens by these, so khost running as another user than root still opens its own files.
void dir_stat(struct stat* st) {
  st->st_ino = FUSE_ROOT_ID;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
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
  while (::getgrnam_r("disk", &grp, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found ? found->gr_gid : ::getegid();
}

// A data file's attributes, from its disk.
void disk_stat(Gendisk* g, struct stat* st) {
  st->st_ino = ino_of(disk_devt(g));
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

// Attributes of the directory, an open file (by its handle) or a disk's file. False: gone.
bool attributes(fuse_ino_t ino, fuse_file_info* fi, struct stat* st) {
  *st = {};
  if (ino == FUSE_ROOT_ID) {
    dir_stat(st);
    return true;
  }
  if (fi && vfile(fi)) {
    disk_stat(vdevio::file_bdev(vfile(fi))->bd_disk, st);  // the open file holds its disk
    return true;
  }
  Gendisk* g = disk_of(ino);
  if (!g) return false;
  disk_stat(g, st);
  put_disk(g);
  return true;
}

// New and removed disks show at once: neither names nor attributes are cached by the kernel
// (every timeout 0, no negative entries).
void vdev_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Gendisk* g = parent == FUSE_ROOT_ID ? disk_named(name) : nullptr;
  if (!g) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e{};
  e.ino = ino_of(disk_devt(g));
  disk_stat(g, &e.attr);
  put_disk(g);
  fuse_reply_entry(req, &e);
}

void vdev_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  struct stat st;
  if (!attributes(ino, fi, &st)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

// Nothing of a data file changes: truncate(2) fails as on a block device (its size is the
// disk's), and mode, owner and times have no routine.
void vdev_setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int to_set, fuse_file_info* fi) {
  struct stat st;
  const bool exists = attributes(ino, fi, &st);
  if (to_set & FUSE_SET_ATTR_SIZE) {
    fuse_reply_err(req, exists ? EINVAL : ENOENT);
    return;
  }
  constexpr int kChanges = FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID |
                           FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                           FUSE_SET_ATTR_MTIME_NOW;
  if (to_set & kChanges) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  if (!exists) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

void vdev_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::vector<std::array<char, 32>> names(disk_list(nullptr, 0) + 16);
  const size_t n =
      std::min(names.size(), disk_list(reinterpret_cast<char(*)[32]>(names.data()), names.size()));
  // Entry i (offset i + 1 names the next): ".", "..", then the disks served.
  std::vector<char> buf(size);
  size_t used = 0;
  off_t index = 0;
  const auto add = [&](const char* name, fuse_ino_t entry_ino, mode_t mode) {
    if (index++ < off) return true;
    struct stat st{};
    st.st_ino = entry_ino;
    st.st_mode = mode;
    const size_t len = fuse_add_direntry(req, buf.data() + used, size - used, name, &st, index);
    if (len > size - used) return false;
    used += len;
    return true;
  };
  bool room = add(".", FUSE_ROOT_ID, S_IFDIR) && add("..", FUSE_ROOT_ID, S_IFDIR);
  for (size_t i = 0; i < n && room; ++i) {
    Gendisk* g = disk_named(names[i].data());
    if (!g) continue;
    const fuse_ino_t disk_ino = ino_of(disk_devt(g));
    put_disk(g);
    room = add(names[i].data(), disk_ino, S_IFREG);
  }
  fuse_reply_buf(req, buf.data(), used);
}

void vdev_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Gendisk* g = disk_of(ino);
  if (!g) {
    fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENOENT);
    return;
  }
  const uint32_t dev = disk_devt(g);
  put_disk(g);
  const int acc = fi->flags & O_ACCMODE;
  const uint32_t mode = acc == O_RDONLY ? uint32_t(FMODE_READ)
                        : acc == O_WRONLY ? uint32_t(FMODE_WRITE)
                                          : uint32_t(FMODE_READ | FMODE_WRITE);
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(dev, mode, nullptr, &err);
  if (!b) {
    fuse_reply_err(req, -err);
    return;
  }
  vdevmux::Conn* c = vdevmux::conn(vdevmux::current());
  vdevio::VFile* f = vdevio::file_open(b, mode, c && c->queue ? c->queue : server().queue);
  fi->fh = reinterpret_cast<uint64_t>(f);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  // An open its caller gave up on (a signal) is never released by the kernel: released here.
  if (fuse_reply_open(req, fi) == -ENOENT) vdevio::file_release(f);
}

void vdev_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  vdevio::file_release(vfile(fi));
  fuse_reply_err(req, 0);
}

void vdev_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  vdevio::read(req, vfile(fi), size, off);
}

void vdev_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off,
                fuse_file_info* fi) {
  vdevio::write(req, vfile(fi), buf, size, off);
}

void vdev_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  vdevio::flush(req, vfile(fi));
}

void vdev_fallocate(fuse_req_t req, fuse_ino_t, int mode, off_t off, off_t len,
                    fuse_file_info* fi) {
  if (mode != (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE)) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  vdevio::discard(req, vfile(fi), off, len);
}

void vdev_create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
  fuse_reply_err(req, EACCES);
}

void vdev_init(void*, fuse_conn_info* conn) {
  conn->max_write = 1u << 20;
  // The kernel sends a connection's asynchronous direct reads and writes (libaio, io_uring) as
  // "background" requests, at most max_background of them to the server at once; while that many
  // are out, every further one waits, whatever its file. Requests a disk holds (no path works)
  // would then stop the asynchronous I/O of every other disk: allow the most the protocol has. A
  // mount by a process without CAP_SYS_ADMIN is cut to the fs.fuse.max_user_bgreq and
  // max_user_congthresh sysctls instead. Congestion only slows buffered writeback and readahead,
  // which these direct-I/O files never use.
  // Each file has a connection of its own once mounted (its allowance a disk's queue, kDiskQueue);
  // this one serves the files until then.
  conn->max_background = folder_background();
  conn->congestion_threshold = conn->max_background;
  printk(KERN_INFO,
         "vdev: kernel FUSE 7.%u, parallel direct writes %s, background requests up to %u on "
         "the folder and %u on each file",
         fusewire::kernel_minor(), fusewire::parallel_direct_writes() ? "on" : "off",
         conn->max_background, file_background());
}

const fuse_lowlevel_ops* operations() {
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.init = vdev_init;
    o.lookup = vdev_lookup;
    o.getattr = vdev_getattr;
    o.setattr = vdev_setattr;
    o.readdir = vdev_readdir;
    o.open = vdev_open;
    o.release = vdev_release;
    o.read = vdev_read;
    o.write = vdev_write;
    o.fsync = vdev_fsync;
    o.fallocate = vdev_fallocate;
    o.create = vdev_create;
    return o;
  }();
  return &ops;
}

// Ends the session (under end_mu): the workers stop taking requests, the folder's mount goes at
// once (a lazy unmount, which takes every file's mount with it) and each connection with its
// descriptor: programs with a file open get errors, and requests still being served end without
// an answer.
void end_session_locked(Server& s) {
  s.serving.store(false);
  fuse_session_exit(s.se);
  fuse_session_unmount(s.se);  // closes libfuse's descriptor; every file's mount goes with it
  // The folder's connection ends first: a file's mount still being made looks its name up in the
  // folder, which no worker answers any more, and holds the mounts' lock until that lookup fails.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup3(null, s.fd.load(), O_CLOEXEC);
    ::close(null);
  }
  vdevmounts::abort_all();
  s.ended = true;
  s.ending.store(1, std::memory_order_release);
  s.ending.notify_all();
}

}  // namespace

int vdev_serve_start() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.se) return 0;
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
  fuse_session* se = fuse_session_new(&args, operations(), sizeof(fuse_lowlevel_ops), nullptr);
  fuse_opt_free_args(&args);
  if (!se) {
    printk(KERN_WARNING, "vdev: FUSE session not made; disks stay in-process");
    return -EIO;
  }
  if (fuse_session_mount(se, s.mountpoint.c_str()) != 0) {
    printk(KERN_WARNING, "vdev: cannot mount %s; disks stay in-process", VX_ESC(s.mountpoint.c_str()));
    fuse_session_destroy(se);
    return -EIO;
  }
  // The session's own /dev/fuse I/O, on our descriptors, so that open replies can allow parallel
  // direct writes and one session serves every file's connection. Requests are then read with
  // read(2) rather than spliced (measured no slower at 4 KiB).
  const int own = ::fcntl(fuse_session_fd(se), F_DUPFD_CLOEXEC, 0);
  if (own >= 0) ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
  fuse_custom_io io{};
  io.read = session_read;
  io.writev = vdevmux::writev;
  vdevmux::reset();
  s.queue = vdevio::queue_new(held_bound(), hold_folder, nullptr);
  if (own < 0 || fuse_session_custom_io(se, &io, fuse_session_fd(se)) != 0 ||
      vdevworkers::open() != 0 || vdevmux::add(own, 0, 0, s.queue, 0) != int(vdevmux::kFolder) ||
      vdevworkers::watch(own, vdevmux::kFolder) != 0) {
    printk(KERN_WARNING, "vdev: FUSE session I/O not set up; disks stay in-process");
    if (own >= 0) ::close(own);
    vdevmux::reset();
    vdevio::queue_retire(s.queue);
    s.queue = nullptr;
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    return -EIO;
  }
  fusewire::reset();
  vdevio::start();
  s.fd.store(own);
  s.ending.store(0);
  {
    std::lock_guard<std::mutex> e(s.end_mu);
    s.se = se;
    s.ended = false;
  }
  s.loop = std::thread([se] {
    // The workers share the session's descriptor: a clone per worker measured no faster.
    vdevworkers::serve(se, worker_count(), &server().ending);
    // The session ended (a stop, a detach, or the kernel's end): no release comes any more, so
    // the files still open are released; each gives its disk's open back once the last request
    // it was serving has ended, so that a driver may then remove the disk, also while the stop
    // that detached the files waits for that driver to unload.
    vdevio::files_give_back(nullptr);
  });
  // Each disk's file gets its own mount: those there now, and those that come (vdev_disk_added).
  vdevmounts::Setup setup;
  setup.folder = s.mountpoint;
  setup.options = words.back();
  setup.background = static_cast<uint16_t>(file_background());
  setup.held_bound = held_bound();
  vdevmounts::start(setup);
  s.serving.store(true);
  std::vector<std::array<char, 32>> names(disk_list(nullptr, 0) + 16);
  const size_t n =
      std::min(names.size(), disk_list(reinterpret_cast<char(*)[32]>(names.data()), names.size()));
  for (size_t i = 0; i < n; ++i) {
    if (Gendisk* g = disk_named(names[i].data())) {
      vdevmounts::add(disk_devt(g), names[i].data());
      put_disk(g);
    }
  }
  vdevmounts::settle(60000);
  printk(KERN_INFO, "vdev: disks served as files under %s", VX_ESC(s.mountpoint.c_str()));
  return 0;
}

void vdev_internal_stop() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.se) return;
  {
    std::lock_guard<std::mutex> e(s.end_mu);
    if (!s.ended) end_session_locked(s);
  }
  if (s.loop.joinable()) s.loop.join();
  // Requests a disk still holds are answered no more: their session goes now, and they end later
  // without an answer.
  vdevio::drop_answers(nullptr);
  vdevmounts::stop();
  {
    std::lock_guard<std::mutex> e(s.end_mu);
    fuse_session_destroy(s.se);
    s.se = nullptr;
  }
  vdevmux::retire(vdevmux::kFolder);
  vdevmux::release(vdevmux::kFolder);
  vdevmux::reset();
  ::close(s.fd.exchange(-1));
  vdevio::queue_retire(s.queue);
  s.queue = nullptr;
}

void vdev_serve_stop() { vdev_internal_stop(); }

void vdev_serve_detach() {
  Server& s = server();
  std::lock_guard<std::mutex> e(s.end_mu);
  if (!s.se || s.ended) return;
  // The mount goes at once (a lazy unmount), whatever requests are still being served.
  end_session_locked(s);
  printk(KERN_INFO, "vdev: %s unmounted", VX_ESC(s.mountpoint.c_str()));
}

bool vdev_serving() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  return s.se != nullptr;
}

size_t vdev_requests_in_service() { return vdevio::in_service(); }

void vdev_disk_added(Gendisk* disk) {
  if (!server().serving.load() || (disk->flags & GENHD_FL_NO_VDEV)) return;
  vdevmounts::add(disk_devt(disk), disk->disk_name);
}

void vdev_disk_removed(Gendisk* disk) {
  if (!server().serving.load()) return;
  vdevmounts::remove(disk_devt(disk));
}

void vdev_set_limits(unsigned background, size_t held_bytes) {
  g_background.store(std::min(background, kMostBackground));
  g_held_bound.store(static_cast<int64_t>(held_bytes));
}

}  // namespace kh

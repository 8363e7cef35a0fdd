// Gendisks and block devices: block majors, the registry of added disks by number and name,
// opens with their modes and exclusive holders, capacity and read-only state, generic devices.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "blk_internal.h"
#include "internal.h"
#include "khost/blk_events.h"
#include "khost/chrdev.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/uaccess.h"
#include "vx_escape.h"

// Defaults for builds without the module loader: opens then hold no module.
__attribute__((weak)) int kh_internal_module_hold(const void*, std::string* owner) {
  // An empty owner tells blkdev_get_by_dev and blkdev_put that no module is held, so they skip the
  // matching unhold.
  owner->clear();
  return 0;
}
__attribute__((weak)) void kh_internal_module_unhold(const std::string&) {}

namespace kh {
namespace {

struct Majors {
  std::mutex mu;
  std::map<uint32_t, std::pair<std::string, int>> by_major;  // name, registrations
};
Majors& majors() {
  static Majors* m = new Majors();
  return *m;
}

// Both maps name the same disks and change together under mu. They hold plain pointers without a
// reference, so del_gendisk has to run before the last put_disk of an added disk.
struct Registry {
  std::mutex mu;
  std::map<uint32_t, Gendisk*> by_dev;
  std::map<std::string, Gendisk*> by_name;
};
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// A disk name becomes a file name under /dev, /sys/block and /vdev: it must stay one component.
bool valid_disk_name(const char* name) {
  // The bounded length also catches a name that fills the whole array without a terminator: n then
  // equals the array size and is refused.
  size_t n = strnlen(name, sizeof(Gendisk::disk_name));
  if (n == 0 || n >= sizeof(Gendisk::disk_name)) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '/' || static_cast<unsigned char>(name[i]) < 0x20) return false;
  return true;
}

// Accepts only decimal digits in [s, end); an empty range, a sign or a space fails, and *out is
// written only on success.
bool parse_u32(const char* s, const char* end, uint32_t* out) {
  if (s == end) return false;
  uint64_t v = 0;
  for (const char* p = s; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint64_t(*p - '0');
    // Checked after each digit, so v never grows far enough to wrap its 64 bits; 4294967295 passes
    // and 4294967296 is refused.
    if (v > 0xffffffffu) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// ---- Majors ----
int register_blkdev(uint32_t major, const char* name) {
  if (!name || !*name || major >= 4096) return -EINVAL;
  Majors& m = majors();
  std::lock_guard<std::mutex> g(m.mu);
  // Major 0 asks for a free number, which then takes the same path as a fixed one; the caller
  // learns it from the return value.
  if (major == 0) {
    int dyn = proc_devices_alloc_major(DevKind::kBlock);
    if (dyn < 0) return dyn;
    major = static_cast<uint32_t>(dyn);
  }
  auto it = m.by_major.find(major);
  if (it != m.by_major.end()) {
    // The same name may register a major again, which only raises the count; a different name is
    // turned away. Two registrations therefore need two calls of unregister_blkdev before the
    // major is given back.
    if (it->second.first != name) return -EBUSY;
    ++it->second.second;
    return static_cast<int>(major);
  }
  // Recorded in the map only after this succeeds, so a failure leaves no entry behind.
  int rc = proc_devices_add(DevKind::kBlock, major, name);
  if (rc != 0) return rc;
  m.by_major[major] = {name, 1};
  return static_cast<int>(major);
}

void unregister_blkdev(uint32_t major, const char* name) {
  Majors& m = majors();
  std::lock_guard<std::mutex> g(m.mu);
  auto it = m.by_major.find(major);
  if (it == m.by_major.end() || !name || it->second.first != name) return;
  if (--it->second.second == 0) {
    m.by_major.erase(it);
    proc_devices_remove(DevKind::kBlock, major);
  }
}

// ---- Devices ----
int device_set_attr(Device* dev, const char* name, const char* value) {
  for (int i = 0; i < dev->nr_attrs; ++i) {
    if (std::strncmp(dev->attrs[i].name, name, sizeof(dev->attrs[i].name)) == 0) {
      std::snprintf(dev->attrs[i].value, sizeof(dev->attrs[i].value), "%s", value);
      return 0;
    }
  }
  // Reached only for a new name, so a full table refuses additions while existing attributes can
  // still be changed.
  if (dev->nr_attrs >= static_cast<int>(sizeof(dev->attrs) / sizeof(dev->attrs[0])))
    return -ENOSPC;
  Device::Attr& a = dev->attrs[dev->nr_attrs++];
  std::snprintf(a.name, sizeof(a.name), "%s", name);
  std::snprintf(a.value, sizeof(a.value), "%s", value);
  return 0;
}

// The result points into the device's own table, so a later device_set_attr of the same name
// changes the text behind it. Null means the attribute is not set.
const char* device_get_attr(const Device* dev, const char* name) {
  for (int i = 0; i < dev->nr_attrs; ++i)
    if (std::strncmp(dev->attrs[i].name, name, sizeof(dev->attrs[i].name)) == 0)
      return dev->attrs[i].value;
  return nullptr;
}

// ---- Gendisks ----
Gendisk* alloc_disk_node(int minors, int /*numa_node*/) {
  if (minors < 1 || minors > 256) return nullptr;
  auto disk = std::make_unique<Gendisk>();
  // The zeroing must come before the fields are set. Impl is constructed separately with new, so
  // its atomics and locks are not touched by it.
  std::memset(static_cast<void*>(disk.get()), 0, sizeof(Gendisk));
  disk->minors = minors;
  disk->dev.class_name = "block";
  disk->impl = new Gendisk::Impl();
  disk->impl->bdev.bd_disk = disk.get();
  return disk.release();
}

Gendisk* alloc_disk(int minors) { return alloc_disk_node(minors, -1); }

// The caller must already hold a reference or, as get_gendisk does, the registry lock while the
// disk is listed; otherwise the count could already have reached zero.
void disk_get(Gendisk* disk) { disk->impl->refs.fetch_add(1, std::memory_order_relaxed); }

void put_disk(Gendisk* disk) {
  if (!disk) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference and
  // the disk goes away now.
  if (disk->impl->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (disk->impl->held_queue) queue_put(disk->impl->held_queue);
  std::unique_ptr<Gendisk::Impl> impl(disk->impl);
  std::unique_ptr<Gendisk> owned(disk);
}

uint32_t disk_devt(const Gendisk* disk) { return MKDEV(disk->major, disk->first_minor); }

// Registers the disk under the lock first and then builds what is visible outside: the sysfs
// directory, device nodes, the "add" event and the data file. The disk's name, numbers, queue and
// capacity should be set before the call, since they are read here.
int add_disk(Gendisk* disk) {
  if (!disk || !valid_disk_name(disk->disk_name)) return -EINVAL;
  const uint32_t devt = disk_devt(disk);
  Gendisk::Impl* di = disk->impl;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    // del_gendisk leaves the added flag set, so a disk that was added and deleted gets -EBUSY here
    // too; adding again takes a newly allocated disk.
    if (di->added) return -EBUSY;
    // Number and name are both checked before either map is written, so a clash leaves no
    // half-registered disk.
    if (r.by_dev.count(devt) || r.by_name.count(disk->disk_name)) return -EEXIST;
    r.by_dev[devt] = disk;
    r.by_name[disk->disk_name] = disk;
    di->added = true;
    di->deleted = false;
  }
  std::snprintf(disk->dev.name, sizeof(disk->dev.name), "%s", disk->disk_name);
  di->bdev.bd_dev = devt;
  di->bdev.bd_queue = disk->queue;
  // Capacity is in 512-byte sectors and bdev_size in bytes: 2048 sectors become 1048576. They are
  // separate values, and bd_set_size later changes only the second.
  di->bdev_size.store(get_capacity(disk) << 9);
  // This reference lasts until the final put_disk, so the queue stays valid for as long as
  // somebody holds the disk.
  if (disk->queue && !di->held_queue) {
    queue_get(disk->queue);
    di->held_queue = disk->queue;
  }
  // From here on the disk is registered, so a missing sysfs directory or device node is only
  // logged and the call still returns 0.
  if (int rc = disk_sysfs_add(disk); rc != 0)
    printk(KERN_WARNING, "blk: %s: sysfs directory not written (%d)", VX_ESC(disk->disk_name), rc);
  if (!(disk->flags & GENHD_FL_NO_NODE)) {
    if (int rc = disk_node_start(disk); rc != 0)
      printk(KERN_WARNING, "blk: %s: no device node (%d)", VX_ESC(disk->disk_name), rc);
    sg_node_start(disk);
  }
  disk_event("add", disk);
  vdev_disk_added(disk);
  return 0;
}

void del_gendisk(Gendisk* disk) {
  if (!disk) return;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    // Tested and set under the lock, so of several callers just one runs the teardown below. The
    // caller's own reference is not dropped here; put_disk remains its job.
    if (!disk->impl->added || disk->impl->deleted) return;
    // The registry entries go first: new opens by number then fail with -ENXIO while the rest is
    // torn down, and openers already in keep the disk alive through their references.
    r.by_dev.erase(disk_devt(disk));
    r.by_name.erase(disk->disk_name);
    disk->impl->deleted = true;
  }
  vdev_disk_removed(disk);
  disk_node_stop(disk);
  disk_sysfs_remove(disk);
  disk_event("remove", disk);
  kh_internal_note_teardown();
}

const BlkIntegrity* blk_get_integrity(const Gendisk* disk) {
  // The acquire pairs with the release store in blk_integrity_register, so a reader that sees the
  // flag set also sees the profile copied before it.
  if (!disk || !disk->impl || !disk->impl->has_integrity.load(std::memory_order_acquire)) return nullptr;
  return &disk->impl->integrity;
}

void blk_integrity_register(Gendisk* disk, const BlkIntegrity* profile) {
  if (!disk || !disk->impl || !profile) return;
  std::lock_guard<SpinLock> guard(disk->impl->integrity_lock);
  disk->impl->integrity = *profile;
  // Forces a terminator, since the name in the caller's profile may fill its array.
  disk->impl->integrity.name[sizeof(profile->name) - 1] = '\0';
  disk->impl->has_integrity.store(true, std::memory_order_release);
}

void blk_integrity_unregister(Gendisk* disk) {
  if (!disk || !disk->impl) return;
  std::lock_guard<SpinLock> guard(disk->impl->integrity_lock);
  disk->impl->has_integrity.store(false, std::memory_order_release);
}

namespace {

// A change of an added disk that a host would announce.
bool announced(const Gendisk* disk) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  return disk->impl->added && !disk->impl->deleted;
}

}  // namespace

void set_capacity(Gendisk* disk, uint64_t sectors) {
  const uint64_t was = disk->impl->capacity.exchange(sectors, std::memory_order_acq_rel);
  disk_refresh_attrs(disk);
  // Announces only a real change, and only between add_disk and del_gendisk; the attributes above
  // are refreshed on every call.
  if (was != sectors && announced(disk)) disk_event("change", disk);
}

uint64_t get_capacity(const Gendisk* disk) {
  return disk->impl->capacity.load(std::memory_order_acquire);
}

void set_disk_ro(Gendisk* disk, bool ro) {
  // Existing opens are not affected: the flag is tested in blkdev_get_by_dev, when a device is
  // opened for writing.
  const bool was = disk->impl->ro.exchange(ro);
  disk_refresh_attrs(disk);
  if (was != ro && announced(disk)) disk_event("change", disk);
}

bool get_disk_ro(const Gendisk* disk) { return disk->impl->ro.load(); }

int disk_open_count(const Gendisk* disk) { return disk->impl->opens.load(); }

Gendisk* get_gendisk(uint32_t dev) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.by_dev.find(dev);
  if (it == r.by_dev.end()) return nullptr;
  // Taken while the registry lock is still held, so del_gendisk and a final put_disk cannot free
  // the disk between lookup and reference. The caller gives it back with put_disk.
  disk_get(it->second);
  return it->second;
}

size_t disk_list(char (*names)[32], size_t max) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  size_t n = 0;
  for (auto& [dev, disk] : r.by_dev) {
    // Counting goes on past max, so the result is the number of disks and not of names written:
    // with 5 disks and max 3, three names are filled in and 5 is returned. The order is by device
    // number.
    if (n < max) std::snprintf(names[n], 32, "%s", disk->disk_name);
    ++n;
  }
  return n;
}

// ---- Block devices ----
BlockDevice* blkdev_get_by_dev(uint32_t dev, uint32_t mode, void* holder, int* err) {
  auto fail = [&](int e) -> BlockDevice* {
    if (err) *err = e;
    return nullptr;
  };
  // A null holder is how "nobody" is recorded, so an exclusive open without one could not be told
  // from a free device.
  if ((mode & FMODE_EXCL) && !holder) return fail(-EINVAL);
  Gendisk* disk = get_gendisk(dev);
  if (!disk) return fail(-ENXIO);
  Gendisk::Impl* di = disk->impl;
  std::string owner;
  // The module is held before its open operation is called, so that its code stays loaded. This
  // hold and the disk reference both last until blkdev_put.
  if (kh_internal_module_hold(disk->fops, &owner) != 0) {
    put_disk(disk);
    return fail(-ENXIO);
  }
  int rc = 0;
  {
    // Makes the checks, the driver's open and the bookkeeping one step. The driver's open and
    // release run with this mutex held, so they must not open or put the same disk themselves.
    std::lock_guard<std::mutex> g(di->open_mu);
    // The current holder may open exclusively again and any other holder gets -EBUSY; opens
    // without FMODE_EXCL are not blocked by it. Refusals come before the driver's open, so the
    // driver sees no open that it would need to undo.
    if ((mode & FMODE_EXCL) && di->excl_holder && di->excl_holder != holder)
      rc = -EBUSY;
    else if ((mode & FMODE_WRITE) && di->ro.load())
      rc = -EROFS;
    else if (disk->fops && disk->fops->open)
      rc = disk->fops->open(&di->bdev, mode);
    if (rc == 0) {
      di->module_owner = owner;
      di->opens.fetch_add(1);
      if (mode & FMODE_EXCL) {
        di->excl_holder = holder;
        di->bdev.bd_holder = holder;
        // Counts the holder's exclusive opens: after two of them the first blkdev_put leaves 1 and
        // the claim stands, and the second clears it.
        ++di->excl_count;
      }
    }
  }
  if (rc != 0) {
    if (!owner.empty()) kh_internal_module_unhold(owner);
    put_disk(disk);
    return fail(rc);
  }
  if (err) *err = 0;
  return &di->bdev;
}

void blkdev_put(BlockDevice* bdev, uint32_t mode) {
  if (!bdev) return;
  Gendisk* disk = bdev->bd_disk;
  Gendisk::Impl* di = disk->impl;
  const BlockDeviceOps* fops = disk->fops;
  std::string owner;
  {
    std::lock_guard<std::mutex> g(di->open_mu);
    // Copied out under the lock because the module may be let go only after its release operation
    // has returned, and put_disk comes last because it may free the disk.
    owner = di->module_owner;
    di->opens.fetch_sub(1);
    // The mode must be the one used for the open: without FMODE_EXCL here an exclusive claim would
    // stay in place and keep other holders out.
    if ((mode & FMODE_EXCL) && di->excl_count > 0 && --di->excl_count == 0) {
      di->excl_holder = nullptr;
      di->bdev.bd_holder = nullptr;
    }
    if (fops && fops->release) fops->release(disk, mode);
  }
  if (!owner.empty()) kh_internal_module_unhold(owner);
  put_disk(disk);
}

int blkdev_ioctl(BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg) {
  Gendisk* disk = bdev->bd_disk;
  // The generic size queries every block device answers itself.
  constexpr unsigned int kBlkRoGet = 0x125e, kBlkGetSize = 0x1260, kBlkSszGet = 0x1268,
                         kBlkPbszGet = 0x127b, kBlkGetSize64 = 0x80081272;
  // A device without a queue reports 512 bytes for both block sizes.
  const uint32_t lbs = bdev->bd_queue ? bdev->bd_queue->limits.logical_block_size : 512;
  const uint32_t pbs = bdev->bd_queue ? bdev->bd_queue->limits.physical_block_size : 512;
  auto put = [&](const void* v, size_t n) {
    // copy_to_user returns the bytes it could not copy, so even a partly written answer ends as
    // -EFAULT.
    return copy_to_user(arg, v, n) == 0 ? 0 : -EFAULT;
  };
  switch (cmd) {
    case kBlkRoGet: {
      int ro = get_disk_ro(disk) ? 1 : 0;
      return put(&ro, sizeof(ro));
    }
    case kBlkGetSize: {
      // Derived from the block device's size in bytes and not from the disk's capacity, so it
      // follows bd_set_size; 1048576 bytes give 2048 sectors.
      unsigned long s = bdev_size_bytes(bdev) >> 9;
      return put(&s, sizeof(s));
    }
    case kBlkSszGet: {
      int s = static_cast<int>(lbs);
      return put(&s, sizeof(s));
    }
    case kBlkPbszGet: {
      unsigned int s = pbs;
      return put(&s, sizeof(s));
    }
    case kBlkGetSize64: {
      uint64_t s = bdev_size_bytes(bdev);
      return put(&s, sizeof(s));
    }
    default:
      break;
  }
  if (!disk->fops || !disk->fops->ioctl) return -ENOTTY;
  return disk->fops->ioctl(bdev, mode, cmd, arg);
}

uint64_t bdev_size_bytes(const BlockDevice* bdev) { return bdev->bd_disk->impl->bdev_size.load(); }

void bd_set_size(BlockDevice* bdev, uint64_t bytes) {
  if (bdev) bdev->bd_disk->impl->bdev_size.store(bytes);
}

BlockDevice* bdget_disk(Gendisk* disk, int partno) {
  // Only partition 0, the whole disk, exists here. The result carries a disk reference for bdput
  // to return, but unlike blkdev_get_by_dev it counts no open and holds no module.
  if (!disk || partno != 0) return nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    if (!disk->impl->added || disk->impl->deleted) return nullptr;
  }
  disk_get(disk);
  return &disk->impl->bdev;
}

void bdput(BlockDevice* bdev) {
  if (bdev) put_disk(bdev->bd_disk);
}

uint32_t name_to_dev_t(const char* name) {
  if (!name || !*name) return 0;
  if (std::strncmp(name, "/dev/", 5) == 0) name += 5;
  // A name with a colon is read as numbers only: "8:16" gives MKDEV(8, 16) whether or not such a
  // disk is registered. Other names, with or without "/dev/", must belong to an added disk, and 0
  // means not found.
  if (const char* colon = std::strchr(name, ':')) {
    uint32_t ma, mi;
    if (!parse_u32(name, colon, &ma) || !parse_u32(colon + 1, name + std::strlen(name), &mi))
      return 0;
    // Both numbers must fit their fields, otherwise a large minor would spill into the major's
    // bits and name another device.
    if (ma >= 4096 || mi >= (1u << MINORBITS)) return 0;
    return MKDEV(ma, mi);
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? 0 : disk_devt(it->second);
}

int lookup_bdev(const char* path, uint32_t* dev) {
  if (!path || std::strncmp(path, "/dev/", 5) != 0) return -ENOTBLK;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  // The whole rest of the path must equal a registered disk name; the file system is not
  // consulted, so symbolic links under /dev are not followed.
  auto it = r.by_name.find(path + 5);
  if (it == r.by_name.end()) return -ENOENT;
  if (dev) *dev = disk_devt(it->second);
  return 0;
}

void blk_stop_all() {
  disk_nodes_stop_all();
  vdev_internal_stop();
}

}  // namespace kh

// Block devices: majors, devices found and opened by number, gendisks with their sysfs attribute
// files, /dev nodes and FUSE-served data files. Request queues are in blk_mq.h.
//
// A gendisk is made by its driver (alloc_disk, fill name/major/minors/fops/queue/capacity,
// add_disk) and removed with del_gendisk + put_disk. Adding it registers its whole-disk device
// number, writes <root>/sys/block/<name>/{dev,size,ro,...}, serves <root>/dev/<name> (a khost
// socket whose open, release and ioctl reach fops) and, when FUSE serving runs, shows it as the
// file <root>/vdev/<name>.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kh {

// ---- Block status: the result of a request (numbering of the 4.18 kernel) ----
using blk_status_t = uint8_t;
enum : blk_status_t {
  BLK_STS_OK = 0,
  BLK_STS_NOTSUPP = 1,
  BLK_STS_TIMEOUT = 2,
  BLK_STS_NOSPC = 3,
  BLK_STS_TRANSPORT = 4,
  BLK_STS_TARGET = 5,
  BLK_STS_NEXUS = 6,
  BLK_STS_MEDIUM = 7,
  BLK_STS_PROTECTION = 8,
  BLK_STS_RESOURCE = 9,
  BLK_STS_IOERR = 10,
  BLK_STS_DM_REQUEUE = 11,
  BLK_STS_AGAIN = 12,
  BLK_STS_DEV_RESOURCE = 13,
};
const char* blk_status_name(blk_status_t s);  // "ok", "transport", ... ("unknown" otherwise)
int blk_status_to_errno(blk_status_t s);      // 0, -EOPNOTSUPP, -ETIMEDOUT, -ENOLINK, -EIO ...

// ---- Block majors, listed in the block section of <root>/proc/devices ----
constexpr uint32_t BLOCK_EXT_MAJOR = 259;  // "blkext": NVMe namespaces and extended minors
constexpr uint32_t SCSI_DISK0_MAJOR = 8;   // "sd"

// major 0 picks a free dynamic major. Returns the major, or -EBUSY / -EINVAL. Registering a
// major that is already registered under the same name returns it again (shared majors).
int register_blkdev(uint32_t major, const char* name);
void unregister_blkdev(uint32_t major, const char* name);

// ---- Devices (the generic device model a gendisk and its parent belong to) ----
struct Device;

// A read-only sysfs attribute. show fills buf (kAttrBufSize bytes) and returns the byte count
// (the file then holds exactly those bytes) or a negative errno.
constexpr size_t kAttrBufSize = 4096;
struct DeviceAttribute {
  const char* name;
  uint16_t mode;  // 0444 for read-only
  ssize_t (*show)(Device* dev, const DeviceAttribute* attr, char* buf);
};
// A group of attributes: null-terminated list; is_visible may hide one (0) or give its mode.
struct AttributeGroup {
  const char* name;  // subdirectory, or nullptr for the device's own directory
  const DeviceAttribute* const* attrs;
  uint16_t (*is_visible)(Device* dev, const DeviceAttribute* attr, int index);
};

// A device: a name, what it belongs to (class and bus names are what drivers test to recognise
// an NVMe controller or a SCSI device), a parent, and plain text attributes that khost writes
// under <root>/sys/block/<disk>/device/ for the disks below it.
struct Device {
  char name[32];         // "nvme0", "2:0:1:3", "nvme0n1"
  const char* class_name;  // "nvme", "block", or nullptr
  const char* bus_name;    // "scsi" or nullptr
  Device* parent;
  void* driver_data;
  // Plain attributes of a parent device (vendor, model, rev, serial, state ...).
  struct Attr {
    char name[24];
    char value[96];
  } attrs[12];
  int nr_attrs;
};
// Sets (or adds) a plain attribute of a device. Returns 0 or -ENOSPC.
int device_set_attr(Device* dev, const char* name, const char* value);
// The value of a plain attribute, or nullptr.
const char* device_get_attr(const Device* dev, const char* name);

// ---- Gendisks and block devices ----
struct Gendisk;
struct BlockDevice;
struct RequestQueue;

// Open modes (as the kernel numbers them).
enum : uint32_t {
  FMODE_READ = 0x1,
  FMODE_WRITE = 0x2,
  FMODE_NDELAY = 0x40,
  FMODE_EXCL = 0x80,
};

struct BlockDeviceOps {
  // May refuse with -errno; runs for each open of the disk (in-process, node or FUSE file).
  int (*open)(BlockDevice* bdev, uint32_t mode);
  void (*release)(Gendisk* disk, uint32_t mode);
  // Block ioctls from the /dev node (after the uid 0 check) or in-process callers.
  int (*ioctl)(BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg);
};

enum : uint32_t {
  GENHD_FL_EXT_DEVT = 0x40,  // accepted for completeness; every disk may use any minor
  GENHD_FL_NO_NODE = 0x1000,  // khost: no /dev node for this disk (large simulated SANs)
  GENHD_FL_NO_VDEV = 0x2000,  // khost: not served as <root>/vdev/<name>
};

struct Gendisk {
  uint32_t major;
  uint32_t first_minor;
  int minors;
  char disk_name[32];
  const BlockDeviceOps* fops;
  RequestQueue* queue;
  void* private_data;
  uint32_t flags;
  Device dev;  // class "block"; dev.parent is the parent device (NVMe controller, SCSI device)
  struct Impl;
  Impl* impl;  // khost's own state (capacity, opens, registration)
};

// A gendisk with room for `minors` minors (1 to 256), zero-filled. nullptr on no memory.
Gendisk* alloc_disk(int minors);
Gendisk* alloc_disk_node(int minors, int numa_node);
// Registers the disk (its whole-disk number must be free: -EEXIST otherwise), writes its sysfs
// directory and starts its node and data file. Returns 0 or -errno.
int add_disk(Gendisk* disk);
// Unregisters the disk: new opens fail with -ENXIO, the node and the data file go away, the sysfs
// directory is removed. Opens still held keep the disk alive until they are closed.
void del_gendisk(Gendisk* disk);
// Drops the driver's reference; the disk is freed once nothing holds it.
void put_disk(Gendisk* disk);

inline Gendisk* dev_to_disk(Device* d);
inline Device* disk_to_dev(Gendisk* disk) { return &disk->dev; }

void set_capacity(Gendisk* disk, uint64_t sectors);  // rewrites the "size" attribute file
uint64_t get_capacity(const Gendisk* disk);
void set_disk_ro(Gendisk* disk, bool ro);
bool get_disk_ro(const Gendisk* disk);
uint32_t disk_devt(const Gendisk* disk);  // MKDEV(major, first_minor)
// Opens of the disk now held (in-process, node and FUSE file opens).
int disk_open_count(const Gendisk* disk);

// Protection information (data integrity) profile of a disk: the tuple its device keeps with each
// protection interval. The disk's driver registers it (a stacking driver copies the profile of
// the disk below); it stays registered while the disk lives, so a profile read once may be kept.
struct BlkIntegrity {
  char name[32];         // such as "T10-DIF-TYPE1-CRC"
  uint8_t tuple_size;    // bytes of protection information per interval
  uint8_t interval_exp;  // log2 of the protection interval in bytes
  uint8_t tag_size;      // bytes of the application tag the owner may use
};
// The disk's profile, or nullptr when it has none. Callable from atomic sections.
const BlkIntegrity* blk_get_integrity(const Gendisk* disk);
// Copies the profile into the disk (replacing one it had); unregister removes it.
void blk_integrity_register(Gendisk* disk, const BlkIntegrity* profile);
void blk_integrity_unregister(Gendisk* disk);

// Attribute groups in the disk's sysfs directory (<root>/sys/block/<name>/[group name/]).
// The files hold what show returned when the group was created; disk_refresh_attrs writes them
// again (after the values changed). Returns 0 or -errno (-EEXIST for a file already there).
int sysfs_create_group(Gendisk* disk, const AttributeGroup* grp);
void sysfs_remove_group(Gendisk* disk, const AttributeGroup* grp);
void disk_refresh_attrs(Gendisk* disk);
// A writable attribute in the disk's device/ directory (<root>/sys/block/<name>/device/<name>),
// as a host's "rescan" of a SCSI disk or "rescan_controller" of an NVMe namespace: programs open
// the file and write to it; each time a writer closes it, store(disk, bytes written, ctx) runs on
// khost's poller thread (so it must not block for long) and the file is emptied again. Made after
// add_disk; it goes with the disk's sysfs directory, and store never runs after del_gendisk has
// returned. Returns 0 or -errno.
using AttrStoreFn = void (*)(Gendisk* disk, const char* data, size_t len, void* ctx);
int disk_device_attr_writable(Gendisk* disk, const char* name, AttrStoreFn store, void* ctx);

// Runs the show routine of a disk attribute in-process. Returns the byte count or -errno
// (-ENOENT when no group of the disk has that attribute).
ssize_t disk_attr_read(Gendisk* disk, const char* name, char* buf, size_t size);

// Block devices: the opened whole disk.
struct BlockDevice {
  uint32_t bd_dev;
  Gendisk* bd_disk;
  RequestQueue* bd_queue;
  void* bd_holder;  // the exclusive holder, or nullptr
};

// Opens the disk whose whole-disk number is dev. FMODE_EXCL needs a holder: a second exclusive
// open by another holder gives -EBUSY (the same holder may open exclusively again). FMODE_WRITE
// on a read-only disk gives -EROFS. -ENXIO when no disk has that number (or it is being deleted).
// Otherwise the disk's fops->open result. The same BlockDevice is returned to every opener.
BlockDevice* blkdev_get_by_dev(uint32_t dev, uint32_t mode, void* holder, int* err);
// Closes one open made with `mode` (the same mode, including FMODE_EXCL).
void blkdev_put(BlockDevice* bdev, uint32_t mode);
// Runs the disk's ioctl routine in-process (no uid check). -ENOTTY without one.
int blkdev_ioctl(BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg);
// The block device's size in bytes: what BLKGETSIZE64 and BLKGETSIZE answer and the size of the
// disk's data file. add_disk sets it from the capacity; after that only bd_set_size changes it
// (a later set_capacity changes the gendisk alone, as in the kernel).
uint64_t bdev_size_bytes(const BlockDevice* bdev);
void bd_set_size(BlockDevice* bdev, uint64_t bytes);
// The whole-disk block device of an added disk (partno 0), holding a reference on the disk that
// bdput drops; nullptr when the disk is not added or for any other partno. Not an open.
BlockDevice* bdget_disk(Gendisk* disk, int partno);
void bdput(BlockDevice* bdev);

// Device numbers from names: "major:minor", a disk name ("nvme0n1", "sdb") or "/dev/<disk>".
// Returns 0 when the name is unknown or malformed, as the kernel's boot-time conversion does.
uint32_t name_to_dev_t(const char* name);
// "/dev/<disk>" of an added disk, as a path lookup does. 0 or -ENOENT / -ENOTBLK.
int lookup_bdev(const char* path, uint32_t* dev);
// The added disk with that whole-disk number (a reference the caller drops with put_disk).
Gendisk* get_gendisk(uint32_t dev);
// Names of the added disks, in order of their numbers.
size_t disk_list(char (*names)[32], size_t max);

// ---- Data files of the disks under <root>/vdev (FUSE) ----
// Mounts <root>/vdev and serves every disk added (before or after) as a regular file; reads and
// writes become requests on the disk's queue, opens count as opens of the disk. Without
// /dev/fuse, or when mounting fails, it logs why and returns -errno; the disks work in-process.
// Where a real block device is wanted (mkfs, LVM): `losetup --direct-io=on -f --show
// <root>/vdev/<name>` (as root) gives a loop device backed by the file.
int vdev_serve_start();
void vdev_serve_stop();
bool vdev_serving();

// Stops every gendisk node and the FUSE mount (host shutdown).
void blk_stop_all();

// ---- implementation detail of dev_to_disk ----
inline Gendisk* dev_to_disk(Device* d) {
  if (!d || !d->class_name || d->class_name[0] != 'b') return nullptr;  // "block"
  return reinterpret_cast<Gendisk*>(reinterpret_cast<char*>(d) - offsetof(Gendisk, dev));
}

}  // namespace kh

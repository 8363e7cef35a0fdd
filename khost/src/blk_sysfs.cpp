// The sysfs directory of a disk under the root: <root>/sys/block/<name>/ with dev, size, ro,
// range, the disk's own plain attributes, the parent's attributes in device/, the attribute
// groups of the driver, and the links /sys/class/block/<name> and /sys/dev/block/<major>:<minor>.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "blk_internal.h"
#include "khost/chrdev.h"
#include "khost/log.h"
#include "khost/tree_removal.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace kh {
namespace {

// Written beside the file and renamed over it: a reader never sees half a value, and a
// read-only file can be replaced without write permission on it.
int write_file(const std::string& path, const void* data, size_t len, mode_t mode) {
  // The temporary name is fixed for each path, so two writers of one file would collide. The
  // callers here prevent that by holding the disk's attr_mu.
  const std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  const char* p = static_cast<const char*>(data);
  int rc = 0;
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as -EIO instead of looping forever.
    if (n <= 0) {
      rc = n < 0 ? -errno : -EIO;
      break;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  // The final mode is set through the descriptor because the mode given to open is cut by the
  // umask, while fchmod's is not.
  if (rc == 0 && ::fchmod(fd, mode) != 0) rc = -errno;
  ::close(fd);
  if (rc == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) rc = -errno;
  // On failure the file under the real name keeps its earlier content, and only the temporary one
  // is removed.
  if (rc != 0) ::unlink(tmp.c_str());
  return rc;
}

int write_text(const std::string& path, const std::string& text) {
  return write_file(path, text.data(), text.size(), 0444);
}

// Major 8 and first minor 16 give "8:16" and a newline.
std::string dev_text(const Gendisk* disk) {
  return std::to_string(disk->major) + ":" + std::to_string(disk->first_minor) + "\n";
}

// Writes the files of one group (caller holds attr_mu).
void write_group(Gendisk* disk, const AttributeGroup* grp) {
  const std::string& base = disk->impl->sysfs_dir;
  if (base.empty()) return;
  std::string dir = grp->name ? base + "/" + grp->name : base;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // One buffer per thread keeps it off the stack, and threads writing different disks, which hold
  // different locks, do not share it.
  static thread_local char buf[kAttrBufSize];
  for (int i = 0; grp->attrs && grp->attrs[i]; ++i) {
    const DeviceAttribute* a = grp->attrs[i];
    // The group's is_visible, when set, decides the mode in place of the attribute's own, and 0
    // means that no file is written.
    uint16_t mode = grp->is_visible ? grp->is_visible(&disk->dev, a, i) : a->mode;
    if (mode == 0) continue;
    // An attribute without a show routine, or one whose show fails, still gets a file, but an
    // empty one.
    ssize_t n = a->show ? a->show(&disk->dev, a, buf) : 0;
    if (n < 0) n = 0;
    if (n > static_cast<ssize_t>(kAttrBufSize)) n = kAttrBufSize;
    int rc = write_file(dir + "/" + a->name, buf, static_cast<size_t>(n), mode & 0777);
    if (rc != 0)
      printk(KERN_WARNING, "blk: %s: cannot write attribute %s (%d)", VX_ESC(disk->disk_name),
             a->name, rc);
  }
}

void write_parent(Gendisk* disk) {
  const Device* parent = disk->dev.parent;
  // Checked before the directory is created, so a parent without attributes causes no device/
  // directory here.
  if (!parent || parent->nr_attrs == 0) return;
  std::string dir = disk->impl->sysfs_dir + "/device";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int i = 0; i < parent->nr_attrs; ++i)
    write_text(dir + "/" + parent->attrs[i].name, std::string(parent->attrs[i].value) + "\n");
}

// Holds the values that can change while the disk exists, such as size and read-only state, so
// disk_refresh_attrs calls it again.
void write_standard(Gendisk* disk) {
  const std::string& dir = disk->impl->sysfs_dir;
  write_text(dir + "/dev", dev_text(disk));
  write_text(dir + "/size", std::to_string(get_capacity(disk)) + "\n");
  write_text(dir + "/ro", std::string(get_disk_ro(disk) ? "1" : "0") + "\n");
  write_text(dir + "/range", std::to_string(disk->minors) + "\n");
  write_text(dir + "/removable", "0\n");
}

// The disk's own plain attributes (an NVMe namespace's nsid and wwid): set before add_disk and
// kept, so written once, not at every refresh.
void write_own(Gendisk* disk) {
  const std::string& dir = disk->impl->sysfs_dir;
  for (int i = 0; i < disk->dev.nr_attrs; ++i)
    write_text(dir + "/" + disk->dev.attrs[i].name, std::string(disk->dev.attrs[i].value) + "\n");
}

// Replaces whatever link had the name, since symlink fails on an existing one. A failure is only
// logged, so a disk can be added without its links.
void make_link(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
  ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0)
    printk(KERN_WARNING, "blk: cannot link %s (%d)", VX_ESC(link.c_str()), -errno);
}

std::string class_link(const Gendisk* disk) {
  return vxroot::path(std::string("/sys/class/block/") + disk->disk_name);
}
std::string dev_link(const Gendisk* disk) {
  return vxroot::path("/sys/dev/block/" + std::to_string(disk->major) + ":" +
                      std::to_string(disk->first_minor));
}

}  // namespace

std::string disk_sysfs_dir(const Gendisk* disk) {
  return vxroot::path(std::string("/sys/block/") + disk->disk_name);
}

int disk_sysfs_add(Gendisk* disk) {
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  std::string dir = disk_sysfs_dir(disk);
  // An empty sysfs_dir means "not in sysfs" to the other functions, so an empty path cannot be
  // accepted here.
  if (dir.empty()) return -EINVAL;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return -ec.value();
  // Set before the writers run, as they build their paths from it.
  disk->impl->sysfs_dir = dir;
  write_standard(disk);
  write_own(disk);
  write_parent(disk);
  // Groups registered before the disk had a directory were only recorded by sysfs_create_group;
  // their files are made now.
  for (const AttributeGroup* grp : disk->impl->groups) write_group(disk, grp);
  // Both links lie two levels below sys, in class/block and dev/block, so the same relative target
  // leads from either to sys/block/<name>.
  make_link(std::string("../../block/") + disk->disk_name, class_link(disk));
  make_link(std::string("../../block/") + disk->disk_name, dev_link(disk));
  return 0;
}

void disk_sysfs_remove(Gendisk* disk) {
  // Must come before attr_mu is taken. A store routine runs under the store registry's lock and
  // may refresh attributes, which takes attr_mu; taking the two locks here in the opposite order
  // could deadlock.
  disk_store_attrs_remove(disk);
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  if (disk->impl->sysfs_dir.empty()) return;
  remove_tree(disk->impl->sysfs_dir);
  ::unlink(class_link(disk).c_str());
  ::unlink(dev_link(disk).c_str());
  // From here on refreshes return early and new groups are only recorded, until the disk is added
  // again.
  disk->impl->sysfs_dir.clear();
}

int sysfs_create_group(Gendisk* disk, const AttributeGroup* grp) {
  if (!disk || !grp) return -EINVAL;
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  // Groups are compared by address, so two separate tables with equal content both count as new.
  for (const AttributeGroup* have : disk->impl->groups)
    if (have == grp) return -EEXIST;
  // Recorded even if the disk has no directory yet; write_group then returns at once and
  // disk_sysfs_add writes the files later.
  disk->impl->groups.push_back(grp);
  write_group(disk, grp);
  return 0;
}

void sysfs_remove_group(Gendisk* disk, const AttributeGroup* grp) {
  if (!disk || !grp) return;
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  auto& v = disk->impl->groups;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it != grp) continue;
    v.erase(it);
    const std::string& base = disk->impl->sysfs_dir;
    if (!base.empty()) {
      std::string dir = grp->name ? base + "/" + grp->name : base;
      for (int i = 0; grp->attrs && grp->attrs[i]; ++i)
        ::unlink((dir + "/" + grp->attrs[i]->name).c_str());
      // A named group had a directory of its own, and rmdir removes it only if nothing else is
      // left inside. An unnamed group's files lie in the disk's directory, which must stay.
      if (grp->name) ::rmdir(dir.c_str());
    }
    return;
  }
}

void disk_refresh_attrs(Gendisk* disk) {
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  if (disk->impl->sysfs_dir.empty()) return;
  write_standard(disk);
  write_parent(disk);
  for (const AttributeGroup* grp : disk->impl->groups) write_group(disk, grp);
}

// Asks the show routine directly instead of reading the file, so the value is current and is
// available even before the disk is in sysfs.
ssize_t disk_attr_read(Gendisk* disk, const char* name, char* buf, size_t size) {
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  for (const AttributeGroup* grp : disk->impl->groups) {
    for (int i = 0; grp->attrs && grp->attrs[i]; ++i) {
      const DeviceAttribute* a = grp->attrs[i];
      // The group's name plays no part: the first attribute with this name and a show routine
      // answers, in the order the groups were registered.
      if (std::strcmp(a->name, name) != 0 || !a->show) continue;
      char tmp[kAttrBufSize];
      ssize_t n = a->show(&disk->dev, a, tmp);
      if (n < 0) return n;
      // A longer value is cut to the caller's size without an error: 10 bytes shown into a buffer
      // of 4 return 4.
      size_t c = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
      std::memcpy(buf, tmp, c);
      return static_cast<ssize_t>(c);
    }
  }
  return -ENOENT;
}

}  // namespace kh

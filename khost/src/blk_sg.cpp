// SCSI generic nodes: every disk whose parent is a SCSI device gets /dev/sg<N> (the lowest free
// number) answering SG_IO as the disk does, and the link device/generic -> scsi_generic/sg<N> in
// its sysfs directory, as a host's sg driver provides them beside sd.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

#include "blk_internal.h"
#include "khost/context.h"
#include "khost/log.h"
#include "khost/scsi.h"
#include "node_server.h"
#include "vx_escape.h"

namespace kh {
namespace {

// Gives SCSI disks a second device node that passes SG_IO through to the disk. Starting a node
// takes a number from a set guarded by a mutex, serves the node and stores server, number and name
// in the disk's impl. An open finds the block device by device number and wraps it in a file
// object, whose release puts that block device back. Stopping ends the server first and then frees
// the number, so start and stop must be paired for each disk.
class SgFile : public NodeFile {
 public:
  SgFile(BlockDevice* bdev, uint32_t mode) : bdev_(bdev), mode_(mode) {}
  long ioctl(uint32_t cmd, uint64_t arg) override {
    if (cmd != SG_IO) return -ENOTTY;
    if (current().uid != 0) return -EACCES;
    return blkdev_ioctl(bdev_, mode_, cmd, static_cast<unsigned long>(arg));
  }
  void release() override { blkdev_put(bdev_, mode_); }

 private:
  BlockDevice* bdev_;
  uint32_t mode_;
};

struct SgNumbers {
  std::mutex mu;
  std::set<int> used;
};
SgNumbers& numbers() {
  static SgNumbers* n = new SgNumbers();
  return *n;
}

int take_number() {
  SgNumbers& n = numbers();
  std::lock_guard<std::mutex> g(n.mu);
  // With 0, 1 and 3 in use the search ends at 2, so a gap left by a removed disk is filled first.
  int i = 0;
  while (n.used.count(i)) ++i;
  n.used.insert(i);
  return i;
}

void give_number(int i) {
  SgNumbers& n = numbers();
  std::lock_guard<std::mutex> g(n.mu);
  n.used.erase(i);
}

void destroy_server(NodeServer* s) { std::unique_ptr<NodeServer> owned(s); }

}  // namespace

void sg_node_start(Gendisk* disk) {
  if (!to_scsi_device(disk->dev.parent)) return;
  const int number = take_number();
  const std::string name = "sg" + std::to_string(number);
  // The open callback captures the number, not the disk pointer, so each open looks the block
  // device up anew.
  const uint32_t devt = disk_devt(disk);
  auto server = std::make_unique<NodeServer>(name, [devt](const Peer&, std::unique_ptr<NodeFile>* out) {
    BlockDevice* bdev = nullptr;
    uint32_t mode = 0;
    if (int rc = disk_node_open_bdev(devt, &bdev, &mode); rc != 0) return rc;
    *out = std::make_unique<SgFile>(bdev, mode);
    return 0;
  });
  if (int rc = server->start("/dev/" + name); rc != 0) {
    printk(KERN_WARNING, "blk: %s: no SCSI generic node (%d)", VX_ESC(disk->disk_name), rc);
    // The disk's impl has not been touched yet, so returning the number undoes the start
    // completely.
    give_number(number);
    return;
  }
  disk->impl->sg_number = number;
  disk->impl->sg_name = name;
  // The impl takes ownership of the server, with destroy_server as the deleter.
  disk->impl->sg_node = {server.release(), destroy_server};
  std::lock_guard<std::mutex> g(disk->impl->attr_mu);
  // Without a sysfs directory the node still works; only the link is left out.
  if (disk->impl->sysfs_dir.empty()) return;
  const std::string dir = disk->impl->sysfs_dir + "/device";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string link = dir + "/generic";
  ::unlink(link.c_str());
  if (::symlink(("scsi_generic/" + name).c_str(), link.c_str()) != 0)
    printk(KERN_WARNING, "blk: %s: cannot link %s (%d)", VX_ESC(disk->disk_name), VX_ESC(link.c_str()),
           -errno);
}

void sg_node_stop(Gendisk* disk) {
  // Covers a disk without a SCSI parent, a failed start and a repeated stop.
  if (!disk->impl->sg_node) return;
  disk->impl->sg_node->stop();
  disk->impl->sg_node.reset();
  // Freed only after the server has stopped, so a new disk cannot take the name while the old node
  // is still served.
  give_number(disk->impl->sg_number);
  disk->impl->sg_number = -1;
}

std::string disk_sg_name(const Gendisk* disk) { return disk->impl->sg_name; }

}  // namespace kh

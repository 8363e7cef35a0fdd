// The /dev/<name> node of a gendisk: a khost device socket whose open, release and ioctl reach
// the disk's operations. The disk's own ioctls (SG_IO, NVMe pass-through, vendor codes) are
// administrative and refused to callers other than uid 0; the generic size queries are not.
#include <cerrno>
#include <set>

#include "blk_internal.h"
#include "khost/context.h"
#include "khost/log.h"
#include "node_server.h"

namespace kh {
namespace {

class DiskFile : public NodeFile {
 public:
  DiskFile(BlockDevice* bdev, uint32_t mode) : bdev_(bdev), mode_(mode) {}
  long ioctl(uint32_t cmd, uint64_t arg) override {
    if (!generic(cmd) && current().uid != 0) return -EACCES;
    return blkdev_ioctl(bdev_, mode_, cmd, static_cast<unsigned long>(arg));
  }
  void release() override { blkdev_put(bdev_, mode_); }

 private:
  static bool generic(uint32_t cmd) {
    return cmd == 0x125e || cmd == 0x1260 || cmd == 0x1268 || cmd == 0x127b || cmd == 0x80081272;
  }
  BlockDevice* bdev_;
  uint32_t mode_;
};

struct Nodes {
  std::mutex mu;
  std::set<Gendisk*> live;
};
Nodes& nodes() {
  static Nodes* n = new Nodes();
  return *n;
}

void destroy_server(NodeServer* s) { std::unique_ptr<NodeServer> owned(s); }

}  // namespace

int disk_node_open_bdev(uint32_t devt, BlockDevice** bdev, uint32_t* mode) {
  int err = 0;
  Gendisk* d = get_gendisk(devt);
  if (!d) return -ENXIO;
  *mode = get_disk_ro(d) ? uint32_t(FMODE_READ) : uint32_t(FMODE_READ | FMODE_WRITE);
  put_disk(d);
  *bdev = blkdev_get_by_dev(devt, *mode, nullptr, &err);
  return *bdev ? 0 : err;
}

int disk_node_start(Gendisk* disk) {
  const uint32_t devt = disk_devt(disk);
  auto server = std::make_unique<NodeServer>(
      disk->disk_name, [devt](const Peer&, std::unique_ptr<NodeFile>* out) {
        BlockDevice* bdev = nullptr;
        uint32_t mode = 0;
        if (int rc = disk_node_open_bdev(devt, &bdev, &mode); rc != 0) return rc;
        *out = std::make_unique<DiskFile>(bdev, mode);
        return 0;
      });
  int rc = server->start(std::string("/dev/") + disk->disk_name);
  if (rc != 0) return rc;
  disk->impl->node = {server.release(), destroy_server};
  std::lock_guard<std::mutex> g(nodes().mu);
  nodes().live.insert(disk);
  return 0;
}

void disk_node_stop(Gendisk* disk) {
  {
    std::lock_guard<std::mutex> g(nodes().mu);
    if (!nodes().live.erase(disk)) return;
  }
  // Stopping closes every open file of the node; their releases close the block device.
  sg_node_stop(disk);
  if (disk->impl->node) disk->impl->node->stop();
  disk->impl->node.reset();
}

void disk_nodes_stop_all() {
  std::set<Gendisk*> all;
  {
    std::lock_guard<std::mutex> g(nodes().mu);
    all = nodes().live;
  }
  for (Gendisk* d : all) disk_node_stop(d);
}

}  // namespace kh

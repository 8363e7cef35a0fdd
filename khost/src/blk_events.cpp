// Disk events and their listeners: the block layer raises add, remove and change; listeners are
// called in order under one lock, which also makes registering and listing the disks one step.
#include "khost/blk_events.h"

#include <map>
#include <memory>
#include <mutex>

#include "blk_internal.h"

namespace kh {
namespace {

// Keeps a table of callbacks and hands them a copied description of a disk with each event.
// disk_listen adds a callback and can list the present disks, disk_event describes the disk once
// and calls the table, and disk_unlisten removes an entry. The three share one mutex that stays
// held during the callbacks, so a listener must not call back into them.
struct Listeners {
  std::mutex mu;
  uint64_t next_id = 1;
  std::map<uint64_t, DiskListener> by_id;
};

Listeners& listeners() {
  static Listeners* l = new Listeners();
  return *l;
}

std::vector<std::pair<std::string, std::string>> plain_attrs(const Device& d) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < d.nr_attrs; ++i) out.emplace_back(d.attrs[i].name, d.attrs[i].value);
  return out;
}

}  // namespace

DiskInfo disk_info(const Gendisk* disk) {
  DiskInfo info;
  info.name = disk->disk_name;
  info.major = disk->major;
  info.minor = disk->first_minor;
  info.capacity = get_capacity(disk);
  info.ro = get_disk_ro(disk);
  info.attrs = plain_attrs(disk->dev);
  if (const Device* p = disk->dev.parent) {
    info.parent = p->name;
    info.parent_kind = p->class_name ? p->class_name : (p->bus_name ? p->bus_name : "");
    info.parent_attrs = plain_attrs(*p);
  }
  info.generic = disk_sg_name(disk);
  return info;
}

uint64_t disk_listen(DiskListener fn, std::vector<DiskInfo>* current) {
  Listeners& l = listeners();
  std::lock_guard<std::mutex> g(l.mu);
  if (current) {
    current->clear();
    size_t room = 256;
    auto names = std::make_unique<char[][32]>(room);
    size_t n = disk_list(names.get(), room);
    // A result above room means the array was too small: 300 disks give a second try with room for
    // 364. The loop's second bound covers a list that grew again in between.
    if (n > room) {
      room = n + 64;
      names = std::make_unique<char[][32]>(room);
      n = disk_list(names.get(), room);
    }
    for (size_t i = 0; i < n && i < room; ++i) {
      uint32_t dev = name_to_dev_t(names[i]);
      Gendisk* disk = dev ? get_gendisk(dev) : nullptr;
      // A name can stop resolving between the listing and this lookup, so it is skipped.
      if (!disk) continue;
      current->push_back(disk_info(disk));
      put_disk(disk);
    }
  }
  const uint64_t id = l.next_id++;
  l.by_id[id] = std::move(fn);
  return id;
}

void disk_unlisten(uint64_t id) {
  Listeners& l = listeners();
  // Waits for a running disk_event, so after the return fn is not called again.
  std::lock_guard<std::mutex> g(l.mu);
  l.by_id.erase(id);
}

void disk_event(const char* action, const Gendisk* disk) {
  Listeners& l = listeners();
  std::lock_guard<std::mutex> g(l.mu);
  if (l.by_id.empty()) return;
  const DiskInfo info = disk_info(disk);
  for (auto& [id, fn] : l.by_id) fn(action, info);
}

}  // namespace kh

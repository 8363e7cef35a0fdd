// Disk events: what a host's uevents tell about whole disks. add_disk raises "add" once the disk
// is registered with its sysfs directory, del_gendisk "remove", and a change of capacity or of
// the read-only state of an added disk "change". Listeners get a description of the disk taken
// while it is valid; they run on the thread that changed the disk and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "khost/blk.h"

namespace kh {

struct DiskInfo {
  std::string name;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t capacity = 0;  // 512-byte sectors
  bool ro = false;
  std::vector<std::pair<std::string, std::string>> attrs;  // the disk's own plain attributes
  // The parent device: kind "nvme" (controller), "scsi" (SCSI device) or "" for a disk without
  // one (the base module's virtual disks).
  std::string parent;
  std::string parent_kind;
  std::vector<std::pair<std::string, std::string>> parent_attrs;
  std::string generic;  // the SCSI generic node ("sg3") of a disk below a SCSI device
};

DiskInfo disk_info(const Gendisk* disk);

using DiskListener = std::function<void(const char* action, const DiskInfo& disk)>;
// Registers a listener and, at the same moment, describes the disks added now (in order of their
// numbers) into *current when given, so that no event falls between the list and the listener. A
// disk added or removed meanwhile may show in both. Returns the listener's id.
uint64_t disk_listen(DiskListener fn, std::vector<DiskInfo>* current);
// After it returns the listener is not called again.
void disk_unlisten(uint64_t id);

// Raised by the block layer.
void disk_event(const char* action, const Gendisk* disk);

}  // namespace kh

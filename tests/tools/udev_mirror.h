// Test tooling: khost's block devices mirrored into a umockdev test bed, so that programs running
// under the umockdev preload see them through libudev as a host's udev would show them, and get
// add, remove and change uevents as khost's devices come, go and change.
//   NVMe namespace nvmeXnY: /sys/devices/virtual/nvme-fabrics/ctl/nvmeX/nvmeXnY (controller of
//     subsystem "nvme" with the model and the other attributes khost gives it; the namespace a
//     block disk with khost's MAJOR and MINOR, "nsid", "wwid" and the property ID_WWN)
//   SCSI disk sdX: hostH / targetH:C:T / H:C:T:L (vendor, model, wwid, ..., an empty "delete") / sdX,
//     with the class devices hostH/scsi_host/hostH (an empty "scan"), H:C:T:L/scsi_disk/H:C:T:L
//     and H:C:T:L/scsi_generic/sgN with the link H:C:T:L/generic
//   a disk without parent (the base module's virtual disks): /sys/devices/virtual/block/<name>
// The descriptions are those of khost's control command "disks". A SCSI disk's SCSI device goes
// with the disk (khost has one without the other never), its host and target stay.
#pragma once

#include <sys/inotify.h>
#include <umockdev.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace udevmirror {

class Mirror {
 public:
    // The test bed is not owned; it must be used under the umockdev preload.
    explicit Mirror(UMockdevTestbed *tb) : tb_(tb) {}

    // One disk of the "disks" list (uevent false) or of an event (uevent true). The test bed
    // sends the add uevent of every device it adds, before any listener exists for the list.
    void Add(const nlohmann::json &disk, bool uevent);
    void Remove(const nlohmann::json &disk, bool uevent);
    void Change(const nlohmann::json &disk, bool uevent);
    // {"event": "add"|"remove"|"change", "disk": {...}}: false for anything else.
    bool Apply(const nlohmann::json &event);

    // The sys path of a mirrored disk, or "".
    std::string SysPath(const std::string &name) const;
    size_t Disks() const { return disks_.size(); }

    // The attributes through which the host acts on its SCSI devices: a SCSI device's "delete"
    // and a SCSI host's "scan". Given an inotify descriptor (before any disk is added), the
    // mirror watches each of those files it makes for the end of a write.
    void WatchWrites(int inotifyFd) { inotify_ = inotifyFd; }
    struct Write {
        std::string attr;    // "delete" or "scan"
        std::string device;  // the SCSI device "H:C:T:L", or the host's number
        std::string text;    // what was written
    };
    // The write that an event of that descriptor reports, with the file emptied for the next
    // one; false for any other event (an empty file, the end of a watch).
    bool TakeWrite(const inotify_event &event, Write *out);

 private:
    std::string Root() const;
    std::string AddDevice(const std::string &subsystem, const std::string &name,
                          const std::string &parent, const nlohmann::json &attrs,
                          const nlohmann::json &props);
    void SetAttrs(const std::string &path, const nlohmann::json &attrs);
    std::string Parent(const nlohmann::json &disk);
    std::string ScsiParent(const std::string &hctl, const nlohmann::json &attrs);
    void SetGeneric(const std::string &device, const std::string &sg);
    void RemoveScsiDevice(const std::string &hctl);
    void Watch(const std::string &path, const std::string &attr, const std::string &device);

    struct Disk {
        std::string path;
        std::string dev;
        std::string scsi;  // its SCSI device "H:C:T:L", "" for none
    };
    struct Watched {
        std::string file;  // full path in the test bed's directory
        std::string attr;
        std::string device;
    };
    UMockdevTestbed *tb_;
    std::map<std::string, Disk> disks_;           // by disk name
    std::map<std::string, std::string> parents_;  // sys path by parent name
    int inotify_ = -1;
    std::map<int, Watched> watched_;  // by watch descriptor
};

// The control socket of khost under root, following "disks": the connected descriptor with the
// first reply in *list (and what was read beyond it in *pending), or -1 with *err.
int FollowDisks(const std::string &root, nlohmann::json *list, std::string *pending,
                std::string *err);
// The next line of a following connection; false at its end.
bool ReadEvent(int fd, std::string &pending, nlohmann::json *event);
// One request to khost's control socket under root on a connection of its own: its reply, or
// false with *err.
bool Request(const std::string &root, const nlohmann::json &req, nlohmann::json *reply, std::string *err);

}  // namespace udevmirror

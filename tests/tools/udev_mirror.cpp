// khost's block devices in a umockdev test bed, and the following "disks" connection to khost.
#include "udev_mirror.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "umockdev_preload.h"

namespace udevmirror {
namespace {

using nlohmann::json;

// Turns a JSON object into name and text pairs for the test bed. A string goes in without its
// quotes, other values as JSON text, so the number 512 gives "512".
std::vector<std::pair<std::string, std::string>> Pairs(const json &obj)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        out.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    }
    return out;
}

// What sysfs shows of the disk itself: number, size, read-only state and its own attributes.
json DiskAttrs(const json &disk)
{
    // The disk's own attributes go in first, so the values set below win over one of the same
    // name.
    json a = disk.value("attrs", json::object());
    a["dev"] = disk.value("dev", "");
    a["size"] = std::to_string(disk.value("capacity", uint64_t{0}));
    a["ro"] = disk.value("ro", false) ? "1" : "0";
    a["removable"] = "0";
    return a;
}

json DiskProps(const json &disk)
{
    json p = {{"DEVTYPE", "disk"},
              {"MAJOR", std::to_string(disk.value("major", 0u))},
              {"MINOR", std::to_string(disk.value("minor", 0u))},
              {"DEVNAME", "/dev/" + disk.value("name", std::string())}};
    // What the persistent-storage rules make of an NVMe namespace's identifier.
    const json attrs = disk.value("attrs", json::object());
    // Set only when the disk has a wwid, so a disk without one gets no empty ID_WWN.
    if (attrs.contains("wwid")) p["ID_WWN"] = attrs["wwid"];
    return p;
}

}  // namespace

std::string Mirror::Root() const
{
    gchar *dir = umockdev_testbed_get_root_dir(tb_);
    std::string out = dir;
    g_free(dir);
    return out;
}

// Returns the new device's sysfs path as seen inside the test bed, or "" when the test bed gave
// none. File access needs Root() in front of it.
std::string Mirror::AddDevice(const std::string &subsystem, const std::string &name,
                              const std::string &parent, const json &attrs, const json &props)
{
    auto a = Pairs(attrs), p = Pairs(props);
    std::vector<gchar *> av = umockdevutil::Flatten(a), pv = umockdevutil::Flatten(p);
    gchar *path = umockdev_testbed_add_devicev(tb_, subsystem.c_str(), name.c_str(),
                                               parent.empty() ? nullptr : parent.c_str(), av.data(),
                                               pv.data());
    std::string out = path != nullptr ? path : "";
    g_free(path);
    return out;
}

// Writes the attributes given and leaves the others of the device alone; one missing from attrs is
// not removed.
void Mirror::SetAttrs(const std::string &path, const json &attrs)
{
    for (const auto &[k, v] : Pairs(attrs)) {
        umockdev_testbed_set_attribute(tb_, path.c_str(), k.c_str(), v.c_str());
    }
}

// Builds the chain above a SCSI disk: "2:0:1:3" needs host2, then target2:0:1, then the device
// 2:0:1:3 itself. Host and target are kept in parents_ and shared by later devices; the device's
// own path is recorded by Parent().
std::string Mirror::ScsiParent(const std::string &hctl, const json &attrs)
{
    unsigned h = 0, c = 0, t = 0, l = 0;
    if (sscanf(hctl.c_str(), "%u:%u:%u:%u", &h, &c, &t, &l) != 4) return "";
    const std::string hostName = "host" + std::to_string(h);
    const std::string targetName = "target" + std::to_string(h) + ":" + std::to_string(c) + ":" + std::to_string(t);
    // A reference into parents_, so the assignment below records the host. If adding it fails, the
    // entry stays empty and the next device tries again.
    std::string &host = parents_[hostName];
    if (host.empty()) {
        host = AddDevice("scsi", hostName, "", json::object(), {{"DEVTYPE", "scsi_host"}});
        // The host's class device, whose "scan" takes the midlayer's scan requests.
        const std::string cls = AddDevice("scsi_host", "scsi_host/" + hostName, host, {{"scan", ""}}, json::object());
        // A scan is reported with the host number ("2"), a delete with the whole address
        // ("2:0:1:3").
        if (!cls.empty()) Watch(Root() + cls + "/scan", "scan", std::to_string(h));
    }
    std::string &target = parents_[targetName];
    if (target.empty()) target = AddDevice("scsi", targetName, host, json::object(), {{"DEVTYPE", "scsi_target"}});
    json deviceAttrs = attrs;
    // The file has to exist before Watch() can put an inotify watch on it.
    deviceAttrs["delete"] = "";
    const std::string device = AddDevice("scsi", hctl, target, deviceAttrs, {{"DEVTYPE", "scsi_device"}});
    if (device.empty()) return device;
    AddDevice("scsi_disk", "scsi_disk/" + hctl, device, json::object(), json::object());
    Watch(Root() + device + "/delete", "delete", hctl);
    return device;
}

// Gives a SCSI device its sg node and the "generic" link to it. RemoveScsiDevice() later learns
// the sg name from this link.
void Mirror::SetGeneric(const std::string &device, const std::string &sg)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string dir = Root() + device;
    if (!fs::exists(dir + "/scsi_generic/" + sg, ec)) {
        AddDevice("scsi_generic", "scsi_generic/" + sg, device, json::object(), {{"DEVNAME", "/dev/" + sg}});
    }
    // Making a symlink fails where one already stands, so the old one goes first. A missing link
    // only sets ec.
    fs::remove(dir + "/generic", ec);
    fs::create_directory_symlink("scsi_generic/" + sg, dir + "/generic", ec);
}

// The sysfs path of the disk's parent, made on first use, or "" when it has none, its kind is not
// handled or it could not be added. A known parent only has its attributes refreshed.
std::string Mirror::Parent(const json &disk)
{
    if (!disk.contains("parent")) return "";
    const json &p = disk["parent"];
    const std::string name = p.value("name", std::string());
    const std::string kind = p.value("kind", std::string());
    const json attrs = p.value("attrs", json::object());
    auto it = parents_.find(name);
    if (it != parents_.end() && !it->second.empty()) {
        SetAttrs(it->second, attrs);
        return it->second;
    }
    std::string path;
    if (kind == "nvme") {
        path = AddDevice("nvme", "virtual/nvme-fabrics/ctl/" + name, "", attrs, json::object());
    } else if (kind == "scsi") {
        path = ScsiParent(name, attrs);
    }
    // A failure is not recorded, so the next disk naming this parent tries again.
    if (!path.empty()) parents_[name] = path;
    return path;
}

// Adds a disk below its parent. The uevent flag matters only for the removal of an older disk of
// the same name.
void Mirror::Add(const json &disk, bool uevent)
{
    const std::string name = disk.value("name", std::string());
    const std::string dev = disk.value("dev", std::string());
    if (name.empty() || dev.empty()) return;
    if (auto it = disks_.find(name); it != disks_.end()) {
        // Listed and announced both (it came while the list was taken): nothing new.
        if (it->second.dev == dev) return;
        // Same name, other number: sdb going from 8:16 to 8:32 is a new disk. The old one goes
        // before Parent() runs, because its removal also takes away its SCSI device, which
        // Parent() must then make anew.
        Remove(json{{"name", name}}, uevent);
    }
    const std::string parent = Parent(disk);
    if (!parent.empty() && disk.contains("generic")) SetGeneric(parent, disk.value("generic", std::string()));
    const json p = disk.value("parent", json::object());
    // Remembered only for a SCSI parent that was really made; Remove() takes that device down with
    // the disk.
    const std::string scsi = !parent.empty() && p.value("kind", std::string()) == "scsi" ? p.value("name", std::string()) : "";
    const std::string path = AddDevice("block", parent.empty() ? "virtual/block/" + name : name, parent,
                                       DiskAttrs(disk), DiskProps(disk));
    if (path.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(Root() + "/sys/dev/block", ec);
    // A link left under this number would make the new one fail.
    fs::remove(Root() + "/sys/dev/block/" + dev, ec);
    // The link is relative to /sys/dev/block, and substr(4) drops "/sys":
    // "/sys/devices/virtual/block/sda" becomes "../../devices/virtual/block/sda".
    fs::create_directory_symlink("../.." + path.substr(4), Root() + "/sys/dev/block/" + dev, ec);
    // The test bed itself announces a device it adds.
    disks_[name] = {path, dev, scsi};
}

// Takes a disk away, and with it its SCSI device; the SCSI host and target stay in parents_ for
// the next one. An unknown name does nothing.
void Mirror::Remove(const json &disk, bool uevent)
{
    auto it = disks_.find(disk.value("name", std::string()));
    if (it == disks_.end()) return;
    // The event carries the device's properties, so it goes while the device is still there.
    if (uevent) umockdev_testbed_uevent(tb_, it->second.path.c_str(), "remove");
    umockdev_testbed_remove_device(tb_, it->second.path.c_str());
    // The links the test bed made for a block device stay behind it and would refuse the name
    // when the device comes again.
    std::error_code ec;
    const std::string name = it->first;
    for (const std::string &link : {"/sys/dev/block/" + it->second.dev, "/sys/block/" + name,
                                    "/sys/class/block/" + name}) {
        std::filesystem::remove(Root() + link, ec);
    }
    // Copied out because the erase below destroys the entry.
    const std::string scsi = it->second.scsi;
    disks_.erase(it);
    if (!scsi.empty()) RemoveScsiDevice(scsi);
}

void Mirror::RemoveScsiDevice(const std::string &hctl)
{
    auto it = parents_.find(hctl);
    if (it == parents_.end()) return;
    const std::string path = it->second;
    parents_.erase(it);
    if (path.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Read while the device still stands. The link "scsi_generic/sg3" gives "sg3"; without a link
    // the name is empty and the last step is skipped.
    const std::string sg = fs::read_symlink(Root() + path + "/generic", ec).filename().string();
    for (auto w = watched_.begin(); w != watched_.end();) {
        if (w->second.device == hctl && w->second.attr == "delete") {
            // The kernel still queues an IN_IGNORED for this watch; TakeWrite() no longer finds it
            // and passes over it.
            inotify_rm_watch(inotify_, w->first);
            w = watched_.erase(w);
        } else {
            ++w;
        }
    }
    // With its class devices; the class links would refuse the names when the device comes again.
    umockdev_testbed_remove_device(tb_, path.c_str());
    for (const std::string &link : {"/sys/class/scsi_disk/" + hctl, "/sys/bus/scsi/devices/" + hctl}) {
        fs::remove(Root() + link, ec);
    }
    if (!sg.empty()) fs::remove(Root() + "/sys/class/scsi_generic/" + sg, ec);
}

// IN_CLOSE_WRITE comes once the writer has closed the file, so TakeWrite() does not read a
// half-written request.
void Mirror::Watch(const std::string &path, const std::string &attr, const std::string &device)
{
    if (inotify_ < 0) return;
    const int wd = inotify_add_watch(inotify_, path.c_str(), IN_CLOSE_WRITE);
    if (wd >= 0) watched_[wd] = {path, attr, device};
}

// Turns an inotify event into the request written to a "scan" or "delete" file. True only when
// there is text to act on; *out is left alone otherwise.
bool Mirror::TakeWrite(const inotify_event &event, Write *out)
{
    auto it = watched_.find(event.wd);
    if (it == watched_.end()) return false;
    // The watch has ended, so its number no longer stands for this file.
    if ((event.mask & IN_IGNORED) != 0) {
        watched_.erase(it);
        return false;
    }
    if ((event.mask & IN_CLOSE_WRITE) == 0) return false;
    std::ifstream in(it->second.file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    // Emptied without an open for writing, which would be reported as a write of its own.
    if (truncate(it->second.file.c_str(), 0) != 0) return false;
    // Two quick writes may both be in the file at the first event; the second event then finds it
    // empty and reports nothing.
    if (text.str().empty()) return false;
    *out = {it->second.attr, it->second.device, text.str()};
    return true;
}

void Mirror::Change(const json &disk, bool uevent)
{
    auto it = disks_.find(disk.value("name", std::string()));
    if (it == disks_.end()) return;
    // Set before the event, so that a listener woken by it reads the new values. Properties and
    // the parent's attributes stay as they were.
    SetAttrs(it->second.path, DiskAttrs(disk));
    if (uevent) umockdev_testbed_uevent(tb_, it->second.path.c_str(), "change");
}

// False only for an action it does not know; removing or changing an unknown disk still returns
// true.
bool Mirror::Apply(const json &event)
{
    const std::string action = event.value("event", std::string());
    const json disk = event.value("disk", json::object());
    if (action == "add") {
        Add(disk, true);
    } else if (action == "remove") {
        Remove(disk, true);
    } else if (action == "change") {
        Change(disk, true);
    } else {
        return false;
    }
    return true;
}

std::string Mirror::SysPath(const std::string &name) const
{
    auto it = disks_.find(name);
    return it == disks_.end() ? "" : it->second.path;
}

// Takes one line of JSON from the connection. Bytes past the newline stay in pending, so each
// connection needs the same string on every call. A line already there is returned without
// touching the socket: a caller that polls fd must empty pending first.
bool ReadEvent(int fd, std::string &pending, json *event)
{
    char buf[8192];
    while (pending.find('\n') == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        // An error or the peer's end; a line without its newline is not parsed.
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = pending.find('\n');
    *event = json::parse(pending.substr(0, nl), nullptr, false);
    // Erased even when it did not parse, so the next call moves on to the following line.
    pending.erase(0, nl + 1);
    return !event->is_discarded();
}

namespace {

// A connection to khost's control socket under root, or -1 with *err.
int Connect(const std::string &root, std::string *err)
{
    const std::string path = root + "/run/khost.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, since the terminating NUL needs a byte.
    if (path.size() >= sizeof(addr.sun_path)) {
        *err = "socket path too long: " + path;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        *err = "cannot reach khost at " + path + ": " + strerror(errno);
        // Closed only after the message is built, as close may change errno.
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// One request and one reply line on a connection of its own. True means the reply parsed; whether
// khost agreed is for the caller to read in it.
bool Request(const std::string &root, const json &req, json *reply, std::string *err)
{
    const int fd = Connect(root, err);
    if (fd < 0) return false;
    const std::string line = req.dump() + "\n";
    std::string pending;
    const bool ok = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
                    ReadEvent(fd, pending, reply);
    close(fd);
    if (!ok) *err = "khost did not answer";
    return ok;
}

// On success the caller owns the returned descriptor and reads the events that follow with
// ReadEvent(), passing this same pending: events that arrived together with the list are already
// in it.
int FollowDisks(const std::string &root, json *list, std::string *pending, std::string *err)
{
    const int fd = Connect(root, err);
    if (fd < 0) return -1;
    const std::string req = json{{"cmd", "disks"}, {"follow", true}}.dump() + "\n";
    pending->clear();
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()) ||
        !ReadEvent(fd, *pending, list) || !list->value("ok", false)) {
        *err = "khost did not answer the disks request";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace udevmirror

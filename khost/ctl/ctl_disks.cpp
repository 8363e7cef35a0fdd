// Control command "disks": every block device with its number, capacity, own attributes and
// parent (kind and attributes), and with "follow": true the same list followed by one line per
// add, remove and change as they happen:
//   {"cmd": "disks"}                 -> {"ok": true, "disks": [DISK...]}
//   {"cmd": "disks", "follow": true} -> {"ok": true, "follow": true, "disks": [DISK...]}, then
//                                       {"event": "add"|"remove"|"change", "disk": DISK} lines
// DISK: {"name", "dev": "MAJ:MIN", "major", "minor", "capacity" (sectors), "ro", "attrs": {...},
//        "parent": {"name", "kind": "nvme"|"scsi", "attrs": {...}}} (no "parent" without one),
//        "generic": "sgN" for a disk below a SCSI device.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>

#include "ctl_builtin.h"
#include "khost/blk_events.h"
#include "khost/stream_io.h"

namespace kh {
namespace {

using nlohmann::json;

// Events a follower may lag behind before it is dropped (a client that stopped reading).
constexpr size_t kMaxPending = 1 << 16;

json attrs_json(const std::vector<std::pair<std::string, std::string>>& attrs) {
  json out = json::object();
  for (const auto& [k, v] : attrs) out[k] = v;
  return out;
}

json disk_json(const DiskInfo& d) {
  json j = {{"name", d.name},
            {"dev", std::to_string(d.major) + ":" + std::to_string(d.minor)},
            {"major", d.major},
            {"minor", d.minor},
            {"capacity", d.capacity},
            {"ro", d.ro},
            {"attrs", attrs_json(d.attrs)}};
  if (!d.parent.empty())
    j["parent"] = {{"name", d.parent}, {"kind", d.parent_kind}, {"attrs", attrs_json(d.parent_attrs)}};
  if (!d.generic.empty()) j["generic"] = d.generic;
  return j;
}

json list_json(const std::vector<DiskInfo>& disks) {
  json out = json::array();
  for (const DiskInfo& d : disks) out.push_back(disk_json(d));
  return out;
}

json disks_cmd(const json&) {
  std::vector<DiskInfo> now;
  disk_unlisten(disk_listen([](const char*, const DiskInfo&) {}, &now));
  return json{{"ok", true}, {"disks", list_json(now)}};
}

// Lines waiting for the follower's connection; the listener only queues and rings the eventfd.
struct Follower {
  std::mutex mu;
  std::deque<std::string> lines;
  bool overflow = false;
  int bell = -1;
};

void follow_cmd(const json&, int fd) {
  auto f = std::make_shared<Follower>();
  f->bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (f->bell < 0) {
    ctl_send_line(fd, ctl_error("disks: no eventfd"));
    return;
  }
  std::vector<DiskInfo> now;
  const uint64_t id = disk_listen(
      [f](const char* action, const DiskInfo& d) {
        std::lock_guard<std::mutex> g(f->mu);
        if (f->lines.size() >= kMaxPending) {
          f->overflow = true;
        } else {
          f->lines.push_back(json{{"event", action}, {"disk", disk_json(d)}}.dump());
        }
        const uint64_t one = 1;
        (void)!::write(f->bell, &one, sizeof(one));
      },
      &now);
  bool open = ctl_send_line(fd, json{{"ok", true}, {"follow", true}, {"disks", list_json(now)}});
  while (open) {
    pollfd p[2] = {{fd, POLLIN, 0}, {f->bell, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) {
      // The client sends nothing more: data or end of file both end the stream.
      break;
    }
    uint64_t rung = 0;
    (void)!::read(f->bell, &rung, sizeof(rung));
    std::deque<std::string> lines;
    bool overflow = false;
    {
      std::lock_guard<std::mutex> g(f->mu);
      lines.swap(f->lines);
      overflow = f->overflow;
    }
    if (overflow) {
      ctl_send_line(fd, ctl_error("disks: the follower fell behind"));
      break;
    }
    for (const std::string& l : lines) {
      const std::string line = l + "\n";
      if (!send_all(fd, line.data(), line.size())) {
        open = false;
        break;
      }
    }
  }
  disk_unlisten(id);
  ::close(f->bell);
}

const CtlCommand kCommands[] = {
    {"disks", disks_cmd},
};

}  // namespace

void ctl_register_disk_commands() {
  ctl_register_table(kCommands, std::size(kCommands));
  ctl_register_stream("disks", follow_cmd);
}

}  // namespace kh

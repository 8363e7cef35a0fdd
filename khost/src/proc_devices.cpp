// /proc/devices under the root: the registered character and block majors, rewritten on change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "internal.h"
#include "khost/host.h"
#include "khost/log.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace kh {
namespace {

// Keeps the registered major numbers, one map per device kind, and mirrors them in the text of
// /proc/devices. Adding a major, or removing one that was there, changes its map and rewrites the
// whole file while the table's mutex is held, so the file follows the order of the changes.
// Looking for a free major reads the same maps but registers nothing.
struct Table {
  std::mutex mu;
  std::map<uint32_t, std::string> chr;
  std::map<uint32_t, std::string> blk;

  std::map<uint32_t, std::string>& of(DevKind k) { return k == DevKind::kChar ? chr : blk; }
};

Table& table() {
  static Table t;
  return t;
}

std::string render(const Table& t) {
  std::string out = "Character devices:\n";
  char line[64];
  for (auto& [major, name] : t.chr) {
    std::snprintf(line, sizeof(line), "%3u ", major);
    out += line + name + "\n";
  }
  out += "\nBlock devices:\n";
  for (auto& [major, name] : t.blk) {
    std::snprintf(line, sizeof(line), "%3u ", major);
    out += line + name + "\n";
  }
  return out;
}

// Written to a temporary file and renamed, so a reader never sees half a table.
void write_file(const Table& t) {
  std::string path = vxroot::path("/proc/devices");
  if (path.empty()) return;
  std::string tmp = path + ".tmp";
  std::string text = render(t);
  ::mkdir(vxroot::path("/proc").c_str(), 0755);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  // A short write counts as a failure too, so a cut-off text does not replace the table that
  // readers see.
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    printk(KERN_ERR, "khost: cannot write %s", VX_ESC(path.c_str()));
    ::unlink(tmp.c_str());
  }
}

bool free_major(const std::map<uint32_t, std::string>& m, uint32_t major) {
  return m.find(major) == m.end();
}

}  // namespace

int proc_devices_add(DevKind kind, uint32_t major, const std::string& name) {
  // A newline in the name would split its entry into two lines of the table.
  if (name.empty() || name.find('\n') != std::string::npos) return -EINVAL;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (!t.of(kind).emplace(major, name).second) return -EBUSY;
  write_file(t);
  return 0;
}

void proc_devices_remove(DevKind kind, uint32_t major) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (t.of(kind).erase(major) != 0) write_file(t);
}

// Searches from the top down and returns the first free major without reserving it. The caller has
// to register it with proc_devices_add, which answers -EBUSY if another caller was quicker.
int proc_devices_alloc_major(DevKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto& m = t.of(kind);
  if (kind == DevKind::kChar) {
    for (uint32_t major = 254; major >= 234; --major)
      if (free_major(m, major)) return static_cast<int>(major);
    for (uint32_t major = 511; major >= 384; --major)
      if (free_major(m, major)) return static_cast<int>(major);
    return -EBUSY;
  }
  // Ends at 1, so major 0 is not handed out; with 253 and 252 taken the result is 251.
  for (uint32_t major = 253; major >= 1; --major)
    if (free_major(m, major)) return static_cast<int>(major);
  return -EBUSY;
}

}  // namespace kh

// Empties the maps only; the file keeps its text until the next change is written.
void kh_internal_proc_devices_reset() {
  kh::Table& t = kh::table();
  std::lock_guard<std::mutex> g(t.mu);
  t.chr.clear();
  t.blk.clear();
}

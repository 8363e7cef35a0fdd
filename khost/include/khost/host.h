// khost itself: start and stop of the kernel stand-in, module loading, /proc/devices.
// Used by the khost program, its control socket and in-process tests; modules do not call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kh {

// Starts the stand-in under `root` (created when missing, with dev, proc, sys, run, var/log):
// timer and completion threads, /proc/devices. Returns 0 or -errno. Calling it twice is an error.
int host_start(const std::string& root);
// Unloads every module (dependants first), stops device servers and joins khost's threads.
void host_stop();
bool host_running();
// A count that moves whenever a disk, a request queue or a module goes away: a stop whose count
// keeps moving is working through its objects, not stuck.
uint64_t host_teardown_progress();

// Modules. The name of a module is its file name without directory and ".so".
struct ModuleInfo {
  std::string name;
  std::string path;
  int refcount;                    // symbol_get holds and open device files
  std::vector<std::string> used_by;  // loaded modules that import its symbols
};
// insmod: 0, or -errno with a message in *err as the kernel reports a failed load:
// unresolved imports (-ENOENT), duplicate name or export (-EEXIST), init_module's own result.
int module_load(const std::string& path, std::string* err);
// rmmod: 0, -ENOENT (not loaded) or -EBUSY (in use by another module or a symbol_get hold).
int module_unload(const std::string& name, std::string* err);
std::vector<ModuleInfo> module_list();

// Device node modes, as a host's udev rules give them: every node made from now on under
// /dev/<name> gets `mode` (read and write bits only, at most 0666). A node named by no rule gets
// 0600, as devtmpfs gives a node whose driver asks for no mode; nodes belong to khost's own user
// and group. khost takes them from its command line before any node is made. 0 or -EINVAL.
int node_mode_set(const std::string& name, uint32_t mode);

// /proc/devices: the "Character devices:" and "Block devices:" sections, rewritten on change.
enum class DevKind { kChar, kBlock };
int proc_devices_add(DevKind kind, uint32_t major, const std::string& name);
void proc_devices_remove(DevKind kind, uint32_t major);
// A free dynamic major of that kind (char: 234-254 then 511 down to 384; block: 259 is fixed for
// NVMe, dynamic ones from 253 down), or -EBUSY.
int proc_devices_alloc_major(DevKind kind);

}  // namespace kh

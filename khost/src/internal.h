// Calls between khost's own parts (host start/stop, modules, devices); not for modules.
#pragma once

#include <string>

// A disk, a request queue or a module went away (host_teardown_progress).
void kh_internal_note_teardown();

// host_stop: unloads every module, dependants first, even when holds remain.
void kh_internal_modules_unload_all();
// host_stop: stops every device node server and forgets all registrations and /proc/devices.
void kh_internal_devices_stop_all();

// The loaded module whose code or data holds `addr` (its link map), or nullptr.
const void* kh_internal_module_owner(const void* addr);
// Takes a hold on the module holding `addr`, as an open file holds its driver. Returns 0 and the
// module's name in *owner ("" when addr is in no module), or -ENXIO when it is being unloaded.
int kh_internal_module_hold(const void* addr, std::string* owner);
void kh_internal_module_unhold(const std::string& owner);

// Stops and forgets the devices whose operations live in the module `owner` (a link map), which
// left them registered when it went away. Returns how many there were.
int kh_internal_devices_drop_owned(const void* owner);

// Empties the /proc/devices table (the file is rewritten on the next change).
void kh_internal_proc_devices_reset();

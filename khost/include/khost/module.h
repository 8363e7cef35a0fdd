// Module support for code inside a khost module.
// A module is a shared library exporting `init_module` and `cleanup_module` with C linkage;
// everything else is hidden except the symbols its build declares as exports.
#pragma once

#define KH_EXPORT __attribute__((visibility("default")))

// What every module defines: insmod runs init_module (non-zero refuses the load), rmmod runs
// cleanup_module before the library is closed.
extern "C" int init_module();
extern "C" void cleanup_module();

namespace kh {

// Finds a symbol exported by a loaded module and holds that module loaded until symbol_put.
// Returns nullptr when no loaded module exports it.
void* symbol_get(const char* name);
void symbol_put(const char* name);

// The kernel's try_module_get(THIS_MODULE) and module_put(THIS_MODULE): hold and release the
// module whose code calls them, found by the caller's address. A held module cannot be unloaded
// (rmmod fails with -EBUSY). try_module_get fails once the module is being unloaded; code outside
// any module holds nothing and gets true.
bool try_module_get();
void module_put();
// The same for the module that holds addr (any routine or object of it).
bool module_get_self(const void* addr);
void module_put_self(const void* addr);

}  // namespace kh

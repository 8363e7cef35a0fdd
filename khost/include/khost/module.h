// Module support for code inside a khost module.
// A module is a shared library exporting `init_module` and `cleanup_module` with C linkage;
// everything else is hidden except the symbols its build declares as exports.
#pragma once

#define KH_EXPORT __attribute__((visibility("default")))

namespace kh {

// Finds a symbol exported by a loaded module and holds that module loaded until symbol_put.
// Returns nullptr when no loaded module exports it.
void* symbol_get(const char* name);
void symbol_put(const char* name);

// A module's reference on itself (what try_module_get(THIS_MODULE) and module_put do): addr is
// any routine or object of the calling module. While references are held, rmmod answers -EBUSY.
// false once the module is being unloaded. Code in no module (in-process tests) always succeeds.
bool module_get_self(const void* addr);
void module_put_self(const void* addr);
// The kernel's try_module_get(THIS_MODULE) and module_put(THIS_MODULE): hold and release the
// module whose code calls them, found by the caller's address. A held module cannot be unloaded
// (rmmod fails with -EBUSY). try_module_get fails once the module is being unloaded; code outside
// any module holds nothing and gets true.
bool try_module_get();
void module_put();

}  // namespace kh

// Test module with the module information of a module of its own name that depends on nothing, as
// the kernel's module information writes one: no build of the driver, which always depends on the
// base module, so an upgrade refuses it.
#include "khost/module.h"

namespace {

[[gnu::used, gnu::section(".modinfo")]] const char g_acModInfo[] = "version=31.02.048\0depends=\0name=khtest_nodep";

}  // namespace

extern "C" KH_EXPORT int init_module() { return 0; }
extern "C" KH_EXPORT void cleanup_module() {}

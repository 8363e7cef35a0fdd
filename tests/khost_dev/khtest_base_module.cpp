// Test module that exports a routine for khtest_user, and one that holds or releases the module
// itself as a driver holds itself while its devices exist.
#include "khost/module.h"

extern "C" KH_EXPORT int khtest_base_add(int a, int b) { return a + b; }

// 1 takes a reference on this module, 0 gives one back; returns whether the take succeeded.
extern "C" KH_EXPORT int khtest_base_pin(int take) {
  if (take) return kh::try_module_get() ? 1 : 0;
  kh::module_put();
  return 1;
}

extern "C" KH_EXPORT int init_module() { return 0; }
extern "C" KH_EXPORT void cleanup_module() {}

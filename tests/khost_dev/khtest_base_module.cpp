// Test module that exports a routine for khtest_user.
#include "khost/module.h"

extern "C" KH_EXPORT int khtest_base_add(int a, int b) { return a + b; }

extern "C" KH_EXPORT int init_module() { return 0; }
extern "C" KH_EXPORT void cleanup_module() {}

// Test module built several times from this one source with different KHTEST_VALUE and
// KHTEST_GETTER: every build has the same internal globals, which must stay its own.
#include "khost/module.h"

int g_value;  // same name in every build
int bump() { return ++g_value; }

extern "C" KH_EXPORT int KHTEST_GETTER() { return bump(); }

extern "C" KH_EXPORT int init_module() {
  g_value = KHTEST_VALUE;
  return 0;
}

extern "C" KH_EXPORT void cleanup_module() {}

// Test module that imports khtest_base_add: it loads only while khtest_base is loaded.
#include "khost/module.h"

extern "C" int khtest_base_add(int a, int b);

namespace {
int g_sum;
}

extern "C" KH_EXPORT int khtest_user_sum() { return g_sum; }

extern "C" KH_EXPORT int init_module() {
  g_sum = khtest_base_add(40, 2);
  return 0;
}
extern "C" KH_EXPORT void cleanup_module() {}

// Test module whose init fails after registering a misc device it does not take back.
#include <cerrno>

#include "khost/chrdev.h"
#include "khost/module.h"

namespace {
long fail_ioctl(kh::DevFile*, unsigned int, unsigned long) { return 0; }
const kh::FileOps kOps = {nullptr, nullptr, fail_ioctl};
kh::MiscDevice g_misc = {kh::MISC_DYNAMIC_MINOR, "khtest_fail", &kOps};
}  // namespace

extern "C" KH_EXPORT int init_module() {
  kh::misc_register(&g_misc);
  return -ENODEV;
}
extern "C" KH_EXPORT void cleanup_module() {}

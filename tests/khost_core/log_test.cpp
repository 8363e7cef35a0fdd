// The kernel log formats pointers as the kernel does: "%p" is 16 hexadecimal digits without the
// C library's "0x", so code written "0x%p" for the kernel shows one prefix, not two.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "khost/log.h"

namespace {

std::string kernel_text(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  kh::vsnprintf_kernel(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

TEST(KernelLog, PointersPrintAsTheKernelPrintsThem) {
  void* p = reinterpret_cast<void*>(0x7f0b584bf3e0ul);
  const struct {
    std::string got, want;
  } cases[] = {
      {kernel_text("{0x%p}", p), "{0x00007f0b584bf3e0}"},
      {kernel_text("%p", nullptr), "0000000000000000"},
      {kernel_text("%s %p %d%%p %u", "path", p, 7, 3u), "path 00007f0b584bf3e0 7%p 3"},
      {kernel_text("%5d|%-4s|%p", 42, "ab", p), "   42|ab  |00007f0b584bf3e0"},
      {kernel_text("no pointers %lld", 5ll), "no pointers 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  kh::printk(kh::KERN_INFO, "khtest path {0x%p} of %s", p, "disk");
  const auto log = kh::dmesg();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "khtest path {0x00007f0b584bf3e0} of disk");
}

}  // namespace

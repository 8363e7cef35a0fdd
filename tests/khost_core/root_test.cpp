// Root prefix resolution: literal paths land under the root and never climb out of it.
#include <gtest/gtest.h>

#include <cerrno>

#include "vx_root.h"

namespace {

struct Case {
  const char* root;
  const char* in;
  int rc;
  const char* out;
};

TEST(RootResolver, Table) {
  const Case cases[] = {
      {"/tmp/r", "/etc/vx_plus.conf", 0, "/tmp/r/etc/vx_plus.conf"},
      {"/tmp/r/", "/dev/tarq_plus", 0, "/tmp/r/dev/tarq_plus"},
      {"/", "/etc/vx_plus.conf", 0, "/etc/vx_plus.conf"},
      {"", "/proc/devices", 0, "/proc/devices"},
      {"/tmp/r", "/opt/Varnex_NVMe/log/", 0, "/tmp/r/opt/Varnex_NVMe/log/"},
      {"/tmp/r", "/a/./b//c/../d", 0, "/tmp/r/a/b/d"},
      {"/tmp/r", "/../etc/passwd", -EINVAL, ""},
      {"/tmp/r", "/etc/../../x", -EINVAL, ""},
      {"/tmp/r", "/", 0, "/tmp/r/"},
      {"/tmp/r", "relative/file", 0, "relative/file"},
  };
  for (const Case& c : cases) {
    vxroot::set_root(c.root);
    std::string out;
    EXPECT_EQ(vxroot::resolve(c.in, out), c.rc) << c.root << " " << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out) << c.root << " " << c.in;
    }
  }
  vxroot::set_root("");
}

TEST(RootResolver, CFormReportsShortBuffer) {
  vxroot::set_root("/tmp/r");
  char small[8];
  EXPECT_EQ(VXROOT_Resolve("/etc/vx_plus.conf", small, sizeof(small)), -ENAMETOOLONG);
  char big[64];
  EXPECT_EQ(VXROOT_Resolve("/etc/vx_plus.conf", big, sizeof(big)), 0);
  EXPECT_STREQ(big, "/tmp/r/etc/vx_plus.conf");
  EXPECT_EQ(VXROOT_Resolve(nullptr, big, sizeof(big)), -EINVAL);
  vxroot::set_root("");
}

}  // namespace

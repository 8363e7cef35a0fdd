// Root prefix resolution: literal paths land under the root and never climb out of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// A path that already lies under the root gives back its system path, whichever name of the root
// it starts with; a path beside the root, or any path under the real root, gives none.
TEST(RootResolver, SystemPathOfAPathUnderTheRoot) {
  char tmpl[] = "/tmp/vxroot-sys-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string real = tmpl, link = real + "-link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const struct {
    std::string root, in, out;
  } cases[] = {
      {"/tmp/r", "/tmp/r/dev/sda", "/dev/sda"},
      {"/tmp/r/", "/tmp/r/dev/sda", "/dev/sda"},
      {"/tmp/r", "/tmp/r", "/"},
      {"/tmp/r", "/tmp/rx/dev/sda", ""},
      {"/tmp/r", "/dev/sda", ""},
      {"/tmp/r", "tmp/r/dev/sda", ""},
      {"", "/tmp/r/dev/sda", ""},
      {link, link + "/dev/sdb", "/dev/sdb"},
      {link, real + "/dev/sdb", "/dev/sdb"},
  };
  for (const auto& c : cases) {
    vxroot::set_root(c.root);
    EXPECT_EQ(vxroot::system_path(c.in), c.out) << c.root << " " << c.in;
  }
  vxroot::set_root("");
  unlink(link.c_str());
  rmdir(real.c_str());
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

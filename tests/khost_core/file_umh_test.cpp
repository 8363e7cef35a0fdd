// Kernel files stay inside the root; the user-mode helper runs commands and reports their status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "khost/file.h"
#include "khost/host.h"
#include "khost/umh.h"
#include "vx_root.h"

namespace {

// Runs file calls and helper commands on a host started in a fresh temporary folder, then checks
// the outcome on the real file system through root_. SetUp must start the host before a test
// touches a path. TearDown stops it before deleting the folder and clearing the root prefix, so
// the next test begins without either.
class HostRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/khost_core_XXXXXX";
    // mkdtemp fills in the X's in place and returns the array itself, so the name is copied into
    // root_ before the array goes out of scope.
    root_ = mkdtemp(tmpl);
    ASSERT_EQ(kh::host_start(root_), 0);
  }
  void TearDown() override {
    kh::host_stop();
    std::filesystem::remove_all(root_);
    vxroot::set_root("");
  }
  std::string root_;
};

TEST_F(HostRoot, FilesAreReadAndWrittenUnderTheRoot) {
  ASSERT_EQ(kh::vfs_mkdir_p("/opt/Varnex_NVMe/log", 0700), 0);
  int err = 0;
  kh::KFile* f = kh::filp_open("/opt/Varnex_NVMe/log/x.txt", O_WRONLY | O_CREAT, 0600, &err);
  ASSERT_NE(f, nullptr) << err;
  int64_t pos = 0;
  EXPECT_EQ(kh::kernel_write(f, "hello", 5, &pos), 5);
  EXPECT_EQ(kh::kernel_file_size(f), 5);
  kh::filp_close(f);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/x.txt"));

  f = kh::filp_open("/opt/Varnex_NVMe/log/x.txt", O_RDONLY, 0, &err);
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  // Starting at offset 1 of 5 bytes leaves 4, so the 8-byte request comes back short. The zeroed
  // buffer supplies the terminator that the string comparison needs.
  pos = 1;
  EXPECT_EQ(kh::kernel_read(f, buf, sizeof(buf), &pos), 4);
  EXPECT_STREQ(buf, "ello");
  kh::filp_close(f);

  EXPECT_EQ(kh::vfs_truncate("/opt/Varnex_NVMe/log/x.txt", 0), 0);
  EXPECT_EQ(std::filesystem::file_size(root_ + "/opt/Varnex_NVMe/log/x.txt"), 0u);
  EXPECT_EQ(kh::vfs_unlink("/opt/Varnex_NVMe/log/x.txt"), 0);
  EXPECT_EQ(kh::vfs_unlink("/opt/Varnex_NVMe/log/x.txt"), -ENOENT);
  // Climbing above the root is refused as an invalid path, not reported as a missing file.
  EXPECT_EQ(kh::filp_open("/../outside", O_RDONLY, 0, &err), nullptr);
  EXPECT_EQ(err, -EINVAL);
}

TEST_F(HostRoot, UserModeHelperWaitModes) {
  char* env[] = {const_cast<char*>("HOME=/"), const_cast<char*>("TERM=linux"),
                 const_cast<char*>("PATH=/sbin:/usr/sbin:/bin:/usr/bin"), nullptr};
  auto run = [&](const char* cmd, int wait) {
    char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(cmd),
                    nullptr};
    return kh::call_usermodehelper("/bin/bash", argv, env, wait);
  };
  // The result is a wait status, not an exit code: on Linux "exit 3" arrives as 3 << 8 = 768, so
  // the macros have to take it apart.
  int st = run("exit 3", kh::UMH_WAIT_PROC);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_EQ(run("true", kh::UMH_WAIT_PROC), 0);
  // The command runs in the root and sees it in its environment.
  EXPECT_EQ(run("test \"$PWD\" = \"$VARNEX_ROOT\" && touch made_here", kh::UMH_WAIT_PROC), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/made_here"));
  EXPECT_EQ(run("true", kh::UMH_NO_WAIT), 0);
  EXPECT_EQ(run("true", kh::UMH_WAIT_EXEC), 0);
  char* argv[] = {const_cast<char*>("/nonexistent"), nullptr};
  // A negative result sets a program that could not be started apart from a wait status such as
  // 768. The exact errno is left open.
  EXPECT_LT(kh::call_usermodehelper("/nonexistent", argv, env, kh::UMH_WAIT_PROC), 0);
}

}  // namespace

// The clock jumping a day ahead with the base module and the driver loaded and their timers
// armed: the disks' data files are still served, a read completes rather than waiting for good.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e_host.h"
#include "khost/blk.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

class KhostClockJump : public E2eHost {
 protected:
  // Reads one block of a data file in another process, killed after a generous minute.
  static int ReadBlock(const std::string& file) {
    const std::string cmd = "timeout -s KILL 60 dd if=" + file +
                            " of=/dev/null bs=4096 count=1 iflag=direct status=none";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(KhostClockJump, AReadOfADiskFileCompletesAfterADayJump) {
  if (int rc = kh::vdev_serve_start(); rc != 0)
    GTEST_SKIP() << "FUSE cannot be mounted here (" << rc << "): skipping";
  std::string err;
  ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  const auto devices = sansim::san_devices();
  ASSERT_FALSE(devices.empty());
  const std::string file = root_ + "/vdev/" + devices.front().name;
  ASSERT_EQ(ReadBlock(file), 0);

  const uint64_t before = kh::uptime_ns();
  kh::clock_step_ns(24ull * 3600 * 1000000000);
  EXPECT_GE(kh::uptime_ns() - before, 24ull * 3600 * 1000000000);
  EXPECT_EQ(ReadBlock(file), 0);
  // And once more after a second jump, with whatever the first one started now running.
  kh::clock_step_ns(24ull * 3600 * 1000000000);
  EXPECT_EQ(ReadBlock(file), 0);
  kh::vdev_serve_stop();
}

}  // namespace
}  // namespace e2etest

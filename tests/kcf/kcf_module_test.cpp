// The driver module's start with the configuration store: it loads with the main file or its
// backup, the scheduler takes its settings from the file, and without either file it does not
// load (-11) and leaves nothing behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drv_test_util.h"
#include "kcf_test_conf.h"
#include "khost/host.h"
#include "khost/mem.h"
#include "khost/module.h"
#include "khost/sched.h"
#include "mpi_test_env.h"

namespace {

using drvtest::WaitUntil;
using kcftest::RemoveRooted;
using kcftest::WriteRooted;

constexpr const char* kMain = "/etc/vx_plus.conf";
constexpr const char* kBackup = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
const std::string kRule = "[vendors]\nruler_name=r, vendor_id=V;\n";

std::string ModulePath(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }

class KcfModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fast_ = std::make_unique<drvtest::ClockSpeed>(drvtest::kFastClock);
    threads_ = kh::kthread_count();
    std::string err;
    ASSERT_EQ(kh::module_load(ModulePath("drvtest_base"), &err), 0) << err;
  }
  void TearDown() override {
    std::string err;
    EXPECT_EQ(kh::module_unload("drvtest_base", &err), 0) << err;
    RemoveRooted(kMain);
    RemoveRooted(kBackup);
    EXPECT_EQ(kh::kmem_cache_count(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return kh::kthread_count() == threads_; })) << "threads left";
  }
  // Loads and unloads varnex_b; the number of threads it ran while loaded, less the threads that
  // do not depend on the scheduler's settings: the physical path adapter's two ("PiaPathManageMgr",
  // "kvxwork-rqf"), the ping scheduler's, the command layer's "LPMSyncCmdPost", the path
  // manager's "LPMPathMgrWkq" and the link test's "CodeStreamWorkQueue".
  size_t LoadAndUnload() {
    std::string err;
    EXPECT_EQ(kh::module_load(ModulePath("varnex_b"), &err), 0) << err;
    size_t running = kh::kthread_count() - threads_ - 6;
    EXPECT_EQ(kh::module_unload("varnex_b", &err), 0) << err;
    return running;
  }

  std::unique_ptr<drvtest::ClockSpeed> fast_;
  size_t threads_ = 0;
};

TEST_F(KcfModuleTest, SchedulerTakesItsSettingsFromTheMainFile) {
  WriteRooted(kMain, "[common]\nmax_usi_threads = 2;\nusi_step_size = 4;\n" + kRule);
  mpitest::KlogMark mark;
  // Two global queues of two workers, the log writer, the merge thread and the vlun notifier.
  EXPECT_EQ(LoadAndUnload(), 2u + 2u + 1u + 1u + 1u);
  EXPECT_TRUE(mark.Has("Get parameter {max_usi_threads} succeed, and value is 2 ."));
  EXPECT_TRUE(mark.Has("Get parameter {usi_step_size} succeed, and value is 4 ."));
  EXPECT_TRUE(mark.Has("Not lookup {timezone_offset} from KCF. using default value {0}."));
  EXPECT_TRUE(mark.Has("KCF exited"));
}

TEST_F(KcfModuleTest, MainWithoutVendorsAndAGoodBackup) {
  WriteRooted(kMain, "[common]\nmax_usi_threads = 3;\n");
  WriteRooted(kBackup, "[common]\nmax_usi_threads = 1;\ntimezone_offset = 60;\n" + kRule);
  mpitest::KlogMark mark;
  EXPECT_EQ(LoadAndUnload(), 3u + 3u + 1u + 1u + 1u);
  EXPECT_TRUE(mark.Has("Lookup the parameter {timezone_offset} from KCF is {60}."));
}

TEST_F(KcfModuleTest, NeitherFileLoadsSoTheDriverDoesNotLoad) {
  WriteRooted(kMain, "[common]\nping_delay = 5;\n");
  mpitest::KlogMark mark;
  std::string err;
  EXPECT_EQ(kh::module_load(ModulePath("varnex_b"), &err), -11) << err;
  EXPECT_TRUE(mark.Has("action excute failed.[kernel configure file(KCF) parameter]"));
  EXPECT_TRUE(mark.Has("Fill table from bak configure file fail {1030}."));
}

TEST_F(KcfModuleTest, DefaultFileOfTheRepositoryLoads) {
  ASSERT_TRUE(kcftest::InstallDefaultConf());
  EXPECT_EQ(LoadAndUnload(), 6u + 6u + 1u + 1u + 1u);
}

}  // namespace

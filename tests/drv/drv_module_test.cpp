// The driver module loaded into khost, both builds, against the base-module stand-in: ordered
// start and stop with their messages, refused registration, the missing base module, calls in
// flight at unload, routed requests, and nothing left behind after unload.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drv_module_probe.h"
#include "drv_test_util.h"
#include "drvtest_base.h"
#include "kcf_test_conf.h"
#include "khost/host.h"
#include "khost/mem.h"
#include "khost/module.h"
#include "khost/sched.h"
#include "mpi_test_env.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::ModuleProbe;
using drvtest::WaitUntil;
using mpitest::KlogMark;

const std::vector<std::string> kRowNames = {
    "multi-platform interface(MPI)", "base algorithm library(BAL)",
    "kernel configure file(KCF) parameter", "universal schedule interface(USI)",
    "kernel log service(KLS)", "ioctl module(IOCTL)", "logic path manager(LPM)",
    "phsyical IO adapter(PIA)", "virtual host bus adapter(VHBA)", "virtual lun manager(VLM)",
    "PIA work", "non-disruptive upgrade ext module(SHELL_EXT)", "disk holdon"};
// Worker threads of a running driver: two global queues of 6, the log writer, the merge thread,
// the physical path adapter's "PiaPathManageMgr" and "kvxwork-rqf", the vlun notification queue,
// the path checking scheduler's "PingWorkQueue", the command layer's "LPMSyncCmdPost", the path
// manager's "LPMPathMgrWkq" and the link test's "CodeStreamWorkQueue".
constexpr size_t kDriverThreads = 6 + 6 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1;

std::string ModulePath(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }

// The row names of the lines since `mark` that hold `what[` followed by a name, in order.
std::vector<std::string> RowsOf(const KlogMark& mark, const std::string& what) {
  std::vector<std::string> rows;
  std::string tag = what + "[";
  for (const kh::LogRecord& r : mark.Records()) {
    size_t at = r.text.find(tag);
    if (at == std::string::npos || r.text.find("[SHEL_EXT]") == std::string::npos) continue;
    std::string rest = r.text.substr(at + tag.size());
    rows.push_back(rest.substr(0, rest.rfind(']')));
  }
  return rows;
}

std::vector<std::string> Reversed(std::vector<std::string> v, size_t count) {
  v.resize(count);
  return {v.rbegin(), v.rend()};
}

int32_t AllocatedBytes(const ModuleProbe& probe) {
  // The module-wide byte count of the platform layer; its value is the record's first field.
  const void* at = probe.Address("g_itotalmem");
  return at == nullptr ? -1 : *static_cast<const int32_t*>(at);
}

class DriverModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fast_ = std::make_unique<ClockSpeed>(drvtest::kFastClock);
    threads_ = kh::kthread_count();
    ASSERT_TRUE(kcftest::InstallDefaultConf());  // the driver does not start without it
    LoadBase();
  }
  void TearDown() override {
    UnloadBase();
    EXPECT_EQ(kh::kmem_cache_count(), 0u) << "object caches left";
    EXPECT_TRUE(WaitUntil([&] { return kh::kthread_count() == threads_; })) << "threads left";
  }
  void LoadBase() {
    std::string err;
    ASSERT_EQ(kh::module_load(ModulePath("drvtest_base"), &err), 0) << err;
    auto state = reinterpret_cast<DRVTEST_BASE_STATE_T* (*)()>(kh::symbol_get("drvtest_base_state"));
    ASSERT_NE(state, nullptr);
    base_ = state();
    kh::symbol_put("drvtest_base_state");
  }
  void UnloadBase() {
    std::string err;
    EXPECT_EQ(kh::module_unload("drvtest_base", &err), 0) << err;
  }

  std::unique_ptr<ClockSpeed> fast_;
  size_t threads_ = 0;
  DRVTEST_BASE_STATE_T* base_ = nullptr;
};

class DriverBuildTest : public DriverModuleTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DriverBuildTest, LoadsInOrderAndUnloadsInReverseLeavingNothingBehind) {
  const std::string name = GetParam();
  KlogMark load;
  std::string err;
  ASSERT_EQ(kh::module_load(ModulePath(name), &err), 0) << err;
  EXPECT_TRUE(load.Has(name + " begin loaded"));
  EXPECT_TRUE(load.Has("excute actoin [0-->13]"));
  EXPECT_EQ(RowsOf(load, "begin excute action"), kRowNames);
  EXPECT_TRUE(load.Has("get ext mod index =1 "));
  EXPECT_TRUE(load.Has("Creating work queue {USIImmediateWkq} succeed."));
  EXPECT_TRUE(load.Has("Creating work queue {KLSWriteLogWorkQueue} succeed."));
  EXPECT_TRUE(load.Has("][INFO][LPM][INTF_LPM_Init]["));
  EXPECT_TRUE(load.Has("]LPM initialized"));
  {
    std::lock_guard<std::mutex> g(base_->mu);
    EXPECT_TRUE(base_->abUsed[1]);
    EXPECT_EQ(std::string(base_->astOu[1].acModName), name);
  }
  EXPECT_EQ(kh::kmem_cache_count(), 7u);  // merge-log entries, vlun and non-vlun commands, ping tasks,
                                          // command parts and the adapter's contexts and works
  EXPECT_EQ(kh::kthread_count(), threads_ + kDriverThreads);

  ModuleProbe probe(ModulePath(name));
  ASSERT_TRUE(probe.Ok());
  EXPECT_GT(AllocatedBytes(probe), 0);

  KlogMark unload;
  ASSERT_EQ(kh::module_unload(name, &err), 0) << err;
  EXPECT_TRUE(unload.Has(name + " begin exited"));
  EXPECT_TRUE(unload.Has("actoin rollback [13-->0]"));
  EXPECT_EQ(RowsOf(unload, "begin rollback action"), Reversed(kRowNames, 13));
  EXPECT_EQ(base_->uiUnregisterCalls, 1u);
  EXPECT_EQ(base_->uiLastUnregistered, 1u);
  EXPECT_GE(base_->uiCountQueries, 1u);
  EXPECT_EQ(base_->uiLastQueriedIndex, 1u);
  // The platform layer's own messages went through the driver's log lines.
  EXPECT_TRUE(unload.Has("][INFO][MPI][MPI_ThreadDestroy]["));
  EXPECT_TRUE(unload.Has("][INFO][USI][USI_WorkerTryStop][") || unload.Has("is down."));
  EXPECT_TRUE(unload.Has("exiting KLS succeed."));
  EXPECT_TRUE(unload.Has("]LPM exited"));

  EXPECT_EQ(AllocatedBytes(probe), 0) << "bytes still handed out";
  EXPECT_EQ(kh::kmem_cache_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, DriverBuildTest, ::testing::Values("varnex_b", "varnex_a"));

TEST_F(DriverModuleTest, BothBuildsRunSideBySideWithTheirOwnCaches) {
  base_->uiMaxDrivers = 2;  // an online upgrade has begun
  std::string err;
  ASSERT_EQ(kh::module_load(ModulePath("varnex_b"), &err), 0) << err;
  ASSERT_EQ(kh::module_load(ModulePath("varnex_a"), &err), 0) << err;
  {
    std::lock_guard<std::mutex> g(base_->mu);
    EXPECT_EQ(std::string(base_->astOu[1].acModName), "varnex_b");
    EXPECT_EQ(std::string(base_->astOu[0].acModName), "varnex_a");
  }
  // Cache names are unique among live caches: each build tags its own.
  EXPECT_EQ(kh::kmem_cache_count(), 14u);
  ModuleProbe probeA(ModulePath("varnex_a")), probeB(ModulePath("varnex_b"));
  EXPECT_NE(probeA.Address("g_itotalmem"), probeB.Address("g_itotalmem"));
  ASSERT_EQ(kh::module_unload("varnex_a", &err), 0) << err;
  ASSERT_EQ(kh::module_unload("varnex_b", &err), 0) << err;
  EXPECT_EQ(AllocatedBytes(probeA), 0);
  EXPECT_EQ(AllocatedBytes(probeB), 0);
  EXPECT_EQ(base_->uiUnregisterCalls, 2u);
}

TEST_F(DriverModuleTest, RefusedRegistrationUndoesRowsTenToZeroAndFailsWithMinusEleven) {
  base_->iRefuseWith = MPI_RET_FAIL;
  KlogMark mark;
  std::string err;
  EXPECT_EQ(kh::module_load(ModulePath("varnex_b"), &err), -11) << err;
  EXPECT_EQ(RowsOf(mark, "begin excute action"), std::vector<std::string>(kRowNames.begin(), kRowNames.begin() + 12));
  EXPECT_TRUE(mark.Has("action excute failed.[non-disruptive upgrade ext module(SHELL_EXT)]"));
  EXPECT_TRUE(mark.Has("actoin rollback [11-->0]"));
  EXPECT_EQ(RowsOf(mark, "begin rollback action"), Reversed(kRowNames, 11));
  EXPECT_EQ(base_->uiUnregisterCalls, 0u);
  EXPECT_EQ(kh::kmem_cache_count(), 0u);
}

TEST_F(DriverModuleTest, WithoutTheBaseModuleTheDriverDoesNotLoad) {
  UnloadBase();
  std::string err;
  EXPECT_EQ(kh::module_load(ModulePath("varnex_b"), &err), -ENOENT);
  EXPECT_NE(err.find("Unknown symbol INTF_"), std::string::npos) << err;
  LoadBase();
}

TEST_F(DriverModuleTest, UnloadWaitsUntilNoCallIsInsideTheDriver) {
  std::string err;
  ASSERT_EQ(kh::module_load(ModulePath("varnex_b"), &err), 0) << err;
  base_->auiInFlight[1] = 1;
  std::atomic<bool> done{false};
  std::thread unloader([&] {
    std::string e;
    EXPECT_EQ(kh::module_unload("varnex_b", &e), 0) << e;
    done = true;
  });
  // The driver asks again every 2000 ms while a call is still inside it.
  EXPECT_TRUE(WaitUntil([&] { return base_->uiCountQueries >= 3; }));
  EXPECT_FALSE(done);
  EXPECT_EQ(base_->uiLastQueriedIndex, 1u);
  base_->auiInFlight[1] = 0;
  unloader.join();
  EXPECT_TRUE(done);
}

TEST_F(DriverModuleTest, TheBaseModuleReachesTheDriverThroughItsRecords) {
  std::string err;
  ASSERT_EQ(kh::module_load(ModulePath("varnex_b"), &err), 0) << err;
  SHELL_BASE_INTF_FUNC_T shell;
  OU_BASE_INTF_FUNC_T ou;
  PIA_BASE_INTF_FUNC_T pia;
  VHBA_BASE_INTF_FUNC_T vhba;
  {
    std::lock_guard<std::mutex> g(base_->mu);
    shell = base_->astShell[1];
    ou = base_->astOu[1];
    pia = base_->astPia[1];
    vhba = base_->astVhba[1];
  }
  uint8_t record[608] = {48};
  // The path manager's common request is registered; a code without a row is not found.
  EXPECT_EQ(shell.pfnIoctlDispatch(0x82604D32, reinterpret_cast<uint64_t>(record)), MPI_RET_OK);
  uint8_t ids[16] = {};
  EXPECT_EQ(shell.pfnIoctlDispatch(0x80104D0D, reinterpret_cast<uint64_t>(ids)), MPI_RET_NOT_FOUND);
  EXPECT_EQ(shell.pfnIoctlDispatch(0x82604D32, 0), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(ou.pfnCheckIoZero(), 1);
  uint64_t counters[OU_PATH_INFO_COUNTERS];
  std::fill(std::begin(counters), std::end(counters), ~0ull);
  EXPECT_EQ(ou.pfnGetAllPathInfo(counters), MPI_RET_OK);
  EXPECT_EQ(counters[0] + counters[8], 0u);
  EXPECT_EQ(pia.pfnHandleByType(PIA_EXT_HANDLE_REMOVE, nullptr, 0), MPI_RET_NOT_FOUND);
  EXPECT_EQ(vhba.pfnHandleByType(VHBA_EXT_HANDLE_UPDATE_BIND, nullptr, 0), MPI_RET_OK);
  ASSERT_EQ(kh::module_unload("varnex_b", &err), 0) << err;
}

}  // namespace

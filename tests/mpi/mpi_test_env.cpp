// khost in a fresh temporary root for every test process, with the global leak check: after a
// test has freed everything, no byte is handed out and no object cache is left.
#include "mpi_test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "khost/clock.h"
#include "khost/host.h"
#include "khost/mem.h"
#include "mpi_mem.h"
#include "vx_root.h"

namespace mpitest {
namespace {

// Death-test children run inside the parent's root, which the parent removes at the end.
constexpr const char* kParentRootVar = "VX_MPI_TEST_ROOT";

class MpiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // khost runs threads of its own, so death tests re-execute instead of forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* parent = std::getenv(kParentRootVar);
    if (parent != nullptr) {
      root_ = std::string(parent) + "/child-" + std::to_string(getpid());
    } else {
      std::string templ = (std::filesystem::temp_directory_path() / "vx-mpi-XXXXXX").string();
      ASSERT_NE(mkdtemp(templ.data()), nullptr);
      root_ = templ;
      owner_ = true;
      setenv(kParentRootVar, root_.c_str(), 1);
    }
    ASSERT_EQ(kh::host_start(root_), 0);
    ASSERT_EQ(INTF_MPI_Init(), MPI_RET_OK);
  }

  void TearDown() override {
    EXPECT_EQ(MPI_GetAllocMemory(), 0) << "bytes still handed out";
    EXPECT_EQ(kh::kmem_cache_count(), 0u) << "object caches left";
    INTF_MPI_Fini();
    kh::host_stop();
    if (owner_) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }

 private:
  std::string root_;
  bool owner_ = false;
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new MpiEnvironment);

}  // namespace

KlogMark::KlogMark() {
  auto all = kh::dmesg();
  seq_ = all.empty() ? 0 : all.back().seq;
}

std::vector<kh::LogRecord> KlogMark::Records() const { return kh::dmesg(seq_); }

int KlogMark::Count(const std::string& text, int level) const {
  int n = 0;
  for (const kh::LogRecord& r : Records()) {
    if ((level < 0 || r.level == level) && r.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

std::string Root() { return vxroot::root(); }

std::string RealPath(const std::string& literal) { return vxroot::path(literal); }

FrozenClock::FrozenClock() { kh::clock_set_factor(0.0); }
FrozenClock::~FrozenClock() { kh::clock_set_factor(1.0); }

}  // namespace mpitest

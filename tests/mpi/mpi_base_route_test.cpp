// The base module's build of the platform layer: messages go to the kernel log at the matching
// level without the function/line prefix, and DEBUG messages are not written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "khost/host.h"
#include "khost/log.h"
#include "mpi.h"

namespace {

class MpiBaseRouteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string templ = (std::filesystem::temp_directory_path() / "vx-mpi-base-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    ASSERT_EQ(kh::host_start(root_), 0);
  }
  static void TearDownTestSuite() {
    kh::host_stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::vector<kh::LogRecord> Since(uint64_t seq) { return kh::dmesg(seq); }
  static uint64_t Last() {
    auto all = kh::dmesg();
    return all.empty() ? 0 : all.back().seq;
  }

  static std::string root_;
};

std::string MpiBaseRouteTest::root_;

TEST_F(MpiBaseRouteTest, LevelsMapToTheKernelLog) {
  struct Case {
    void (*action)();
    int level;
    const char* text;
  };
  const Case cases[] = {
      {[] { (void)MPI_MemFree(nullptr, 4); }, kh::KERN_WARNING, "try to free a NULL pointer."},
      {[] { (void)MPI_FileDelete(nullptr); }, kh::KERN_ERR, "file name is null."},
      {[] { (void)MPI_GetActiveProcessorCount(); }, kh::KERN_INFO, "cpu count is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t mark = Last();
    c.action();
    auto lines = Since(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].text.rfind(c.text, 0), 0u) << "no prefix expected: " << lines[0].text;
  }
}

TEST_F(MpiBaseRouteTest, DebugMessagesAreDropped) {
  uint64_t mark = Last();
  ASSERT_EQ(INTF_MPI_Init(), MPI_RET_OK);  // its message is DEBUG in the driver's build
  EXPECT_EQ(MPI_FileOpenByOnlyRead("/no/such/file"), nullptr);
  INTF_MPI_Fini();
  EXPECT_TRUE(Since(mark).empty());
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
}

}  // namespace

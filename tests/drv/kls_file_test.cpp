// The log files: "cur_index" selects the current file, a file above 30 MiB hands over to the
// next one (emptied first, 0 -> 1 -> 2 -> 0), and a failed flush loses no line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kls_test_env.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::KlsServiceTest;
using drvtest::LogPath;
using drvtest::ReadFile;
using drvtest::WaitUntil;
using drvtest::WriteFile;

constexpr uint64_t kLimit = 31457280;

std::string LogFile(uint32_t i) { return LogPath("qrv_log" + std::to_string(i) + ".txt"); }

bool FileHas(const std::string& path, const std::string& text) {
  return ReadFile(path).find(text) != std::string::npos;
}

struct RotationCase {
  std::string index;  // contents of cur_index before the first flush ("<missing>": no file)
  uint32_t bigFile;   // the file made sparse at bigSize
  uint64_t bigSize;
  uint32_t want;      // the file the line goes to
  bool rotated;       // the current file was too large and the next one was emptied
};

class KlsRotationTest : public KlsServiceTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(KlsRotationTest, LineGoesToTheExpectedFile) {
  const RotationCase& c = GetParam();
  ClockSpeed fast(drvtest::kFastClock);
  for (uint32_t i = 0; i < 3; ++i) WriteFile(LogFile(i), "old line of file " + std::to_string(i) + "\n");
  std::filesystem::resize_file(LogFile(c.bigFile), c.bigSize);  // sparse
  if (c.index != "<missing>") WriteFile(LogPath("cur_index"), c.index);

  INTF_KLS_SetLogSwitch(1);
  KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "the new line");
  ASSERT_TRUE(WaitUntil([&] { return FileHas(LogFile(c.want), "the new line"); }));

  // The digit is written at offset 0 of an index file that is not truncated.
  EXPECT_EQ(ReadFile(LogPath("cur_index")).substr(0, 1), std::to_string(c.want));
  EXPECT_EQ(FileHas(LogFile(c.want), "old line of file"), !c.rotated);
  for (uint32_t i = 0; i < 3; ++i) {
    if (i != c.want) {
      EXPECT_FALSE(FileHas(LogFile(i), "the new line")) << i;
    }
  }
  if (c.rotated) {
    EXPECT_EQ(std::filesystem::file_size(LogFile(c.bigFile)), c.bigSize);
    // The change itself is logged, and those lines follow in the new file.
    EXPECT_TRUE(WaitUntil([&] { return FileHas(LogFile(c.want), "Opening new log file {"); }));
    EXPECT_TRUE(FileHas(LogFile(c.want), "size is too large, and will change a new log file."));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KlsRotationTest,
    ::testing::Values(RotationCase{"0", 0, kLimit + 1, 1, true}, RotationCase{"1", 1, kLimit + 1, 2, true},
                      RotationCase{"2", 2, kLimit + 1, 0, true}, RotationCase{"1", 1, kLimit, 1, false},
                      RotationCase{"<missing>", 2, kLimit + 1, 0, false},
                      RotationCase{"", 2, kLimit + 1, 0, false}, RotationCase{"7", 2, kLimit + 1, 0, false},
                      RotationCase{"x2", 0, kLimit + 1, 1, true}));

class KlsNoLogDirTest : public KlsServiceTest {
 protected:
  bool CreateLogDir() const override { return false; }
};

TEST_F(KlsNoLogDirTest, LinesWaitWhileNoFileCanBeOpenedAndKeepTheirOrder) {
  ClockSpeed fast(drvtest::kFastClock);
  INTF_KLS_SetLogSwitch(1);
  for (int i = 0; i < 5; ++i) KLS_LOG(KLS_MOD_LPM, 48, KLS_LOG_INFO, "kept line %d", i);
  // Several failed passes, then the directory appears.
  drvtest::StepMs(5000);
  EXPECT_FALSE(std::filesystem::exists(LogFile(0)));
  std::filesystem::create_directories(drvtest::LogDir());
  ASSERT_TRUE(WaitUntil([] { return FileHas(LogFile(0), "kept line 4"); }));
  std::string file = ReadFile(LogFile(0));
  size_t last = 0;
  for (int i = 0; i < 5; ++i) {
    size_t at = file.find("kept line " + std::to_string(i));
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, last);
    last = at;
  }
}

}  // namespace

// The host key at driver start: the configured "pr_key" as a little-endian number, or the
// built-in key with a warning that every host without its own key shares it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "bal_convert.h"
#include "kcf.h"
#include "kcf_test_conf.h"
#include "lpm_lock_base.h"
#include "mpi_test_env.h"
#include "vx_conf_keys.h"

namespace {

class PrKeyInitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    INTF_KCF_Fini();
    kcftest::RemoveRooted("/etc/vx_plus.conf");
    std::memcpy(g_aucPRKey, g_pcKCFPrKeyBuiltIn, 8);
  }
  static void Start(const std::string& prKeyLine) {
    std::ifstream in(kcftest::DefaultConfSource());
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    const size_t at = conf.find("[common]\n");
    ASSERT_NE(at, std::string::npos);
    if (!prKeyLine.empty()) conf.insert(at + 9, prKeyLine + "\n");
    kcftest::WriteRooted("/etc/vx_plus.conf", conf);
    ASSERT_EQ(INTF_KCF_Init(), MPI_RET_OK);
  }
};

TEST_F(PrKeyInitTest, ConfiguredKeyReplacesTheBuiltInOne) {
  Start("pr_key = \"12345678901234567890\";");
  mpitest::KlogMark mark;
  LPM_INTF_LockPRKeyInit();
  uint8_t want[8];
  LPM_LockBaseNumToKey(BAL_PRKeyStringToNumber("12345678901234567890"), want);
  EXPECT_EQ(std::memcmp(LPM_GetPRKey(), want, 8), 0);
  EXPECT_FALSE(mark.Has("shares"));
  EXPECT_FALSE(mark.Has("12345678901234567890"));  // the key is never logged
}

TEST_F(PrKeyInitTest, UnsetOrShippedKeyWarnsThatHostsShareIt) {
  for (const std::string& line : {std::string(), std::string("pr_key = \"5960\";")}) {
    SCOPED_TRACE(line);
    std::memcpy(g_aucPRKey, g_pcKCFPrKeyBuiltIn, 8);
    Start(line);
    mpitest::KlogMark mark;
    LPM_INTF_LockPRKeyInit();
    EXPECT_TRUE(mark.Has("share"));
    if (line.empty()) {
      EXPECT_EQ(std::memcmp(LPM_GetPRKey(), "90817263", 8), 0);
    }
    INTF_KCF_Fini();
  }
}

}  // namespace

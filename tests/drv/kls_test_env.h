// The log service started in the khost root for one test, with an empty log directory.
#ifndef KLS_TEST_ENV_H
#define KLS_TEST_ENV_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drv_test_util.h"
#include "kls_log.h"
#include "mpi_test_env.h"

namespace drvtest {

inline std::string LogDir() { return mpitest::RealPath("/opt/Varnex_NVMe/log/"); }
inline std::string LogPath(const std::string& name) { return LogDir() + name; }

class KlsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove_all(LogDir(), ec);
    if (CreateLogDir()) std::filesystem::create_directories(LogDir());
    ClockSpeed fast(kFastClock);
    ASSERT_EQ(INTF_KLS_Init(), MPI_RET_OK);
  }
  void TearDown() override {
    ClockSpeed fast(kFastClock);
    INTF_KLS_Fini();
  }
  virtual bool CreateLogDir() const { return true; }
};

}  // namespace drvtest

#endif

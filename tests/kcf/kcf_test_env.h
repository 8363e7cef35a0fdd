// Fixture of the configuration-store tests: writes the main file (and the backup, when given)
// under the khost root, starts the store and stops it again.
#ifndef KCF_TEST_ENV_H
#define KCF_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>

#include "kcf.h"
#include "kcf_test_conf.h"

namespace kcftest {

constexpr const char* kMain = "/etc/vx_plus.conf";
constexpr const char* kBackup = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";
constexpr const char* kHostInfo = "/etc/vx_plus.hostinfo";

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) INTF_KCF_Fini();
    RemoveRooted(kMain);
    RemoveRooted(kBackup);
    RemoveRooted(kHostInfo);
  }
  // Writes the files ("" leaves one absent) and starts the store.
  MPI_RESULT_E Start(const std::string& main, const std::string& backup = "") {
    if (!main.empty()) WriteRooted(kMain, main);
    if (!backup.empty()) WriteRooted(kBackup, backup);
    MPI_RESULT_E ret = INTF_KCF_Init();
    started_ = ret == MPI_RET_OK;
    return ret;
  }
  // The [common] value of `key`, or "<code>" when the lookup fails.
  static std::string Common(const char* key) {
    char value[64];
    uint32_t len = 0;
    MPI_RESULT_E ret = INTF_KCF_CommonLookup(key, value, sizeof(value), &len);
    return ret == MPI_RET_OK ? std::string(value, len) : "<" + std::to_string(ret) + ">";
  }
  // The value of `key` in the best rule for the given fields, or "<code>".
  static std::string Vendor(const std::string& vendor, const std::string& product,
                            const std::string& revision, const std::string& sn, const char* key) {
    KCF_VENDOR_KEY_T k = {};
    vendor.copy(k.acVendorId, sizeof(k.acVendorId) - 1);
    product.copy(k.acProductId, sizeof(k.acProductId) - 1);
    revision.copy(k.acRevision, sizeof(k.acRevision) - 1);
    sn.copy(k.acArraySn, sizeof(k.acArraySn) - 1);
    char value[64];
    uint32_t len = 0;
    MPI_RESULT_E ret = INTF_KCF_VendorLookup(&k, key, value, sizeof(value), &len);
    return ret == MPI_RET_OK ? std::string(value, len) : "<" + std::to_string(ret) + ">";
  }

  bool started_ = false;
};

}  // namespace kcftest

#endif

// The best-matching rule of the [vendors] section, rules added and deleted at run time, and the
// limits of the lookups.
#include <string>

#include "kcf_test_env.h"

namespace {

using kcftest::StoreTest;

const std::string kRules =
    "[common]\nping_delay = 5;\n[vendors]\n"
    "ruler_name=v, vendor_id=V, max_qdepth_per_disk=128;\n"
    "ruler_name=vp, vendor_id=V, product_id=P, max_qdepth_per_disk=256;\n"
    "ruler_name=vps, vendor_id=V, product_id=P, sn=S, max_qdepth_per_disk=512;\n"
    "ruler_name=vpr, vendor_id=V, product_id=P, revision_id=R, max_qdepth_per_disk=1024;\n"
    "ruler_name=vp2, vendor_id=V, product_id=P, max_qdepth_per_disk=2000;\n"
    "ruler_name=w, vendor_id=W;\n"
    "ruler_name=none, max_qdepth_per_disk=300;\n";

struct Specificity {
  const char* vendor;
  const char* product;
  const char* revision;
  const char* sn;
  const char* expect;
};

TEST_F(StoreTest, MostSpecificRuleWins) {
  ASSERT_EQ(Start(kRules), MPI_RET_OK);
  const Specificity cases[] = {
      {"V", "", "", "", "128"},        // vendor only: rules naming a product never apply
      {"V", "P", "", "", "256"},       // vendor and product; the equal later rule loses
      {"V", "P", "", "S", "512"},      // serial number beats vendor and product
      {"V", "P", "R", "", "1024"},     // revision
      {"V", "P", "R", "S", "512"},     // two rules of three keys: the earlier wins
      {"V", "Q", "", "", "128"},       // another product falls back to the vendor rule
      {"V", "P", "", "T", "256"},      // another serial number
      {" \"V\"", "P", "", "", "256"},  // blanks and quotes are taken out of the fields
      {"X", "", "", "", "<1056>"},     // no rule for the vendor
      {"W", "", "", "", "<1056>"},     // the rule lacks the asked key
      {"", "P", "", "", "<1026>"},     // no vendor
      {"V", "", "", "S", "<1026>"},    // serial number without product
      {"V", "", "R", "", "<1026>"},    // revision without product
  };
  for (const Specificity& c : cases) {
    EXPECT_EQ(Vendor(c.vendor, c.product, c.revision, c.sn, "max_qdepth_per_disk"), c.expect)
        << c.vendor << "/" << c.product << "/" << c.revision << "/" << c.sn;
  }
}

TEST_F(StoreTest, RulesAddedAndDeletedAtRunTime) {
  ASSERT_EQ(Start(kRules), MPI_RET_OK);
  char v1[] = "NEW", p1[] = "DISK", d1[] = "drv1";
  char v2[] = "NEW", p2[] = "DISK", d2[] = "drv2";
  ASSERT_EQ(INTF_KCF_AddVendor(v1, p1, d1), MPI_RET_OK);
  ASSERT_EQ(INTF_KCF_AddVendor(v2, p2, d2), MPI_RET_OK);
  EXPECT_EQ(Vendor("NEW", "DISK", "", "", "driver"), "drv1");
  char dv[] = " NEW", dp[] = "\"DISK\"";
  EXPECT_EQ(INTF_KCF_DelVendor(dv, dp), MPI_RET_OK);
  EXPECT_EQ(Vendor("NEW", "DISK", "", "", "driver"), "drv2");
  char dv2[] = "NEW", dp2[] = "DISK";
  EXPECT_EQ(INTF_KCF_DelVendor(dv2, dp2), MPI_RET_OK);
  EXPECT_EQ(Vendor("NEW", "DISK", "", "", "driver"), "<1056>");
  EXPECT_EQ(INTF_KCF_DelVendor(dv2, dp2), MPI_RET_NOT_FOUND);

  std::string longValue(64, 'd');
  char lv[] = "L", lp[] = "P";
  EXPECT_EQ(INTF_KCF_AddVendor(lv, lp, longValue.data()), MPI_RET_FAIL);
  EXPECT_EQ(Vendor("L", "P", "", "", "driver"), "<1056>");
  EXPECT_EQ(INTF_KCF_PrintVendor(), 0);
}

TEST_F(StoreTest, LookupLimits) {
  const std::string value63(63, 'v');
  ASSERT_EQ(Start("[common]\nlog_disk = " + value63 + ";\n[vendors]\nruler_name=r, vendor_id=V;\n"), MPI_RET_OK);
  EXPECT_EQ(Common("log_disk"), value63);
  char small[63];
  uint32_t len = 7;
  EXPECT_EQ(INTF_KCF_CommonLookup("log_disk", small, sizeof(small), &len), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(INTF_KCF_CommonLookup(std::string(64, 'k').c_str(), small, 64, &len), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(INTF_KCF_CommonLookup(nullptr, small, 64, &len), MPI_RET_INVALID_PARAM);
  KCF_VENDOR_KEY_T key = {};
  key.acVendorId[0] = 'V';
  std::string(33, 's').copy(key.acArraySn, 33);  // no terminator inside the field
  char value[64];
  EXPECT_EQ(INTF_KCF_VendorLookup(&key, "vendor_id", value, sizeof(value), &len), MPI_RET_INVALID_PARAM);
}

TEST(KcfModeTest, WorkingModeFlag) {
  uint8_t flag = 7;
  EXPECT_EQ(INTF_KCF_ConvertModeStrToBool("0", &flag), 1u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(INTF_KCF_ConvertModeStrToBool("1", &flag), 1u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(INTF_KCF_ConvertModeStrToBool("2", &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(INTF_KCF_ConvertModeStrToBool(nullptr, &flag), 0u);
}

}  // namespace

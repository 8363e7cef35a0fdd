// The repository's default /etc/vx_plus.conf reads back as the key table's defaults and takes
// over the simulated SAN's array.
#include "conf_fixture.h"

#include "uil_conf_common.h"
#include "uil_conf_rule.h"
#include "util_rule_reader.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

class ConfTemplateTest : public ConfRootTest {
protected:
    void SetUp() override
    {
        ConfRootTest::SetUp();
        std::ifstream in(VX_CONF_TEMPLATE);
        ASSERT_TRUE(in.good()) << VX_CONF_TEMPLATE;
        std::ostringstream s;
        s << in.rdbuf();
        Write(kMain, s.str());
    }
};

/* Left out: their table defaults fail their own checks, or (pr_key) an empty key would replace
 * the driver's built-in reservation key, or the key belongs to an older release and names what is
 * now a user configuration item with another default. */
const std::set<std::string> kAbsent = {"non_vlun_cmd_stack_size", "vlun_cmd_stack_size", "pr_key",
                                       "lb_controller", "default_loadbalance", "lun_trespass",
                                       "lb_min_io", "path_failback_time", "max_cmd_retries",
                                       "cmd_retry_delay", "holdon_timeout", "cmd_array_timeout"};

TEST_F(ConfTemplateTest, CommonKeysStandAtTheirDefaults)
{
    for (const UIL_CFG_PARAM_T &row : g_uilCommonParamTable) {
        char value[64] = {0};
        const MPI_RESULT_E ret = INTF_UIL_GetConfigCommonKey(row.key, value, sizeof(value));
        if (kAbsent.count(row.key) != 0) {
            EXPECT_EQ(ret, MPI_RET_FAIL) << row.key;
            continue;
        }
        char def[64] = {0};
        ASSERT_EQ(UIL_GetParamDefaultValue(&row, def, sizeof(def)), MPI_RET_OK);
        ASSERT_EQ(ret, MPI_RET_OK) << row.key;
        EXPECT_STREQ(value, def) << row.key;
    }
}

TEST_F(ConfTemplateTest, OneRuleForTheSimulatedSan)
{
    UIL_CFG_ENUM_T ctx;
    ASSERT_EQ(INTF_UIL_EnumerateConfigStart(&ctx), MPI_RET_OK);
    EXPECT_EQ(ctx.commonCount, UIL_CFG_COMMON_KEY_COUNT - static_cast<int>(kAbsent.size()));
    ASSERT_EQ(ctx.vendorCount, 1);
    const UIL_PARAM_ENTRY_T *rule = reinterpret_cast<const UIL_PARAM_ENTRY_T *>(ctx.vendor.next);
    char vendor[UIL_VENDOR_LEN];
    char product[UIL_PRODUCT_LEN];
    char driver[64];
    ASSERT_TRUE(
        UIL_GetParamEntryVendorProduct(rule, vendor, sizeof(vendor), product, sizeof(product)));
    ASSERT_TRUE(UIL_GetParamEntryKeyvalue(rule, "driver", driver, sizeof(driver)));
    EXPECT_STREQ(vendor, "VARNEX");
    EXPECT_STREQ(product, "VX5600");
    EXPECT_STREQ(driver, "kq-default");
    char line[UIL_RULE_LINE_LEN];
    ASSERT_TRUE(UIL_FormatRulerToBuf(rule, line, sizeof(line)));
    EXPECT_NE(Read(kMain).find(line), std::string::npos) << "the rule is written in standard form";
    INTF_UIL_EnumerateConfigEnd(&ctx);

    ASSERT_TRUE(UDEV_InitConfig());
    EXPECT_TRUE(UDEV_DeviceIsSupport("VARNEX", "VX5600"));
    EXPECT_FALSE(UDEV_DeviceIsSupport("VARNEX", "OTHER"));
    UDEV_FreeProductList();
}

}  // namespace

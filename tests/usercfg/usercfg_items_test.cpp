// The user configuration item table, its lookup by name and scope, and the value checks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "uil_usercfg_items.h"

namespace {

// One pass over the table gathers the names, the duplicate bits and the scope counts, and the
// totals are compared afterwards. A new row therefore means changing the numbers at the end of
// this test as well.
TEST(UserCfgItemTable, ShapeOfTheTable)
{
    std::set<std::string> names;
    uint64_t usedBits = 0;
    int allScopes = 0;
    int arrayOnly = 0;
    int commonOnly = 0;
    int emptyDefaults = 0;
    for (const UIL_CFG_ITEM_T &item : g_uilUserCfgItemTable) {
        SCOPED_TRACE(item.pcName);
        EXPECT_TRUE(names.insert(item.pcName).second);
        EXPECT_EQ(item.ullDupBit & (item.ullDupBit - 1), 0u);  // exactly one bit
        // Zero needs its own check, because 0 & (0 - 1) is 0 and would pass the single-bit test
        // above.
        EXPECT_NE(item.ullDupBit, 0u);
        // The bit is tested before it is added to usedBits, so a clash is reported under the name
        // of the later row.
        EXPECT_EQ(usedBits & item.ullDupBit, 0u);
        usedBits |= item.ullDupBit;
        // Mask 7 has the bits of all three scopes set. The comparison yields 0 or 1, so adding it
        // counts the rows.
        allScopes += item.uiScopeMask == 7;
        arrayOnly += item.uiScopeMask == UIL_CFG_SCOPE_ARRAY;
        commonOnly += item.uiScopeMask == UIL_CFG_SCOPE_COMMON;
        // An empty default is only counted, as some items refuse an empty text when it is given as
        // a value.
        if (item.pcDefault[0] == '\0') {
            ++emptyDefaults;
        } else {
            EXPECT_TRUE(UIL_CfgCheckItemValue(item.pcDefault, &item));  // defaults obey their rows
        }
    }
    EXPECT_EQ(names.size(), 47u);
    // 14 + 1 + 32 is 47, the number of names, so no row carries another mix of scopes.
    EXPECT_EQ(allScopes, 14);
    EXPECT_EQ(arrayOnly, 1);
    EXPECT_EQ(commonOnly, 32);
    EXPECT_EQ(emptyDefaults, 4);
    // Positions 0 to 50 less these four gaps leave 47, one for each row. The constant must be 1ULL
    // because these shifts go past 32 bits.
    for (unsigned bit : {34u, 37u, 43u, 45u}) {
        EXPECT_EQ(usedBits & (1ULL << bit), 0u) << bit;
    }
    // Row order matters outside the table too: the merge appends missing items in this order.
    EXPECT_STREQ(g_uilUserCfgItemTable[0].pcName, "workingmode");
    EXPECT_STREQ(g_uilUserCfgItemTable[46].pcName, "ftod_recover_time");
    EXPECT_EQ(g_uilUserCfgItemTable[46].ullDupBit, 1ULL << 50);
}

struct LookupCase {
    const char *name;
    uint32_t scope;
    bool found;
};

TEST(UserCfgItemTable, LookupByNameAndScope)
{
    // Scopes 100, 101 and 102 stand for common, array and LUN; 99 and 103 lie just outside. A name
    // must match exactly, so another case or a trailing space finds nothing, and a known name is
    // still not found in a scope its mask lacks.
    const LookupCase cases[] = {
        {"qgw_remote", 101, true},       {"qgw_remote", 100, false},
        {"qgw_remote", 102, false},      {"apd_to_pdl_mode", 100, true},
        {"apd_to_pdl_mode", 101, false}, {"apd_to_pdl_mode", 102, false},
        {"tw_primary", 102, true},       {"workingmode", 99, false},
        {"workingmode", 103, false},     {"WorkingMode", 100, false},
        {"workingmode ", 100, false},    {"", 100, false},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.scope));
        const UIL_CFG_ITEM_T *item = UIL_CfgGetItemByName(c.name, c.scope);
        EXPECT_EQ(item != nullptr, c.found);
        // The guard keeps a wrong miss a plain failure instead of a null dereference.
        if (item != nullptr) {
            EXPECT_STREQ(item->pcName, c.name);
        }
    }
    EXPECT_EQ(UIL_CfgGetItemByName(nullptr, 100), nullptr);
}

struct ValueCase {
    const char *item;
    std::string value;
    bool valid;
};

TEST(UserCfgItemTable, ValueChecks)
{
    // Numbers are plain digits within the range of the row: tod_time takes 60 to 2592000, and
    // leading zeros do not count, so 0000060 is 60. 18446744073709551617 is 2^64 + 1 and would
    // wrap to 1 in 64 bits, so overflow has to be noticed while reading. Words must match in full
    // and in case, and tw_primary holds at most 63 characters.
    const ValueCase cases[] = {
        {"tod_time", "60", true},
        {"tod_time", "2592000", true},
        {"tod_time", "007", false},  // 7 is below the range
        {"tod_time", "0000060", true},
        {"tod_time", "59", false},
        {"tod_time", "2592001", false},
        {"tod_time", "-60", false},
        {"tod_time", "+60", false},
        {"tod_time", " 60", false},
        {"tod_time", "60 ", false},
        {"tod_time", "6e1", false},
        {"tod_time", "6.0", false},
        {"tod_time", "", false},
        {"performance_record_startl", "4294967295", true},
        {"performance_record_startl", "4294967296", false},
        {"performance_record_startl", "18446744073709551617", false},
        {"performance_record_startl", "99999999999999999999", false},
        {"performance_record_starth", "2147483648", false},
        {"manual_io_timeout", "", false},
        {"manual_io_timeout", "0", false},
        {"loadbalancemode", "round-robin", true},
        {"loadbalancemode", "min-task", true},
        {"loadbalancemode", "ROUND-ROBIN", false},
        {"loadbalancemode", "round-robin ", false},
        {"loadbalancemode", "", false},
        {"tw_lb_mode", "min-task", false},
        {"tw_lb_mode", "split-size", true},
        {"shortest_iopath_level", "port", true},
        {"tw_mode", "", true},
        {"tw_primary", std::string(63, 'x'), true},
        {"tw_primary", std::string(64, 'x'), false},
        {"qgw_remote", "any <text> at all", true},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " = '" + c.value + "'");
        const UIL_CFG_ITEM_T *item = nullptr;
        for (uint32_t scope : {100u, 101u}) {
            // The first hit is kept. The array scope is needed for qgw_remote, which the common
            // scope does not know.
            item = item != nullptr ? item : UIL_CfgGetItemByName(c.item, scope);
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(UIL_CfgCheckItemValue(c.value.c_str(), item), c.valid);
    }
}

TEST(UserCfgItemTable, PublicCheckAcceptsOnlyCommonItems)
{
    EXPECT_TRUE(INTF_UIL_CheckCfgValid("alarmenable", "1"));
    EXPECT_FALSE(INTF_UIL_CheckCfgValid("alarmenable", "2"));
    EXPECT_TRUE(INTF_UIL_CheckCfgValid("workingmode", "0"));
    // The value is not the reason here: qgw_remote takes free text, but it is an array item and
    // this check looks only among the common ones.
    EXPECT_FALSE(INTF_UIL_CheckCfgValid("qgw_remote", "anything"));
    EXPECT_FALSE(INTF_UIL_CheckCfgValid("no_such_item", "1"));
    EXPECT_FALSE(INTF_UIL_CheckCfgValid(nullptr, "1"));
    EXPECT_FALSE(INTF_UIL_CheckCfgValid("alarmenable", nullptr));
}

}  // namespace
